#pragma once
// What a feature window is given when it opens: the controller session, the message service, the
// application state (factory mode, folders), the file dialogs and the register the window's
// writes are recorded in. Never the main window.

class ControllerSession;
class Notifier;
class FilePicker;
struct AppState;
namespace reg {
class ProgramRegister;
}

struct FeatureContext {
    ControllerSession& session;
    Notifier& notifier;
    AppState& app;
    FilePicker* files = nullptr;
    reg::ProgramRegister* registry = nullptr;  // none in some tests
};
