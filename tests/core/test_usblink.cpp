// The USB exchange on simulated controllers: answers, time-outs, short writes, reports that do
// not belong to the request, unplugging and a second exchange started inside the wait.

#include <functional>
#include <memory>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <gtest/gtest.h>

#include "FaultSweep.h"
#include "protocol/UsbLink.h"
#include "ScriptedNotifier.h"
#include "sim/SimHid.h"

namespace {

using Fault = SimController::Fault;
using FaultKind = SimController::FaultKind;

// A buffer with one known value in each byte. Tests start from 0xEE so that bytes an exchange did
// not write can be told from the zeros it pads with.
TMessageBuf Filled(std::uint8_t value)
{
    TMessageBuf b;
    b.fill(value);
    return b;
}

// The second byte is the length of the whole message, header included: code, length and two
// letters make 4. The rest of the buffer stays zero.
TMessageBuf EspData()
{
    TMessageBuf b{};
    b[0] = ZB30_ESP_DATA;
    b[1] = 4;
    b[2] = 'o';
    b[3] = 'k';
    return b;
}

// The second pass gives work queued by handlers of the first one a chance to run, so a delivered
// report or an unplug has reached the link when this returns.
void Settle()
{
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
}

class UsbLinkTest : public ::testing::Test {
public:
    UsbLinkTest()
    {
        controller = std::make_shared<SimController>(QStringLiteral("ZUBO-30LOG"));
        controller->state().identification = QStringLiteral("Ulaz B");
        path = hid.plug(controller);
        device = open(path);
    }

    // Opens the path and attaches the device to the link. The returned pointer does not own
    // anything: devices does, so clearing that vector destroys the device while device still holds
    // its old address.
    HidDevice* open(const QString& p)
    {
        devices.push_back(hid.open({p, QString()}));
        HidDevice* d = devices.back().get();
        EXPECT_NE(d, nullptr);
        link.attach(d);
        return d;
    }

    // Refills answer with 0xEE before each call, so an answer left from an earlier exchange cannot
    // satisfy a check. Without a third argument the request goes to device, which may be null.
    bool exchange(ZB30Command code, int timeoutMs = 200, HidDevice* to = nullptr)
    {
        answer = Filled(0xEE);
        return link.SendReceiveMessage(to ? to : device, BuildRequest(code), answer, timeoutMs);
    }

