// The device list the session keeps: which HID devices it takes, the listing queries and their
// numbered failures, and what a refresh keeps of the connected controller and of the devices
// still attached.
#include <gtest/gtest.h>

#include <QPointer>
#include <QTimer>

#include "keys/KeyTable.h"
#include "Printers.h"
#include "SessionRig.h"

namespace {

// Collects the item texts in row order. ListEvents also calls it while the list signal is being
// delivered, so it then shows the texts as they stand at that moment.
QStringList listTexts(const ControllerSession& s)
{
    QStringList out;
    for (int row = 0; row < s.deviceCount(); ++row)
        out << s.listedDevice(row).text;
    return out;
}

// What the session tells the main window during a refresh, in order.
struct ListEvents {
    // The connections use guard as their context object, so they end with this struct and no
    // lambda runs on a dead one. Create it after the steps whose signals should not be recorded.
    explicit ListEvents(ControllerSession& s)
    {
        // The texts go into the event itself. That shows whether the list was announced with bare
        // names or with serial numbers already filled in.
        QObject::connect(&s, &ControllerSession::deviceListChanged, &guard,
                         [this, &s] { events << QStringLiteral("list %1").arg(listTexts(s).join(u'|')); });
        QObject::connect(&s, &ControllerSession::deviceTextChanged, &guard,
                         [this](int row) { events << QStringLiteral("text %1").arg(row); });
        QObject::connect(&s, &ControllerSession::selectedRowChanged, &guard,
                         [this](int row) { events << QStringLiteral("select %1").arg(row); });
        QObject::connect(&s, &ControllerSession::refreshEnded, &guard,
                         [this](bool button) { events << (button ? u"ended, button back"_qs : u"ended"_qs); });
        QObject::connect(&s, &ControllerSession::connectionEnded, &guard, [this] { events << u"connection ended"_qs; });
        QObject::connect(&s, &ControllerSession::disconnectFinished, &guard,
                         [this] { events << u"disconnect finished"_qs; });
    }
    QObject guard;
    QStringList events;
};

}  // namespace

TEST(DeviceList, ListsOnlyControllersWithTheirSerialAndIdentification)
{
    SessionRig r;
    auto usb = r.plug(u"ZUBO-30USB"_qs, u"11111111"_qs, u"Ulaz A"_qs);
    r.hid.plugDecoy(u"USB Keyboard"_qs);
    auto wifi = r.plug(u"ZUBO-30WiFi"_qs, u"33333333"_qs, u"Bazen"_qs);
    auto log = r.plug(u"ZUBO-30LOG"_qs, u"22222222"_qs, u"Garaža"_qs);
    // The name passed last is the listed one in lower case. This controller stays out of the list,
    // so the match depends on case.
    auto lower = r.plug(u"ZUBO-30LOG"_qs, u"44444444"_qs, u"x"_qs, u"zubo-30log"_qs);
    ListEvents seen(r.session);
    r.start();

    EXPECT_EQ(listTexts(r.session),
              (QStringList{u"ZUBO-30USB   [SN: 11111111]   [ID: Ulaz A]"_qs,
                           u"ZUBO-30LOG   [SN: 22222222]   [ID: Garaža]"_qs}));
    // The order matters to the window: the list first appears with bare names and no selection,
    // each row's text follows once its queries are answered, and only then is row 0 selected and
    // the button given back.
    EXPECT_EQ(seen.events,
              (QStringList{u"list ZUBO-30USB|ZUBO-30LOG"_qs, u"select -1"_qs, u"text 0"_qs, u"text 1"_qs,
                           u"select 0"_qs, u"ended, button back"_qs}));
    EXPECT_EQ(r.session.selectedRow(), 0);
    EXPECT_TRUE(r.notifier.log.empty()) << r.notifier.texts().join('|').toStdString();
    EXPECT_EQ(r.session.currentDevice(), nullptr);
    EXPECT_FALSE(r.session.connected());
    for (int row = 0; row < 2; ++row)
        EXPECT_NE(r.session.listedDevice(row).device, nullptr) << row;
    // One query pair each for the listed ones; the others are not even asked.
    for (const auto& c : {usb, log}) {
        EXPECT_EQ(c->requestCount(ZB30_LOGIN), 1);
        EXPECT_EQ(c->requestCount(ZB30_GET_CONFIG_0_MESSAGE), 1);
        // The login and the configuration request make up the whole log, so listing a controller
        // sends nothing else to it.
        EXPECT_EQ(c->requestLog().size(), 2u);
    }
    EXPECT_TRUE(wifi->requestLog().empty());
    EXPECT_TRUE(lower->requestLog().empty());
}

