#pragma once
// What a feature window is given when it opens: the controller session, the message service, the
// application state (factory mode, folders) and the file dialogs. Never the main window.

class ControllerSession;
class Notifier;
class FilePicker;
struct AppState;

struct FeatureContext {
    ControllerSession& session;
    Notifier& notifier;
    AppState& app;
    FilePicker* files = nullptr;
};
