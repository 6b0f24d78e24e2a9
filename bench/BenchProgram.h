#pragma once
// What the benchmarks share: message boxes that answer at once, a whole program on one simulated
// controller, and a main() that runs Google Benchmark under an offscreen QApplication.

#include <memory>
#include <vector>

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QListWidget>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include "session/AppState.h"
#include "session/Notifier.h"
#include "shell/forms/AppWindows.h"
#include "shell/forms/TmainForm.h"
#include "sim/SimHid.h"

class SilentNotifier : public Notifier {
public:
    bool show(MsgKind, const QString& text) override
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
    explicit BenchProgram(std::shared_ptr<SimController> c, int latencyUs = 0)
        : controller(std::move(c))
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
