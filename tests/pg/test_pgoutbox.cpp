// The outbox against a real server: the server stopped in the middle of sending and started
// again, answers lost after the server stored an entry, a role that may only read, and two
// programs on two PCs writing the same controllers at once, downloads of one controller's log
// included. Nothing is lost, nothing is stored twice, and every PC ends up showing the same
// register, its event archives too.
#include <functional>
#include <iostream>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSqlQuery>
#include <QTemporaryDir>

#include "PgTestCluster.h"
#include "RegisterPcs.h"

using namespace reg;
using namespace pgtest;

namespace {

const QString kOwner = QStringLiteral("zubo30-owner");
const QString kReader = QStringLiteral("zubo30-readonly");

using OutboxTest = PreparedServerTest;

// A PC's day: every kind of entry, 15 of them, two downloads of the log among them.
void Day(Register& r)
{
    const TConnectedDevice ulaz = Controller(QStringLiteral("00000001"));
    const std::vector<KeyRow> read = {Key(1, QStringLiteral("Ana")), Key(2, QStringLiteral("Bora"))};
    const std::vector<KeyRow> written = {Key(1, QStringLiteral("Ana")), Key(3, QStringLiteral("Cane"))};
    const std::vector<KeyRow> garage = {Key(4, QStringLiteral("Dara"))};
    EXPECT_TRUE(r.recordConnect(ulaz, At(0), &read));                    // connect, masters, list
    EXPECT_TRUE(r.mergeEvents(ulaz, Passages(1, 50), Download(0)).ok);   // events
    EXPECT_TRUE(r.recordConnect(ulaz, At(1), &read));                    // connect, seen
    EXPECT_TRUE(r.mergeEvents(ulaz, Passages(30, 80), Download(1)).ok);  // events: 51 to 80
    EXPECT_TRUE(r.recordKeyListWrite(ulaz, written, At(2)));             // list, journal
    EXPECT_TRUE(r.recordIdentification(ulaz, QStringLiteral("Ulaz A"), QStringLiteral("Ulaz B"), At(3)));
    EXPECT_EQ(r.markLost(Id(3), QStringLiteral("u liftu"), At(4)), MarkResult::Marked);
    EXPECT_TRUE(r.clearLost(Id(3), At(5)));
    EXPECT_TRUE(r.recordConnect(Controller(QStringLiteral("00000002"), QStringLiteral("Garaža")), At(6), &garage));
}
constexpr int kDayEntries = 15;

// Each record on the server once, and all of them; with the journal entries written after the day.
void ExpectTheDayOnceOnTheServer(int laterJournal = 0)
{
    const struct {
        const char* table;
        qint64 rows;
    } expected[] = {{"connects", 3}, {"masters", 2}, {"snapshots", 3}, {"journal", 2 + laterJournal}, {"lost_keys", 1}};
    for (const auto& e : expected) {
        const QString t = QLatin1String(e.table);
        EXPECT_EQ(ServerCount(QStringLiteral("SELECT count(*) FROM %1").arg(t)), e.rows) << e.table;
        EXPECT_EQ(ServerCount(QStringLiteral("SELECT count(DISTINCT uuid) FROM %1").arg(t)), e.rows) << e.table;
    }
    EXPECT_EQ(ServerCount(QStringLiteral("SELECT count(*) FROM snapshot_keys")), 5);
    EXPECT_EQ(ServerCount(QStringLiteral("SELECT count(*) FROM log_events")), 80);
    EXPECT_EQ(ServerCount(QStringLiteral("SELECT count(DISTINCT uuid) FROM log_events")), 80);
    EXPECT_EQ(ServerCount(QStringLiteral("SELECT count(*) FROM log_archives")), 1);
    EXPECT_EQ(ServerCount(QStringLiteral("SELECT count(*) FROM lost_keys WHERE cleared IS NOT NULL")), 1);
    EXPECT_EQ(ServerCount(QStringLiteral("SELECT count(*) FROM merged")), 0);
    EXPECT_EQ(ServerCount(QStringLiteral("SELECT count(*) FROM controllers WHERE identification = 'Ulaz B'")), 1);
}

}  // namespace

