// The simulated HID bus: plugging, reservation, queued delivery, stale reports, unplugging and
// the modelled latency.

#include <gtest/gtest.h>

#include <functional>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTimer>

#include "keys/KeyTable.h"
#include "protocol/Codecs.h"
#include "protocol/UsbLink.h"
#include "SessionRig.h"
#include "sim/DemoControllers.h"
#include "sim/SimHid.h"

namespace {

// Lays the given values out from index 1 of a 65-byte output report and leaves byte 0, the report
// ID, at zero. Report({1, 2}) therefore gives 00 01 02 followed by 62 zero bytes. Answers come
// back without that leading byte, so a request's byte 1 corresponds to an answer's byte 0.
QByteArray Report(std::initializer_list<int> bytes)
{
    QByteArray r(65, '\0');
    int i = 1;
    for (int v : bytes)
        r[i++] = char(v);
    return r;
}

const QByteArray kLogin = Report({1, 2});
const QByteArray kConfig0 = Report({3, 2});

// Runs the event loop in slices of up to 5 ms until done() holds, and gives up with false once ms
// has passed. The condition is tested before any event is processed, so one that already holds
// returns at once. A predicate that is never true turns this into a pump of fixed length, which is
// how tests prove that nothing arrives.
bool WaitFor(const std::function<bool()>& done, int ms = 2000)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// Three passes let an event that was posted while handling another one be delivered too. It does
// not wait for time to pass, so tests with a report latency use WaitFor instead.
void Drain()
{
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
}

// An unlisted path still gives an info with that path and an empty product string, so a failed
// lookup shows up in the caller's open() or assertions.
HidDeviceInfo Info(SimHidController& hid, const QString& path)
{
    for (const auto& i : hid.enumerate())
        if (i.path == path)
            return i;
    return {path, {}};
}

// Members are initialised in declaration order: hid and log must both exist before logPath is set
// by plugging one into the other. The test keeps its share of log, so it can inject faults and
// read request counts on the controller behind the bus.
struct Bus : ::testing::Test {
    SimHidController hid;
    std::shared_ptr<SimController> log = std::make_shared<SimController>("ZUBO-30LOG");
    QString logPath = hid.plug(log);

    std::unique_ptr<HidDevice> openLog() { return hid.open(Info(hid, logPath)); }
};

}  // namespace

TEST_F(Bus, ListsDevicesInPluggingOrderWithTheirProductStrings)
{
    const QString mouse = hid.plugDecoy("USB Optical Mouse");
    const QString wifi = hid.plug(std::make_shared<SimController>("ZUBO-30WiFi"));
    // The second argument replaces the product string the bus reports, so a USB model is listed
    // here as a LOG one.
    const QString renamed = hid.plug(std::make_shared<SimController>("ZUBO-30USB"), "ZUBO-30LOG");

    const auto list = hid.enumerate();
    ASSERT_EQ(list.size(), 4);
    EXPECT_EQ(list[0].path, logPath);
    EXPECT_EQ(list[0].productString, "ZUBO-30LOG");
    EXPECT_EQ(list[1].productString, "USB Optical Mouse");
    EXPECT_EQ(list[2].productString, "ZUBO-30WiFi");
    EXPECT_EQ(list[3].productString, "ZUBO-30LOG");
    EXPECT_EQ(hid.pluggedPaths(), (QList<QString>{logPath, mouse, wifi, renamed}));
    EXPECT_EQ(hid.controllerAt(logPath), log);
    // A decoy has a path but no controller behind it, so the lookup gives null both before and
    // after it is unplugged.
    EXPECT_EQ(hid.controllerAt(mouse), nullptr);

    hid.unplug(mouse);
    EXPECT_EQ(hid.enumerate().size(), 3);
    EXPECT_EQ(hid.controllerAt(mouse), nullptr);
}

