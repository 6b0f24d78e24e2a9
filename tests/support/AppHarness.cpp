/*
 * Wires the simulated bus, notifier and file picker into one AppServices, builds the program's
 * windows on it and works them through their own widgets and actions. The windows exist only from
 * start() on, and main() goes through them, so action(), trigger() and connect() need start()
 * first.
 */
#include "AppHarness.h"

#include "SessionRig.h"

#include <gtest/gtest.h>
#include <QApplication>
#include <QCoreApplication>
#include <QListWidget>
#include <QTest>

AppHarness::AppHarness()
{
    services.state = &state;
    services.hid = &hid;
    services.notifier = &notifier;
    services.files = &files;
    const QString docs = documents.path();
    services.documentsLocation = [docs] { return docs; };
}

AppHarness::~AppHarness()
{
    // The windows go while the state, bus, notifier and file picker that services points to still
    // exist.
    windows.reset();
}

void AppHarness::start()
{
    windows = CreateAppWindows(services);
    main()->show();
    settle();
}

std::shared_ptr<SimController> AppHarness::plug(const QString& model, const QString& productString)
{
    auto controller = std::make_shared<SimController>(model);
    hid.plug(controller, productString);
    return controller;
}

void AppHarness::settle(int ms)
{
    SessionRig::settle(ms);
}

QAction* AppHarness::action(const char* actionName) const
{
    return main()->findChild<QAction*>(QString::fromLatin1(actionName));
}

void AppHarness::trigger(const char* actionName)
{
    QAction* a = action(actionName);
    ASSERT_NE(a, nullptr) << actionName;
    ASSERT_TRUE(a->isEnabled()) << actionName << " is disabled";
    a->trigger();
}

bool AppHarness::connect(int row)
{
    auto* list = child<QListWidget>("DevListBox");
    // A row past the end gives false before anything is selected or triggered.
    if (!list || row >= list->count())
        return false;
    list->setCurrentRow(row);
    QAction* a = action("actConnectUSB");
    if (!a || !a->isEnabled())
        return false;
    a->trigger();
    settle();
    // Read only after settle(), so that the events the connect has queued can change the action
    // first.
    QAction* d = action("actDisconnect");
    return d && d->isEnabled();
}
