// The shared register on a real server: its schema made by the owner from nothing and from the
// previous version, used by a writer and viewed by a reader, and PCs whose registers end up the
// same whatever order their entries reach the server in.
#include <thread>

#include <gtest/gtest.h>

#include <QSqlQuery>
#include <QTemporaryDir>

#include "PgTestCluster.h"
#include "register/RegisterSchema.h"
#include "register/ServerRegister.h"
#include "RegisterPcs.h"

using namespace reg;
using namespace pgtest;

namespace {

using SharedRegisterTest = ServerRegisterTest;

// Connection services, each logging in with a different role. The state that connect() reports
// depends on which one is used: on a prepared server the owner and the writer get Ready and the
// reader gets ReadOnly.
const QString kOwner = QStringLiteral("zubo30-owner");
const QString kWriter = QStringLiteral("zubo30");
const QString kReader = QStringLiteral("zubo30-readonly");

}  // namespace

// --- the schema --------------------------------------------------------------------------------

TEST_F(SharedRegisterTest, OnlyTheOwnerMakesTheSchemaTheWriterUsesItTheReaderViewsIt)
{
    // The steps share one server and run in order, so each finds what the earlier ones left: the
    // first two need a server without a schema, the third makes it, and the REVOKE has to be
    // undone by the GRANT before the last writer step can be Ready.
    const struct {
        const char* who;
        QString service;
        SyncState state;
        QString ownerFirst;  // what the database's owner changes before
    } steps[] = {
        // The writer's first start waits for the owner; nothing is made meanwhile.
        {"writer before the owner", kWriter, SyncState::NotPrepared, {}},
        {"reader before the owner", kReader, SyncState::NotPrepared, {}},
        {"owner", kOwner, SyncState::Ready, {}},
        {"writer", kWriter, SyncState::Ready, {}},
        {"reader", kReader, SyncState::ReadOnly, {}},
        // Without one right that sending needs, the writer only reads.
        {"writer that may not remake the search", kWriter, SyncState::ReadOnly,
         QStringLiteral("REVOKE DELETE ON latest_blocks FROM zubo_writer")},
        {"writer given it back", kWriter, SyncState::Ready,
         QStringLiteral("GRANT DELETE ON latest_blocks TO zubo_writer")},
        {"owner again", kOwner, SyncState::Ready, {}},
    };
    for (const auto& s : steps) {
        if (!s.ownerFirst.isEmpty())
            RunAsOwner({s.ownerFirst});
        // The local register is named after the step, so every step starts with a local file of
        // its own and the server is the one thing carried from step to step.
        RegisterSync sync(RegisterPath(dir.filePath(QLatin1String(s.who))), s.service);
        ASSERT_TRUE(sync.openLocal());
        EXPECT_EQ(sync.connect(), s.state) << s.who << ": " << sync.failureText().toStdString();
        EXPECT_EQ(sync.owner(), QStringLiteral("zubo_owner")) << s.who;
        // NotPrepared has to mean that the server is untouched: neither table may exist, not even
        // empty, after a writer or a reader connected first.
        if (s.state == SyncState::NotPrepared) {
            EXPECT_EQ(ServerCount(QStringLiteral("SELECT count(*) FROM pg_tables WHERE schemaname = 'public'"
                                                 " AND tablename IN ('register_version', 'snapshots')")),
                      0)
                << s.who;
        }
    }
    EXPECT_EQ(ServerCount(QStringLiteral("SELECT version FROM register_version")), Register::kSchemaVersion);
    // Made as the owner, so that the owner's default privileges reach the other roles.
    EXPECT_EQ(ServerCount(QStringLiteral("SELECT count(*) FROM pg_tables WHERE schemaname = 'public'"
                                         " AND tableowner <> 'zubo_owner'")),
              0);
    // The owner connected twice by now, and the second time found the schema made. A second uuid
    // row would show that the register was set up again.
    EXPECT_EQ(ServerCount(QStringLiteral("SELECT count(*) FROM register_info WHERE name = 'uuid'")), 1);
}

