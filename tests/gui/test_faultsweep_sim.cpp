// What the fault sweep relies on in the simulator: late answers, the request hooks, and the rule
// of the HID layer that a report read before a write is never delivered after it.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTest>

#include "FaultSweep.h"
#include "protocol/UsbLink.h"
#include "SessionRig.h"

using namespace sweep;

namespace {

// One simulated controller, plugged in and opened, with a record of what its device signals.
// Reports and read errors are recorded as the signals arrive, so the tests let events run before
// they look.
struct Bus {
    Bus()
    {
        path = hid.plug(controller);
        device = hid.open({path, QStringLiteral("ZUBO-30USB")});
        // Only the first byte is kept, which is enough to tell which command a report answers. The
        // handlers capture this, so a Bus has to stay where it was built.
        QObject::connect(device.get(), &HidDevice::reportReceived,
                         [this](const QByteArray& data) { reports.push_back(std::uint8_t(data[0])); });
        QObject::connect(device.get(), &HidDevice::readError, [this](const QString&) { ++readErrors; });
    }
    // Sends one request and returns what writeReport gives: 65 for a full write, 64 for the short
    // write armed below, -1 once the controller is unplugged.
    int write(ZB30Command code)
    {
        const TMessageBuf rq = BuildRequest(code);
        // Byte 0 stays zero as the HID report ID and the 64-byte message follows it, hence 65
        // bytes.
        QByteArray report(65, '\0');
        std::memcpy(report.data() + 1, rq.data(), 64);
        return device->writeReport(report);
    }
    void run(int ms) { SessionRig::settle(ms); }
    // Has to be called before the write whose answer it should delay.
    void late(int delayMs)
    {
        SimController::Fault f{0, 0, SimController::FaultKind::Late, 1};
        f.delayMs = delayMs;
        controller->injectFault(f);
    }

    SimHidController hid;
    std::shared_ptr<SimController> controller = std::make_shared<SimController>();
    QString path;
    // Declared after hid, so the device is destroyed before the bus it was opened from.
    std::unique_ptr<HidDevice> device;
    std::vector<std::uint8_t> reports;  // the codes of the reports delivered
    int readErrors = 0;
};

}  // namespace

TEST(SweepSimulator, AReportReadBeforeAWriteIsNotDeliveredAfterIt)
{
    Bus b;
    ASSERT_EQ(b.write(ZB30_LOGIN), 65);
    // No events run between the two writes, so the first answer cannot have been delivered yet.
    ASSERT_EQ(b.write(ZB30_GET_CONFIG_0_MESSAGE), 65);  // the login's answer is waiting unread
    b.run(20);
    EXPECT_EQ(b.reports, std::vector<std::uint8_t>{ZB30_GET_CONFIG_0_MESSAGE});
}

TEST(SweepSimulator, ALateAnswerComesAfterItsDelayUnlessAWriteComesFirst)
{
    Bus b;
    b.late(300);
    ASSERT_EQ(b.write(ZB30_LOGIN), 65);
    // The delay holds back the answer only; the request is already counted.
    EXPECT_EQ(b.controller->requestCount(ZB30_LOGIN), 1);
    QCoreApplication::processEvents();  // an answer in time would be here by now
    EXPECT_TRUE(b.reports.empty());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !b.reports.empty(); }, 2000));
    EXPECT_EQ(b.reports, std::vector<std::uint8_t>{ZB30_LOGIN});

    b.reports.clear();
    b.late(80);
    ASSERT_EQ(b.write(ZB30_LOGIN), 65);
    ASSERT_EQ(b.write(ZB30_GET_CONFIG_0_MESSAGE), 65);
    // 200 ms outlasts the 80 ms delay, so a login answer that survived the second write would show
    // up here.
    b.run(200);
    EXPECT_EQ(b.reports, std::vector<std::uint8_t>{ZB30_GET_CONFIG_0_MESSAGE});
}

