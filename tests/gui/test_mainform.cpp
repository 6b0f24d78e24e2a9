/*
 * Drives the main window against simulated controllers and checks what the operator would see: the
 * device list, menus, tool bar, status bar, tree and key grid. A test builds an AppHarness, plugs
 * the controllers it needs, usually before h.start() so that the first listing finds them, then
 * connects, clicks or triggers actions. Results are read back from three places: the widgets, the
 * session (current device, facts, key table) and the messages and beeps recorded by the notifier.
 * Work that finishes through the event loop needs h.settle() or a qWaitFor before the checks.
 * expectIdle holds the shared definition of the state without a connection.
 */
#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <gtest/gtest.h>

#include "AppHarness.h"
#include "keys/KeyTable.h"
#include "protocol/UsbLink.h"
#include "shell/forms/TAboutBox.h"

// Readable failure output.
void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
// The separators are joined first and the outer quotes added afterwards, so an empty list prints
// as [""], the same as a list holding one empty string.
void PrintTo(const QStringList& l, std::ostream* os) { *os << '[' << l.join("\", \"").prepend('"').append('"').toStdString() << ']'; }

namespace {

QListWidget* devList(const AppHarness& h) { return h.child<QListWidget>("DevListBox"); }

QStringList listTexts(const AppHarness& h)
{
    QStringList out;
    for (int i = 0; i < devList(h)->count(); ++i)
        out << devList(h)->item(i)->text();
    return out;
}

// The serial number and identification are written into the simulated state after the plug, so
// they are what the controller reports when a later listing or connect asks for them. The returned
// pointer lets a test change that state afterwards, inject faults or count requests.
std::shared_ptr<SimController> plugNamed(AppHarness& h, const QString& model, const QString& serial,
                                         const QString& identification)
{
    auto c = h.plug(model);
    c->state().serialNumber = serial;
    c->state().identification = identification;
    return c;
}

// A key in slot 0 so that a connect has something to put in the table.
void giveKey(SimController& c)
{
    c.setSlot(0, SimController::idFromText(QStringLiteral("A3-00000123ABCD-01")), "Petar", 12, 0);
}

// The actions expectIdle goes through. An action left out of this table has its idle state
// unchecked, so a new action belongs here as well.
const char* const kAllActions[] = {
    "actConnectUSB",    "actConnectWiFi",   "actDisconnect",    "actChangeIdentification",
    "actSettings",      "actChangeMasters", "actChangePassword", "actLogs",
    "actKeysAddNew",    "actKeysEditOwner", "actKeysDeleteOne", "actKeysDeleteAll",
    "actKeyChangeStatus", "actWriteKeysTable", "actFileImport",  "actFileExport",
    "actFileExit",      "actHelpAbout",
};

// Checks the whole state without a connection, both after a start and after a disconnect. The
// function returns void because ASSERT_NE needs that; a missing action ends this function but not
// the test that called it.
void expectIdle(const AppHarness& h)
{
    // These four stay usable without a controller. The comparison below works both ways: an action
    // in the set must be enabled and any other one in kAllActions must be disabled.
    const QSet<QString> enabled{"actConnectUSB", "actConnectWiFi", "actFileExit", "actHelpAbout"};
    for (const char* name : kAllActions) {
        QAction* a = h.action(name);
        ASSERT_NE(a, nullptr) << name;
        EXPECT_EQ(a->isEnabled(), enabled.contains(QString::fromLatin1(name))) << name;
    }
    EXPECT_TRUE(h.main()->isEnabled());
    EXPECT_TRUE(devList(h)->isEnabled());
    EXPECT_TRUE(h.child<QAbstractButton>("bbtnRefresh")->isEnabled());
    // The memo and the key grid take turns: the memo shows while idle and the grid is hidden.
    // isVisible also needs the main window itself to be shown, so this check holds only after
    // h.start().
    EXPECT_TRUE(h.child<QPlainTextEdit>("Memo1")->isVisible());
    EXPECT_FALSE(h.child<QTableView>("dbgrdKeysTable")->isVisible());
    EXPECT_EQ(h.child<QTreeWidget>("TreeView")->topLevelItemCount(), 0);
    EXPECT_EQ(h.child<QProgressBar>("Gauge")->value(), 0);
    // The widgets could look idle while the session still holds a device, so the table, the device
    // pointer and the path are checked separately.
    EXPECT_EQ(h.session().keyTable().count(), 0);
    EXPECT_EQ(h.session().currentDevice(), nullptr);
    EXPECT_TRUE(h.session().currentDevicePath().isEmpty());
}

// Finds an item by its exact text, including any ampersand that marks the mnemonic: "&Izlaz" would
// not match "Izlaz". The search covers submenus too, the first match wins, and nullptr means that
// no menu has such an item.
QAction* menuItem(const AppHarness& h, const QString& text)
{
    for (QMenu* m : h.main()->menuBar()->findChildren<QMenu*>())
        for (QAction* a : m->actions())
            if (a->text() == text)
                return a;
    return nullptr;
}

// Replaces the feature windows by recorders: each opening appends the window's name.
void recordOpeners(AppHarness& h, QStringList& opened)
{
    const std::pair<FeatureWindow, const char*> windows[] = {
        {FeatureWindow::Settings, "TfrmConfigForm"},     {FeatureWindow::Identification, "TfrmNewIdentification"},
        {FeatureWindow::Masters, "TfrmChangeMaster"},    {FeatureWindow::Password, "TfrmChangePassword"},
        {FeatureWindow::Logs, "TfrmLogger"},
    };
    for (const auto& [window, name] : windows) {
        // The name is copied into the lambda, while the list is captured by reference, so the
        // caller's list must still exist whenever an opener runs.
        const QString n = QString::fromLatin1(name);
        h.main()->setFeatureOpener(window, {[&opened, n](const FeatureContext&) -> QWidget* {
                                       opened << n;
                                       // No widget is handed back, so a test sees that the window
                                       // was asked for without one being created.
                                       return nullptr;
                                   }});
    }
}

}  // namespace

