// The controller session apart from its list: the exchange with its header check and routing
// rule, the tickets that keep a window to its own connection, the busy state with the held-back
// connect, and the disconnect as one job.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <span>

#include <QTimer>

#include "keys/KeyTable.h"
#include "Printers.h"
#include "protocol/Codecs.h"
#include "protocol/ExchangeJob.h"
#include "protocol/TcpLink.h"
#include "SessionRig.h"

namespace {

const char* statusName(ExchangeStatus s)
{
    switch (s) {
    case ExchangeStatus::Ok:
        return "Ok";
    case ExchangeStatus::Lost:
        return "Lost";
    case ExchangeStatus::Refused:
        return "Refused";
    }
    return "?";
}

// Two controllers listed; the first in use as a connection of its own (no connect job run).
struct Rig : SessionRig {
    Rig()
    {
        first = plug(u"ZUBO-30LOG"_qs, u"11111111"_qs, u"Prvi"_qs);
        second = plug(u"ZUBO-30USB"_qs, u"22222222"_qs, u"Drugi"_qs);
        start();
        session.selectRow(0);
        EXPECT_TRUE(session.beginConnection());
        first->clearRequestLog();
        second->clearRequestLog();
        notifier.clear();
    }
    std::shared_ptr<SimController> first, second;
};

// What the session tells the windows, in order.
struct Events {
    explicit Events(ControllerSession& s)
    {
        QObject::connect(&s, &ControllerSession::connectDue, &guard,
                         [this, &s] { events << QStringLiteral("connect due, row %1").arg(s.selectedRow()); });
        QObject::connect(&s, &ControllerSession::connectionEnded, &guard, [this] { events << u"connection ended"_qs; });
        QObject::connect(&s, &ControllerSession::deviceListChanged, &guard, [this] { events << u"list"_qs; });
        QObject::connect(&s, &ControllerSession::disconnectFinished, &guard,
                         [this] { events << u"disconnect finished"_qs; });
    }
    QObject guard;
    QStringList events;
};

}  // namespace