TEST(DeviceList, ListingFailureStopsTheListingWithItsNumber)
{
    struct Case {
        const char* name;
        std::uint8_t command;
        SimController::FaultKind kind;
        int faultyRow;
        QStringList texts;
    };
    using K = SimController::FaultKind;
    // The number tells the step and the way it failed: E01 and E02 are a login unanswered or
    // answered wrongly, E03 and E04 the same for the configuration. A missing answer also reports
    // a TimeOut ahead of it, while a wrong answer gives the EnumError alone.
    const Case cases[] = {
        {"login unanswered", ZB30_LOGIN, K::NoAnswer, 0, {"ReceiveError: TimeOut", "EnumError: E01"}},
        {"login refused", ZB30_LOGIN, K::WrongLength, 0, {"EnumError: E02"}},
        {"config unanswered", ZB30_GET_CONFIG_0_MESSAGE, K::NoAnswer, 0, {"ReceiveError: TimeOut", "EnumError: E03"}},
        {"config refused", ZB30_GET_CONFIG_0_MESSAGE, K::WrongCode, 0, {"EnumError: E04"}},
        {"WiFi data ahead of the config", ZB30_GET_CONFIG_0_MESSAGE, K::EspDataFirst, 0, {"EnumError: E04"}},
        {"second controller unanswered", ZB30_LOGIN, K::NoAnswer, 1, {"ReceiveError: TimeOut", "EnumError: E01"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SessionRig r;
        // Both controllers are plugged in for each case, so a failure at row 0 leaves a working
        // one below it and a failure at row 1 has a working one above it.
        std::shared_ptr<SimController> ctl[] = {r.plug(u"ZUBO-30USB"_qs, u"11111111"_qs, u"Prvi"_qs),
                                                r.plug(u"ZUBO-30LOG"_qs, u"22222222"_qs, u"Drugi"_qs)};
        ctl[c.faultyRow]->injectFault({c.command, 0, c.kind, -1});
        ListEvents seen(r.session);
        r.start();

        EXPECT_EQ(r.notifier.texts(), c.texts);
        for (const ShownMessage& m : r.notifier.log)
            EXPECT_EQ(m.kind, MsgKind::Plain);
        QStringList expected{"ZUBO-30USB", "ZUBO-30LOG"};
        // Rows are asked from the top, and texts already read are kept. With the fault at row 1,
        // row 0 has its full label while the faulty row shows its bare name.
        if (c.faultyRow == 1)
            expected[0] = "ZUBO-30USB   [SN: 11111111]   [ID: Prvi]";
        EXPECT_EQ(listTexts(r.session), expected);
        // A row is selected only when the listing ends normally, so after a failure nothing is
        // selected, even when row 0 answered well.
        EXPECT_EQ(r.session.selectedRow(), -1);
        EXPECT_EQ(r.session.currentDevice(), nullptr);
        // The refresh button stays off: the listing did not end normally.
        ASSERT_FALSE(seen.events.isEmpty());
        EXPECT_EQ(seen.events.back(), u"ended"_qs);
        // The rows below the failing one were not asked at all.
        if (c.faultyRow == 0) {
            EXPECT_TRUE(ctl[1]->requestLog().empty());
        }
    }
}

// Another program holds the controller: it is listed, but its queries cannot be sent.
TEST(DeviceList, ControllerHeldElsewhereIsListedButFailsItsQuery)
{
    SessionRig r;
    r.plug(u"ZUBO-30USB"_qs, u"11111111"_qs, u"Prvi"_qs);
    // The handle must live to the end of the test: while it is held, the session cannot open the
    // same path and lists the row with a null device.
    const std::unique_ptr<HidDevice> elsewhere = r.hid.open({r.paths[0], u"ZUBO-30USB"_qs});
    ASSERT_NE(elsewhere, nullptr);
    r.start();
    ASSERT_EQ(r.session.deviceCount(), 1);
    EXPECT_EQ(r.session.listedDevice(0).device, nullptr);
    EXPECT_EQ(listTexts(r.session), QStringList{u"ZUBO-30USB"_qs});
    // No TimeOut comes before E01 here, unlike an unanswered login: nothing was sent, so no answer
    // was waited for.
    EXPECT_EQ(r.notifier.texts(), QStringList{u"EnumError: E01"_qs});
    // Nor can it be connected.
    r.session.selectRow(0);
    EXPECT_FALSE(r.session.beginConnection());
}

TEST(DeviceList, RefreshQueriesAgainAndGivesTheButtonBack)
{
    SessionRig r;
    auto c = r.plug(u"ZUBO-30USB"_qs, u"11111111"_qs, u"Prvi"_qs);
    r.start();
    // The name changes in the controller only. The session can show it just by asking again, which
    // a refresh that reused the old text would not do.
    c->state().identification = u"Novo ime"_qs;
    ListEvents seen(r.session);

    r.session.refreshDeviceList();
    EXPECT_EQ(listTexts(r.session), QStringList{u"ZUBO-30USB   [SN: 11111111]   [ID: Novo ime]"_qs});
    EXPECT_EQ(seen.events.back(), u"ended, button back"_qs);

    // Nothing left to list: the button still comes back.
    r.hid.unplug(r.paths[0]);
    r.settle();
    // The unplug notice has already run a refresh during settle. Its events are dropped so that
    // the comparison below sees the explicit refresh on an empty list alone.
    seen.events.clear();
    r.session.refreshDeviceList();
    EXPECT_EQ(r.session.deviceCount(), 0);
    EXPECT_EQ(r.session.selectedRow(), -1);
    EXPECT_EQ(seen.events, (QStringList{u"list "_qs, u"ended, button back"_qs}));
}

// Opening a device again gains nothing, and one being unplugged is best not opened at all.
TEST(DeviceList, DevicesStillListedStayOpenAcrossARefresh)
{
    SessionRig r;
    r.plug(u"ZUBO-30USB"_qs, u"11111111"_qs, u"Prvi"_qs);
    r.plug(u"ZUBO-30LOG"_qs, u"22222222"_qs, u"Drugi"_qs);
    r.plug(u"ZUBO-30USB"_qs, u"33333333"_qs, u"Treći"_qs);
    r.start();
    ASSERT_EQ(r.session.deviceCount(), 3);
    // A QPointer does not keep its object alive and turns null when the object is deleted. It can
    // therefore show both that a device is the same object and that it was released.
    const QPointer<HidDevice> first = r.session.listedDevice(0).device.get();
    const QPointer<HidDevice> second = r.session.listedDevice(1).device.get();
    const QPointer<HidDevice> third = r.session.listedDevice(2).device.get();

    // Removing the middle row moves the third device from row 2 to row 1. Devices matched by row
    // number instead of by identity would be mixed up here.
    r.hid.unplug(r.paths[1]);
    r.settle();  // the notice runs the refresh
    ASSERT_EQ(r.session.deviceCount(), 2);
    EXPECT_EQ(r.session.listedDevice(0).device.get(), first.data());
    EXPECT_EQ(r.session.listedDevice(1).device.get(), third.data());
    EXPECT_TRUE(second.isNull()) << "an unplugged device is released";

    r.plug(u"ZUBO-30LOG"_qs, u"44444444"_qs, u"Četvrti"_qs);
    r.settle();
    ASSERT_EQ(r.session.deviceCount(), 3);
    EXPECT_EQ(r.session.listedDevice(0).device.get(), first.data());
    EXPECT_EQ(r.session.listedDevice(1).device.get(), third.data());
    EXPECT_NE(r.session.listedDevice(2).device, nullptr);
    // The devices kept open still answer their queries.
    EXPECT_EQ(
        listTexts(r.session),
        (QStringList{u"ZUBO-30USB   [SN: 11111111]   [ID: Prvi]"_qs, u"ZUBO-30USB   [SN: 33333333]   [ID: Treći]"_qs,
                     u"ZUBO-30LOG   [SN: 44444444]   [ID: Četvrti]"_qs}));
    // Only messages containing Error are looked at, so other notices do not fail the test.
    EXPECT_TRUE(r.notifier.texts().filter(u"Error"_qs).isEmpty()) << r.notifier.texts().join('|').toStdString();
}

// While connected, the refresh asks nobody: the connected item shows the facts read at connect,
// and it follows them when a window changes them.
TEST(DeviceList, ConnectedItemKeepsItsFactsText)
{
    SessionRig r;
    r.plug(u"ZUBO-30USB"_qs, u"11111111"_qs, u"Prvi"_qs);
    auto second = r.plug(u"ZUBO-30LOG"_qs, u"22222222"_qs, u"Drugi"_qs);
    r.start();
    ASSERT_TRUE(r.connect(1));
    HidDevice* device = r.session.currentDevice();
    // Counted after connecting, as the connection itself sends requests. The later comparison then
    // covers just the fact changes and the refresh.
    const std::size_t requestsBefore = second->requestLog().size();

    ListEvents seen(r.session);
    // The label is built from the identification and the serial number, so a change to either must
    // announce the row's text once, without a new list or selection.
    r.session.updateFacts([](TConnectedDevice& d) { d.Identification = u"Drugi (povezan)"_qs; });
    EXPECT_EQ(seen.events, QStringList{u"text 1"_qs});
    EXPECT_EQ(r.session.listedDevice(1).text, u"ZUBO-30LOG   [SN: 22222222]   [ID: Drugi (povezan)]"_qs);
    r.session.updateFacts([](TConnectedDevice& d) { d.SerialNumber = u"99999999"_qs; });
    EXPECT_EQ(r.session.listedDevice(1).text, u"ZUBO-30LOG   [SN: 99999999]   [ID: Drugi (povezan)]"_qs);
    // A change of another fact leaves the item alone.
    seen.events.clear();
    r.session.updateFacts([](TConnectedDevice& d) { d.TotalActivations = 3; });
    EXPECT_TRUE(seen.events.isEmpty());

    r.session.refreshDeviceList();
    // Row 0 falls back to its bare name, because a refresh while connected sends no queries and
    // nothing else supplies its serial number. Row 1 is labelled from the facts, including the
    // serial number 99999999 that the controller itself never reported.
    EXPECT_EQ(listTexts(r.session),
              (QStringList{u"ZUBO-30USB"_qs, u"ZUBO-30LOG   [SN: 99999999]   [ID: Drugi (povezan)]"_qs}));
    EXPECT_EQ(seen.events.back(), u"ended"_qs);  // the refresh button stays off while connected
    EXPECT_EQ(r.session.selectedRow(), 1);
    // Windows may hold this pointer during a connection, so the refresh must keep the very same
    // object and not open the path anew.
    EXPECT_EQ(r.session.currentDevice(), device);
    EXPECT_EQ(r.session.listedDevice(1).device.get(), device);
    EXPECT_EQ(second->requestLog().size(), requestsBefore);
    EXPECT_TRUE(r.session.connected());

    // Once disconnected, the facts no longer label anything.
    r.session.disconnect();
    r.session.updateFacts([](TConnectedDevice& d) { d.Identification = u"zaboravljen"_qs; });
    // The label shows what the controller reports, 22222222 and Drugi. Neither the values set
    // while connected nor the one set after disconnecting remain.
    EXPECT_EQ(r.session.listedDevice(1).text, u"ZUBO-30LOG   [SN: 22222222]   [ID: Drugi]"_qs);
}

TEST(DeviceList, UnpluggingTheConnectedControllerEndsTheConnection)
{
    SessionRig r;
    auto first = r.plug(u"ZUBO-30USB"_qs, u"11111111"_qs, u"Prvi"_qs);
    // One stored key makes the key table non-empty after connecting, so that its clearing on
    // unplugging can be seen.
    first->setSlot(0, SimController::idFromText(u"A3-00000123ABCD-01"_qs), "Petar", 12, 0);
    r.plug(u"ZUBO-30LOG"_qs, u"22222222"_qs, u"Drugi"_qs);
    r.start();
    ASSERT_TRUE(r.connect(0));
    ASSERT_EQ(r.session.keyTable().count(), 1);
    ListEvents seen(r.session);

    r.hid.unplug(r.paths[0]);
    r.settle(50);

    EXPECT_FALSE(r.session.connected());
    EXPECT_EQ(r.session.currentDevice(), nullptr);
    EXPECT_TRUE(r.session.currentDevicePath().isEmpty());
    EXPECT_TRUE(r.session.keyTable().isEmpty());
    // The remaining controller has its full label and is selected as row 0: with the connection
    // over, the refresh queries devices again.
    EXPECT_EQ(listTexts(r.session), QStringList{u"ZUBO-30LOG   [SN: 22222222]   [ID: Drugi]"_qs});
    EXPECT_EQ(r.session.selectedRow(), 0);
    EXPECT_TRUE(seen.events.contains(u"connection ended"_qs));
    // The end of the disconnect is reported after the refresh has settled, so whoever reacts to it
    // finds the new list in place.
    EXPECT_EQ(seen.events.back(), u"disconnect finished"_qs);
}

TEST(DeviceList, UnpluggingTheLastControllerWhileConnectedEndsTheConnection)
{
    SessionRig r;
    r.plug(u"ZUBO-30USB"_qs, u"11111111"_qs, u"Prvi"_qs);
    r.start();
    ASSERT_TRUE(r.connect(0));
    ListEvents seen(r.session);

    // This leaves an empty list, with no row to query or select. The connection must still be
    // ended and the button given back, even though no device remains to trigger either.
    r.hid.unplug(r.paths[0]);
    r.settle(50);
    EXPECT_FALSE(r.session.connected());
    EXPECT_EQ(r.session.deviceCount(), 0);
    EXPECT_TRUE(seen.events.contains(u"connection ended"_qs));
    EXPECT_TRUE(seen.events.contains(u"ended, button back"_qs));
    EXPECT_EQ(seen.events.back(), u"disconnect finished"_qs);
}

TEST(DeviceList, UnpluggingAnotherControllerKeepsTheConnection)
{
    SessionRig r;
    r.plug(u"ZUBO-30USB"_qs, u"11111111"_qs, u"Prvi"_qs);
    auto second = r.plug(u"ZUBO-30LOG"_qs, u"22222222"_qs, u"Drugi"_qs);
    r.start();
    ASSERT_TRUE(r.connect(1));
    // The login count is taken after connecting; a second login would mean that the refresh
    // queried the connected controller.
    const int loginsBefore = second->requestCount(ZB30_LOGIN);

    r.hid.unplug(r.paths[0]);
    r.settle(50);

    EXPECT_TRUE(r.session.connected());
    EXPECT_EQ(listTexts(r.session), QStringList{u"ZUBO-30LOG   [SN: 22222222]   [ID: Drugi]"_qs});
    // The connected controller moves from row 1 to row 0. The selected row follows it, while the
    // device object and its path stay those of the connection.
    EXPECT_EQ(r.session.selectedRow(), 0);
    EXPECT_EQ(second->requestCount(ZB30_LOGIN), loginsBefore);
    ASSERT_NE(r.session.currentDevice(), nullptr);
    EXPECT_EQ(r.session.currentDevice(), r.session.listedDevice(0).device.get());
    EXPECT_EQ(r.session.currentDevicePath(), r.paths[1]);
    EXPECT_TRUE(r.notifier.texts().filter(u"Error"_qs).isEmpty()) << r.notifier.texts().join('|').toStdString();
}

TEST(DeviceList, DeviceChangeDuringABusyJobWaitsForItsEnd)
{
    SessionRig r;
    r.plug(u"ZUBO-30USB"_qs, u"11111111"_qs, u"Prvi"_qs);
    r.start();
    ASSERT_EQ(r.session.deviceCount(), 1);

    // Guards nest: the postponed refresh may run only when the last one is released. Releasing the
    // inner one first checks that the guards are counted and not kept as a single flag.
    auto busy = r.session.busyGuard();
    auto inner = r.session.busyGuard();
    r.plug(u"ZUBO-30LOG"_qs, u"22222222"_qs, u"Drugi"_qs);
    r.settle(150);
    EXPECT_EQ(r.session.deviceCount(), 1);
    inner.release();
    r.settle(150);
    EXPECT_EQ(r.session.deviceCount(), 1) << "refreshed while a guard still lives";

    busy.release();
    r.settle(150);
    EXPECT_EQ(
        listTexts(r.session),
        (QStringList{u"ZUBO-30USB   [SN: 11111111]   [ID: Prvi]"_qs, u"ZUBO-30LOG   [SN: 22222222]   [ID: Drugi]"_qs}));
}

TEST(DeviceList, DeviceChangeDuringASingleExchangeWaitsForItsAnswer)
{
    SessionRig r;
    auto first = r.plug(u"ZUBO-30USB"_qs, u"11111111"_qs, u"Prvi"_qs);
    r.start();
    ASSERT_TRUE(r.connect(0));
    HidDevice* device = r.session.currentDevice();
    // With no answer coming, the exchange waits out its full 300, which leaves time for the plug
    // notice to arrive in the middle.
    first->injectFault({ZB30_GET_CONFIG_1_MESSAGE, 0, SimController::FaultKind::NoAnswer, 1});
    // The timer can fire only because the exchange runs the event loop while it waits. That is
    // also how a device notice gets in, and a refresh at that point could replace devices under
    // the running exchange.
    QTimer::singleShot(20, [&] { r.plug(u"ZUBO-30LOG"_qs, u"22222222"_qs, u"Drugi"_qs); });

    TMessageBuf answer{};
    EXPECT_EQ(r.session.exchange(BuildRequest(ZB30_GET_CONFIG_1_MESSAGE), answer, 300), ExchangeStatus::Lost);
    EXPECT_EQ(r.session.deviceCount(), 1);  // not refreshed inside the wait
    EXPECT_EQ(r.session.listedDevice(0).device.get(), device);

    r.settle(150);
    // The postponed refresh now adds the second controller, and the connection and its device
    // object survive it.
    EXPECT_EQ(r.session.deviceCount(), 2);
    EXPECT_TRUE(r.session.connected());
    EXPECT_EQ(r.session.currentDevice(), device);
}