TEST(MainFormDeviceList, ListsOnlyControllersWithTheirSerialAndIdentification)
{
    AppHarness h;
    plugNamed(h, "ZUBO-30USB", "11111111", "Ulaz A");
    // The keyboard decoy and the WiFi model are plugged in between the two expected controllers.
    // Neither may take a row, and the two that remain keep the order in which they were plugged.
    h.hid.plugDecoy("USB Keyboard");
    plugNamed(h, "ZUBO-30WiFi", "33333333", "Bazen");
    plugNamed(h, "ZUBO-30LOG", "22222222", "Garaza");
    h.start();

    EXPECT_EQ(listTexts(h), (QStringList{"ZUBO-30USB   [SN: 11111111]   [ID: Ulaz A]",
                                         "ZUBO-30LOG   [SN: 22222222]   [ID: Garaza]"}));
    // A listing that succeeds selects the first row without connecting to it; expectIdle below
    // confirms that no current device is left behind by the queries.
    EXPECT_EQ(devList(h)->currentRow(), 0);
    EXPECT_TRUE(h.notifier.texts().isEmpty()) << h.notifier.texts().join('|').toStdString();
    expectIdle(h);
}

TEST(MainFormDeviceList, ListingFailureStopsTheListingWithItsNumber)
{
    struct Case {
        const char* name;
        std::uint8_t command;
        SimController::FaultKind kind;
        int faultyRow;
        QStringList texts;
    };
    // A missing answer gives two messages, first the link's time-out and then the listing's own
    // number, while a wrong answer gives just the number. Login failures use E01 and E02,
    // configuration failures E03 and E04.
    const Case cases[] = {
        {"login unanswered", ZB30_LOGIN, SimController::FaultKind::NoAnswer, 0,
         {"ReceiveError: TimeOut", "EnumError: E01"}},
        {"login refused", ZB30_LOGIN, SimController::FaultKind::WrongLength, 0, {"EnumError: E02"}},
        {"config unanswered", ZB30_GET_CONFIG_0_MESSAGE, SimController::FaultKind::NoAnswer, 0,
         {"ReceiveError: TimeOut", "EnumError: E03"}},
        {"config refused", ZB30_GET_CONFIG_0_MESSAGE, SimController::FaultKind::WrongCode, 0, {"EnumError: E04"}},
        {"second controller unanswered", ZB30_LOGIN, SimController::FaultKind::NoAnswer, 1,
         {"ReceiveError: TimeOut", "EnumError: E01"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AppHarness h;
        std::shared_ptr<SimController> ctl[] = {plugNamed(h, "ZUBO-30USB", "11111111", "Prvi"),
                                                plugNamed(h, "ZUBO-30LOG", "22222222", "Drugi")};
        ctl[c.faultyRow]->injectFault({c.command, 0, c.kind, -1});
        h.start();

        EXPECT_EQ(h.notifier.texts(), c.texts);
        // A row starts with the bare model name and gets its serial number and identification once
        // its controller has answered. With the fault in row 1, row 0 is already complete; with
        // the fault in row 0, both rows stay bare.
        QStringList expected{"ZUBO-30USB", "ZUBO-30LOG"};
        if (c.faultyRow == 1)
            expected[0] = "ZUBO-30USB   [SN: 11111111]   [ID: Prvi]";
        EXPECT_EQ(listTexts(h), expected);
        // Unlike a clean listing, a failed one leaves no row selected and no current device.
        EXPECT_TRUE(devList(h)->selectedItems().isEmpty());
        EXPECT_EQ(h.session().currentDevice(), nullptr);
        // The rows below the failing one were not asked at all.
        if (c.faultyRow == 0) {
            EXPECT_EQ(ctl[1]->requestCount(ZB30_LOGIN), 0);
        }
    }
}

TEST(MainFormDeviceList, UnpluggingTheConnectedControllerEndsTheConnection)
{
    AppHarness h;
    auto first = plugNamed(h, "ZUBO-30USB", "11111111", "Prvi");
    giveKey(*first);
    plugNamed(h, "ZUBO-30LOG", "22222222", "Drugi");
    h.start();
    ASSERT_TRUE(h.connect(0));
    // Makes sure there is a key to lose, so that the empty table expected by expectIdle shows that
    // it was really cleared.
    ASSERT_EQ(h.session().keyTable().count(), 1);

    // Paths come in plug order, so index 0 is the controller connected above.
    h.hid.unplug(h.hid.pluggedPaths().at(0));
    h.settle(50);

    expectIdle(h);
    // The remaining controller is queried again and selected, as after a normal listing.
    EXPECT_EQ(listTexts(h), QStringList{"ZUBO-30LOG   [SN: 22222222]   [ID: Drugi]"});
    EXPECT_EQ(devList(h)->currentRow(), 0);
}

TEST(MainFormDeviceList, UnpluggingAnotherControllerKeepsTheConnection)
{
    AppHarness h;
    plugNamed(h, "ZUBO-30USB", "11111111", "Prvi");
    auto second = plugNamed(h, "ZUBO-30LOG", "22222222", "Drugi");
    h.start();
    // The second row is connected on purpose: once the first controller is gone the connected one
    // moves from row 1 to row 0, and both the selection and the device pointer have to follow.
    ASSERT_TRUE(h.connect(1));
    const QString connectedPath = h.hid.pluggedPaths().at(1);
    // Taken after the connect, so that an unchanged count at the end shows the relisting did not
    // log in to the connected controller again.
    const int loginsBefore = second->requestCount(ZB30_LOGIN);
    // The label comes from the facts read at connect, not from a new query.
    h.session().updateFacts([&](TConnectedDevice& d) { d.Identification = QStringLiteral("Drugi (povezan)"); });

    h.hid.unplug(h.hid.pluggedPaths().at(0));
    h.settle(50);

    EXPECT_TRUE(h.action("actDisconnect")->isEnabled());
    EXPECT_EQ(listTexts(h), QStringList{"ZUBO-30LOG   [SN: 22222222]   [ID: Drugi (povezan)]"});
    EXPECT_EQ(devList(h)->currentRow(), 0);
    EXPECT_EQ(second->requestCount(ZB30_LOGIN), loginsBefore);
    ASSERT_NE(h.session().currentDevice(), nullptr);
    // The rebuilt list must hold the very device object the session is using, not a second one
    // opened on the same path. The path check that follows confirms it is still the controller
    // connected at the start.
    EXPECT_EQ(h.session().currentDevice(), h.session().listedDevice(0).device.get());
    EXPECT_EQ(h.session().currentDevice()->info().path, connectedPath);
    // Keeps only the texts containing "Error", so other notices shown along the way do not fail
    // the test.
    EXPECT_TRUE(h.notifier.texts().filter("Error").isEmpty()) << h.notifier.texts().join('|').toStdString();
}

TEST(MainFormDeviceList, DeviceChangeDuringABusyJobWaitsForItsEnd)
{
    AppHarness h;
    plugNamed(h, "ZUBO-30USB", "11111111", "Prvi");
    h.start();
    ASSERT_EQ(devList(h)->count(), 1);

    // While this guard is held the session counts as busy, and a device change may not rebuild the
    // list under the running job.
    auto busy = h.session().busyGuard();
    plugNamed(h, "ZUBO-30LOG", "22222222", "Drugi");
    // The wait is as long as the one after the release. The first shows that the change is held
    // back, the second that it is remembered and carried out without a new notice.
    h.settle(150);
    EXPECT_EQ(devList(h)->count(), 1);

    busy.release();
    h.settle(150);
    EXPECT_EQ(listTexts(h), (QStringList{"ZUBO-30USB   [SN: 11111111]   [ID: Prvi]",
                                         "ZUBO-30LOG   [SN: 22222222]   [ID: Drugi]"}));
}

TEST(MainFormDeviceList, DeviceChangeDuringASingleExchangeWaitsForItsAnswer)
{
    AppHarness h;
    auto first = plugNamed(h, "ZUBO-30USB", "11111111", "Prvi");
    h.start();
    ASSERT_TRUE(h.connect(0));
    HidDevice* device = h.session().currentDevice();
    // Drops the answer to this request, which keeps the exchange below waiting for its whole 300
    // ms and leaves a gap for the new controller to arrive in.
    first->injectFault({ZB30_GET_CONFIG_1_MESSAGE, 0, SimController::FaultKind::NoAnswer, 1});
    // Fires 20 ms into the wait, because the exchange keeps the event loop running while it waits
    // for the answer.
    QTimer::singleShot(20, [&] { plugNamed(h, "ZUBO-30LOG", "22222222", "Drugi"); });

    TMessageBuf answer{};
    EXPECT_EQ(h.session().exchange(BuildRequest(ZB30_GET_CONFIG_1_MESSAGE), answer, 300), ExchangeStatus::Lost);
    EXPECT_EQ(devList(h)->count(), 1);  // not refreshed inside the wait
    // The exchange still works on this device object, so the list has to keep the same one until
    // the wait is over.
    EXPECT_EQ(h.session().listedDevice(0).device.get(), device);

    h.settle(150);
    EXPECT_EQ(devList(h)->count(), 2);
    // One lost answer does not end the connection by itself, and the late refresh keeps the
    // connected device as row 0.
    EXPECT_TRUE(h.action("actDisconnect")->isEnabled());
    EXPECT_EQ(h.session().currentDevice(), h.session().listedDevice(0).device.get());
}

TEST(MainFormDeviceList, ControllerPluggedInDuringAConnectDoesNotBreakIt)
{
    AppHarness h;
    auto first = plugNamed(h, "ZUBO-30USB", "11111111", "");  // no identification: a warning mid-connect
    giveKey(*first);
    h.start();
    bool plugged = false;
    // The hook runs while the warning is being shown, which places the plug in the middle of the
    // connect. The flag limits this to the first warning, so a later one cannot plug a third
    // controller.
    h.notifier.onShow = [&](MsgKind kind, const QString&) {
        if (kind == MsgKind::Warning && !plugged) {
            plugged = true;
            plugNamed(h, "ZUBO-30LOG", "22222222", "Drugi");
            h.settle(150);  // the notice arrives while the connect still runs
        }
    };

    ASSERT_TRUE(h.connect(0)) << h.notifier.texts().join('|').toStdString();
    h.settle(150);
    ASSERT_TRUE(plugged);
    EXPECT_EQ(h.session().keyTable().count(), 1);
    // The new controller appears by its model name alone: while a connection is up the listing
    // does not fill in the details of the other rows. The empty brackets in the first row are its
    // missing identification.
    EXPECT_EQ(listTexts(h), (QStringList{"ZUBO-30USB   [SN: 11111111]   [ID: ]", "ZUBO-30LOG"}));
    EXPECT_EQ(devList(h)->currentRow(), 0);
    EXPECT_EQ(h.session().currentDevice(), h.session().listedDevice(0).device.get());
}

TEST(MainFormDeviceList, RefreshButtonRelistsAndIsEnabledAgain)
{
    AppHarness h;
    auto c = plugNamed(h, "ZUBO-30USB", "11111111", "Prvi");
    h.start();
    // Changed on the controller after the first listing, so the new name can reach the list only
    // if the refresh asks the controller again.
    c->state().identification = QStringLiteral("Novo ime");

    QTest::mouseClick(h.child<QAbstractButton>("bbtnRefresh"), Qt::LeftButton);
    h.settle();

    EXPECT_EQ(listTexts(h), QStringList{"ZUBO-30USB   [SN: 11111111]   [ID: Novo ime]"});
    EXPECT_TRUE(h.child<QAbstractButton>("bbtnRefresh")->isEnabled());

    // Nothing left to list: the button still comes back.
    h.hid.unplug(h.hid.pluggedPaths().at(0));
    // The unplug empties the list by itself first. The click that follows therefore runs a listing
    // over no controllers, which must still end by enabling the button.
    h.settle(150);
    QTest::mouseClick(h.child<QAbstractButton>("bbtnRefresh"), Qt::LeftButton);
    h.settle();
    EXPECT_EQ(devList(h)->count(), 0);
    EXPECT_TRUE(h.child<QAbstractButton>("bbtnRefresh")->isEnabled());
}

TEST(MainFormDeviceList, ConnectAskedDuringAListingWaitRunsWhenTheListingEnds)
{
    AppHarness h;
    plugNamed(h, "ZUBO-30USB", "11111111", "Prvi");
    auto second = plugNamed(h, "ZUBO-30LOG", "22222222", "Drugi");
    giveKey(*second);
    h.start();
    const QString secondPath = h.hid.pluggedPaths().at(1);
    h.hid.setReportLatencyUs(10000);  // the listing answers take long enough to click in between

    // The operator picks the second controller and clicks the button while the list waits for
    // the first controller's answer.
    bool clicked = false;
    // An interval of 0 fires on every pass of the event loop, including the passes made inside the
    // listing's wait for an answer, so the poll can act in the middle of the listing.
    QTimer poll;
    poll.setInterval(0);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        // While the list queries a controller, that controller is the session's current device.
        // Waiting for row 0's device together with a pending exchange picks the moment when the
        // first row is being asked and the second is still untouched.
        if (clicked || !h.session().exchangeWaiting() || h.session().currentDevice() != h.session().listedDevice(0).device.get())
            return;
        clicked = true;
        // The slow answers have served their purpose once the click is placed; the rest of the
        // listing and the connect run without delay.
        h.hid.setReportLatencyUs(0);
        devList(h)->setCurrentRow(1);
        QTest::mouseClick(h.child<QToolBar>("ToolBar")->widgetForAction(h.action("actConnectUSB")), Qt::LeftButton);
    });
    poll.start();
    // The listing runs inside this click and returns here when it is done, which is why the poll
    // can be stopped and its flag checked straight away.
    QTest::mouseClick(h.child<QAbstractButton>("bbtnRefresh"), Qt::LeftButton);
    poll.stop();
    ASSERT_TRUE(clicked);

    // The connect asked for during the listing starts later from the event loop, so its result has
    // to be waited for.
    ASSERT_TRUE(QTest::qWaitFor([&] { return h.action("actDisconnect")->isEnabled(); }, 5000))
        << h.notifier.texts().join('|').toStdString();
    EXPECT_TRUE(h.notifier.texts().isEmpty()) << h.notifier.texts().join('|').toStdString();
    // The row picked during the listing must survive its end. A listing normally selects row 0,
    // which would connect the wrong controller.
    EXPECT_EQ(h.session().currentDevicePath(), secondPath);
    EXPECT_EQ(h.session().keyTable().count(), 1);
    // Both rows are complete, so the request to connect did not cut the listing short.
    EXPECT_EQ(listTexts(h), (QStringList{"ZUBO-30USB   [SN: 11111111]   [ID: Prvi]",
                                         "ZUBO-30LOG   [SN: 22222222]   [ID: Drugi]"}));
}

