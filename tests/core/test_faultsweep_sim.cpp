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

struct Bus {
    Bus()
    {
        path = hid.plug(controller);
        device = hid.open({path, QStringLiteral("ZUBO-30USB")});
        QObject::connect(device.get(), &HidDevice::reportReceived,
                         [this](const QByteArray& data) { reports.push_back(std::uint8_t(data[0])); });
        QObject::connect(device.get(), &HidDevice::readError, [this](const QString&) { ++readErrors; });
    }
    int write(ZB30Command code)
    {
        const TMessageBuf rq = BuildRequest(code);
        QByteArray report(65, '\0');
        std::memcpy(report.data() + 1, rq.data(), 64);
        return device->writeReport(report);
    }
    void run(int ms) { SessionRig::settle(ms); }
    void late() { controller->injectFault({0, 0, SimController::FaultKind::Late, 1}); }
    // As the session runs a job: the link's wait, the device's own side.
    std::shared_ptr<HidJob> job(std::vector<TMessageBuf> requests, int timeoutMs)
    {
        auto j = std::make_shared<HidJob>();
        j->job.requests = std::move(requests);
        j->timeoutsMs.assign(j->job.requests.size(), timeoutMs);
        return j;
    }

    SimHidController hid;
    std::shared_ptr<SimController> controller = std::make_shared<SimController>();
    QString path;
    std::unique_ptr<HidDevice> device;
    std::vector<std::uint8_t> reports;  // the codes of the reports delivered
    int readErrors = 0;
};

}  // namespace

TEST(SweepSimulator, AReportReadBeforeAWriteIsNotDeliveredAfterIt)
{
    Bus b;
    ASSERT_EQ(b.write(ZB30_LOGIN), 65);
    ASSERT_EQ(b.write(ZB30_GET_CONFIG_0_MESSAGE), 65);  // the login's answer is waiting unread
    b.run(20);
    EXPECT_EQ(b.reports, std::vector<std::uint8_t>{ZB30_GET_CONFIG_0_MESSAGE});
}

// A late answer is held until the tool has given up on it; a write before that makes it stale.
TEST(SweepSimulator, ALateAnswerWaitsForItsReleaseUnlessAWriteComesFirst)
{
    Bus b;
    b.late();
    ASSERT_EQ(b.write(ZB30_LOGIN), 65);
    EXPECT_EQ(b.controller->requestCount(ZB30_LOGIN), 1);
    b.run(20);
    EXPECT_TRUE(b.reports.empty());
    b.hid.releaseLateAnswers();
    b.run(0);
    EXPECT_EQ(b.reports, std::vector<std::uint8_t>{ZB30_LOGIN});

    b.reports.clear();
    b.late();
    ASSERT_EQ(b.write(ZB30_LOGIN), 65);
    ASSERT_EQ(b.write(ZB30_GET_CONFIG_0_MESSAGE), 65);
    b.hid.releaseLateAnswers();
    b.run(20);
    EXPECT_EQ(b.reports, std::vector<std::uint8_t>{ZB30_GET_CONFIG_0_MESSAGE});
}