TEST_F(OutboxTest, TheServerStoppedMidSendLosesNothingAndStoresNothingTwice)
{
    for (const int stopAfter : {1, 7, kDayEntries}) {
        SCOPED_TRACE(stopAfter);
        DropServerRegister();
        QTemporaryDir here;
        Pc a(here, QStringLiteral("a"));
        Pc owner(here, QStringLiteral("owner"), kOwner);
        ASSERT_EQ(owner.sync(), SyncState::Ready);
        Day(a.reg);
        ASSERT_EQ(a.waiting(), kDayEntries);
        ASSERT_EQ(a.sync_.connect(), SyncState::Ready);
        a.sync_.afterSent = [&](int sent) {
            if (sent == stopAfter) {
                EXPECT_TRUE(stopServer());
            }
            return true;
        };
        const bool finished = a.sync_.sendWaiting();
        a.sync_.afterSent = {};
        if (stopAfter < kDayEntries) {
            EXPECT_FALSE(finished);
            EXPECT_EQ(a.sync_.state(), SyncState::Offline);
            EXPECT_EQ(a.waiting(), kDayEntries - stopAfter);
        }
        // A technician in the basement: the work goes on, into the outbox.
        EXPECT_EQ(a.sync_.connect(), SyncState::Offline);
        EXPECT_TRUE(a.reg.recordPassword(Controller(QStringLiteral("00000002")), PasswordChange::Set, At(7)));
        EXPECT_EQ(a.waiting(), kDayEntries - stopAfter + 1);

        ASSERT_TRUE(startServer());
        ASSERT_EQ(a.sync(), SyncState::Ready) << a.sync_.failureText().toStdString();
        EXPECT_EQ(a.waiting(), 0);
        ExpectTheDayOnceOnTheServer(1);
        EXPECT_EQ(ServerCount(QStringLiteral("SELECT count(*) FROM journal WHERE kind = 'password'")), 1);
        Pc b(here, QStringLiteral("b"));
        ASSERT_EQ(b.sync(), SyncState::Ready);
        EXPECT_EQ(Picture(b.reg).toStdString(), Picture(a.reg).toStdString());
    }
}

TEST_F(OutboxTest, AnEntrySentAgainAfterItsAnswerWasLostIsStoredOnce)
{
    // Every kind of entry, its answer lost in turn.
    for (int lost = 1; lost <= kDayEntries; ++lost) {
        SCOPED_TRACE(lost);
        DropServerRegister();
        QTemporaryDir here;
        Pc owner(here, QStringLiteral("owner"), kOwner);
        ASSERT_EQ(owner.sync(), SyncState::Ready);
        Pc a(here, QStringLiteral("a"));
        Day(a.reg);
        ASSERT_EQ(a.sync_.connect(), SyncState::Ready);
        a.sync_.afterSent = [&](int sent) { return sent != lost; };
        EXPECT_FALSE(a.sync_.sendWaiting());
        a.sync_.afterSent = {};
        EXPECT_EQ(a.waiting(), kDayEntries - lost + 1) << "the entry whose answer was lost waits still";

        ASSERT_EQ(a.sync(), SyncState::Ready) << a.sync_.failureText().toStdString();
        EXPECT_EQ(a.waiting(), 0);
        ExpectTheDayOnceOnTheServer();
        Pc b(here, QStringLiteral("b"));
        ASSERT_EQ(b.sync(), SyncState::Ready);
        EXPECT_EQ(Picture(b.reg).toStdString(), Picture(a.reg).toStdString());
    }
}

TEST_F(OutboxTest, ARoleThatMayOnlyReadViewsEverythingAndKeepsItsOwnEntries)
{
    Pc a(dir, QStringLiteral("a"));
    Day(a.reg);
    ASSERT_EQ(a.sync(), SyncState::Ready);

    Pc reader(dir, QStringLiteral("reader"), kReader);
    const std::vector<KeyRow> list = {Key(9, QStringLiteral("Vesna"))};
    ASSERT_TRUE(reader.reg.recordConnect(Controller(QStringLiteral("00000003")), At(20), &list));
    ASSERT_EQ(reader.reg.markLost(Id(1), QStringLiteral("čitalac"), At(21)), MarkResult::Marked);
    const qint64 own = reader.waiting();
    ASSERT_GT(own, 0);

    EXPECT_EQ(reader.sync(), SyncState::ReadOnly) << reader.sync_.failureText().toStdString();
    EXPECT_EQ(reader.sync_.failureText(),
              QStringLiteral("Zajednički registar je samo za čitanje: ovaj korisnik nema pravo upisa."));
    EXPECT_FALSE(reader.sync_.sendWaiting());
    EXPECT_EQ(reader.waiting(), own) << "nothing is lost: the entries wait for a role that may write";
    ExpectTheDayOnceOnTheServer();
    EXPECT_EQ(ServerCount(QStringLiteral("SELECT count(*) FROM controllers")), 2);

    // It shows the other PCs' entries beside its own.
    const auto controllers = reader.reg.controllers();
    ASSERT_TRUE(controllers);
    EXPECT_EQ(controllers->size(), 3u);
    EXPECT_EQ(reader.reg.history(QStringLiteral("00000001"))->size(), 2u);
    EXPECT_EQ(reader.reg.lostKeys()->size(), 1u);
}

// --- two programs on two PCs at once ---------------------------------------------------------------