TEST(MainFormDisconnect, ReturnsToIdleAndRelistsTheControllers)
{
    AppHarness h;
    auto c = plugNamed(h, "ZUBO-30LOG", "22222222", "Drugi");
    giveKey(*c);
    h.start();
    ASSERT_TRUE(h.connect(0));
    // The tree must have lines now, or the empty tree expected after the disconnect would prove
    // nothing.
    ASSERT_GT(h.child<QTreeWidget>("TreeView")->topLevelItemCount(), 0);
    EXPECT_FALSE(h.child<QAbstractButton>("bbtnRefresh")->isEnabled());
    h.session().keyTable().disableControls();  // as a connect that failed halfway leaves it
    // A wrong name is planted in the session's facts. After the disconnect the list must show
    // "Drugi" again, which it can get only by asking the controller and not from the facts.
    h.session().updateFacts([&](TConnectedDevice& d) { d.Identification = QStringLiteral("stale"); });

    h.trigger("actDisconnect");
    h.settle();

    expectIdle(h);
    EXPECT_FALSE(h.session().keyTable().controlsDisabled());
    EXPECT_EQ(listTexts(h), QStringList{"ZUBO-30LOG   [SN: 22222222]   [ID: Drugi]"});
    EXPECT_EQ(devList(h)->currentRow(), 0);
    EXPECT_EQ(h.session().facts().SerialNumber, "22222222");  // facts stay until the next connect
}

