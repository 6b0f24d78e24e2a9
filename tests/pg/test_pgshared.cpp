// The shared register as the program runs it: on a thread of its own beside the windows, its
// status line following the server and the outbox, a lost server noticed and found again, other
// PCs' news taken as the server tells of it, and the roles that may not write told once.
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "PgTestCluster.h"
#include "register/SharedRegister.h"
#include "RegisterPcs.h"

using namespace reg;
using namespace pgtest;

namespace {

class SharedThreadTest : public ServerRegisterTest {
protected:
    // Both the register the test writes to and the SharedRegister beside it open this one file.
    QString path() const { return RegisterPath(dir.filePath(QStringLiteral("ovaj"))); }
};

// Events are handled between the checks, so what the register's thread sends to this one can
// arrive. False means that the condition did not come true within kWaitMs.
bool WaitFor(SharedRegister& shared, const std::function<bool(const SharedStatus&)>& done)
{
    return QTest::qWaitFor([&] { return done(shared.status()); }, kWaitMs);
}

bool InState(SharedRegister& shared, SyncState state)
{
    return WaitFor(shared, [state](const SharedStatus& s) { return s.state == state; });
}

}  // namespace

TEST_F(SharedThreadTest, TheLineSaysWhichRegisterAndHowManyEntriesWaitThroughAnOutage)
{
    // The tables must be there before the register connects with the writer's role, or its state
    // would be NotPrepared and not Ready.
    prepareServer();
    Register reg(QStringLiteral("ovaj"));
    ASSERT_TRUE(reg.open(path()));
    // The heartbeat is what lets a lost server be noticed while nothing waits to be sent, as the
    // outage below needs.
    SharedRegister shared(path(), store::kRegisterService, kHeartbeatMs);
    EXPECT_TRUE(shared.shared());
    ASSERT_TRUE(InState(shared, SyncState::Ready)) << shared.statusDetail().toStdString();
    EXPECT_EQ(shared.statusLine(), QStringLiteral("Registar: zajednički (server)"));

    const std::vector<KeyRow> list = {Key(1, QStringLiteral("Ana"))};
    ASSERT_TRUE(reg.recordConnect(Controller(QStringLiteral("00000001")), At(0), &list));
    // One connect with its key list counts as three entries. Both numbers are checked: waiting is
    // 0 before anything is recorded too, so alone it would prove nothing.
    ASSERT_TRUE(WaitFor(shared, [](const SharedStatus& s) { return s.sent == 3 && s.waiting == 0; }));
    EXPECT_EQ(ServerCount(QStringLiteral("SELECT count(*) FROM snapshots")), 1);

    // Noticed without anything to send.
    ASSERT_TRUE(stopServer());
    ASSERT_TRUE(InState(shared, SyncState::Offline));
    ASSERT_TRUE(reg.recordPassword(Controller(QStringLiteral("00000001")), PasswordChange::Set, At(1)));
    ASSERT_TRUE(reg.recordClock(Controller(QStringLiteral("00000001")), At(2), std::nullopt, At(2)));
    // The password and the clock are one entry each, and the line must show the same 2.
    ASSERT_TRUE(WaitFor(shared, [](const SharedStatus& s) { return s.waiting == 2; }));
    EXPECT_EQ(shared.statusLine(), QStringLiteral("Registar: zajednički (server nedostupan), čeka slanje: 2"));
    EXPECT_TRUE(shared.statusDetail().contains(QStringLiteral("Upisi se čuvaju na ovom računaru.")))
        << shared.statusDetail().toStdString();

    ASSERT_TRUE(startServer());
    // Asks for a try now, so the test need not sit out the pause between attempts.
    shared.retryNow();
    // Ready alone is not enough, as the connection can be back before the entries have gone out.
    ASSERT_TRUE(WaitFor(shared, [](const SharedStatus& s) { return s.state == SyncState::Ready && s.waiting == 0; }))
        << shared.statusDetail().toStdString();
    EXPECT_EQ(shared.statusLine(), QStringLiteral("Registar: zajednički (server)"));
    // The password and the clock, each there once: the outage neither lost an entry nor doubled
    // one.
    EXPECT_EQ(ServerCount(QStringLiteral("SELECT count(*) FROM journal")), 2);
}

