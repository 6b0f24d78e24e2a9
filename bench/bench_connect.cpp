// The whole connect through the main window on a simulated controller whose reports each take
// a modelled 1 ms, against the floor of 2 ms per exchange.
#include <cstdio>
#include <memory>

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QListWidget>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include "shell/AppState.h"
#include "shell/Notifier.h"
#include "shell/forms/AppWindows.h"
#include "shell/forms/TmainForm.h"
#include "sim/SimHid.h"

namespace {


class SilentNotifier : public Notifier {
public:
    bool show(MsgKind, const QString&) override
    {
        ++shown;
        return true;
    }
    void beep() override {}
    int shown = 0;
};

class NoFiles : public FilePicker {
public:
    QString getSaveFileName(const FileDialogRequest&) override { return {}; }
    QString getOpenFileName(const FileDialogRequest&) override { return {}; }
};

struct Program {
    explicit Program(int latencyUs)
    {
        services.state = &state;
        services.hid = &hid;
        services.notifier = &notifier;
        services.files = &files;
        const QString docs = documents.path();
        services.documentsLocation = [docs] { return docs; };

        controller = std::make_shared<SimController>(QStringLiteral("ZUBO-30LOG"));
        controller->state().identification = QStringLiteral("Ulaz A");
        for (int i = 0; i < 500; ++i) {
            const QString id = QStringLiteral("01-%1-01").arg(i, 12, 16, QLatin1Char('0')).toUpper();
            controller->setSlot(i, SimController::idFromText(id), QByteArrayLiteral("Vlasnik"), std::uint8_t(i % 250), 0);
        }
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

    QTemporaryDir documents;
    AppState state;
    SilentNotifier notifier;
    NoFiles files;
    SimHidController hid;
    AppServices services;
    std::shared_ptr<SimController> controller;
    std::unique_ptr<AppWindows> windows;
};

// Argument: modelled microseconds per report. With 0 the time is the tool's own share.
void BM_ConnectUsb(benchmark::State& st)
{
    const int latencyUs = int(st.range(0));
    const double floorMsPerExchange = 2.0 * latencyUs / 1000.0;
    Program p(latencyUs);
    if (p.list()->count() == 0) {
        st.SkipWithError("the controller was not listed");
        return;
    }
    double totalMs = 0;
    double exchanges = 0;
    int failures = 0;
    for (auto _ : st) {
        st.PauseTiming();
        p.list()->setCurrentRow(0);
        p.controller->clearRequestLog();
        st.ResumeTiming();

        QElapsedTimer t;
        t.start();
        p.action("actConnectUSB")->trigger();
        totalMs += double(t.nsecsElapsed()) / 1e6;

        st.PauseTiming();
        exchanges += double(p.controller->requestLog().size());
        if (!p.action("actDisconnect")->isEnabled())
            ++failures;
        else
            p.action("actDisconnect")->trigger();
        st.ResumeTiming();
    }
    const double n = double(st.iterations());
    const double perConnectMs = totalMs / n;
    const double floorMs = exchanges / n * floorMsPerExchange;
    const double overheadPct = floorMs > 0 ? (perConnectMs / floorMs - 1.0) * 100.0 : 0.0;
    st.counters["exchanges"] = exchanges / n;
    st.counters["connect_ms"] = perConnectMs;
    st.counters["floor_ms"] = floorMs;
    st.counters["over_floor_pct"] = overheadPct;
    st.counters["own_us_per_exchange"] = exchanges > 0 ? (totalMs - floorMs * n) * 1000.0 / exchanges : 0.0;
    st.counters["failed"] = failures;
    std::printf("connect at %d us per report: %.0f exchanges, %.1f ms, floor %.1f ms, %.2f %% over the floor"
                " (target 5 %%), %.1f us of own time per exchange%s\n",
                latencyUs, exchanges / n, perConnectMs, floorMs, overheadPct,
                exchanges > 0 ? (totalMs - floorMs * n) * 1000.0 / exchanges : 0.0,
                failures ? ", SOME CONNECTS FAILED" : "");
}
BENCHMARK(BM_ConnectUsb)->Arg(1000)->Arg(0)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