TEST(MainFormDisconnect, MenuItemFollowsTheActionAndRunsIt)
{
    AppHarness h;
    plugNamed(h, "ZUBO-30USB", "11111111", "Prvi");
    h.start();
    // The menu item's enabled state is checked before the connect, during it and after the
    // disconnect, so it must follow the connection in both directions.
    QAction* item = menuItem(h, "Oslobodi");
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->shortcut(), QKeySequence("Ctrl+O"));
    EXPECT_FALSE(item->isEnabled());

    ASSERT_TRUE(h.connect(0));
    EXPECT_TRUE(item->isEnabled());
    item->trigger();
    h.settle();
    expectIdle(h);
    EXPECT_FALSE(item->isEnabled());
}

TEST(MainFormWiFi, ConnectButtonOnlyBeepsAndMenuItemDoesNothing)
{
    AppHarness h;
    h.start();
    // Drops whatever the start recorded, so the beep count below belongs to the WiFi action alone.
    h.notifier.clear();

    h.trigger("actConnectWiFi");
    EXPECT_EQ(h.notifier.beeps, 1);

    QAction* menuWifi = menuItem(h, "Poveži putem WiFi");
    ASSERT_NE(menuWifi, nullptr);
    EXPECT_EQ(menuWifi->shortcut(), QKeySequence("Ctrl+W"));
    menuWifi->trigger();
    h.settle();
    // Still one beep, the one from the action: the menu item adds neither a second beep nor a
    // message.
    EXPECT_EQ(h.notifier.beeps, 1);
    EXPECT_TRUE(h.notifier.texts().isEmpty());
    expectIdle(h);
}