TEST_F(Bus, ReservationIsExclusiveUntilReleased)
{
    auto first = openLog();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->info().path, logPath);
    EXPECT_EQ(first->info().productString, "ZUBO-30LOG");
    EXPECT_EQ(first->outputReportLength(), 65);
    // The second open fails while first still holds the device. After first.reset() the same call
    // succeeds, and its unnamed handle is released again at the end of that statement.
    EXPECT_EQ(openLog(), nullptr);
    first.reset();
    EXPECT_NE(openLog(), nullptr);
    // A product string that matches a plugged device does not help: the path has to exist.
    EXPECT_EQ(hid.open({"no-such-path", "ZUBO-30LOG"}), nullptr);
}

TEST_F(Bus, AnswerIsQueuedNotDeliveredInsideTheWrite)
{
    auto dev = openLog();
    QSignalSpy spy(dev.get(), &HidDevice::reportReceived);
    EXPECT_EQ(dev->writeReport(kConfig0), 65);
    // The count is still zero after writeReport has returned, so a caller can finish its own
    // bookkeeping before the answer's slot runs. The report comes out when the event loop does.
    EXPECT_EQ(spy.count(), 0);
    Drain();
    ASSERT_EQ(spy.count(), 1);
    const QByteArray a = spy.at(0).at(0).toByteArray();
    ASSERT_EQ(a.size(), 64);
    // The answer repeats the command in byte 0 and gives its length, 64, in byte 1. The ten
    // characters of the model name start at byte 3.
    EXPECT_EQ(quint8(a[0]), 3);
    EXPECT_EQ(quint8(a[1]), 64);
    EXPECT_EQ(a.mid(3, 10), "ZUBO-30LOG");
    EXPECT_EQ(log->requestCount(ZB30_GET_CONFIG_0_MESSAGE), 1);
}

TEST_F(Bus, WritesThatGetNoAnswer)
{
    // The decoy carries a controller's product string, so the missing answer cannot be put down to
    // its name.
    const QString mouse = hid.plugDecoy("ZUBO-30WiFi");
    auto decoy = hid.open(Info(hid, mouse));
    auto dev = openLog();
    QSignalSpy decoySpy(decoy.get(), &HidDevice::reportReceived);
    QSignalSpy spy(dev.get(), &HidDevice::reportReceived);

    EXPECT_EQ(decoy->writeReport(kLogin), 65);

    // Not a report of this device: refused, nothing reaches the controller.
    EXPECT_EQ(dev->writeReport(kLogin.left(64)), -1);
    // This report has the right length but a non-zero byte 0, so it is refused for its ID alone.
    QByteArray withId = kLogin;
    withId[0] = 1;
    EXPECT_EQ(dev->writeReport(withId), -1);

    // A short write reports 64 of 65 bytes, and the request does not count as received: the final
    // count of one leaves no room for it.
    hid.setShortWrite(logPath, true);
    EXPECT_EQ(dev->writeReport(kLogin), 64);
    hid.setShortWrite(logPath, false);

    log->injectFault({ZB30_LOGIN, 0, SimController::FaultKind::NoAnswer, 1});
    EXPECT_EQ(dev->writeReport(kLogin), 65);

    // The result is ignored because the predicate can't become true. The 50 ms give any unexpected
    // report time to show up before the counts are checked.
    WaitFor([] { return false; }, 50);
    EXPECT_EQ(decoySpy.count(), 0);
    EXPECT_EQ(spy.count(), 0);
    EXPECT_EQ(log->requestCount(ZB30_LOGIN), 1);  // only the swallowed one arrived
}

TEST_F(Bus, ReportsQueuedBeforeAWriteAreDropped)
{
    auto dev = openLog();
    QSignalSpy spy(dev.get(), &HidDevice::reportReceived);

    hid.sendUnsolicited(logPath, log->espDataReport("hello"));
    dev->writeReport(kLogin);  // its answer is stale once the next request goes out
    dev->writeReport(kConfig0);
    Drain();
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(quint8(spy.at(0).at(0).toByteArray()[0]), 3);

    // An unsolicited report with no write after it does arrive.
    hid.sendUnsolicited(logPath, log->espDataReport("hello"));
    Drain();
    ASSERT_EQ(spy.count(), 2);
    EXPECT_EQ(quint8(spy.at(1).at(0).toByteArray()[0]), 202);
    EXPECT_EQ(spy.at(1).at(0).toByteArray().mid(2, 5), "hello");
}

