// The main window opens the feature windows and the about box; nothing else about them.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QTimer>

#include "AppHarness.h"
#include "MainFormProbe.h"
#include "Printers.h"
#include "shell/forms/TAboutBox.h"
#include "UiScript.h"

// While a controller is connected, each table row pairs an action with the one window name it must
// ask for; the openers are recorded, so the test reads names from a list.
TEST(MainOpeners, EachActionAsksForItsWindowOnlyWhileConnected)
{
    AppHarness h;
    plugNamed(h, "ZUBO-30LOG", "22222222", "Drugi");
    h.start();
    QStringList opened;
    recordOpeners(h, opened);
    // Calling the method directly leaves the action's enabled state out of it: the handler itself
    // has to open nothing before a connect.
    h.main()->actSettingsExecute();
    EXPECT_TRUE(opened.isEmpty());

    ASSERT_TRUE(h.connect(0));
    const std::pair<const char*, const char*> cases[] = {
        {"actSettings", "TfrmConfigForm"},
        {"actChangeIdentification", "TfrmNewIdentification"},
        {"actChangeMasters", "TfrmChangeMaster"},
        {"actChangePassword", "TfrmChangePassword"},
        {"actLogs", "TfrmLogger"},
    };
    for (const auto& [action, window] : cases) {
        h.trigger(action);
        // Stops the test before takeFirst, which needs a non-empty list. Taking the entry empties
        // the list, so the next action is again measured from zero.
        ASSERT_EQ(opened.size(), 1) << action;
        EXPECT_EQ(opened.takeFirst(), QString::fromLatin1(window));
    }
}

TEST(MainOpeners, AboutShowsTheAboutBoxModally)
{
    AppHarness h;
    h.start();
    QWidget* shown = nullptr;
    UiScript ui;
    ui.onModal<QDialog>([&](QDialog* d) {
        shown = d;
        // Ends the modal dialog so that the trigger below can return.
        d->reject();
    });
    h.trigger("actHelpAbout");
    EXPECT_TRUE(ui.done());
    EXPECT_EQ(shown, h.windows->AboutBox.get());
}