namespace {

const char* const kDirVar = "ZUBO_PC_FOLDER";
constexpr int kRounds = 20;
const QString kShared = QStringLiteral("00000100");

// One PC's share: the same list of a controller both see, a list of its own that changes every
// round, a journal entry of the shared controller, a key only it marks lost and one both mark;
// sent every round, while the other sends too. The number of writes and sends that failed.
// `ready` runs once the PC is connected, before its first round.
int Work(const QString& folder, int who, const std::function<void()>& ready)
{
    Pc pc(folder, QStringLiteral("pc%1").arg(who));
    if (pc.sync() != SyncState::Ready)
        return 1;
    ready();
    const TConnectedDevice own = Controller(QStringLiteral("0000000%1").arg(who));
    const std::vector<KeyRow> shared = {Key(1, QStringLiteral("Ana")), Key(2, QStringLiteral("Bora"))};
    int failed = 0;
    for (int r = 0; r < kRounds; ++r) {
        const QDateTime when = At(2 * r + who);
        const std::vector<KeyRow> mine = {Key(r, QStringLiteral("Krug %1").arg(r))};
        failed += !pc.reg.recordConnect(Controller(kShared), when, &shared);
        failed += !pc.reg.recordConnect(own, when, &mine);
        failed += !pc.reg.recordAccessControl(Controller(kShared), {1, 50, 10}, {1, 50, std::uint32_t(10 + r)}, when);
        failed += pc.reg.markLost(Id(1000 * who + r), QStringLiteral("krug %1").arg(r), when) != MarkResult::Marked;
        failed += pc.reg.markLost(Id(5000 + r), QStringLiteral("oba"), when) == MarkResult::Failed;
        // Both download the shared controller's log, each ring reaching into the one before.
        failed += !pc.reg.mergeEvents(Controller(kShared), Passages(1 + 40 * r, 60 + 40 * r), Download(2 * r + who)).ok;
        failed += pc.sync() != SyncState::Ready;
    }
    failed += pc.sync() != SyncState::Ready;
    failed += pc.waiting() != 0;
    return failed;
}

}  // namespace

// The second PC's program, run by the test below as a program of its own.
TEST(OutboxHelper, DISABLED_SecondPc)
{
    ASSERT_FALSE(qEnvironmentVariableIsEmpty(kDirVar));
    // Both connected first, then both go, so that they write and send at the same time.
    EXPECT_EQ(Work(qEnvironmentVariable(kDirVar), 2,
                   [] {
                       std::cout << "ready" << std::endl;
                       std::string go;
                       std::getline(std::cin, go);
                   }),
              0);
}

TEST_F(OutboxTest, TwoProgramsOnTwoPcsWritingAtOnceLoseNothingAndDuplicateNothing)
{
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(kDirVar), dir.path());
    env.insert(QStringLiteral("PGSERVICEFILE"), serviceFile());
    env.insert(QStringLiteral("PGPASSFILE"), passFile());
    env.remove(QStringLiteral("PGPASSWORD"));
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=OutboxHelper.DISABLED_SecondPc"),
                 QStringLiteral("--gtest_also_run_disabled_tests")});
    ASSERT_TRUE(child.waitForStarted(30000));
    QByteArray output;
    EXPECT_EQ(Work(dir.path(), 1,
                   [&] {
                       while (!output.contains("ready\n") && child.waitForReadyRead(60000))
                           output += child.readAllStandardOutput();
                       child.write("go\n");
                       child.closeWriteChannel();
                   }),
              0);
    ASSERT_TRUE(child.waitForFinished(180000));
    output += child.readAllStandardOutput();
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
    EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.toStdString();

    auto count = [](const QString& sql) { return ServerCount(sql); };
    EXPECT_EQ(count(QStringLiteral("SELECT count(*) FROM snapshots WHERE serial = '%1'").arg(kShared)), 1)
        << "the list both PCs found is stored once";
    for (int who : {1, 2})
        EXPECT_EQ(count(QStringLiteral("SELECT count(*) FROM snapshots WHERE serial = '0000000%1'").arg(who)), kRounds);
    EXPECT_EQ(count(QStringLiteral("SELECT count(*) FROM journal WHERE serial = '%1'").arg(kShared)), 2 * kRounds);
    EXPECT_EQ(count(QStringLiteral("SELECT count(*) FROM connects")), 4 * kRounds);
    EXPECT_EQ(count(QStringLiteral("SELECT count(DISTINCT uuid) FROM connects")), 4 * kRounds);
    EXPECT_EQ(count(QStringLiteral("SELECT count(*) FROM lost_keys WHERE cleared IS NULL")), 3 * kRounds);
    EXPECT_EQ(count(QStringLiteral("SELECT count(*) FROM latest_keys WHERE serial = '%1'").arg(kShared)), 2);
    EXPECT_EQ(count(QStringLiteral("SELECT count(*) FROM log_events")), 40 * (kRounds - 1) + 60)
        << "every event both PCs downloaded, each once";
    EXPECT_EQ(count(QStringLiteral("SELECT count(DISTINCT uuid) FROM log_events")), 40 * (kRounds - 1) + 60);

    // Both PCs show the one register.
    Pc first(dir.path(), QStringLiteral("pc1"));
    Pc second(dir.path(), QStringLiteral("pc2"));
    ASSERT_EQ(first.sync(), SyncState::Ready);
    ASSERT_EQ(second.sync(), SyncState::Ready);
    const QString picture = Picture(first.reg);
    EXPECT_EQ(Picture(second.reg).toStdString(), picture.toStdString());
    EXPECT_EQ(first.reg.history(kShared)->size(), 1u);
    EXPECT_EQ(first.reg.controllers()->size(), 3u);
}