TEST_F(Bus, EspDataAheadOfTheAnswerArrivesFirst)
{
    auto dev = openLog();
    QSignalSpy spy(dev.get(), &HidDevice::reportReceived);
    // Both reports result from the same write, so neither is stale and both are delivered, 202
    // before the login answer's 1.
    log->injectFault({ZB30_LOGIN, 0, SimController::FaultKind::EspDataFirst, 1});
    dev->writeReport(kLogin);
    Drain();
    ASSERT_EQ(spy.count(), 2);
    EXPECT_EQ(quint8(spy.at(0).at(0).toByteArray()[0]), 202);
    EXPECT_EQ(quint8(spy.at(1).at(0).toByteArray()[0]), 1);
}

TEST_F(Bus, UnplugFailsTheOpenHandleOnceAndTellsTheListeners)
{
    // Without this call the bus would emit no deviceChange, and the counts below would stay at
    // zero.
    hid.startNotifications();
    auto dev = openLog();
    QSignalSpy changes(&hid, &HidController::deviceChange);
    QSignalSpy errors(dev.get(), &HidDevice::readError);
    QSignalSpy reports(dev.get(), &HidDevice::reportReceived);

    dev->writeReport(kLogin);  // answer still queued
    hid.unplug(logPath);
    EXPECT_EQ(changes.count(), 0);  // queued, not inside unplug
    // The handle refuses writes as soon as unplug returns, before the queued error has been
    // delivered.
    EXPECT_EQ(dev->writeReport(kLogin), -1);
    Drain();
    EXPECT_EQ(changes.count(), 1);
    ASSERT_EQ(errors.count(), 1);
    EXPECT_EQ(errors.at(0).at(0).toString(), "No such device");
    // The login answer that was still queued at the unplug is discarded, so the listener gets the
    // error alone.
    EXPECT_EQ(reports.count(), 0);
    EXPECT_EQ(dev->writeReport(kLogin), -1);
    Drain();
    // The failed write after the error does not raise a second one.
    EXPECT_EQ(errors.count(), 1);
    EXPECT_TRUE(hid.enumerate().isEmpty());
    EXPECT_EQ(hid.open({logPath, "ZUBO-30LOG"}), nullptr);

    // The same controller plugged again is a new device.
    const QString again = hid.plug(log);
    // Paths are not reused, so a handle or info kept from before can't refer to the newly plugged
    // device.
    EXPECT_NE(again, logPath);
    Drain();
    EXPECT_EQ(changes.count(), 2);
}

TEST_F(Bus, PlugAnnouncesItselfOnlyOnceNotificationsRun)
{
    QSignalSpy changes(&hid, &HidController::deviceChange);
    hid.plug(std::make_shared<SimController>());
    Drain();
    EXPECT_EQ(changes.count(), 0);
    hid.startNotifications();
    hid.plugDecoy("Keyboard");
    Drain();
    // One change, not two: the plug made before startNotifications is not announced afterwards.
    EXPECT_EQ(changes.count(), 1);
}

// A guard for the sanitizer build: it passes unless a report delivered to a released handle is
// a use after free, which only AddressSanitizer sees.
TEST_F(Bus, ReleasingAHandleWithAnAnswerOnItsWayIsHarmless)
{
    // With latency 0 the answer is waiting in the event queue, with 200 it is still being delayed.
    // Two report times of 200 µs make 0.4 ms, so the 5 ms pump covers the moment at which the
    // answer would have reached the destroyed handle.
    for (int latency : {0, 200}) {
        hid.setReportLatencyUs(latency);
        auto dev = openLog();
        dev->writeReport(kLogin);
        dev.reset();
        WaitFor([] { return false; }, 5);
    }
    Drain();
    SUCCEED();
}

