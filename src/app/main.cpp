// The program on real controllers: one copy per installation path, then the main window.

#include <QApplication>
#include <QIcon>
#include <QWidget>

#include "platform/DocumentsFolder.h"
#include "platform/SingleInstance.h"
#include "protocol/HidapiController.h"
#include "register/Register.h"
#include "register/SharedRegister.h"
#include "session/AppState.h"
#include "shell/forms/AppWindows.h"
#include "shell/forms/MessageBoxNotifier.h"
#include "shell/forms/QtFilePicker.h"
#include "shell/forms/SerbianTexts.h"
#include "shell/forms/TmainForm.h"
#include "shell/Version.h"

namespace {

// A second start asked for the window: un-minimise it (keeping a maximised state), then bring
// the program's windows to the front. While a dialog or feature window is open the main window
// is disabled, so that window, not the main one, gets the focus.
void BringToFront(QWidget* mainWindow)
{
    if (mainWindow->isMinimized())
        mainWindow->setWindowState(mainWindow->windowState() & ~Qt::WindowMinimized);
    mainWindow->show();
    mainWindow->raise();
    QWidget* front = mainWindow;
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (top == mainWindow || !top->isVisible() || top->windowType() == Qt::Popup ||
            top->windowType() == Qt::ToolTip)
            continue;
        top->raise();
        if (!mainWindow->isEnabled())
            front = top;
    }
    if (QWidget* modal = QApplication::activeModalWidget())
        front = modal;
    front->raise();
    front->activateWindow();
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("zubo30"));
    QApplication::setApplicationVersion(kProgramVersion);
    QGuiApplication::setDesktopFileName(QStringLiteral("org.zubo30.admin"));
    Q_INIT_RESOURCE(resources);
    InstallSerbianTexts(app);
    QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("zubo30"), QIcon(QStringLiteral(":/zubo30.svg"))));

    MessageBoxNotifier notifier;
    SingleInstance guard;
    if (!guard.tryAcquire()) {
        if (!guard.errorString().isEmpty()) {
            notifier.error(guard.errorString());
            return 1;
        }
        guard.notifyRunning();
        notifier.beep();
        return 0;
    }

    AppState state;
    HidapiController hid;
    QtFilePicker files;
    const AppServices services{&state, &hid, &notifier, &files, &UserDocumentsFolder};

    const std::unique_ptr<AppWindows> windows = CreateAppWindows(services);
    TmainForm* mainForm = windows->mainForm.get();
    QObject::connect(&guard, &SingleInstance::activationRequested, mainForm, [mainForm] { BringToFront(mainForm); });
    // The documents folder is known once the main window is made.
    reg::SharedRegister sharedRegister(reg::RegisterPath(state.DocumentsFolder));
    mainForm->attachSharedRegister(&sharedRegister);
    mainForm->show();
    return app.exec();
}