TEST_F(SharedThreadTest, AnotherPcsEntryIsTakenAsTheServerTellsOfIt)
{
    prepareServer();
    Register reg(QStringLiteral("ovaj"));
    ASSERT_TRUE(reg.open(path()));
    SharedRegister shared(path(), store::kRegisterService, kHeartbeatMs);
    // The other PC writes only after this one is connected, so its entry has to arrive as news and
    // not with the first exchange.
    ASSERT_TRUE(InState(shared, SyncState::Ready));
    // Set up before the other PC sends anything, so the signal cannot be missed.
    QSignalSpy taken(&shared, &SharedRegister::takenFromServer);

    Pc other(dir, QStringLiteral("drugi"));
    const std::vector<KeyRow> list = {Key(5, QStringLiteral("Zoran"))};
    ASSERT_TRUE(other.reg.recordConnect(Controller(QStringLiteral("00000009"), QStringLiteral("Lift")), At(0), &list));
    ASSERT_EQ(other.sync(), SyncState::Ready);

    ASSERT_TRUE(taken.wait(kWaitMs));
    // reg did not write this entry: it came in through shared into the same file, and reg has to
    // notice that.
    EXPECT_TRUE(reg.changedElsewhere());
    // The name was recorded as "Zoran", so the search must not depend on case. What it finds is
    // the other PC's controller.
    const auto found = reg.search(QStringLiteral("zoran"));
    ASSERT_TRUE(found);
    ASSERT_EQ(found->hits.size(), 1u);
    EXPECT_EQ(found->hits[0].identification, QStringLiteral("Lift"));
}

TEST_F(SharedThreadTest, WhatStandsInTheWayIsToldOnceAndTheEntriesWait)
{
    struct Case {
        const char* what;
        bool prepared;
        QString service;
        SyncState state;
        QString line;
        QString saysOnce;
    };
    const Case cases[] = {
        {"a reader", true, QStringLiteral("zubo30-readonly"), SyncState::ReadOnly,
         QStringLiteral("Registar: zajednički (samo za čitanje), čeka slanje: 3"),
         QStringLiteral("Zajednički registar je samo za čitanje: ovaj korisnik nema pravo upisa.")},
        {"a writer before the owner's first start", false, QStringLiteral("zubo30"), SyncState::NotPrepared,
         QStringLiteral("Registar: zajednički (nije pripremljen na serveru), čeka slanje: 3"),
         QStringLiteral("program pokrenut kao vlasnik baze („zubo_owner”)")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from a server without the register; otherwise the second one would find
        // the tables the first had prepared.
        DropServerRegister();
        if (c.prepared)
            prepareServer();
        QTemporaryDir here;
        const QString file = RegisterPath(here.path());
        {
            // This register is closed before the shared one starts. The 3 entries that wait are
            // therefore read from the file and not handed over in memory.
            Register reg(QStringLiteral("ovaj"));
            ASSERT_TRUE(reg.open(file));
            const std::vector<KeyRow> list = {Key(1, QStringLiteral("Ana"))};
            ASSERT_TRUE(reg.recordConnect(Controller(QStringLiteral("00000001")), At(0), &list));
        }
        SharedRegister shared(file, c.service, kHeartbeatMs);
        // The notice is counted from the start, as the check below wants exactly one.
        QSignalSpy notices(&shared, &SharedRegister::notice);
        ASSERT_TRUE(InState(shared, c.state)) << shared.statusDetail().toStdString();
        // The state and the count need not arrive together, so the count is waited for before the
        // line that shows both is compared.
        ASSERT_TRUE(WaitFor(shared, [](const SharedStatus& s) { return s.waiting == 3; }));
        EXPECT_EQ(shared.statusLine(), c.line);
        ASSERT_EQ(notices.size(), 1);
        EXPECT_TRUE(notices[0][0].toString().contains(c.saysOnce)) << notices[0][0].toString().toStdString();
        if (c.state == SyncState::ReadOnly) {
            // Back after an outage, it is the same news: not told again.
            ASSERT_TRUE(stopServer());
            ASSERT_TRUE(InState(shared, SyncState::Offline));
            ASSERT_TRUE(startServer());
            shared.retryNow();
            ASSERT_TRUE(InState(shared, SyncState::ReadOnly));
            EXPECT_EQ(notices.size(), 1);
        }
        // A writer must not create the tables in the owner's place, so without preparation there
        // is still none. Asking pg_tables gives 0 then, where a SELECT from the missing table
        // would be an error.
        EXPECT_EQ(ServerCount(QStringLiteral("SELECT count(*) FROM pg_tables WHERE tablename = 'connects'")),
                  c.prepared ? 1 : 0);
    }
}