TEST_F(Bus, LatencyDelaysEachAnswerByTwoReportTimes)
{
    hid.setReportLatencyUs(1000);
    EXPECT_EQ(hid.reportLatencyUs(), 1000);
    auto dev = openLog();
    int received = 0;
    QObject::connect(dev.get(), &HidDevice::reportReceived, [&received] { ++received; });

    constexpr int kExchanges = 50;
    QElapsedTimer t;
    t.start();
    for (int i = 0; i < kExchanges; ++i) {
        dev->writeReport(kLogin);
        ASSERT_TRUE(WaitFor([&] { return received == i + 1; })) << i;
    }
    // Never early. How close to the model it stays is for bench/ to say, not a test on a machine
    // that may be busy.
    EXPECT_GE(t.nsecsElapsed() / 1000, kExchanges * 2000);

    // A write while an answer is on its way makes that answer stale.
    received = 0;
    dev->writeReport(kLogin);
    dev->writeReport(kConfig0);
    QByteArray last;
    QObject::connect(dev.get(), &HidDevice::reportReceived, [&last](const QByteArray& d) { last = d; });
    ASSERT_TRUE(WaitFor([&] { return received == 1; }));
    WaitFor([] { return false; }, 20);
    EXPECT_EQ(received, 1);
    EXPECT_EQ(quint8(last[0]), 3);
}

// A job over the simulated link takes its two report times per exchange as single exchanges do,
// and its answers are each request's own.
TEST_F(Bus, AJobKeepsTheModelledTimeOfEachExchange)
{
    hid.setReportLatencyUs(1000);
    auto dev = openLog();
    QStringList texts;
    UsbLink link([&texts](const QString& t) { texts << t; });
    link.attach(dev.get());
    constexpr int kExchanges = 50;
    auto job = std::make_shared<HidJob>();
    for (int i = 0; i < kExchanges; ++i)
        job->job.requests.push_back(BuildBlockRead(ZB30_READ_TIMERS, std::uint16_t(16 * i)));
    job->timeoutsMs.assign(kExchanges, 200);
    log->setSlot(16 * 7, SimController::Id{}, {}, 0, 4242);

    QElapsedTimer t;
    t.start();
    ASSERT_TRUE(link.RunJob(dev.get(), job));
    EXPECT_GE(t.nsecsElapsed() / 1000, kExchanges * 2000);
    EXPECT_TRUE(texts.isEmpty());
    EXPECT_EQ(log->requestCount(ZB30_READ_TIMERS), kExchanges);
    ASSERT_EQ(job->done.load(), std::size_t(kExchanges));
    EXPECT_EQ(GetLE32(job->answers[7], 0), 4242u);
    EXPECT_EQ(GetLE32(job->answers[6], 0), 0u);
}

// The demo's starting controllers must give a first-time user a working connect: the entrance
// one at once, the building one after its password.
TEST(DemoControllers, ConnectAsSeeded)
{
    SessionRig r;
    r.hid.plug(MakeEntranceController());
    r.hid.plug(MakeBuildingController());
    r.start();

    ASSERT_TRUE(r.connect(0));
    EXPECT_EQ(r.session.keyTable().count(), 5);
    EXPECT_TRUE(r.notifier.texts().isEmpty()) << r.notifier.texts().join(" | ").toStdString();
    // The rig has a single session, so the first connection is ended before the second controller
    // is connected.
    r.session.disconnect();

    int prompts = 0;
    ConnectView view;
    // Counting the calls shows that the password was accepted at the first prompt and that the
    // entrance controller's connect is not involved, as it ran without this view.
    view.askPassword = [&]() -> std::optional<QString> {
        ++prompts;
        return kDemoPassword;
    };
    ASSERT_TRUE(r.connect(1, view));
    EXPECT_EQ(prompts, 1);
    const KeyTable& keys = r.session.keyTable();
    EXPECT_EQ(keys.count(), 42);
    // A row with an empty Status counts as inactive; the comparison adds 1 for each such row.
    int inactive = 0;
    for (int i = 0; i < keys.count(); ++i)
        inactive += keys.row(i).Status.isEmpty();
    EXPECT_EQ(inactive, 2);
    EXPECT_TRUE(r.notifier.texts().isEmpty()) << r.notifier.texts().join(" | ").toStdString();
}
