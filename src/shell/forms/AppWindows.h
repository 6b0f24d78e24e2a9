#pragma once
// Creates the controller session, the main window and the windows that live for the whole run,
// in start-up order: TmainForm, TfrmiButtonExplane, TAboutBox, TfrmModalGetPassword,
// TfrmModalImportKeys; opens the register once the documents folder is known; and tells the main
// window how to open each feature window.

#include <memory>

#include "session/AppState.h"

class ControllerSession;
class TmainForm;
class TfrmiButtonExplane;
class TAboutBox;
class TfrmModalGetPassword;
class TfrmModalImportKeys;

namespace reg {
class ProgramRegister;
}

struct AppWindows {
    // First, so that it goes last: every window may record in it.
    std::unique_ptr<reg::ProgramRegister> registry;
    std::unique_ptr<ControllerSession> session;
    std::unique_ptr<TmainForm> mainForm;
    std::unique_ptr<TfrmiButtonExplane> frmiButtonExplane;
    std::unique_ptr<TAboutBox> AboutBox;
    std::unique_ptr<TfrmModalGetPassword> frmModalGetPassword;
    std::unique_ptr<TfrmModalImportKeys> frmModalImportKeys;
    ~AppWindows();
};

std::unique_ptr<AppWindows> CreateAppWindows(const AppServices& services);