TEST(MainFormWiFi, TcpStatusGoesToMemoAndCaption)
{
    AppHarness h;
    h.start();
    // Called directly, so the text handling is checked without any TCP connection.
    h.main()->IdTCPClient1Status(QStringLiteral("Povezivanje..."));
    // The status is written after a line break, so in an empty memo it lands on the second line
    // and the first stays blank.
    EXPECT_EQ(h.child<QPlainTextEdit>("Memo1")->toPlainText(), "\n>>>>> TCP Status: Povezivanje...");
    EXPECT_EQ(h.main()->windowTitle(), "ZUBO-30WiFi Device Menagement  -  WiFi: Povezivanje...");
}

TEST(MainFormStatusBar, PanelsShowVersionAndTheHintUnderTheMouse)
{
    AppHarness h;
    plugNamed(h, "ZUBO-30USB", "11111111", "Prvi");
    h.start();
    auto* version = h.child<QLabel>("StatusPanel1");
    ASSERT_NE(version, nullptr);
    EXPECT_EQ(version->text(), "   v1.03");
    EXPECT_EQ(version->width(), 100);

    // Each button carries two texts: the short one is its tool tip, the long one goes to the
    // status bar when the mouse is over it.
    struct Case {
        const char* action;
        const char* toolTip;
        const char* status;
    };
    const Case cases[] = {
        {"actConnectUSB", "Povezivanje", "Povezivanje sa uređajem (uređaj mora biti povezan USB kablom na računar)"},
        {"actConnectWiFi", "Povezivanje", "Povezivanje sa uređajem (na uređaju mora biti aktivan WiFi)"},
        {"actSettings", "Podešavanja", "Podešavanje parametara rada uređaja"},
        {"actKeysAddNew", "Dodaj novi", "Dodaj novi ključ"},
        {"actDisconnect", "Oslobodi", "Prekini vezu sa uređajem"},
        {"actKeysDeleteOne", "Izbrisi jedan", "Izbrisi oznaceni kljuc"},
    };
    auto* toolBar = h.child<QToolBar>("ToolBar");
    auto* statusBar = h.child<QStatusBar>("StatusBar1");
    // The mouse first goes to the device list, so that moving onto the button counts as entering
    // it. Without that step a pointer already on the button might give no new hint.
    auto hover = [&](QWidget* w) {
        QTest::mouseMove(h.child<QWidget>("DevListBox"));
        QTest::mouseMove(w);
        h.settle();
    };

    // A connect and a disconnect change every action's enabled state on the way.
    ASSERT_TRUE(h.connect(0));
    h.trigger("actDisconnect");
    h.settle();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.action);
        QWidget* button = toolBar->widgetForAction(h.action(c.action));
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(button->toolTip(), c.toolTip);
        // After the disconnect only the two connect actions of this table are enabled, so the
        // other four cases also check that a disabled button still shows its hint.
        hover(button);
        EXPECT_EQ(statusBar->currentMessage(), c.status);
    }
}