TEST_F(SharedRegisterTest, TwoOwnersStartingAtOnceMakeTheSchemaOnce)
{
    // Connecting is a start value that the test does not expect at the end: if openLocal() fails,
    // connect() is not called, the state stays as it is and the checks below fail with the reason
    // in `why`.
    SyncState states[2] = {SyncState::Connecting, SyncState::Connecting};
    QString why[2];
    std::thread pcs[2];
    // Each thread writes its own element of `states` and `why`, and both threads are joined before
    // these are read, so no lock is needed.
    for (int i = 0; i < 2; ++i)
        pcs[i] = std::thread([&, i] {
            // The RegisterSync is built inside the thread because Qt lets a database connection be
            // used only from the thread that created it.
            RegisterSync sync(RegisterPath(dir.filePath(QStringLiteral("pc%1").arg(i))), kOwner);
            if (sync.openLocal())
                states[i] = sync.connect();
            why[i] = sync.failureText();
        });
    for (std::thread& t : pcs)
        t.join();
    EXPECT_EQ(states[0], SyncState::Ready) << why[0].toStdString();
    EXPECT_EQ(states[1], SyncState::Ready) << why[1].toStdString();
    // A single version row shows that the owner who came second found the schema finished, instead
    // of running the statements again and adding a row of its own.
    EXPECT_EQ(ServerCount(QStringLiteral("SELECT count(*) FROM register_version")), 1);
}

TEST_F(SharedRegisterTest, AServerOfThePreviousVersionIsBroughtUpByTheOwnerWithItsRecords)
{
    {
        // What the previous version made there, with a PC's list and lost key in it.
        store::PgConnection c(kOwner);
        ASSERT_TRUE(c.open());
        QSqlQuery q(c.database());
        const std::vector<QStringList> steps = RegisterSchemaStatements(Dialect(SqlDialect::Postgres));
        // The first three steps with the version written as 3 make the older schema. Bringing it
        // up to kSchemaVersion is left to the owner's connect further down.
        QStringList statements = steps[0] + steps[1] + steps[2] + Dialect(SqlDialect::Postgres).writeVersion(3);
        // The rows are plain SQL in the layout of version 3, in an order that matters:
        // snapshot_keys takes its list's id from the snapshots row inserted just before. Key 7 is
        // put both in the list, as active, and among the lost keys, so that the two can be matched
        // after the upgrade.
        statements << QStringLiteral("INSERT INTO controllers VALUES ('00000042', 'ZUBO-30LOG', 'Garaža', 19, '1024',"
                                     " '2024-03-01 08:00Z', '2024-03-02 08:00Z')")
                   << QStringLiteral("INSERT INTO snapshots (uuid, serial, taken, seen, source, digest, key_count,"
                                     " active_count) VALUES ('s1', '00000042', '2024-03-01 08:00Z',"
                                     " '2024-03-02 08:00Z', 'read', 'd1', 1, 1)")
                   << QStringLiteral("INSERT INTO snapshot_keys SELECT id, 0, '%1', 'Đorđe Đurić', '5', 'Aktivan', '0'"
                                     " FROM snapshots")
                          .arg(Id(7))
                   << QStringLiteral("INSERT INTO lost_keys (uuid, key_id, note, marked, marked_by)"
                                     " VALUES ('l1', '%1', 'u liftu', '2024-03-02 09:00Z', 'ana')")
                          .arg(Id(7));
        for (const QString& s : statements)
            ASSERT_TRUE(q.exec(s)) << s.toStdString() << ": " << q.lastError().text().toStdString();
    }
    // The same PC is used before and after the upgrade: being turned away with NotPrepared must
    // not keep its register from syncing once the owner has been there.
    Pc writer(dir, QStringLiteral("writer"), kWriter);
    EXPECT_EQ(writer.sync(), SyncState::NotPrepared) << "an older schema waits for the owner too";
    EXPECT_EQ(writer.sync_.serverVersion(), 3);

    Pc owner(dir, QStringLiteral("owner"), kOwner);
    ASSERT_EQ(owner.sync(), SyncState::Ready) << owner.sync_.failureText().toStdString();
    EXPECT_EQ(ServerCount(QStringLiteral("SELECT version FROM register_version")), Register::kSchemaVersion);

    // Taken back whole by a PC that never saw it.
    ASSERT_EQ(writer.sync(), SyncState::Ready) << writer.sync_.failureText().toStdString();
    // The search is typed without diacritics and still has to find "Đorđe Đurić": đ is matched by
    // dj and ć by c. The row was written under the older schema, so this also shows that old
    // records can be searched after the upgrade.
    const auto found = writer.reg.search(QStringLiteral("djuric"));
    ASSERT_TRUE(found);
    ASSERT_EQ(found->hits.size(), 1u);
    EXPECT_EQ(found->hits[0].identification, QStringLiteral("Garaža"));
    // The one hit comes from two records taken back together, the lost mark of key 7 and the list
    // that holds the same key as active.
    ASSERT_EQ(writer.reg.lostKeysHeldActive()->size(), 1u);
    EXPECT_EQ(writer.reg.lostKeysHeldActive()->at(0).mark.note, QStringLiteral("u liftu"));
    EXPECT_EQ(writer.reg.history(QStringLiteral("00000042"))->at(0).seen,
              QDateTime(QDate(2024, 3, 2), QTime(8, 0), Qt::UTC));
}

