#pragma once
// What the benchmarks share: message boxes that answer at once, a whole program on one simulated
// controller, and a main() that runs Google Benchmark under an offscreen QApplication.

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>
#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QListWidget>
#include <QTemporaryDir>

#include "PairLink.h"
#include "session/AppState.h"
#include "session/ControllerSession.h"
#include "session/Notifier.h"
#include "shell/forms/AppWindows.h"
#include "shell/forms/TmainForm.h"
#include "sim/SimHid.h"

class SilentNotifier : public Notifier {
public:
    using Notifier::show;
    bool show(MsgKind, const QString& text, DefaultButton) override
    {
        ++shown;
        last = text;
        return true;
    }
    Choice choose(MsgKind, const QString& text, const ChoiceCaptions&) override
    {
        ++shown;
        last = text;
        return Choice::Cancel;
    }
    void beep() override {}
    int shown = 0;
    QString last;
};

class NoFiles : public FilePicker {
public:
    QString getSaveFileName(const FileDialogRequest&) override { return {}; }
    QString getOpenFileName(const FileDialogRequest&) override { return {}; }
};

// The session on the simulated link, connected without the connect job: what the log window
// and the archive window run their downloads over (the device's own I/O thread, the session's
// job runner).
struct SessionBench {
    SessionBench(std::shared_ptr<SimController> controller, int latencyUs) : bus(std::move(controller), latencyUs)
    {
        session.refreshDeviceList();
        session.selectRow(0);
        connected = session.beginConnection();
    }
    SilentNotifier notifier;
    bench::PairHid bus;
    ControllerSession session{&bus, &notifier};
    bool connected = false;
};

// A "ZUBO-30LOG" holding 500 keys, each with an owner, a flat number and its own lock time.
inline std::shared_ptr<SimController> BenchController()
{
    auto controller = std::make_shared<SimController>(QStringLiteral("ZUBO-30LOG"));
    controller->state().identification = QStringLiteral("Ulaz A");
    for (int i = 0; i < 500; ++i) {
        const QString id = QStringLiteral("01-%1-01").arg(i, 12, 16, QLatin1Char('0')).toUpper();
        controller->setSlot(i, SimController::idFromText(id), QByteArrayLiteral("Vlasnik kljuca"),
                            std::uint8_t(i % 250), std::uint32_t(i));
    }
    return controller;
}

// The program's windows on one simulated controller, listed and ready to connect: on the
// simulator's bus, or on another HID controller (bus) that holds the controller itself.
struct BenchProgram {
    explicit BenchProgram(std::shared_ptr<SimController> c, int latencyUs = 0, HidController* bus = nullptr)
        : controller(std::move(c))
    {
        services.state = &state;
        services.hid = bus ? bus : &hid;
        services.notifier = &notifier;
        services.files = &files;
        const QString docs = documents.path();
        services.documentsLocation = [docs] { return docs; };
        hid.setReportLatencyUs(latencyUs);
        if (!bus)
            hid.plug(controller);

        windows = CreateAppWindows(services);
        windows->mainForm->show();
        QElapsedTimer t;
        t.start();
        while (list()->count() == 0 && t.elapsed() < 5000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    TmainForm* main() const { return windows->mainForm.get(); }
    QListWidget* list() const { return main()->findChild<QListWidget*>(QStringLiteral("DevListBox")); }
    QAction* action(const char* name) const { return main()->findChild<QAction*>(QString::fromLatin1(name)); }
    bool listed() const { return list()->count() > 0; }
    bool connected() const { return action("actDisconnect")->isEnabled(); }
    bool connect()
    {
        if (!listed())
            return false;
        list()->setCurrentRow(0);
        action("actConnectUSB")->trigger();
        return connected();
    }

    QTemporaryDir documents;
    AppState state;
    SilentNotifier notifier;
    NoFiles files;
    SimHidController hid;
    AppServices services;
    std::shared_ptr<SimController> controller;
    std::unique_ptr<AppWindows> windows;
};

// The value at fraction p (0..1) of the sorted samples, the nearest rank; v must not be empty.
inline double Percentile(std::vector<double> v, double p)
{
    std::sort(v.begin(), v.end());
    const std::size_t i = std::min(v.size() - 1, std::size_t(p * double(v.size() - 1) + 0.5));
    return v[i];
}

// One line per job against the raw client over the same link, the turnaround beside it.
inline void ReportAgainstRawClient(benchmark::State& st, const char* what, int latencyUs, const bench::JobFigures& f)
{
    const double n = f.runs > 0 ? double(f.runs) : 1.0;
    const double overPct = f.rawMs > 0 ? (f.programMs / f.rawMs - 1.0) * 100.0 : 0.0;
    const double cpuPct = f.programMs > 0 ? f.programCpuMs / f.programMs * 100.0 : 0.0;
    const bench::Spread t = bench::SpreadOf(f.turnaroundUs);
    const bench::Spread rt = bench::SpreadOf(f.rawTurnaroundUs);
    st.counters["exchanges"] = f.exchanges / n;
    st.counters["program_ms"] = f.programMs / n;
    st.counters["raw_ms"] = f.rawMs / n;
    st.counters["over_raw_pct"] = overPct;
    st.counters["cpu_pct_of_core"] = cpuPct;
    st.counters["turnaround_median_us"] = t.median;
    if (latencyUs > 0)
        std::printf("%s at %d us per report: %.0f exchanges; raw client %.1f ms, program %.1f ms (%+.2f %%, target"
                    " within 1 %%); program CPU %.1f ms = %.1f %% of one core (target < 10 %%), raw client %.1f ms;"
                    " turnaround median %.1f us, 99th %.1f us (raw client %.1f us, %.1f us)\n",
                    what, latencyUs, f.exchanges / n, f.rawMs / n, f.programMs / n, overPct, f.programCpuMs / n, cpuPct,
                    f.rawCpuMs / n, t.median, t.p99, rt.median, rt.p99);
    else
        std::printf("%s with answers at once: %.0f exchanges; raw client %.1f ms, program %.1f ms, %.1f us of the"
                    " program's own per exchange; program CPU %.1f ms; turnaround median %.1f us, 99th %.1f us\n",
                    what, f.exchanges / n, f.rawMs / n, f.programMs / n,
                    f.exchanges > 0 ? (f.programMs - f.rawMs) * 1000.0 / f.exchanges : 0.0, f.programCpuMs / n,
                    t.median, t.p99);
}

// Offscreen without touching the environment.
inline int RunBenchmarks(int argc, char** argv)
{
    std::vector<char*> qtArgs = {argv[0], const_cast<char*>("-platform"), const_cast<char*>("offscreen")};
    int qtArgc = int(qtArgs.size());
    QApplication app(qtArgc, qtArgs.data());
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