TEST(MainFormStatusBar, MenuItemsShowTheLongHint)
{
    AppHarness h;
    plugNamed(h, "ZUBO-30USB", "11111111", "Prvi");
    // The pointer from plugNamed was not kept, so the controller is looked up again by its path.
    giveKey(*h.hid.controllerAt(h.hid.pluggedPaths().at(0)));
    h.start();
    ASSERT_TRUE(h.connect(0));
    auto* statusBar = h.child<QStatusBar>("StatusBar1");
    auto* popup = h.child<QMenu>("PopupMenuKeys");
    ASSERT_NE(popup, nullptr);
    // Hovering shows the hint of enabled items; the connected state leaves these two off.
    h.action("actKeysAddNew")->setEnabled(true);
    h.action("actConnectUSB")->setEnabled(true);

    struct Case {
        QMenu* menu;  // nullptr: the main menu's item of this text
        const char* item;
        const char* status;
    };
    // The texts mix letters with and without diacritics, such as "uređajem" and "uredjajem", and
    // are compared exactly. A new case has to copy the spelling the window uses, ampersand
    // included.
    const Case cases[] = {
        {nullptr, "Izlaz", "Izlaz iz programa"},
        {nullptr, "Poveži putem USB", "Povezivanje sa uredjajem (uredjaj mora biti povezan USB kablom na racunar)"},
        {nullptr, "Oslobodi", "Prekini vezu sa uređajem"},
        {nullptr, "Podešavanja", "Podesavanje načina rada uredjaja"},
        // The menu item carries its own hint, with the diacritic the action's lacks.
        {nullptr, "&Dodaj novi", "Dodaj novi ključ"},
        {nullptr, "&Izbriši jedan", "Izbriši označeni ključ"},
        {nullptr, "Sačuvaj listu ključeva", "Sačuvaj listu ključeva"},
        {popup, "Izm&eni (Edit)", "Izmeni podatke o vlasniku"},
        {popup, "&Izbrisi (Delete)", "Izbrisi oznaceni kljuc"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.item);
        QAction* item = nullptr;
        QMenu* menu = c.menu;
        // A popup case is looked up in that menu alone, because the main menu has items with
        // similar texts. For the others the item is found first and then the menu that contains
        // it, since that menu has to be opened.
        if (menu) {
            for (QAction* a : menu->actions())
                if (a->text() == QString::fromUtf8(c.item))
                    item = a;
        } else {
            item = menuItem(h, QString::fromUtf8(c.item));
            for (QMenu* m : h.main()->menuBar()->findChildren<QMenu*>())
                if (m->actions().contains(item))
                    menu = m;
        }
        ASSERT_NE(item, nullptr);
        ASSERT_NE(menu, nullptr);
        ASSERT_TRUE(item->isEnabled());
        // Removes the previous case's hint, so that a menu which shows nothing cannot pass on an
        // old text.
        statusBar->clearMessage();
        if (c.menu) {
            menu->popup(h.main()->geometry().center());
        } else {
            // Opened from the menu bar, as a click on its title does.
            h.main()->menuBar()->setActiveAction(menu->menuAction());
        }
        ASSERT_TRUE(QTest::qWaitFor([menu] { return menu->isVisible(); }, 1000));
        menu->setActiveAction(item);  // what hovering the item does
        EXPECT_EQ(statusBar->currentMessage(), QString::fromUtf8(c.status));
        menu->hide();
        // Leaves the menu bar with no active title, so the next case opens its menu from a closed
        // state.
        h.main()->menuBar()->setActiveAction(nullptr);
        h.settle();
    }
}

TEST(MainFormShortcuts, KeysRunTheirActions)
{
    struct Case {
        const char* keys;
        bool connectedBefore;
        bool connectedAfter;
        bool stillOpen;
    };
    // Ctrl+L and Ctrl+P both connect to the row selected at the start, Ctrl+O disconnects, Ctrl+W
    // changes nothing, and Ctrl+Q is the one case that closes the window.
    const Case cases[] = {
        {"Ctrl+L", false, true, true},   {"Ctrl+P", false, true, true}, {"Ctrl+O", true, false, true},
        {"Ctrl+W", false, false, true},  {"Ctrl+Q", false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        AppHarness h;
        plugNamed(h, "ZUBO-30USB", "11111111", "Prvi");
        h.start();
        if (c.connectedBefore) {
            ASSERT_TRUE(h.connect(0));
        }
        h.main()->activateWindow();
        // Qt delivers these shortcuts only to the active window, so a key sent before the
        // activation has finished would be lost.
        ASSERT_TRUE(QTest::qWaitForWindowActive(h.main()));
        // Cleared after the optional connect, whose closing beep would otherwise be counted for
        // the shortcut.
        h.notifier.clear();

        const QKeySequence seq(QString::fromLatin1(c.keys));
        // Splits the first chord of the sequence: "Ctrl+L" gives the key L and the Control
        // modifier, which is the form keyClick expects.
        QTest::keyClick(h.main(), Qt::Key(seq[0].key()), seq[0].keyboardModifiers());
        h.settle();

        EXPECT_EQ(h.action("actDisconnect")->isEnabled(), c.connectedAfter);
        EXPECT_EQ(h.main()->isVisible(), c.stillOpen);
        if (!c.connectedAfter) {
            EXPECT_EQ(h.notifier.beeps, 0);  // a connect ends with its own beep
        }
        EXPECT_TRUE(h.notifier.texts().isEmpty()) << h.notifier.texts().join('|').toStdString();
    }
}

TEST(MainFormTree, DoubleClickOpensTheWindowOfTheLine)
{
    AppHarness h;
    plugNamed(h, "ZUBO-30USB", "11111111", "Prvi");
    h.start();
    ASSERT_TRUE(h.connect(0));
    auto* tree = h.child<QTreeWidget>("TreeView");
    QStringList opened;
    recordOpeners(h, opened);

    QStringList got;
    // treeLine returns nullptr past the last line, which ends the loop, so the test visits
    // whatever lines the connect produced and the comparison below checks their number.
    for (int n = 0; QTreeWidgetItem* item = h.main()->treeLine(n); ++n) {
        // The click goes to the centre of the item's rectangle in the viewport, so the item has to
        // be scrolled into view first.
        tree->scrollToItem(item);
        // A real double click: the first press selects, the second one is the double click.
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualItemRect(item).center());
        QTest::mouseDClick(tree->viewport(), Qt::LeftButton, {}, tree->visualItemRect(item).center());
        // Adds one entry per line, an empty one where nothing opened. Taking the entry out leaves
        // the record empty for the next line, so two windows for one line would shift the later
        // results and fail the comparison.
        got << (opened.isEmpty() ? QString() : opened.takeFirst());
    }
    const QString id = "TfrmNewIdentification", masters = "TfrmChangeMaster", config = "TfrmConfigForm";
    // Lines 0..17 of a ZUBO-30USB connect.
    EXPECT_EQ(got, (QStringList{"", "", "", "", "", "", id, id, "", masters, "", config, config, config, config,
                                "", "", ""}));
}