// --- several PCs ---------------------------------------------------------------------------------

TEST_F(SharedRegisterTest, WhatOnePcWritesAnotherShowsTheSame)
{
    // The owner syncs first to make the schema. Without it the other PCs would get NotPrepared and
    // their entries would stay in the outbox.
    Pc owner(dir, QStringLiteral("owner"), kOwner);
    ASSERT_EQ(owner.sync(), SyncState::Ready);
    Pc a(dir, QStringLiteral("a"));
    Pc b(dir, QStringLiteral("b"));
    const TConnectedDevice ulaz = Controller(QStringLiteral("00000001"));
    const std::vector<KeyRow> list = {Key(1, QStringLiteral("Ana")), Key(2, QStringLiteral("Bora"), 2, false)};
    ASSERT_TRUE(a.reg.recordConnect(ulaz, At(0), &list));
    ASSERT_TRUE(
        a.reg.recordKeyListWrite(ulaz, {Key(1, QStringLiteral("Ana Anić")), Key(3, QStringLiteral("Cane"))}, At(1)));
    ASSERT_TRUE(a.reg.recordIdentification(ulaz, QStringLiteral("Ulaz A"), QStringLiteral("Ulaz B"), At(2)));
    // Key 3 stays lost while key 9 is marked and cleared again, so B has to take back an open mark
    // and a finished one.
    ASSERT_EQ(a.reg.markLost(Id(3), QStringLiteral("izgubljen"), At(3)), MarkResult::Marked);
    ASSERT_EQ(a.reg.markLost(Id(9), QStringLiteral("pa nađen"), At(3)), MarkResult::Marked);
    ASSERT_TRUE(a.reg.clearLost(Id(9), At(4)));
    ASSERT_GT(a.waiting(), 0);

    ASSERT_EQ(a.sync(), SyncState::Ready) << a.sync_.failureText().toStdString();
    EXPECT_EQ(a.waiting(), 0);
    ASSERT_EQ(b.sync(), SyncState::Ready) << b.sync_.failureText().toStdString();
    EXPECT_EQ(Picture(b.reg).toStdString(), Picture(a.reg).toStdString());
    // The list was read before the identification was changed from "Ulaz A" to "Ulaz B", so B has
    // to show the later value.
    EXPECT_EQ(b.reg.controllers()->at(0).identification, QStringLiteral("Ulaz B"));
    EXPECT_EQ(b.waiting(), 0) << "what was taken back is not sent again";

    // And back: B's entries reach A.
    ASSERT_TRUE(b.reg.recordConnect(ulaz, At(10), &list));
    // B clears a mark that A made and that B knows only from the server. Key 9 was cleared
    // earlier, so with key 3 cleared too A's list of lost keys ends up empty.
    ASSERT_TRUE(b.reg.clearLost(Id(3), At(11)));
    // B has to send before A syncs, or A would take back a server that does not have B's entries
    // yet.
    ASSERT_EQ(b.sync(), SyncState::Ready);
    ASSERT_EQ(a.sync(), SyncState::Ready);
    EXPECT_EQ(Picture(a.reg).toStdString(), Picture(b.reg).toStdString());
    EXPECT_TRUE(a.reg.lostKeys()->empty());
}