    ScriptedNotifier notifier;
    SimHidController hid;
    // The order of these members matters, as they are destroyed from the last to the first: the
    // devices go before the link they are attached to, and the link before the notifier its
    // callback writes to.
    UsbLink link{[this](const QString& text) { notifier.message(text); }};
    std::shared_ptr<SimController> controller;
    QString path;
    std::vector<std::unique_ptr<HidDevice>> devices;
    HidDevice* device = nullptr;
    TMessageBuf answer{};
};

TEST_F(UsbLinkTest, AnExchangeCopiesTheWholeAnswerAndLeavesTheLinkIdle)
{
    ASSERT_TRUE(exchange(ZB30_GET_CONFIG_0_MESSAGE));
    EXPECT_TRUE(notifier.texts().isEmpty());
    EXPECT_EQ(answer[0], ZB30_GET_CONFIG_0_MESSAGE);
    EXPECT_EQ(answer[1], 64);
    EXPECT_EQ(DecodeTextField(answer, 31, 31), QStringLiteral("Ulaz B"));
    EXPECT_EQ(controller->requestCount(ZB30_GET_CONFIG_0_MESSAGE), 1);
    EXPECT_EQ(link.ReceivedMessageReadyUSB(), 0);
    EXPECT_FALSE(link.busy());
    QTimer* timer = link.tmrReceiveTimeoutUSB();
    EXPECT_EQ(timer->objectName(), QStringLiteral("tmrReceiveTimeoutUSB"));
    EXPECT_FALSE(timer->isActive());
}

TEST_F(UsbLinkTest, BackToBackExchangesEachGetTheirOwnAnswer)
{
    hid.setReportLatencyUs(200);
    for (int i = 0; i < 20; ++i) {
        // The two commands alternate, so an answer left over from the previous round would carry
        // the wrong code and be noticed.
        const ZB30Command code = i % 2 ? ZB30_LOGIN : ZB30_GET_LOG_STATUS;
        ASSERT_TRUE(exchange(code)) << i;
        EXPECT_EQ(answer[0], code) << i;
    }
    EXPECT_TRUE(notifier.texts().isEmpty());
}

// One way for an exchange to fail. The texts are compared as a complete list in order, so an extra
// message fails the case as well.
struct FailureCase {
    const char* name;
    std::function<void(UsbLinkTest&)> arrange;  // before the exchange
    std::function<void(UsbLinkTest&)> during;   // inside the wait, or null
    QStringList texts;
};
// Listed (and reported on failure) by name.
void PrintTo(const FailureCase& c, std::ostream* os)
{
    *os << c.name;
}

class UsbLinkFailures : public UsbLinkTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(UsbLinkFailures, ShowTheLinkTextAndReturnFalse)
{
    const FailureCase& c = GetParam();
    if (c.arrange)
        c.arrange(*this);
    // A zero timer fires only when events are processed, which first happens inside the exchange's
    // wait. That puts the step after the write and before the time-out.
    if (c.during)
        QTimer::singleShot(0, [this, &c] { c.during(*this); });
    QElapsedTimer t;
    t.start();
    EXPECT_FALSE(exchange(ZB30_GET_CONFIG_0_MESSAGE, 150));
    EXPECT_EQ(notifier.texts(), c.texts);
    // Failures found at the write return at once, so the duration is checked only where the last
    // text is the time-out. The limit of 145 leaves 5 ms of slack below the 150 ms asked for.
    if (c.texts.endsWith(QStringLiteral("ReceiveError: TimeOut"))) {
        EXPECT_GE(t.elapsed(), 145) << "gave up before the answer time-out";
    }
    EXPECT_EQ(link.ReceivedMessageReadyUSB(), 0);
    EXPECT_FALSE(link.busy());
    EXPECT_FALSE(link.tmrReceiveTimeoutUSB()->isActive());
}

const QString kTimeOut = QStringLiteral("ReceiveError: TimeOut");

INSTANTIATE_TEST_SUITE_P(
    UsbLink, UsbLinkFailures,
    ::testing::Values(
        FailureCase{"NoAnswer",
                    [](UsbLinkTest& t) {
                        t.controller->injectFault({0, 0, FaultKind::NoAnswer, 1});
                    },
                    nullptr,
                    {kTimeOut}},
        FailureCase{"ShortWrite",
                    [](UsbLinkTest& t) { t.hid.setShortWrite(t.path, true); },
                    nullptr,
                    {QStringLiteral("SendError: LengthError")}},
        FailureCase{"UnpluggedBefore",
                    [](UsbLinkTest& t) {
                        t.hid.unplug(t.path);
                        Settle();
                    },
                    nullptr,
                    {QStringLiteral("READ ERROR: No such device"), QStringLiteral("SendError: LengthError")}},
        // The answer is held back, so the unplug and the release always come inside the wait.
        FailureCase{"UnpluggedDuringTheWait",
                    [](UsbLinkTest& t) {
                        t.controller->injectFault({0, 0, FaultKind::Late, 1});
                    },
                    [](UsbLinkTest& t) { t.hid.unplug(t.path); },
                    {QStringLiteral("READ ERROR: No such device"), kTimeOut}},
        FailureCase{"ReleasedDuringTheWait",
                    [](UsbLinkTest& t) {
                        t.controller->injectFault({0, 0, FaultKind::Late, 1});
                    },
                    [](UsbLinkTest& t) { t.devices.clear(); },
                    {kTimeOut}},
        FailureCase{"NoDevice",
                    [](UsbLinkTest& t) {
                        t.device = nullptr;
                        t.devices.clear();
                    },
                    nullptr,
                    {QStringLiteral("SendError: LengthError")}},
        FailureCase{"Decoy",
                    [](UsbLinkTest& t) { t.device = t.open(t.hid.plugDecoy(QStringLiteral("ZUBO-30WiFi"))); },
                    nullptr,
                    {kTimeOut}},
        FailureCase{"AnotherControllerSpeaksMeanwhile",
                    [](UsbLinkTest& t) {
                        t.controller->injectFault({0, 0, FaultKind::NoAnswer, 1});
                        t.open(t.hid.plug(std::make_shared<SimController>()));
                    },
                    [](UsbLinkTest& t) { t.hid.sendUnsolicited(t.hid.pluggedPaths().back(), EspData()); },
                    {kTimeOut}}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

TEST_F(UsbLinkTest, AReportWaitingBeforeTheWriteIsNotTheAnswer)
{
    // Still in the queue when the request goes out.
    hid.sendUnsolicited(path, EspData());
    // LOGIN in the first byte shows that the report queued before the write was dropped and the
    // wait went on to the real answer.
    ASSERT_TRUE(exchange(ZB30_LOGIN));
    EXPECT_EQ(answer[0], ZB30_LOGIN);

    // Delivered while idle: it raises the flag, which the next exchange clears.
    hid.sendUnsolicited(path, EspData());
    Settle();
    EXPECT_EQ(link.ReceivedMessageReadyUSB(), 1);
    ASSERT_TRUE(exchange(ZB30_LOGIN));
    EXPECT_EQ(answer[0], ZB30_LOGIN);
    EXPECT_TRUE(notifier.texts().isEmpty());
}

TEST_F(UsbLinkTest, AReportArrivingWhileTheRequestWaitsIsTakenAsItsAnswer)
{
    // The link does not compare codes: whatever its device reports during the wait becomes the
    // answer and the call returns true. Callers must check the header themselves, as
    // AnswerHeaderMatches does here.
    controller->injectFault({ZB30_LOGIN, 0, FaultKind::EspDataFirst, 1});
    ASSERT_TRUE(exchange(ZB30_LOGIN));
    EXPECT_EQ(answer[0], ZB30_ESP_DATA);
    EXPECT_FALSE(AnswerHeaderMatches(answer, ZB30_LOGIN));
    EXPECT_TRUE(notifier.texts().isEmpty());
}

TEST_F(UsbLinkTest, TheAnswerIsCutOrPaddedToSixtyFourBytes)
{
    struct Case {
        int size;
        int copied;
    };
    for (const Case c : {Case{0, 0}, Case{10, 10}, Case{64, 64}, Case{65, 64}, Case{200, 64}}) {
        QByteArray data(c.size, '\0');
        for (int i = 0; i < c.size; ++i)
            data[i] = char(i + 1);
        controller->injectFault({0, 0, FaultKind::NoAnswer, 1});
        // The controller is silent, so this handmade report, passed in during the wait, is the
        // only answer. With 10 bytes the result is 1 to 10 followed by 54 zeros; an empty report
        // still counts as an answer and gives 64 zeros.
        QTimer::singleShot(0, [&] { link.HidCtlReceivedData(device, data); });
        ASSERT_TRUE(exchange(ZB30_LOGIN)) << c.size;
        for (int i = 0; i < kMessageSize; ++i)
            ASSERT_EQ(answer[i], i < c.copied ? i + 1 : 0) << "size " << c.size << " byte " << i;
    }
}

TEST_F(UsbLinkTest, ASecondExchangeInsideTheWaitFailsQuietlyAndLeavesTheFirstAlone)
{
    bool nested = true;
    TMessageBuf nestedAnswer = Filled(0xEE);
    sweep::InsideNextWait(hid, path, [&] {
        nested = link.SendReceiveMessage(device, BuildRequest(ZB30_GET_LOG_STATUS), nestedAnswer, 200);
    });
    ASSERT_TRUE(exchange(ZB30_GET_CONFIG_0_MESSAGE));
    EXPECT_FALSE(nested);
    EXPECT_EQ(nestedAnswer, Filled(0xEE));
    EXPECT_EQ(controller->requestCount(ZB30_GET_LOG_STATUS), 0);
    EXPECT_EQ(answer[0], ZB30_GET_CONFIG_0_MESSAGE);
    EXPECT_TRUE(notifier.texts().isEmpty());

    // The link works normally afterwards.
    ASSERT_TRUE(exchange(ZB30_GET_LOG_STATUS));
    EXPECT_EQ(answer[0], ZB30_GET_LOG_STATUS);
}

TEST_F(UsbLinkTest, AnExchangeStillEndsWhenTheApplicationQuitsDuringItsWait)
{
    // Closing the last window mid-exchange quits the application; event loops then refuse to
    // run, and a wait built on one would spin without ever seeing its time-out.
    controller->injectFault({0, 0, FaultKind::NoAnswer, 1});
    QTimer::singleShot(0, [] { QCoreApplication::exit(0); });
    EXPECT_FALSE(exchange(ZB30_LOGIN, 50));
    EXPECT_EQ(notifier.texts(), QStringList{QStringLiteral("ReceiveError: TimeOut")});

    // Undo the quit for the tests that follow: exec() clears it.
    QTimer::singleShot(0, [] { QCoreApplication::exit(0); });
    QCoreApplication::exec();
    bool ran = false;
    QEventLoop loop;
    QTimer::singleShot(0, [&] {
        ran = true;
        loop.quit();
    });
    loop.exec();
    EXPECT_TRUE(ran);
}

TEST_F(UsbLinkTest, AReadErrorWhileIdleIsShownOnce)
{
    hid.unplug(path);
    Settle();
    EXPECT_EQ(notifier.texts(), QStringList{QStringLiteral("READ ERROR: No such device")});
    EXPECT_EQ(notifier.log.front().kind, MsgKind::Plain);
}

}  // namespace
