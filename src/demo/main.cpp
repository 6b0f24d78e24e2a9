// The tool on simulated controllers, with a window beside it that plays the hardware.

#include <QApplication>
#include <QGuiApplication>
#include <QIcon>
#include <QScreen>
#include <QTimer>

#include "demo/DemoControlWindow.h"
#include "platform/DocumentsFolder.h"
#include "sim/DemoControllers.h"
#include "session/AppState.h"
#include "shell/Version.h"
#include "shell/forms/AppWindows.h"
#include "shell/forms/MessageBoxNotifier.h"
#include "shell/forms/QtFilePicker.h"
#include "shell/forms/TmainForm.h"
#include "sim/SimHid.h"

namespace {

// Side by side, centred on the screen, when both fit; otherwise the control window keeps to the
// right edge of the screen over the main window.
void PlaceSideBySide(QWidget* mainWindow, QWidget* control)
{
    const QScreen* screen = mainWindow->screen();
    if (!screen)
        return;
    const QRect avail = screen->availableGeometry();
    const QSize m = mainWindow->frameGeometry().size();
    const QSize c = control->frameGeometry().size();
    constexpr int kGap = 8;
    const int total = m.width() + kGap + c.width();
    const int top = avail.top() + std::max(0, (avail.height() - std::max(m.height(), c.height())) / 2);
    if (total <= avail.width()) {
        const int left = avail.left() + (avail.width() - total) / 2;
        mainWindow->move(left, top);
        control->move(left + m.width() + kGap, top);
    } else {
        control->move(avail.right() - c.width(), top);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("zubo30-demo"));
    QApplication::setApplicationVersion(kProgramVersion);
    Q_INIT_RESOURCE(resources);
    QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("zubo30"), QIcon(QStringLiteral(":/zubo30.svg"))));

    // Declared before the windows: the devices they hold are released before the bus goes.
    SimHidController hid;
    AppState state;
    MessageBoxNotifier notifier;
    QtFilePicker files;
    const AppServices services{&state, &hid, &notifier, &files, &UserDocumentsFolder};

    DemoControlWindow control(hid);
    control.addController(MakeEntranceController());
    control.addController(MakeBuildingController());
    control.setHint(QString::fromUtf16(u"Kontroler ZUBO-30LOG (SN 45002, „Zgrada B - glavni ulaz“) "
                                       u"traži lozinku: ") + kDemoPassword);

    const std::unique_ptr<AppWindows> windows = CreateAppWindows(services);
    TmainForm* mainForm = windows->mainForm.get();
    mainForm->show();

    // Closing the main window ends the demo, whatever the control window is doing.
    control.setAttribute(Qt::WA_QuitOnClose, false);
    control.show();
    // Once both windows have their frames.
    QTimer::singleShot(0, &control, [mainForm, &control] { PlaceSideBySide(mainForm, &control); });
    return app.exec();
}