TEST_F(SharedRegisterTest, AListTwoPcsFoundIsStoredOnceWhicheverSendsSecond)
{
    Pc owner(dir, QStringLiteral("owner"), kOwner);
    ASSERT_EQ(owner.sync(), SyncState::Ready);
    Pc a(dir, QStringLiteral("a"));
    Pc b(dir, QStringLiteral("b"));
    const TConnectedDevice ulaz = Controller(QStringLiteral("00000001"));
    const std::vector<KeyRow> list = {Key(1, QStringLiteral("Ana")), Key(2, QStringLiteral("Bora"))};

    // Both find the same list, neither knowing of the other's; B finds it once more.
    ASSERT_TRUE(a.reg.recordConnect(ulaz, At(0), &list));
    ASSERT_TRUE(b.reg.recordConnect(ulaz, At(5), &list));
    ASSERT_TRUE(b.reg.recordConnect(ulaz, At(7), &list));
    // A's list reaches the server first, so B's is the one that gets merged into it. A syncs once
    // more because its first sync came before B's sightings at minutes 5 and 7 were on the server.
    ASSERT_EQ(a.sync(), SyncState::Ready);
    ASSERT_EQ(b.sync(), SyncState::Ready);
    ASSERT_EQ(a.sync(), SyncState::Ready);

    EXPECT_EQ(ServerCount(QStringLiteral("SELECT count(*) FROM snapshots")), 1);
    EXPECT_EQ(ServerCount(QStringLiteral("SELECT count(*) FROM snapshot_keys")), 2);
    // The single row in `merged` stands for B's copy, which was joined to the stored list instead
    // of becoming a second snapshot.
    EXPECT_EQ(ServerCount(QStringLiteral("SELECT count(*) FROM merged")), 1);
    const std::vector<SnapshotInfo> h = *b.reg.history(ulaz.SerialNumber);
    ASSERT_EQ(h.size(), 1u) << "B's own copy gave way to the server's";
    // The merged list spans the sightings of both PCs: taken at minute 0, when A found it, and
    // last seen at minute 7, when B found it again.
    EXPECT_EQ(h[0].taken, At(0));
    EXPECT_EQ(h[0].seen, At(7));
    EXPECT_EQ(Picture(a.reg).toStdString(), Picture(b.reg).toStdString());

    // Found again later: the merged list is the one that is seen.
    ASSERT_TRUE(b.reg.recordConnect(ulaz, At(9), &list));
    ASSERT_EQ(b.sync(), SyncState::Ready);
    ASSERT_EQ(a.sync(), SyncState::Ready);
    EXPECT_EQ(a.reg.history(ulaz.SerialNumber)->at(0).seen, At(9));
    EXPECT_EQ(ServerCount(QStringLiteral("SELECT count(*) FROM snapshots")), 1);

    // A different list from B is a list of its own, and the controller's latest everywhere.
    const std::vector<KeyRow> other = {Key(1, QStringLiteral("Ana"))};
    ASSERT_TRUE(b.reg.recordConnect(ulaz, At(12), &other));
    ASSERT_EQ(b.sync(), SyncState::Ready);
    ASSERT_EQ(a.sync(), SyncState::Ready);
    EXPECT_EQ(ServerCount(QStringLiteral("SELECT count(*) FROM snapshots")), 2);
    EXPECT_EQ(a.reg.controllers()->at(0).latest, (ListCounts{1, 1}));
    // latest_keys holds the keys of the newest list alone: the two rows of the earlier list have
    // given way to the one key of this list, while both lists stay in `snapshots`.
    EXPECT_EQ(ServerCount(QStringLiteral("SELECT count(*) FROM latest_keys")), 1);
    EXPECT_EQ(Picture(a.reg).toStdString(), Picture(b.reg).toStdString());
}