TEST(MainFormTree, DoubleClickOpensNothingWithoutDeviceOrSelection)
{
    AppHarness h;
    h.start();
    auto* tree = h.child<QTreeWidget>("TreeView");
    QStringList opened;
    recordOpeners(h, opened);

    h.main()->TreeViewDblClick();  // empty tree

    // A tree as after a connect, but no controller selected.
    for (int n = 0; n < 18; ++n)
        new QTreeWidgetItem(tree, QStringList{QString::number(n)});
    h.main()->TreeViewDblClick();  // no selection
    tree->setCurrentItem(h.main()->treeLine(11));
    h.main()->TreeViewDblClick();
    EXPECT_TRUE(opened.isEmpty());
}

TEST(MainFormTree, LinesCountInDisplayOrderAndClickExpandsAll)
{
    AppHarness h;
    h.start();
    auto* tree = h.child<QTreeWidget>("TreeView");
    auto* a = new QTreeWidgetItem(tree, QStringList{"a"});
    auto* a1 = new QTreeWidgetItem(a, QStringList{"a1"});
    auto* a1x = new QTreeWidgetItem(a1, QStringList{"a1x"});
    auto* b = new QTreeWidgetItem(tree, QStringList{"b"});
    auto* b1 = new QTreeWidgetItem(b, QStringList{"b1"});
    // treeLine counts a parent before its children and goes down a branch before moving on: a is
    // 0, a1 is 1, a1x is 2, b is 3, b1 is 4. Numbers outside 0 to 4 give nullptr, as checked below
    // for 5 and -1.
    const QList<QTreeWidgetItem*> order{a, a1, a1x, b, b1};
    for (int n = 0; n < order.size(); ++n)
        EXPECT_EQ(h.main()->treeLine(n), order[n]) << n;
    EXPECT_EQ(h.main()->treeLine(5), nullptr);
    EXPECT_EQ(h.main()->treeLine(-1), nullptr);

    tree->collapseAll();
    // A single click on b has to open the other top-level branch as well, down to the nested a1.
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualItemRect(b).center());
    EXPECT_TRUE(a->isExpanded() && a1->isExpanded() && b->isExpanded());
}

TEST(MainFormOpeners, EachActionAsksForItsWindowOnlyWhileConnected)
{
    AppHarness h;
    plugNamed(h, "ZUBO-30LOG", "22222222", "Drugi");
    h.start();
    QStringList opened;
    recordOpeners(h, opened);
    // Called directly because the action is disabled without a connection, and triggering a
    // disabled QAction does nothing. This way the method's own check is what keeps the window
    // closed.
    h.main()->actSettingsExecute();
    EXPECT_TRUE(opened.isEmpty());

    ASSERT_TRUE(h.connect(0));
    const std::pair<const char*, const char*> cases[] = {
        {"actSettings", "TfrmConfigForm"},         {"actChangeIdentification", "TfrmNewIdentification"},
        {"actChangeMasters", "TfrmChangeMaster"},  {"actChangePassword", "TfrmChangePassword"},
        {"actLogs", "TfrmLogger"},
    };
    for (const auto& [action, window] : cases) {
        h.trigger(action);
        // Exactly one opening per trigger. The entry is then removed, so the count starts from
        // zero for the next action.
        ASSERT_EQ(opened.size(), 1) << action;
        EXPECT_EQ(opened.takeFirst(), QString::fromLatin1(window));
    }
}