TEST(SessionExchange, TheHeaderIsCheckedExceptForBlockReads)
{
    struct Case {
        const char* what;
        std::uint8_t command;
        std::optional<SimController::FaultKind> fault;
        ExchangeStatus status;
        QStringList texts;
    };
    using K = SimController::FaultKind;
    const Case cases[] = {
        {"answered", ZB30_GET_CONFIG_1_MESSAGE, std::nullopt, ExchangeStatus::Ok, {}},
        {"another command's code", ZB30_GET_CONFIG_1_MESSAGE, K::WrongCode, ExchangeStatus::Refused, {}},
        {"wrong length", ZB30_GET_CONFIG_1_MESSAGE, K::WrongLength, ExchangeStatus::Refused, {}},
        {"WiFi data ahead of the answer", ZB30_GET_CONFIG_1_MESSAGE, K::EspDataFirst, ExchangeStatus::Refused, {}},
        {"no answer", ZB30_GET_CONFIG_1_MESSAGE, K::NoAnswer, ExchangeStatus::Lost, {u"ReceiveError: TimeOut"_qs}},
        // A result byte is the caller's to judge.
        {"result 0", ZB30_GET_PRESENT_KEY, K::ResultZero, ExchangeStatus::Ok, {}},
        {"block read, whatever it holds", ZB30_READ_KEYS, K::WrongCode, ExchangeStatus::Ok, {}},
        {"block read unanswered", ZB30_READ_OWNERS, K::NoAnswer, ExchangeStatus::Lost, {u"ReceiveError: TimeOut"_qs}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Rig r;
        if (k.fault)
            r.first->injectFault({k.command, 0, *k.fault, 1});
        TMessageBuf answer;
        answer.fill(0xEE);
        const TMessageBuf request = k.command == ZB30_READ_KEYS || k.command == ZB30_READ_OWNERS
            ? BuildBlockRead(ZB30Command(k.command), 0)
            : BuildRequest(ZB30Command(k.command));
        const ExchangeStatus got = r.session.exchange(r.session.ticket(), request, answer, 100);
        EXPECT_STREQ(statusName(got), statusName(k.status));
        EXPECT_EQ(r.notifier.texts(), k.texts);
        EXPECT_EQ(r.first->requestCount(k.command), 1);
        EXPECT_TRUE(r.second->requestLog().empty());
        if (k.status == ExchangeStatus::Lost) {
            EXPECT_EQ(answer, TMessageBuf{});
        }
        EXPECT_FALSE(r.session.busy());
        EXPECT_FALSE(r.session.exchangeWaiting());
    }
}

// A window keeps the ticket it was opened on: once that connection has ended, nothing it sends
// reaches the controller connected since.
TEST(SessionExchange, AStaleTicketSendsNothing)
{
    Rig r;
    const SessionTicket opened = r.session.ticket();
    EXPECT_TRUE(r.session.isCurrent(opened));
    const ExchangeFn job = r.session.exchanger(opened);

    r.session.disconnect();
    EXPECT_FALSE(r.session.isCurrent(opened));
    EXPECT_FALSE(r.session.isCurrent(r.session.ticket()));  // no connection: no ticket is current
    r.session.selectRow(0);
    ASSERT_TRUE(r.session.beginConnection());
    const SessionTicket now = r.session.ticket();
    EXPECT_FALSE(now == opened);
    r.first->clearRequestLog();
    r.notifier.clear();

    TMessageBuf answer;
    answer.fill(0xEE);
    EXPECT_EQ(r.session.exchange(opened, BuildRequest(ZB30_GET_CONFIG_1_MESSAGE), answer), ExchangeStatus::Lost);
    EXPECT_EQ(answer, TMessageBuf{});
    answer.fill(0xEE);
    EXPECT_EQ(job(BuildRequest(ZB30_GET_CONFIG_1_MESSAGE), answer), ExchangeStatus::Lost);
    EXPECT_EQ(answer, TMessageBuf{});
    EXPECT_TRUE(r.first->requestLog().empty());
    EXPECT_TRUE(r.notifier.log.empty());

    EXPECT_EQ(r.session.exchanger(now)(BuildRequest(ZB30_GET_CONFIG_1_MESSAGE), answer), ExchangeStatus::Ok);
    EXPECT_EQ(r.first->requestLog().size(), 1u);
}

TEST(SessionExchange, AJobsExchangerOutlivingTheSessionIsLost)
{
    ExchangeFn job;
    {
        Rig r;
        job = r.session.exchanger(r.session.ticket());
    }
    TMessageBuf answer;
    answer.fill(0xEE);
    EXPECT_EQ(job(BuildRequest(ZB30_GET_CONFIG_1_MESSAGE), answer), ExchangeStatus::Lost);
    EXPECT_EQ(answer, TMessageBuf{});
}

// USB while a device is in use; otherwise TCP for the commands that have a TCP form. The TCP
// link is never opened, so those exchanges fail without a byte leaving and without a text.
TEST(SessionExchange, RoutingRule)
{
    struct Case {
        ZB30Command command;
        LinkKind withoutDevice;
    };
    const Case cases[] = {
        {ZB30_GET_CONFIG_1_MESSAGE, LinkKind::Tcp},
        {ZB30_WRITE_CONFIG, LinkKind::Tcp},
        {ZB30_WRITE_MASTERS, LinkKind::Tcp},
        {ZB30_WRITE_IDENTIFICATION, LinkKind::Tcp},
        {ZB30_LOGIN_PASSWORD, LinkKind::Usb},
        {ZB30_GET_PRESENT_KEY, LinkKind::Usb},
        {ZB30_SET_CLOCK, LinkKind::Usb},
        {ZB30_READ_KEYS, LinkKind::Usb},
    };
    Rig r;
    for (const Case& k : cases)
        EXPECT_EQ(r.session.linkFor(k.command), LinkKind::Usb) << int(k.command);
    EXPECT_TRUE(r.session.linkAvailable());

    r.session.clearCurrentDevice();
    EXPECT_FALSE(r.session.linkAvailable());
    for (const Case& k : cases) {
        SCOPED_TRACE(int(k.command));
        EXPECT_EQ(r.session.linkFor(k.command), k.withoutDevice);
        TMessageBuf answer;
        answer.fill(0xEE);
        EXPECT_EQ(r.session.exchange(r.session.ticket(), BuildRequest(k.command), answer), ExchangeStatus::Lost);
        EXPECT_EQ(answer, TMessageBuf{});
    }
    EXPECT_TRUE(r.first->requestLog().empty());
    EXPECT_TRUE(r.second->requestLog().empty());
    EXPECT_TRUE(r.notifier.log.empty());
    EXPECT_EQ(LinkPrefix(LinkKind::Usb), u"USB "_qs);
    EXPECT_EQ(LinkPrefix(LinkKind::Tcp), u"TCP "_qs);
}

// The link serves one exchange at a time: one started inside another's wait is lost at once
// and leaves the first alone.
TEST(SessionExchange, OneAtATime)
{
    Rig r;
    bool waitingInside = false, busyInside = false;
    ExchangeStatus inner = ExchangeStatus::Ok;
    QTimer::singleShot(0, [&] {
        waitingInside = r.session.exchangeWaiting();
        busyInside = r.session.busy();
        TMessageBuf a{};
        inner = r.session.exchange(BuildRequest(ZB30_GET_LOG_STATUS), a);
    });
    r.first->injectFault({ZB30_GET_CONFIG_1_MESSAGE, 0, SimController::FaultKind::NoAnswer, 1});
    TMessageBuf answer{};
    r.session.exchange(BuildRequest(ZB30_GET_CONFIG_1_MESSAGE), answer, 50);
    EXPECT_TRUE(waitingInside);
    EXPECT_TRUE(busyInside);
    EXPECT_EQ(inner, ExchangeStatus::Lost);
    EXPECT_EQ(r.first->requestCount(ZB30_GET_LOG_STATUS), 0);
    EXPECT_FALSE(r.session.exchangeWaiting());
}

// A job runs beside the device and stops at the first failure, named by its index and kind;
// the texts are an exchange's, the answers taken so far come back with it.
TEST(SessionJob, RunsOverTheDeviceAndNamesWhereItStopped)
{
    constexpr int kCount = 40;
    constexpr int kAt = 25;
    using K = SimController::FaultKind;
    struct Case {
        const char* what;
        ZB30Command command;
        std::optional<K> fault;
        bool acceptRefusesAt;  // the job's own check refuses the answer of request kAt
        JobEnd end;
        std::size_t index;
        QStringList texts;
    };
    const Case cases[] = {
        {"every answer", ZB30_GET_LOG_STATUS, std::nullopt, false, JobEnd::Done, kCount, {}},
        {"no answer", ZB30_GET_LOG_STATUS, K::NoAnswer, false, JobEnd::Lost, kAt, {u"ReceiveError: TimeOut"_qs}},
        {"another command's code", ZB30_GET_LOG_STATUS, K::WrongCode, false, JobEnd::Refused, kAt, {}},
        {"WiFi data ahead of the answer", ZB30_GET_LOG_STATUS, K::EspDataFirst, false, JobEnd::Refused, kAt, {}},
        {"refused by the job's check", ZB30_GET_LOG_STATUS, std::nullopt, true, JobEnd::Rejected, kAt, {}},
        {"block reads, whatever they hold", ZB30_READ_TIMERS, K::WrongCode, false, JobEnd::Done, kCount, {}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Rig r;
        if (k.fault)
            r.first->injectFault({k.command, kAt, *k.fault, 1});
        ExchangeJob job;
        for (int i = 0; i < kCount; ++i)
            job.requests.push_back(k.command == ZB30_READ_TIMERS ? BuildBlockRead(ZB30_READ_TIMERS, std::uint16_t(i))
                                                                 : BuildRequest(k.command));
        int checked = 0;
        if (k.acceptRefusesAt)
            job.accept = [&checked](const TMessageBuf&, const TMessageBuf&) { return checked++ != kAt; };
        std::size_t lastProgress = 0;
        bool monotone = true;
        job.progress = [&](std::span<const TMessageBuf> answers) {
            monotone = monotone && answers.size() >= lastProgress;
            lastProgress = answers.size();
        };

        const JobOutcome out = r.session.runJob(r.session.ticket(), job, 50);
        EXPECT_EQ(out.end, k.end);
        EXPECT_EQ(out.index, k.index);
        ASSERT_EQ(out.answers.size(), std::min<std::size_t>(k.index, kCount));
        if (k.command != ZB30_READ_TIMERS) {
            for (const TMessageBuf& a : out.answers)
                ASSERT_EQ(a[0], k.command);
        }
        EXPECT_TRUE(monotone);
        EXPECT_EQ(lastProgress, out.answers.size()) << "the last progress has every answer";
        EXPECT_EQ(r.first->requestCount(k.command), int(std::min<std::size_t>(k.index + 1, kCount)));
        EXPECT_TRUE(r.second->requestLog().empty());
        EXPECT_EQ(r.notifier.texts(), k.texts);
        EXPECT_FALSE(r.session.busy());
        EXPECT_FALSE(r.session.exchangeWaiting());
    }
}

// Like an exchange: nothing goes out for a connection that has ended, nor from inside another
// exchange's wait; a connection that ends inside the job's own wait stops it before its next
// request.
TEST(SessionJob, SendsNothingForAnotherConnection)
{
    ExchangeJob job;
    job.requests.assign(30, BuildRequest(ZB30_GET_LOG_STATUS));
    {
        SCOPED_TRACE("a stale ticket");
        Rig r;
        const SessionTicket opened = r.session.ticket();
        const JobRunner run = r.session.jobRunner(opened);
        r.session.disconnect();
        r.first->clearRequestLog();
        const JobOutcome out = run(job);
        EXPECT_EQ(out.end, JobEnd::Lost);
        EXPECT_EQ(out.index, 0u);
        EXPECT_TRUE(r.first->requestLog().empty());
    }
    {
        SCOPED_TRACE("inside another exchange's wait");
        Rig r;
        JobOutcome inner;
        QTimer::singleShot(0, [&] { inner = r.session.runJob(r.session.ticket(), job); });
        r.first->injectFault({ZB30_GET_CONFIG_1_MESSAGE, 0, SimController::FaultKind::NoAnswer, 1});
        TMessageBuf answer{};
        r.session.exchange(BuildRequest(ZB30_GET_CONFIG_1_MESSAGE), answer, 50);
        EXPECT_EQ(inner.end, JobEnd::Lost);
        EXPECT_EQ(inner.index, 0u);
        EXPECT_EQ(r.first->requestCount(ZB30_GET_LOG_STATUS), 0);
    }
    {
        SCOPED_TRACE("the connection ends inside the job's wait");
        Rig r;
        // Ended from inside the wait, as the tenth request goes out.
        r.hid.onRequest(r.paths[0], 9, SimHidController::HookPoint::BeforeWrite, [&r] { r.session.disconnect(); });
        const JobOutcome out = r.session.runJob(r.session.ticket(), job);
        EXPECT_EQ(out.end, JobEnd::Lost);
        EXPECT_EQ(out.index, 10u);
        EXPECT_EQ(r.first->requestCount(ZB30_GET_LOG_STATUS), 10);
        EXPECT_FALSE(r.session.connected());
    }
}

// A connect asked for while a job runs comes once the job is over, for the item chosen when it
// was asked for, even though the refresh in between selects its first item.
TEST(SessionBusy, ConnectAskedForDuringAJobRunsAfterIt)
{
    struct Case {
        const char* what;
        bool unplugChosen;
        QStringList events;
    };
    const Case cases[] = {
        {"chosen item still listed", false, {"list", "connect due, row 1"}},
        {"chosen item gone meanwhile", true, {"list", "connect due, row -1"}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Rig r;
        r.session.disconnect();
        r.settle();
        Events seen(r.session);
        {
            auto busy = r.session.busyGuard();
            r.session.selectRow(1);
            r.session.requestConnect();
            if (k.unplugChosen)
                r.hid.unplug(r.paths[1]);
            else
                r.session.refreshDeviceList();  // held back too
            r.settle(50);
            EXPECT_TRUE(seen.events.isEmpty());
        }
        r.settle();
        EXPECT_EQ(seen.events, k.events);
    }
}

TEST(SessionBusy, ConnectAskedForWhileIdleIsDueAtOnce)
{
    Rig r;
    r.session.disconnect();
    Events seen(r.session);
    r.session.selectRow(1);
    r.session.requestConnect();
    EXPECT_EQ(seen.events, QStringList{u"connect due, row 1"_qs});
}

// The disconnect is one job: a connect asked for during its pauses runs after its last step.
TEST(SessionDisconnect, IsOneJob)
{
    Rig r;
    Events seen(r.session);
    QObject::connect(&r.session, &ControllerSession::connectionEnded, &seen.guard,
                     [&] { QTimer::singleShot(0, [&] { r.session.requestConnect(); }); });
    r.session.disconnect();
    r.settle();
    EXPECT_EQ(seen.events,
              (QStringList{u"connection ended"_qs, u"list"_qs, u"disconnect finished"_qs, u"connect due, row 0"_qs}));
}

TEST(SessionDisconnect, EmptiesTheConnectionButKeepsTheFacts)
{
    Rig r;
    r.session.updateFacts([](TConnectedDevice& d) { d.SerialNumber = u"11111111"_qs; });
    r.session.keyTable().append({u"AF-000000598E15-01"_qs, u"Petar"_qs, 1, kStatusActive, 0});
    // As a connect that failed halfway through the key read leaves it.
    r.session.keyTable().disableControls();
    r.session.keyTable().disableControls();
    bool tableEmptyWhenEnded = false;
    QObject::connect(&r.session, &ControllerSession::connectionEnded,
                     [&] { tableEmptyWhenEnded = r.session.keyTable().isEmpty(); });

    r.session.disconnect();
    EXPECT_TRUE(tableEmptyWhenEnded);
    EXPECT_FALSE(r.session.connected());
    EXPECT_FALSE(r.session.linkAvailable());
    EXPECT_EQ(r.session.currentDevice(), nullptr);
    EXPECT_TRUE(r.session.currentDevicePath().isEmpty());
    EXPECT_FALSE(r.session.keyTable().controlsDisabled());
    EXPECT_FALSE(r.session.tcp().connected());
    EXPECT_EQ(r.session.facts().SerialNumber, u"11111111"_qs);  // until the next connect
    // Its listing queried every controller again and selected the first.
    EXPECT_EQ(r.first->requestCount(ZB30_LOGIN), 1);
    EXPECT_EQ(r.second->requestCount(ZB30_LOGIN), 1);
    EXPECT_EQ(r.session.selectedRow(), 0);
    EXPECT_TRUE(r.notifier.log.empty());
}

// A window's failure ending ends its own connection only.
TEST(SessionDisconnect, ForATicket)
{
    Rig r;
    const SessionTicket old = r.session.ticket();
    r.session.disconnect();
    r.session.selectRow(1);
    ASSERT_TRUE(r.session.beginConnection());
    Events seen(r.session);

    r.session.disconnectFor(old);
    EXPECT_TRUE(seen.events.isEmpty());
    EXPECT_TRUE(r.session.connected());

    r.session.disconnectFor(r.session.ticket());
    EXPECT_FALSE(r.session.connected());
    EXPECT_EQ(seen.events.back(), u"disconnect finished"_qs);

    // With nothing connected it still runs, as the failure ending of a window whose connection
    // ended meanwhile.
    seen.events.clear();
    r.session.disconnectFor(old);
    EXPECT_EQ(seen.events.back(), u"disconnect finished"_qs);
}

// After a factory write the controller is connected again at the path it had.
TEST(SessionReconnect, FindsTheControllerAgain)
{
    const QString notFound = QStringLiteral("Uređaj nije ponovo pronađen na istom mestu u listi uređaja.\n"
                                            "Izaberite ga u listi i povežite se ponovo.");
    struct Case {
        const char* what;
        int unplug;  // -1: none
        int pathOf;  // the path asked for: of that controller
        QStringList events;
        QStringList texts;
    };
    const Case cases[] = {
        {"still at its path", -1, 1, {"connect due, row 1"}, {}},
        {"gone from its path, one controller listed", 1, 1, {"connect due, row 0"}, {}},
        {"gone, two others listed", -1, 2, {}, {notFound}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Rig r;
        r.session.disconnect();
        r.paths.append(u"sim-hidraw-gone"_qs);
        if (k.unplug >= 0) {
            r.hid.unplug(r.paths[k.unplug]);
            r.settle();
        }
        r.notifier.clear();
        Events seen(r.session);
        r.session.requestReconnect(r.paths[k.pathOf]);
        EXPECT_EQ(seen.events, k.events);
        EXPECT_EQ(r.notifier.texts(), k.texts);
        for (const ShownMessage& m : r.notifier.log)
            EXPECT_EQ(m.kind, MsgKind::Plain);
    }
}

// The connection a factory write's reconnect begins is handed on to the window that wrote; no
// other connection is.
TEST(SessionReconnect, TheConnectionItBeginsSucceedsTheEndedOne)
{
    struct Case {
        const char* what;
        std::function<void(Rig&, SessionTicket ended)> between;  // after the disconnect
        bool successor;
    };
    const Case cases[] = {
        {"the reconnect to its path",
         [](Rig& r, SessionTicket ended) { r.session.requestReconnect(r.paths[0], ended); }, true},
        {"the only controller left, at another path",
         [](Rig& r, SessionTicket ended) {
             r.hid.unplug(r.paths[1]);
             r.settle();
             r.session.requestReconnect(r.paths[1], ended);
             EXPECT_EQ(r.session.listedDevice(r.session.selectedRow()).info.path, r.paths[0]);
         },
         false},
        {"the operator's own connect while the reconnect waits for a job",
         [](Rig& r, SessionTicket ended) {
             {
                 const auto job = r.session.busyGuard();
                 r.session.requestReconnect(r.paths[0], ended);
                 r.session.selectRow(0);
                 r.session.requestConnect();
             }
             r.settle();
         },
         false},
        {"a connect without a reconnect", [](Rig&, SessionTicket) {}, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Rig r;
        const SessionTicket ended = r.session.ticket();
        r.session.disconnect();
        // The main window's connect, as it answers connectDue.
        QObject::connect(&r.session, &ControllerSession::connectDue, &r.session,
                         [&r] { EXPECT_TRUE(r.session.beginConnection()); });
        k.between(r, ended);
        if (!r.session.connected()) {
            r.session.selectRow(0);
            ASSERT_TRUE(r.session.beginConnection());
        }
        EXPECT_EQ(r.session.successorOf(ended) == r.session.ticket(), k.successor);
        EXPECT_EQ(r.session.successorOf(ended).id != 0, k.successor);

        // Only the connection that ended is succeeded, and only once.
        const SessionTicket next = r.session.ticket();
        EXPECT_EQ(r.session.successorOf(next), SessionTicket{});
        EXPECT_EQ(r.session.successorOf(SessionTicket{}), SessionTicket{});
    }
}