TEST_F(SharedRegisterTest, TwoPcsSendingOneListAtOnceDecideOneAfterTheOther)
{
    Pc owner(dir, QStringLiteral("owner"), kOwner);
    ASSERT_EQ(owner.sync(), SyncState::Ready);
    Pc a(dir, QStringLiteral("a"));
    Pc b(dir, QStringLiteral("b"));
    const TConnectedDevice ulaz = Controller(QStringLiteral("00000001"));
    const std::vector<KeyRow> list = {Key(1, QStringLiteral("Ana"))};
    ASSERT_TRUE(a.reg.recordConnect(ulaz, At(0), &list));
    ASSERT_TRUE(b.reg.recordConnect(ulaz, At(1), &list));
    // Both connect before either sends, so that B's connection exists for the lock setting below
    // and B can send from within A's transaction.
    ASSERT_EQ(a.sync_.connect(), SyncState::Ready);
    ASSERT_EQ(b.sync_.connect(), SyncState::Ready);
    {
        // The timeout is in milliseconds and holds for B's session alone. It is needed because B
        // sends from inside A's callback, on the same thread: without a limit B would wait for a
        // lock that A cannot release until B returns, and the test would hang.
        QSqlQuery q(b.sync_.connection().database());
        ASSERT_TRUE(q.exec(QStringLiteral("SET lock_timeout = 200")));
    }
    // While A decides about its list, B tries to decide about the same one: it has to wait for
    // A, and gives up when the wait runs out.
    bool bWaited = false;
    // The hook is called for A's entries while A holds the lock. It lets the other kinds pass and
    // acts on the first list; `bWaited` keeps B to one attempt and shows afterwards that the hook
    // was reached at all.
    a.sync_.server().whileLocked = [&](const OutboxEntry& e) {
        if (e.kind != EntryKind::List || bWaited)
            return;
        bWaited = true;
        EXPECT_FALSE(b.sync_.sendWaiting());
        // The state is Failed and not Offline, since the server answered and refused the
        // statement; the connection was not lost.
        EXPECT_EQ(b.sync_.state(), SyncState::Failed);
        EXPECT_TRUE(b.sync_.failure().detail.contains(QStringLiteral("lock timeout")))
            << b.sync_.failure().detail.toStdString();
    };
    EXPECT_TRUE(a.sync_.sendWaiting());
    EXPECT_TRUE(bWaited);
    // B's list was not sent, so it is still in the outbox. This sync sends it, finds the same list
    // already stored by A and leaves one snapshot on the server.
    ASSERT_EQ(b.sync(), SyncState::Ready) << b.sync_.failureText().toStdString();
    ASSERT_EQ(a.sync(), SyncState::Ready);
    EXPECT_EQ(ServerCount(QStringLiteral("SELECT count(*) FROM snapshots")), 1);
    EXPECT_EQ(Picture(a.reg).toStdString(), Picture(b.reg).toStdString());
}