// The late answer lands once the exchange has timed out and returned; the next exchange still
// gets its own. The same in a job, where the device itself lets it go after the job's end.
TEST(SweepSimulator, TheLinkTakesNoLateAnswerAsTheNextOnesOwn)
{
    {
        SCOPED_TRACE("one exchange");
        Bus b;
        QStringList texts;
        UsbLink link([&texts](const QString& t) { texts << t; });
        link.attach(b.device.get());
        ReleaseLateAnswersAtTimeOut(b.hid, link);
        b.late();
        TMessageBuf answer{};
        EXPECT_FALSE(link.SendReceiveMessage(b.device.get(), BuildRequest(ZB30_LOGIN), answer, 20));
        EXPECT_EQ(texts, QStringList{kTimeOut});
        EXPECT_EQ(link.ReceivedMessageReadyUSB(), 0);
        b.run(0);
        EXPECT_EQ(link.ReceivedMessageReadyUSB(), 1);
        ASSERT_TRUE(link.SendReceiveMessage(b.device.get(), BuildRequest(ZB30_GET_CONFIG_0_MESSAGE), answer, 200));
        EXPECT_EQ(answer[0], ZB30_GET_CONFIG_0_MESSAGE);
        EXPECT_EQ(answer[1], 64);
    }
    {
        SCOPED_TRACE("a job");
        Bus b;
        QStringList texts;
        UsbLink link([&texts](const QString& t) { texts << t; });
        link.attach(b.device.get());
        b.controller->injectFault({0, 1, SimController::FaultKind::Late, 1});
        const auto job = b.job({BuildRequest(ZB30_LOGIN), BuildRequest(ZB30_LOGIN), BuildRequest(ZB30_LOGIN)}, 20);
        EXPECT_FALSE(link.RunJob(b.device.get(), job));
        EXPECT_EQ(job->end, JobEnd::Lost);
        EXPECT_EQ(job->index, 1u);
        EXPECT_EQ(texts, QStringList{kTimeOut});
        EXPECT_EQ(b.controller->requestCount(ZB30_LOGIN), 2);  // carried out, answered too late
        b.run(0);
        EXPECT_EQ(link.ReceivedMessageReadyUSB(), 1);
        TMessageBuf answer{};
        ASSERT_TRUE(link.SendReceiveMessage(b.device.get(), BuildRequest(ZB30_GET_CONFIG_0_MESSAGE), answer, 200));
        EXPECT_EQ(answer[0], ZB30_GET_CONFIG_0_MESSAGE);
    }
}

TEST(SweepSimulator, AHookRunsOnceAtItsRequestCountedFromWhenItWasSet)
{
    Bus b;
    for (int i = 0; i < 5; ++i)
        b.write(ZB30_LOGIN);
    int ran = 0;
    b.hid.onRequest(b.path, 2, SimHidController::HookPoint::BeforeWrite, [&] {
        ++ran;
        EXPECT_EQ(b.controller->requestCount(ZB30_LOGIN), 7);
    });
    for (int i = 0; i < 5; ++i)
        b.write(ZB30_LOGIN);
    EXPECT_EQ(ran, 1);
}

TEST(SweepSimulator, UnpluggedBeforeTheWriteOrWhileItsAnswerIsAwaited)
{
    {
        SCOPED_TRACE("before the write");
        Bus b;
        Arm(b.hid, b.path, *b.controller, Failure::Unplugged, 1);
        EXPECT_EQ(b.write(ZB30_LOGIN), 65);
        b.run(20);
        EXPECT_EQ(b.write(ZB30_GET_CONFIG_0_MESSAGE), -1);
        b.run(20);
        EXPECT_EQ(b.controller->requestLog().size(), 1u);
        EXPECT_EQ(b.reports, std::vector<std::uint8_t>{ZB30_LOGIN});
        EXPECT_EQ(b.readErrors, 1);
        EXPECT_TRUE(b.hid.pluggedPaths().isEmpty());
    }
    {
        SCOPED_TRACE("while its answer is awaited");
        Bus b;
        Arm(b.hid, b.path, *b.controller, Failure::UnpluggedWaiting, 0);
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
        EXPECT_EQ(b.readErrors, 0);
        // Waits for the event, however busy the machine; the limit only ends a broken run.
        ASSERT_TRUE(QTest::qWaitFor([&] { return b.readErrors == 1; }, 60000));
        EXPECT_TRUE(b.reports.empty());
        EXPECT_TRUE(b.hid.pluggedPaths().isEmpty());
    }
}

TEST(SweepSimulator, OneShortWrite)
{
    Bus b;
    Arm(b.hid, b.path, *b.controller, Failure::ShortWrite, 1);
    for (int written : {65, 64, 65}) {
        EXPECT_EQ(b.write(ZB30_LOGIN), written);
        b.run(20);
    }
    EXPECT_EQ(b.controller->requestCount(ZB30_LOGIN), 2);  // the short one never got out
    EXPECT_EQ(b.reports.size(), 2u);
}
