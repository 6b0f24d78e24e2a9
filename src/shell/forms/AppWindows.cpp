#include "shell/forms/AppWindows.h"

#include "keys/forms/TfrmModalImportKeys.h"
#include "keys/forms/TfrmiButtonExplane.h"
#include "shell/forms/TAboutBox.h"
#include "shell/forms/TfrmModalGetPassword.h"
#include "shell/forms/TmainForm.h"

// Member order destroys the dialogs before the main window they point at.
AppWindows::~AppWindows() = default;

std::unique_ptr<AppWindows> CreateAppWindows(const AppServices& services)
{
    auto w = std::make_unique<AppWindows>();
    // All top-level: the main window is disabled while dialogs are open.
    w->mainForm = std::make_unique<TmainForm>(services);
    TmainForm* main = w->mainForm.get();
    w->frmiButtonExplane = std::make_unique<TfrmiButtonExplane>();
    main->frmiButtonExplane = w->frmiButtonExplane.get();
    w->AboutBox = std::make_unique<TAboutBox>(*services.state, *services.notifier);
    main->AboutBox = w->AboutBox.get();
    w->frmModalGetPassword = std::make_unique<TfrmModalGetPassword>();
    main->frmModalGetPassword = w->frmModalGetPassword.get();
    w->frmModalImportKeys = std::make_unique<TfrmModalImportKeys>(main);
    main->frmModalImportKeys = w->frmModalImportKeys.get();
    return w;
}