TEST_F(SharedRegisterTest, AKeyMarkedLostOnTwoPcsHasOneMarkThatEitherCanClear)
{
    // The minutes are those of the PCs' own records, independent of who sends first. `bClears`
    // without a value means that B does not clear the key.
    struct Case {
        const char* what;
        int aMarks, bMarks;  // minutes
        std::optional<int> bClears;
        bool aSendsFirst;
        bool lostInTheEnd;
    };
    // What counts is whether the clearing is later than the other PC's mark. In the third case B
    // clears at 6, after A's mark at 0, so the key is no longer lost. In the fourth B's clearing
    // at 6 is older than A's mark at 10, so the key stays lost although A's record reached the
    // server first.
    const Case cases[] = {
        {"both mark it, B's mark joins A's", 0, 5, std::nullopt, true, true},
        {"both mark it, A's mark joins B's", 0, 5, std::nullopt, false, true},
        {"B marks and finds it after A's mark", 0, 5, 6, true, false},
        {"B found it before A marked it", 10, 5, 6, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Every case starts from an empty server and a new folder, so the owner has to make the
        // schema again and no mark of key 7 is left from the case before.
        DropServerRegister();
        QTemporaryDir here;
        Pc owner(here, QStringLiteral("owner"), kOwner);
        ASSERT_EQ(owner.sync(), SyncState::Ready);
        Pc a(here, QStringLiteral("a"));
        Pc b(here, QStringLiteral("b"));
        ASSERT_EQ(a.reg.markLost(Id(7), QStringLiteral("od A"), At(c.aMarks)), MarkResult::Marked);
        ASSERT_EQ(b.reg.markLost(Id(7), QStringLiteral("od B"), At(c.bMarks)), MarkResult::Marked);
        if (c.bClears) {
            ASSERT_TRUE(b.reg.clearLost(Id(7), At(*c.bClears)));
        }
        Pc& first = c.aSendsFirst ? a : b;
        Pc& second = c.aSendsFirst ? b : a;
        // Three syncs are needed: the first PC stores its mark, the second joins its own to it and
        // takes back the result, and the first then learns what the second changed.
        for (Pc* pc : {&first, &second, &first})
            ASSERT_EQ(pc->sync(), SyncState::Ready) << pc->sync_.failureText().toStdString();

        EXPECT_EQ(ServerCount(QStringLiteral("SELECT count(*) FROM lost_keys WHERE cleared IS NULL")),
                  c.lostInTheEnd ? 1 : 0);
        for (Pc* pc : {&a, &b})
            EXPECT_EQ(pc->reg.lostKeys()->size(), c.lostInTheEnd ? 1u : 0u);
        EXPECT_EQ(Picture(a.reg).toStdString(), Picture(b.reg).toStdString());
        EXPECT_EQ(a.waiting() + b.waiting(), 0);

        // Whoever holds the mark now can clear it, and that reaches the other.
        if (c.lostInTheEnd) {
            // The PC that sent second does the clearing. Its own mark was joined to the other's,
            // so this shows that it can still clear the mark that remained.
            ASSERT_TRUE(second.reg.clearLost(Id(7), At(20)));
            ASSERT_EQ(second.sync(), SyncState::Ready);
            ASSERT_EQ(first.sync(), SyncState::Ready);
            EXPECT_TRUE(first.reg.lostKeys()->empty());
            EXPECT_EQ(ServerCount(QStringLiteral("SELECT count(*) FROM lost_keys WHERE cleared IS NULL")), 0);
        }
    }
}

TEST_F(SharedRegisterTest, ValuesOnTheServerThisProgramNeverWritesAreLeftThere)
{
    Pc owner(dir, QStringLiteral("owner"), kOwner);
    ASSERT_EQ(owner.sync(), SyncState::Ready);
    Pc a(dir, QStringLiteral("a"));
    const std::vector<KeyRow> list = {Key(1, QStringLiteral("Ana"))};
    // One good list is stored first, so that the comparison at the end is not between two empty
    // registers and the refused rows are shown not to hold back the good ones.
    ASSERT_TRUE(a.reg.recordConnect(Controller(QStringLiteral("00000001")), At(0), &list));
    ASSERT_EQ(a.sync(), SyncState::Ready);
    {
        // Another program's rows: a list whose counts lie, one of an unknown source, a row out of
        // range, a lost key that is no key ID.
        store::PgConnection c(kOwner);
        ASSERT_TRUE(c.open());
        QSqlQuery q(c.database());
        // The snapshots go in before their keys, which look up the ids by uuid. 'range' has right
        // counts and is wrong only in the value 999, while 'lies' claims five keys and has one.
        for (const QString& sql :
             {QStringLiteral("INSERT INTO snapshots (uuid, serial, taken, seen, source, digest, key_count,"
                             " active_count) VALUES ('lies', '00000002', now(), now(), 'read', 'x', 5, 5),"
                             " ('odd', '00000003', now(), now(), 'guessed', 'x', 0, 0),"
                             " ('range', '00000004', now(), now(), 'read', 'x', 1, 1)"),
              QStringLiteral("INSERT INTO snapshot_keys SELECT id, 0, '%1', 'Ana', '999', 'Aktivan', NULL"
                             " FROM snapshots WHERE uuid IN ('lies', 'range')")
                  .arg(Id(1)),
              QStringLiteral("INSERT INTO lost_keys (uuid, key_id, note, marked, marked_by)"
                             " VALUES ('bad', 'nije ključ', '', now(), 'x')"),
              QStringLiteral("INSERT INTO controllers VALUES ('00000005', 'X', 'Y', 999, '1', now(), now())")})
            ASSERT_TRUE(q.exec(sql)) << sql.toStdString() << ": " << q.lastError().text().toStdString();
    }
    Pc b(dir, QStringLiteral("b"));
    ASSERT_EQ(b.sync(), SyncState::Ready) << b.sync_.failureText().toStdString();
    // Three snapshots, one lost key and one controller make five. A list is refused as a whole and
    // counts once; its key rows are not counted apart.
    EXPECT_EQ(b.sync_.refusedRecords(), 5);
    // A has not synced since the odd rows were added, so its picture holds just its own list, and
    // B matching it shows that none of those rows came through.
    EXPECT_EQ(Picture(b.reg).toStdString(), Picture(a.reg).toStdString());
    EXPECT_TRUE(b.reg.lostKeys().has_value());
}

// --- events ------------------------------------------------------------------------------------

TEST_F(SharedRegisterTest, EventsOfPcsThatCountTheControllersErasApartAreEachStoredOnce)
{
    Pc owner(dir, QStringLiteral("owner"), kOwner);
    ASSERT_EQ(owner.sync(), SyncState::Ready);
    const TConnectedDevice ulaz = Controller(QStringLiteral("00000001"));
    // A saw the counter start again; B's first download came after it, so B's first era is A's
    // second.
    Pc a(dir, QStringLiteral("a"));
    ASSERT_TRUE(a.reg.mergeEvents(ulaz, Passages(1, 50), Download(0)).ok);
    // The positions start at 1 again with different passages, which is what makes the register
    // open a second era instead of taking them for events it already has.
    const eventlog::MergeOutcome restarted = a.reg.mergeEvents(ulaz, Passages(1, 20, 1), Download(1));
    ASSERT_TRUE(restarted.ok && restarted.newEra);
    ASSERT_EQ(a.sync(), SyncState::Ready) << a.sync_.failureText().toStdString();
    Pc b(dir, QStringLiteral("b"));
    // B merges its download before its first sync, so it cannot know of A's two eras and counts
    // this one as its first.
    ASSERT_TRUE(b.reg.mergeEvents(ulaz, Passages(1, 30, 1), Download(2)).ok);
    ASSERT_EQ(b.sync(), SyncState::Ready) << b.sync_.failureText().toStdString();

    // The first era has 50 events. In the second, A's 20 are among B's 30, so the union is 30 and
    // the total 50 + 30 = 80; storing B's events under a separate era would give 100.
    EXPECT_EQ(ServerCount(QStringLiteral("SELECT count(*) FROM log_events")), 80);
    EXPECT_EQ(ServerCount(QStringLiteral("SELECT count(DISTINCT uuid) FROM log_events")), 80);
    // The era is the 16-bit field above the low 24 bits of the event id. Era 2 holds the 20 events
    // A sent and the 10 that B alone had.
    EXPECT_EQ(ServerCount(QStringLiteral("SELECT count(*) FROM log_events WHERE (id >> 24) & 65535 = 2")), 30)
        << "B's events went to the era the server knows them in";
    // A syncs again to get the 10 events that came from B; B already received A's first era in its
    // own sync. Both archives then hold 80 events.
    ASSERT_EQ(a.sync(), SyncState::Ready);
    for (Pc* pc : {&a, &b}) {
        const auto archive = pc->reg.archive(ulaz.SerialNumber);
        ASSERT_TRUE(archive);
        EXPECT_EQ(archive->eventCount(), 80) << pc->path.toStdString();
        // A's own last download was Download(1), so it has to take over the later time from B.
        EXPECT_EQ(archive->facts().lastDownload, Download(2).when) << "the newest download of either PC";
    }
    EXPECT_EQ(a.waiting(), 0) << "events taken back are not sent again";
    EXPECT_EQ(b.waiting(), 0);
}
