// The tool on simulated controllers, with a window beside it that plays the hardware.

#include <QApplication>
#include <QGuiApplication>
#include <QIcon>
#include <QTimer>

#include "demo/DemoControlWindow.h"
#include "demo/DemoScreenshots.h"
#include "platform/DocumentsFolder.h"
#include "register/SharedRegister.h"
#include "session/AppState.h"
#include "shell/forms/AppWindows.h"
#include "shell/forms/MessageBoxNotifier.h"
#include "shell/forms/QtFilePicker.h"
#include "shell/forms/SerbianTexts.h"
#include "shell/forms/TmainForm.h"
#include "shell/Version.h"
#include "sim/DemoControllers.h"
#include "sim/SimHid.h"

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("zubo30-demo"));
    QApplication::setApplicationVersion(kProgramVersion);
    Q_INIT_RESOURCE(resources);
    InstallSerbianTexts(app);
    QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("zubo30"), QIcon(QStringLiteral(":/zubo30.svg"))));

    // Declared before the windows: the devices they hold are released before the bus goes.
    SimHidController hid;
    hid.setReportLatencyUs(1000);  // about a real controller's, so progress shows as it will
    AppState state;
    MessageBoxNotifier notifier;
    QtFilePicker files;
    const AppServices services{&state, &hid, &notifier, &files, &UserDocumentsFolder};

    DemoControlWindow control(hid);
    control.addController(MakeEntranceController());
    control.addController(MakeBuildingController());
    control.setHint(QString::fromUtf16(u"Kontroler ZUBO-30LOG (SN 45002, „Zgrada B - glavni ulaz“) "
                                       u"traži lozinku: ") +
                    kDemoPassword + QString::fromUtf16(u" (ili MASTER ključ prislonjen na čitač)"));

    const std::unique_ptr<AppWindows> windows = CreateAppWindows(services);
    TmainForm* mainForm = windows->mainForm.get();
    // Simulated controllers never reach a shared register: this PC's alone, whatever is set up.
    reg::SharedRegister localRegister{QString()};
    mainForm->attachSharedRegister(&localRegister);
    mainForm->show();

    // Closing the main window ends the demo, whatever the control window is doing.
    control.setAttribute(Qt::WA_QuitOnClose, false);
    control.show();
    // Once both windows have their frames.
    QTimer::singleShot(0, &control, [mainForm, &control] { control.placeBeside(mainForm); });

    // The demo's own option: the pictures for the documentation (scripts/screenshots).
    const QStringList args = QApplication::arguments();
    if (const qsizetype at = args.indexOf(QStringLiteral("--screenshots")); at > 0 && at + 1 < args.size())
        RunScreenshots(mainForm, args.at(at + 1));
    return app.exec();
}
