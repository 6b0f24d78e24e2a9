// The main window's device list: it draws what the session lists, hands the operator's choice
// to the session, and its refresh button and connect clicks arrive at the right moment.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QTest>
#include <QToolBar>

#include "AppHarness.h"
#include "FaultSweep.h"
#include "keys/KeyTable.h"
#include "MainFormProbe.h"
#include "Printers.h"

// Each test plugs simulated controllers, starts the window and compares the device list with the
// session's own state. Listing reads every controller's serial number and identification into its
// label, and a list click sets the session's selected row. The cases cover a clean listing, a
// failed one, unplugging while connected, a relist by button and a connect clicked while a listing
// still waits. Plug order matters throughout, because rows and pluggedPaths() are addressed by
// index.
TEST(MainDeviceList, DrawsTheSessionsItemsAndSelection)
{
    AppHarness h;
    plugNamed(h, "ZUBO-30USB", "11111111", "Ulaz A");
    h.hid.plugDecoy("USB Keyboard");
    plugNamed(h, "ZUBO-30LOG", "22222222", "Garaza");
    h.start();

    EXPECT_EQ(
        listTexts(h),
        (QStringList{"ZUBO-30USB   [SN: 11111111]   [ID: Ulaz A]", "ZUBO-30LOG   [SN: 22222222]   [ID: Garaza]"}));
    EXPECT_EQ(devList(h)->currentRow(), 0);
    EXPECT_TRUE(h.notifier.texts().isEmpty()) << h.notifier.texts().join('|').toStdString();
    expectIdle(h);

    // The operator's choice is the session's selected item; clearing it leaves none.
    devList(h)->setCurrentRow(1);
    EXPECT_EQ(h.session().selectedRow(), 1);
    // clearSelection() itself leaves Qt's current row where it was, so the -1 has to come from the
    // selection and not from the current row.
    devList(h)->clearSelection();
    EXPECT_EQ(h.session().selectedRow(), -1);
}

TEST(MainDeviceList, ListingFailureLeavesNothingSelectedAndTheButtonOff)
{
    AppHarness h;
    plugNamed(h, "ZUBO-30USB", "11111111", "Prvi")
        ->injectFault({ZB30_LOGIN, 0, SimController::FaultKind::WrongLength, -1});
    plugNamed(h, "ZUBO-30LOG", "22222222", "Drugi");
    h.start();

    EXPECT_EQ(h.notifier.texts(), QStringList{"EnumError: E02"});
    // One controller's failure strips the details from both labels: the second answers normally,
    // yet it too shows only its model name.
    EXPECT_EQ(listTexts(h), (QStringList{"ZUBO-30USB", "ZUBO-30LOG"}));
    EXPECT_TRUE(devList(h)->selectedItems().isEmpty());
    EXPECT_TRUE(h.action("actConnectUSB")->isEnabled());

    // The button a click took away stays off after a failed listing.
    h.notifier.clear();
    // The fault is still in place, so this second listing fails with the same E02.
    QTest::mouseClick(h.child<QAbstractButton>("bbtnRefresh"), Qt::LeftButton);
    h.settle();
    EXPECT_EQ(h.notifier.texts(), QStringList{"EnumError: E02"});
    EXPECT_TRUE(devList(h)->selectedItems().isEmpty());
    EXPECT_FALSE(h.child<QAbstractButton>("bbtnRefresh")->isEnabled());
}

TEST(MainDeviceList, UnpluggingTheConnectedControllerReturnsTheWindowToIdle)
{
    AppHarness h;
    // The key gives the connection a table row to load, which the count of 1 confirms before the
    // plug is pulled.
    giveKey(*plugNamed(h, "ZUBO-30USB", "11111111", "Prvi"));
    plugNamed(h, "ZUBO-30LOG", "22222222", "Drugi");
    h.start();
    ASSERT_TRUE(h.connect(0));
    ASSERT_EQ(h.session().keyTable().count(), 1);

    h.hid.unplug(h.hid.pluggedPaths().at(0));
    h.settle(50);

    expectIdle(h);
    EXPECT_EQ(listTexts(h), QStringList{"ZUBO-30LOG   [SN: 22222222]   [ID: Drugi]"});
    EXPECT_EQ(devList(h)->currentRow(), 0);
}