// The late answer lands while no exchange waits; the next exchange still gets its own.
TEST(SweepSimulator, TheLinkTakesNoLateAnswerAsTheNextOnesOwn)
{
    Bus b;
    QStringList texts;
    UsbLink link([&texts](const QString& t) { texts << t; });
    link.attach(b.device.get());
    b.late(150);
    TMessageBuf answer{};
    // The wait of 20 ms ends well before the answer, due after 150 ms, so the exchange fails with
    // the time-out text.
    EXPECT_FALSE(link.SendReceiveMessage(b.device.get(), BuildRequest(ZB30_LOGIN), answer, 20));
    EXPECT_EQ(texts, QStringList{kTimeOut});
    // Waits until the link itself holds the late login answer; without this the next exchange
    // would have nothing stale to confuse with its own.
    ASSERT_TRUE(QTest::qWaitFor([&] { return link.ReceivedMessageReadyUSB() == 1; }, 2000));
    ASSERT_TRUE(link.SendReceiveMessage(b.device.get(), BuildRequest(ZB30_GET_CONFIG_0_MESSAGE), answer, 200));
    EXPECT_EQ(answer[0], ZB30_GET_CONFIG_0_MESSAGE);
    EXPECT_EQ(answer[1], 64);
}

TEST(SweepSimulator, AHookRunsOnceAtItsRequestCountedFromWhenItWasSet)
{
    Bus b;
    for (int i = 0; i < 5; ++i)
        b.write(ZB30_LOGIN);
    int ran = 0;
    // The index counts from zero at this call: after five logins, index 2 is the eighth request.
    // The hook runs before that write, so the controller has counted 5 + 2 = 7.
    b.hid.onRequest(b.path, 2, SimHidController::HookPoint::BeforeWrite, [&] {
        ++ran;
        EXPECT_EQ(b.controller->requestCount(ZB30_LOGIN), 7);
    });
    // Five more requests go well past the hook's index, which shows that it does not run again.
    for (int i = 0; i < 5; ++i)
        b.write(ZB30_LOGIN);
    EXPECT_EQ(ran, 1);
}

TEST(SweepSimulator, UnpluggedBeforeTheWriteOrWhileItsAnswerIsAwaited)
{
    {
        SCOPED_TRACE("before the write");
        Bus b;
        // Index 1 is the second write, so the first one still gets its answer.
        Arm(b.hid, b.path, *b.controller, Failure::Unplugged, 1, 0);
        EXPECT_EQ(b.write(ZB30_LOGIN), 65);
        b.run(20);
        EXPECT_EQ(b.write(ZB30_GET_CONFIG_0_MESSAGE), -1);
        b.run(20);
        // The refused write left no trace in the controller's log.
        EXPECT_EQ(b.controller->requestLog().size(), 1u);
        EXPECT_EQ(b.reports, std::vector<std::uint8_t>{ZB30_LOGIN});
        EXPECT_EQ(b.readErrors, 1);
        EXPECT_TRUE(b.hid.pluggedPaths().isEmpty());
    }
    {
        SCOPED_TRACE("while its answer is awaited");
        Bus b;
        Arm(b.hid, b.path, *b.controller, Failure::UnpluggedWaiting, 0, 0);
        EXPECT_EQ(b.write(ZB30_LOGIN), 65);  // the request got out
        b.run(20);
        EXPECT_EQ(b.controller->requestCount(ZB30_LOGIN), 1);
        EXPECT_TRUE(b.reports.empty());
        EXPECT_EQ(b.readErrors, 1);
        EXPECT_EQ(b.write(ZB30_LOGIN), -1);
    }
    {
        SCOPED_TRACE("by a timer inside the wait");
        Bus b;
        ArmUnplugInsideWait(b.hid, b.path, *b.controller, 0);
        EXPECT_EQ(b.write(ZB30_LOGIN), 65);
        // The write alone does not unplug anything; the timer needs the event loop, which runs in
        // the wait below.
        EXPECT_EQ(b.readErrors, 0);
        ASSERT_TRUE(QTest::qWaitFor([&] { return b.readErrors == 1; }, 2000));
        EXPECT_TRUE(b.reports.empty());
        EXPECT_TRUE(b.hid.pluggedPaths().isEmpty());
    }
}

TEST(SweepSimulator, OneShortWrite)
{
    Bus b;
    Arm(b.hid, b.path, *b.controller, Failure::ShortWrite, 1, 0);
    // Index 1 again: only the second write is cut short, and the third shows that the device still
    // works afterwards.
    for (int written : {65, 64, 65}) {
        EXPECT_EQ(b.write(ZB30_LOGIN), written);
        b.run(20);
    }
    EXPECT_EQ(b.controller->requestCount(ZB30_LOGIN), 2);  // the short one never got out
    EXPECT_EQ(b.reports.size(), 2u);
}
