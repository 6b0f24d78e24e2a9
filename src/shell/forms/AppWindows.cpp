/*
 * Creates the register, the session, the main window and the lasting dialogs, and links them by
 * plain pointers while one AppWindows owns them. The session comes before the windows that take a
 * reference to it, and the main window before the import dialog that is given it. Feature windows
 * are not made here: the main window receives a function for each and can create one from a
 * feature context. The state and notifier in the services are dereferenced, so both must be set.
 */
#include "shell/forms/AppWindows.h"

#include "eventlog/forms/TfrmArchives.h"
#include "eventlog/forms/TfrmLogger.h"
#include "keys/forms/TfrmiButtonExplane.h"
#include "keys/forms/TfrmModalImportKeys.h"
#include "register/ProgramRegister.h"
#include "security/forms/TfrmChangeMaster.h"
#include "security/forms/TfrmChangePassword.h"
#include "security/forms/TfrmNewIdentification.h"
#include "session/ControllerSession.h"
#include "settings/forms/TfrmConfigForm.h"
#include "shell/forms/TAboutBox.h"
#include "shell/forms/TfrmModalGetPassword.h"
#include "shell/forms/TmainForm.h"

// The members go in reverse order: the dialogs, which point at the session, then the main
// window, then the session.
AppWindows::~AppWindows() = default;

std::unique_ptr<AppWindows> CreateAppWindows(const AppServices& services)
{
    auto w = std::make_unique<AppWindows>();
    w->registry = std::make_unique<reg::ProgramRegister>();
    w->session = std::make_unique<ControllerSession>(services.hid, services.notifier);
    // All top-level: the main window is disabled while dialogs are open.
    w->mainForm = std::make_unique<TmainForm>(*w->session, services);
    TmainForm* main = w->mainForm.get();
    // The main window tells what the register says, its opening's problems included.
    main->setRegister(w->registry.get());
    // Without a documents folder the register object still exists, unopened, and the main window
    // holds its pointer all the same.
    if (!services.state->DocumentsFolder.isEmpty())
        w->registry->open(services.state->DocumentsFolder);
    w->frmiButtonExplane = std::make_unique<TfrmiButtonExplane>();
    w->AboutBox = std::make_unique<TAboutBox>(*services.state, *services.notifier);
    w->frmModalGetPassword = std::make_unique<TfrmModalGetPassword>();
    w->frmModalImportKeys = std::make_unique<TfrmModalImportKeys>(*w->session, *services.notifier, main);
    // These pointers are borrowed. They stay valid when w is returned, because the windows are
    // separate heap objects that do not move with it.
    main->setStartupWindows(w->frmiButtonExplane.get(), w->AboutBox.get(), w->frmModalGetPassword.get(),
                            w->frmModalImportKeys.get());

    // The feature windows, one line each.
    main->setFeatureOpener(
        FeatureWindow::Logs,
        {[](const FeatureContext& c) -> QWidget* { return new TfrmLogger(c); }, WhileOpen::MainHidden});
    // The final false is needsLink, so the archives open with no controller connected.
    main->setFeatureOpener(
        FeatureWindow::LogArchives,
        {[](const FeatureContext& c) -> QWidget* { return new TfrmArchives(c); }, WhileOpen::MainDisabled, false});
    // An entry with the function alone takes FeatureOpener's defaults: main window disabled, link
    // required.
    main->setFeatureOpener(FeatureWindow::Settings,
                           {[](const FeatureContext& c) -> QWidget* { return new TfrmConfigForm(c); }});
    main->setFeatureOpener(FeatureWindow::Masters,
                           {[](const FeatureContext& c) -> QWidget* { return new TfrmChangeMaster(c); }});
    main->setFeatureOpener(FeatureWindow::Password,
                           {[](const FeatureContext& c) -> QWidget* { return new TfrmChangePassword(c); }});
    main->setFeatureOpener(FeatureWindow::Identification,
                           {[](const FeatureContext& c) -> QWidget* { return new TfrmNewIdentification(c); }});
    return w;
}