// The connected item's label follows the facts (a window wrote a new identification), also
// across the refresh another controller's unplugging runs.
TEST(MainDeviceList, UnpluggingAnotherControllerKeepsTheConnectedItem)
{
    AppHarness h;
    plugNamed(h, "ZUBO-30USB", "11111111", "Prvi");
    plugNamed(h, "ZUBO-30LOG", "22222222", "Drugi");
    h.start();
    ASSERT_TRUE(h.connect(1));
    // Only the session's facts change here; the simulated controller still holds "Drugi". A label
    // reread from the device would lose the "(povezan)" checked after the unplugging.
    h.session().updateFacts([&](TConnectedDevice& d) { d.Identification = QStringLiteral("Drugi (povezan)"); });
    EXPECT_EQ(listTexts(h).at(1), "ZUBO-30LOG   [SN: 22222222]   [ID: Drugi (povezan)]");

    h.hid.unplug(h.hid.pluggedPaths().at(0));
    h.settle(50);

    EXPECT_TRUE(h.action("actDisconnect")->isEnabled());
    EXPECT_FALSE(h.child<QAbstractButton>("bbtnRefresh")->isEnabled());
    EXPECT_EQ(listTexts(h), QStringList{"ZUBO-30LOG   [SN: 22222222]   [ID: Drugi (povezan)]"});
    // The connected controller moves from row 1 to row 0 when the first one goes, and the
    // selection has to move with it.
    EXPECT_EQ(devList(h)->currentRow(), 0);
    // Only texts containing "Error" count as a failure here; other notices may appear.
    EXPECT_TRUE(h.notifier.texts().filter("Error").isEmpty()) << h.notifier.texts().join('|').toStdString();
}

TEST(MainDeviceList, RefreshButtonRelistsAndIsEnabledAgain)
{
    AppHarness h;
    auto c = plugNamed(h, "ZUBO-30USB", "11111111", "Prvi");
    h.start();
    // The name changes after the first listing, so "Novo ime" can reach the label only if the
    // refresh asks the controller again.
    c->state().identification = QStringLiteral("Novo ime");

    QTest::mouseClick(h.child<QAbstractButton>("bbtnRefresh"), Qt::LeftButton);
    h.settle();

    EXPECT_EQ(listTexts(h), QStringList{"ZUBO-30USB   [SN: 11111111]   [ID: Novo ime]"});
    EXPECT_TRUE(h.child<QAbstractButton>("bbtnRefresh")->isEnabled());

    // Nothing left to list: the button still comes back.
    h.hid.unplug(h.hid.pluggedPaths().at(0));
    h.settle(150);
    QTest::mouseClick(h.child<QAbstractButton>("bbtnRefresh"), Qt::LeftButton);
    h.settle();
    EXPECT_EQ(devList(h)->count(), 0);
    EXPECT_TRUE(h.child<QAbstractButton>("bbtnRefresh")->isEnabled());
}

TEST(MainDeviceList, ConnectClickedDuringAListingWaitRunsWhenTheListingEnds)
{
    AppHarness h;
    plugNamed(h, "ZUBO-30USB", "11111111", "Prvi");
    giveKey(*plugNamed(h, "ZUBO-30LOG", "22222222", "Drugi"));
    h.start();
    const QString secondPath = h.hid.pluggedPaths().at(1);

    // The operator picks the second controller and clicks the button while the list waits for
    // the first controller's answer.
    bool clicked = false;
    // The hook has to be set before the refresh click, since it runs inside the wait which that
    // click starts. It captures locals by reference, so it must run before the test returns.
    sweep::InsideNextWait(h.hid, h.hid.pluggedPaths().at(0), [&] {
        EXPECT_TRUE(h.session().exchangeWaiting());
        EXPECT_EQ(h.session().currentDevice(), h.session().listedDevice(0).device.get());
        devList(h)->setCurrentRow(1);
        QTest::mouseClick(h.child<QToolBar>("ToolBar")->widgetForAction(h.action("actConnectUSB")), Qt::LeftButton);
        clicked = true;
    });
    QTest::mouseClick(h.child<QAbstractButton>("bbtnRefresh"), Qt::LeftButton);
    // Without this check a hook that never ran would leave its expectations untested.
    ASSERT_TRUE(clicked);

    // The connect is carried out only after the listing, so the test polls for up to 5000 ms for
    // Disconnect to become enabled.
    ASSERT_TRUE(QTest::qWaitFor([&] { return h.action("actDisconnect")->isEnabled(); }, 5000))
        << h.notifier.texts().join('|').toStdString();
    EXPECT_TRUE(h.notifier.texts().isEmpty()) << h.notifier.texts().join('|').toStdString();
    EXPECT_EQ(h.session().currentDevicePath(), secondPath);
    // Only the second controller was given a key, so a count of 1 also shows whose table was
    // loaded.
    EXPECT_EQ(h.session().keyTable().count(), 1);
    EXPECT_EQ(listTexts(h),
              (QStringList{"ZUBO-30USB   [SN: 11111111]   [ID: Prvi]", "ZUBO-30LOG   [SN: 22222222]   [ID: Drugi]"}));
    // The row picked in the middle of the listing survives the redraw that ends it.
    EXPECT_EQ(devList(h)->currentRow(), 1);
}
