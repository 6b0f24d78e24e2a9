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

#include "session/AppState.h"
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

// The program's windows on one simulated controller, listed and ready to connect.
struct BenchProgram {
    explicit BenchProgram(std::shared_ptr<SimController> c, int latencyUs = 0) : controller(std::move(c))
    {
        services.state = &state;
        services.hid = &hid;
        services.notifier = &notifier;
        services.files = &files;
        const QString docs = documents.path();
        services.documentsLocation = [docs] { return docs; };
        hid.setReportLatencyUs(latencyUs);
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

// A run of whole jobs against the floor of two modelled reports per exchange: the counters
// (exchanges, <timeCounter>, floor_ms, over_floor_pct, own_us_per_exchange) and one line naming
// what ran. totalMs and exchanges are summed over all iterations.
inline void ReportAgainstFloor(benchmark::State& st, const char* what, const char* timeCounter, int latencyUs,
                               double totalMs, double exchanges)
{
    const double n = double(st.iterations());
    const double perRunMs = totalMs / n;
    const double floorMs = exchanges / n * 2.0 * latencyUs / 1000.0;
    const double overPct = floorMs > 0 ? (perRunMs / floorMs - 1.0) * 100.0 : 0.0;
    const double ownUs = exchanges > 0 ? (totalMs - floorMs * n) * 1000.0 / exchanges : 0.0;
    st.counters["exchanges"] = exchanges / n;
    st.counters[timeCounter] = perRunMs;
    st.counters["floor_ms"] = floorMs;
    st.counters["over_floor_pct"] = overPct;
    st.counters["own_us_per_exchange"] = ownUs;
    if (latencyUs > 0)
        std::printf("%s at %d us per report: %.0f exchanges, %.1f ms, floor %.1f ms, %.2f %% over the"
                    " floor (target 5 %%), %.1f us of own time per exchange\n",
                    what, latencyUs, exchanges / n, perRunMs, floorMs, overPct, ownUs);
    else
        std::printf("%s with no modelled latency: %.0f exchanges, %.1f ms, %.1f us of own time per exchange\n", what,
                    exchanges / n, perRunMs, ownUs);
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
