// The key at the controller's reader, polled for a window: the answers it reports, the rule that
// keeps a poll from starting at the wrong moment, and how a failure ends the polling.
#include <gtest/gtest.h>

#include <QPointer>
#include <QTest>
#include <QTimer>

#include "FaultSweep.h"
#include "session/KeyAtReader.h"
#include "SessionRig.h"

namespace {

const QString kKey = QStringLiteral("AF-000000598E15-01");

// One controller connected (a connection of its own, no connect job run) and a reader on it
// that records what it reports.
struct Rig : SessionRig {
    Rig()
    {
        c = plug(u"ZUBO-30LOG"_qs);
        start();
        session.selectRow(0);
        EXPECT_TRUE(session.beginConnection());
        c->clearRequestLog();
        notifier.clear();
        reader = std::make_unique<KeyAtReader>(session, session.ticket());
        QObject::connect(reader.get(), &KeyAtReader::answered, [this](bool present, const KeyIdParts& parts) {
            answers.push_back(present ? std::optional<KeyIdParts>(parts) : std::nullopt);
        });
        QObject::connect(reader.get(), &KeyAtReader::failed, [this](ExchangeStatus s) { failures.push_back(s); });
    }
    int polls() const { return c->requestCount(ZB30_GET_PRESENT_KEY); }

    std::shared_ptr<SimController> c;
    std::unique_ptr<KeyAtReader> reader;
    std::vector<std::optional<KeyIdParts>> answers;  // nullopt: no key at the reader
    std::vector<ExchangeStatus> failures;
};

}  // namespace

TEST(KeyAtReader, TimerTicksEvery300MsOnceStarted)
{
    Rig r;
    EXPECT_EQ(r.reader->timer()->interval(), 300);
    EXPECT_FALSE(r.reader->timer()->isActive());
    r.settle(350);
    EXPECT_EQ(r.polls(), 0);

    r.reader->start();
    EXPECT_TRUE(r.reader->timer()->isActive());
    ASSERT_TRUE(QTest::qWaitFor([&] { return r.polls() >= 2; }, 5000));
    EXPECT_TRUE(r.failures.empty());
    r.reader->stop();
    EXPECT_FALSE(r.reader->timer()->isActive());
}

TEST(KeyAtReader, ReportsWhatLiesAtTheReaderAndPollsOn)
{
    Rig r;
    r.reader->start();
    r.reader->poll();
    r.c->state().presentKey = SimController::idFromText(kKey);
    r.reader->poll();
    r.c->state().presentKey.reset();
    r.reader->poll();

    ASSERT_EQ(r.answers.size(), 3u);
    EXPECT_EQ(r.answers[0], std::nullopt);
    EXPECT_EQ(r.answers[1], (KeyIdParts{u"AF"_qs, u"000000598E15"_qs, u"01"_qs}));
    EXPECT_EQ(r.answers[2], std::nullopt);
    EXPECT_EQ(r.polls(), 3);
    EXPECT_TRUE(r.failures.empty());
    EXPECT_TRUE(r.notifier.log.empty());
    // Restarted after every good answer, even when the poll came while it was stopped.
    EXPECT_TRUE(r.reader->timer()->isActive());
    r.reader->stop();
    r.reader->poll();
    EXPECT_TRUE(r.reader->timer()->isActive());
    EXPECT_FALSE(r.reader->polling());
}

// The rule: nothing while no USB device is in use, while the connection is not the reader's own,
// or while another exchange waits. The timer keeps running for the next tick.
TEST(KeyAtReader, PollsNothingWhileItMayNot)
{
    struct Case {
        const char* what;
        std::function<void(Rig&, const std::function<void()>& poll)> arrange;
    };
    const Case cases[] = {
        {"no device in use",
         [](Rig& r, const auto& poll) {
             r.session.clearCurrentDevice();
             poll();
         }},
        {"disconnected",
         [](Rig& r, const auto& poll) {
             r.session.disconnect();
             poll();
         }},
        {"another connection since",
         [](Rig& r, const auto& poll) {
             r.session.disconnect();
             r.session.selectRow(0);
             ASSERT_TRUE(r.session.beginConnection());
             poll();
         }},
        {"another exchange waits",
         [](Rig& r, const auto& poll) {
             r.c->injectFault({ZB30_GET_CONFIG_1_MESSAGE, 0, SimController::FaultKind::NoAnswer, 1});
             QTimer::singleShot(0, [&r, poll] {
                 EXPECT_TRUE(r.session.exchangeWaiting());
                 poll();
             });
             TMessageBuf answer{};
             r.session.exchange(BuildRequest(ZB30_GET_CONFIG_1_MESSAGE), answer, 50);
         }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Rig r;
        r.reader->start();
        int polled = 0;
        k.arrange(r, [&] {
            ++polled;
            r.reader->poll();
        });
        EXPECT_EQ(polled, 1);
        EXPECT_EQ(r.polls(), 0);
        EXPECT_TRUE(r.answers.empty());
        EXPECT_TRUE(r.failures.empty());
        EXPECT_TRUE(r.reader->timer()->isActive());
    }
}

TEST(KeyAtReader, AFailedPollStopsThePolling)
{
    struct Case {
        SimController::FaultKind fault;
        ExchangeStatus status;
        QStringList texts;  // the link's own
    };
    using K = SimController::FaultKind;
    const Case cases[] = {
        {K::NoAnswer, ExchangeStatus::Lost, {u"ReceiveError: TimeOut"_qs}},
        {K::WrongCode, ExchangeStatus::Refused, {}},
        {K::WrongLength, ExchangeStatus::Refused, {}},
        {K::EspDataFirst, ExchangeStatus::Refused, {}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(int(k.fault));
        Rig r;
        r.reader->start();
        r.c->injectFault({ZB30_GET_PRESENT_KEY, 0, k.fault, 1});
        r.reader->poll();
        ASSERT_EQ(r.failures.size(), 1u);
        EXPECT_EQ(r.failures[0], k.status);
        EXPECT_TRUE(r.answers.empty());
        EXPECT_FALSE(r.reader->timer()->isActive());
        EXPECT_FALSE(r.reader->polling());
        EXPECT_EQ(r.notifier.texts(), k.texts);
        // The window decides what comes next; the session is untouched.
        EXPECT_TRUE(r.session.connected());
    }
}

TEST(KeyAtReader, OnePollAtATime)
{
    Rig r;
    r.c->injectFault({ZB30_GET_PRESENT_KEY, 0, SimController::FaultKind::NoAnswer, 1});
    bool pollingInside = false;
    QTimer::singleShot(0, [&] {
        pollingInside = r.reader->polling();
        r.reader->poll();
    });
    r.reader->poll();
    EXPECT_TRUE(pollingInside);
    EXPECT_EQ(r.polls(), 1);
    EXPECT_EQ(r.failures.size(), 1u);
}

// The window closes (and the reader goes) while its poll waits for the answer.
TEST(KeyAtReader, DeletedWhileItsPollWaits)
{
    Rig r;
    sweep::InsideNextWait(r.hid, r.paths[0], [&] { r.reader.reset(); });
    KeyAtReader* reader = r.reader.get();
    reader->poll();
    EXPECT_EQ(r.reader, nullptr);
    EXPECT_TRUE(r.answers.empty());
    EXPECT_TRUE(r.failures.empty());
    r.settle(60);
    EXPECT_TRUE(r.notifier.log.empty());
}
