#pragma once
// Creates the main window and the windows that live for the whole run, in start-up order:
// TmainForm, TfrmiButtonExplane, TAboutBox, TfrmModalGetPassword, TfrmModalImportKeys.

#include <memory>

#include "shell/AppState.h"

class TmainForm;
class TfrmiButtonExplane;
class TAboutBox;
class TfrmModalGetPassword;
class TfrmModalImportKeys;

struct AppWindows {
    std::unique_ptr<TmainForm> mainForm;
    std::unique_ptr<TfrmiButtonExplane> frmiButtonExplane;
    std::unique_ptr<TAboutBox> AboutBox;
    std::unique_ptr<TfrmModalGetPassword> frmModalGetPassword;
    std::unique_ptr<TfrmModalImportKeys> frmModalImportKeys;
    ~AppWindows();
};

std::unique_ptr<AppWindows> CreateAppWindows(const AppServices& services);