TEST(MainFormOpeners, AboutShowsTheAboutBoxModally)
{
    AppHarness h;
    h.start();
    QWidget* shown = nullptr;
    // Has to be queued before the trigger, which does not return while the modal box is open. The
    // timer fires inside the box's own event loop, notes which window is modal and closes it so
    // that the test can go on.
    QTimer::singleShot(0, [&] {
        shown = qApp->activeModalWidget();
        if (auto* d = qobject_cast<QDialog*>(shown))
            d->reject();
    });
    h.trigger("actHelpAbout");
    // If no modal window came up, shown is still nullptr and the comparison fails.
    EXPECT_EQ(shown, h.windows->AboutBox.get());
}

TEST(MainFormStart, PreparesTheDocumentsFolder)
{
    QTemporaryDir scratch;
    // An ordinary file that later serves as the documents location. No folder can be created below
    // a file, which gives the failure at the first level.
    QFile blocker(scratch.filePath("file"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const QString readOnlyDocs = scratch.filePath("ro");
    QDir().mkpath(readOnlyDocs + "/ZUBO-30 Device Menagement");
    // The application's folder exists here but cannot be written to, so creating it succeeds and
    // the subfolder is the step that fails.
    QFile::setPermissions(readOnlyDocs + "/ZUBO-30 Device Menagement", QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    // Tries the permission out. If this folder can be created despite it, the last case could not
    // fail as expected and is left out.
    const bool canWriteAnyway = QDir().mkdir(readOnlyDocs + "/ZUBO-30 Device Menagement/probe");

    struct Case {
        const char* name;
        QString docs;
        QStringList texts;
    };
    const QString plain = scratch.filePath("docs");
    // The order matters: "created" makes the folders under docs, and "already there" then starts
    // with the same path and must accept them without a message.
    QList<Case> cases{
        {"created", plain, {}},
        {"already there", plain, {}},
        {"no documents folder", QString(), {"Could not find MyDocuments folder location."}},
        {"folder not creatable", blocker.fileName(),
         {"Neuspelo pravljenje direktorijuma: " + blocker.fileName() + "/ZUBO-30 Device Menagement"}},
    };
    if (!canWriteAnyway)  // running as root ignores the permission
        cases.append({"subfolder not creatable", readOnlyDocs,
                      {"Neuspelo pravljenje direktorijuma: " + readOnlyDocs +
                       "/ZUBO-30 Device Menagement/Liste kljuceva"}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AppHarness h;
        const QString docs = c.docs;
        // Replaced before h.start(), because the folders are prepared during the start. The path
        // is captured by value, so the function does not depend on the loop's variables.
        h.services.documentsLocation = [docs] { return docs; };
        h.start();
        EXPECT_EQ(h.notifier.texts(), c.texts);
        // A folder that cannot be made gives a message but does not keep the window from being
        // used.
        EXPECT_TRUE(h.main()->isEnabled());
        EXPECT_EQ(h.state.StartDirectory, QDir::currentPath());
        if (c.texts.isEmpty()) {
            EXPECT_EQ(h.state.DocumentsFolder, c.docs + "/ZUBO-30 Device Menagement");
            EXPECT_TRUE(QDir(h.state.DocumentsFolder + "/Liste kljuceva").exists());
        }
    }
}

TEST(MainFormGrid, CurrentRowFollowsBothWaysAndTimerStaysHidden)
{
    AppHarness h;
    h.start();
    auto* grid = h.child<QTableView>("dbgrdKeysTable");
    KeyTable* table = (&h.session().keyTable());
    // The grid is hidden while nothing is connected, so the test shows it by hand and fills the
    // table without a controller.
    grid->show();
    for (const char* id : {"01-000000000001-01", "02-000000000002-01", "03-000000000003-01"})
        table->append({QString::fromLatin1(id), "Vlasnik", 1, kStatusActive, 0});

    // First direction: the table's current row moves the selection in the grid. Setting the grid's
    // index further down checks the opposite direction, where the column does not matter.
    table->setCurrentRow(2);
    EXPECT_EQ(grid->currentIndex().row(), 2);
    EXPECT_TRUE(grid->selectionModel()->isRowSelected(2, {}));

    grid->setCurrentIndex(grid->model()->index(0, 1));
    EXPECT_EQ(table->currentRow(), 0);

    // A bulk reload resets the model; the grid shows the table's current row again.
    std::vector<KeyRow> rows(table->rows().begin(), table->rows().end());
    table->setRows(rows);
    table->setCurrentRow(1);
    EXPECT_EQ(grid->currentIndex().row(), 1);
    // Checked after the reset, since a model reset must not bring the hidden column back.
    EXPECT_TRUE(grid->isColumnHidden(static_cast<int>(KeyField::Timer)));
}

TEST(MainFormGrid, ColumnWidthsFollowTheGrid)
{
    AppHarness h;
    plugNamed(h, "ZUBO-30USB", "11111111", "Prvi");
    h.start();
    ASSERT_TRUE(h.connect(0));
    auto* grid = h.child<QTableView>("dbgrdKeysTable");
    // Two sizes, so that widths computed once and never updated would fail on at least one of
    // them.
    for (const QSize size : {QSize(1024, 720), QSize(1300, 800)}) {
        h.main()->resize(size);
        h.settle();
        EXPECT_EQ(grid->columnWidth(0), 160);
        // The other three columns are fixed at 160 + 80 + 80 = 320, and this one takes the rest
        // less a further 42, hence 362. A grid 800 wide gives it 438.
        EXPECT_EQ(grid->columnWidth(1), grid->width() - 362);
        EXPECT_EQ(grid->columnWidth(2), 80);
        EXPECT_EQ(grid->columnWidth(3), 80);
    }
}
