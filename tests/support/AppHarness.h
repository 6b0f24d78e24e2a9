#pragma once
// A whole program on simulated controllers, offscreen: state, services, all start-up windows.

#include <memory>

#include <QAction>
#include <QApplication>
#include <QTemporaryDir>
#include <QWidget>

#include "ScriptedNotifier.h"
#include "session/AppState.h"
#include "session/ControllerSession.h"
#include "shell/forms/AppWindows.h"
#include "shell/forms/TmainForm.h"
#include "sim/SimHid.h"

// The visible top-level window of type T (a dialog or feature window), or nullptr.
template <class T>
T* VisibleWindow()
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* t = qobject_cast<T*>(w); t && t->isVisible())
            return t;
    return nullptr;
}

// The HID product name a controller of the model is listed under: the WiFi model's is the log
// model's.
inline QString ListedProduct(const QString& model)
{
    return model == QLatin1String("ZUBO-30WiFi") ? QStringLiteral("ZUBO-30LOG") : model;
}

struct AppHarness {
    AppHarness();
    ~AppHarness();

    // Creates the windows and shows the main window (after any plug() calls wanted at start).
    void start();
    // Plugs a controller of the model into the simulated bus; returns it.
    std::shared_ptr<SimController> plug(const QString& model = QStringLiteral("ZUBO-30USB"),
                                        const QString& productString = {});
    // Lets queued reports, timers and device-change notices run.
    void settle(int ms = 0);

    // Triggers an action of the main window by objectName; fails the test if it is missing or
    // disabled.
    void trigger(const char* actionName);
    QAction* action(const char* actionName) const;
    template <class T>
    T* child(const char* name) const
    {
        return main()->findChild<T*>(QString::fromLatin1(name));
    }

    // Selects the device-list row and runs actConnectUSB; returns whether it ended Connected.
    bool connect(int row = 0);

    TmainForm* main() const { return windows->mainForm.get(); }
    ControllerSession& session() const { return *windows->session; }

    QTemporaryDir documents;
    AppState state;
    ScriptedNotifier notifier;
    ScriptedFilePicker files;
    SimHidController hid;
    AppServices services;
    std::unique_ptr<AppWindows> windows;
};
