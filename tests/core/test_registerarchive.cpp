// The event archive in the register, on real SQLite files: every controller's archive kept apart
// in one file, owners named as the register knew them at each event's time, the archive files of
// the layout before imported once (refused ones left as they were), and two programs at once.
#include <atomic>
#include <map>
#include <thread>

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>

#include "eventlog/ArchiveView.h"
#include "Printers.h"
#include "protocol/Bcd.h"
#include "protocol/iButton.h"
#include "register/Register.h"

using namespace eventlog;
using reg::ArchiveImport;
using reg::Register;

namespace {

const QString kAna = QStringLiteral("A3-00000123ABCD-01");
const QString kBora = QStringLiteral("5E-00000456ABCD-01");
const QString kMaster = QStringLiteral("94-0000004C1E07-01");

// Event r: the key's passage at the wall-clock time, the owner the download's key table gave.
LogRow Passage(qint64 r, const QString& keyId, const QDateTime& wall, const QString& downloadOwner = {})
{
    std::uint8_t raw[kRecordSize] = {};
    const KeyWire wire = KeyWireFromText(keyId).value();
    std::copy(wire.begin(), wire.end(), raw);
    const int fields[] = {wall.time().second(), wall.time().minute(), wall.time().hour(),       1,
                          wall.date().day(),    wall.date().month(),  wall.date().year() - 2000};
    for (int i = 0; i < 7; ++i)
        raw[8 + i] = IntToBcd(fields[i]);
    raw[15] = kRelayOn;
    LogRow row = DecodeRecord(raw, r, OwnerIndex{});
    row.Owner = downloadOwner;
    return row;
}

// Passages first..last, a minute apart from 7 March 2024 on, of Ana and Bora in turn; `life`
// changes the records under the same numbers (a counter that started again).
std::vector<LogRow> Passages(qint64 first, qint64 last, int life = 0)
{
    std::vector<LogRow> rows;
    const QDateTime start(QDate(2024, 3, 7), QTime(8, 0), Qt::UTC);
    for (qint64 r = first; r <= last; ++r)
        rows.push_back(Passage(r, r % 2 ? kAna : kBora, start.addSecs(r * 60 + life * 7),
                               r % 2 ? QStringLiteral("Ana Anić") : QStringLiteral("Bora Borić")));
    return rows;
}

TConnectedDevice Controller(const QString& serial)
{
    TConnectedDevice f;
    f.ModelName = QStringLiteral("ZUBO-30LOG");
    f.SerialNumber = serial;
    f.VersionByte = 0x13;
    f.Identification = QStringLiteral("Ulaz ") + serial;
    return f;
}

DownloadFacts Download(const QString& serial)
{
    return {QDateTime(QDate(2024, 3, 8), QTime(9, 0)), QStringLiteral("ZUBO-30LOG"), QStringLiteral("Ulaz ") + serial,
            0, true};
}

QByteArray Bytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void Sql(const QString& path, const QString& statement)
{
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("other"));
        db.setDatabaseName(path);
        ASSERT_TRUE(db.open());
        QSqlQuery q(db);
        ASSERT_TRUE(q.exec(statement)) << statement.toStdString();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("other"));
}

// The archive as the log grid shows it: numbers of the events (0 for a marker) and owners.
struct Shown {
    std::vector<qint64> numbers;
    QStringList owners;
};
Shown Show(EventArchive& archive)
{
    ArchiveView view;
    Shown out;
    EXPECT_TRUE(view.setArchive(&archive)) << archive.problemText().toStdString();
    for (int i = 0; i < view.rowCount(); ++i) {
        const std::optional<LogRow> row = view.event(i);
        out.numbers.push_back(view.isMarker(i) || !row ? 0 : row->RefNo);
        if (!view.isMarker(i) && row)
            out.owners << row->Owner;
    }
    return out;
}

struct RegisterArchive : ::testing::Test {
    QTemporaryDir dir;
    QString documents = dir.filePath(QStringLiteral("Dokumenti"));
    Register reg{QStringLiteral("operater")};

    void SetUp() override { ASSERT_TRUE(reg.open(reg::RegisterPath(documents))) << reg.failureText().toStdString(); }
    MergeOutcome merge(const QString& serial, const std::vector<LogRow>& rows)
    {
        const MergeOutcome out = reg.mergeEvents(Controller(serial), rows, Download(serial));
        EXPECT_TRUE(out.ok) << reg.failureText().toStdString();
        return out;
    }
    std::unique_ptr<EventArchive> archive(const QString& serial)
    {
        std::unique_ptr<EventArchive> a = reg.archive(serial);
        EXPECT_NE(a, nullptr) << serial.toStdString() << ": " << reg.failureText().toStdString();
        return a;
    }
    // An archive file of the layout before the register, as the log window wrote it.
    QString oldFile(const QString& serial, const std::vector<std::vector<LogRow>>& downloads)
    {
        const QString path = ArchivePath(documents, serial);
        EventArchive file;
        EXPECT_TRUE(file.open(path, serial)) << file.problemText().toStdString();
        for (const std::vector<LogRow>& rows : downloads)
            EXPECT_TRUE(file.merge(rows, Download(serial)).ok);
        return path;
    }
};

std::vector<qint64> Range(qint64 first, qint64 last)
{
    std::vector<qint64> out;
    for (qint64 r = first; r <= last; ++r)
        out.push_back(r);
    return out;
}

}  // namespace

// --- every controller's archive in one file ------------------------------------------------------

TEST_F(RegisterArchive, ControllersArchivesLiveInOneFileAndStayApart)
{
    merge(QStringLiteral("00000001"), Passages(1, 50));
    merge(QStringLiteral("00000002"), Passages(40, 60));
    // The first controller's counter starts again; the second's ring moved on past a gap.
    const MergeOutcome again = merge(QStringLiteral("00000001"), Passages(1, 5, 1));
    EXPECT_TRUE(again.newEra);
    const MergeOutcome gap = merge(QStringLiteral("00000002"), Passages(100, 110));
    ASSERT_TRUE(gap.gap);
    EXPECT_EQ(gap.gap->first, 61);

    const auto first = archive(QStringLiteral("00000001"));
    const auto second = archive(QStringLiteral("00000002"));
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->eventCount(), 55);
    EXPECT_EQ(second->eventCount(), 32);
    std::vector<qint64> expected = Range(1, 50);
    expected.push_back(0);  // the new era's marker
    for (qint64 r : Range(1, 5))
        expected.push_back(r);
    EXPECT_EQ(Show(*first).numbers, expected);
    expected = {0};  // the numbers before the first download, overwritten unread
    for (qint64 r : Range(40, 60))
        expected.push_back(r);
    expected.push_back(0);
    for (qint64 r : Range(100, 110))
        expected.push_back(r);
    EXPECT_EQ(Show(*second).numbers, expected);

    // A download of only what is new starts from each one's own end.
    ArchiveEnd end;
    ASSERT_TRUE(second->readEnd(&end));
    EXPECT_EQ(end.era, 1);
    EXPECT_EQ(end.highest, 110);
    ASSERT_TRUE(first->readEnd(&end));
    EXPECT_EQ(end.era, 2);
    EXPECT_EQ(end.highest, 5);

    // A filter narrows one archive, not the other's events of the same owner.
    ArchiveView view;
    LogFilter filter;
    filter.text = QStringLiteral("boric");
    view.setFilter(filter);
    ASSERT_TRUE(view.setArchive(second.get()));
    EXPECT_EQ(view.shownEvents(), 17);

    const auto listed = reg.archives();
    ASSERT_TRUE(listed);
    ASSERT_EQ(listed->size(), 2u);
    EXPECT_EQ(listed->at(0).serialNumber, QStringLiteral("00000001"));
    EXPECT_EQ(listed->at(0).events, 55);
    EXPECT_EQ(listed->at(1).identification, QStringLiteral("Ulaz 00000002"));
    EXPECT_FALSE(reg.archive(QStringLiteral("00000003"))) << "no events of it yet";
    EXPECT_EQ(reg.failure().problem, store::Problem::Missing);

    // A controller without an identification (nor a model the download named) is archived too.
    TConnectedDevice unnamed = Controller(QStringLiteral("00000003"));
    unnamed.Identification = QString();
    EXPECT_TRUE(reg.mergeEvents(unnamed, Passages(1, 2), {QDateTime::currentDateTime(), {}, {}, 2, true}).ok)
        << reg.failureText().toStdString();
}

TEST_F(RegisterArchive, AnEventIsNamedAfterTheOwnerOfItsTimeAlsoOnceTheKeyIsDeleted)
{
    const QString serial = QStringLiteral("00000007");
    const QDateTime t0(QDate(2024, 3, 1), QTime(8, 0), Qt::UTC);
    TConnectedDevice facts = Controller(serial);
    facts.MasterKeyIds = {kMaster, kEmptyKeyId, kEmptyKeyId};
    // Ana's and Bora's keys read on 1 March; Ana's deleted on 10 March, Bora's given to Cica.
    const std::vector<KeyRow> before = {{kAna, QStringLiteral("Ana"), 1, kStatusActive, 0},
                                        {kBora, QStringLiteral("Bora"), 2, kStatusActive, 0}};
    ASSERT_TRUE(reg.recordConnect(facts, t0, &before));
    ASSERT_TRUE(reg.recordKeyListWrite(facts, {{kBora, QStringLiteral("Cica"), 2, kStatusActive, 0}}, t0.addDays(9)));

    // The wall clock of the controller is the PC's local time.
    auto wall = [](const QDateTime& utc) {
        const QDateTime local = utc.toLocalTime();
        return QDateTime(local.date(), local.time(), Qt::UTC);
    };
    const std::vector<LogRow> rows = {
        Passage(1, kAna, wall(t0.addDays(5))),                         // Ana's own, deleted since
        Passage(2, kBora, wall(t0.addDays(5))),                        // Bora's, before it changed hands
        Passage(3, kBora, wall(t0.addDays(12)), QStringLiteral("x")),  // Cica's by now
        Passage(4, kMaster, wall(t0.addDays(12))),                     // the master read at connect
        Passage(5, QStringLiteral("C1-00000789ABCD-01"), wall(t0.addDays(12)), QStringLiteral("Iz tabele")),
    };
    ASSERT_TRUE(reg.mergeEvents(facts, rows, Download(serial)).ok) << reg.failureText().toStdString();
    const auto a = archive(serial);
    ASSERT_TRUE(a);
    EXPECT_EQ(Show(*a).owners,
              (QStringList{QStringLiteral("Ana"), QStringLiteral("Bora"), QStringLiteral("Cica"),
                           QStringLiteral("MASTER 1"), QStringLiteral("Iz tabele")}))
        << "a key the register never saw keeps the download's name";

    // The owner text is what the filter finds: the deleted key's events by its owner.
    ArchiveView view;
    LogFilter filter;
    filter.text = QStringLiteral("ana");
    view.setFilter(filter);
    ASSERT_TRUE(view.setArchive(a.get()));
    EXPECT_EQ(view.shownEvents(), 1);
}

// --- the archive files of the layout before ------------------------------------------------------

TEST_F(RegisterArchive, ArchiveFilesAreImportedOnceAndThoseItCannotTrustAreLeftAsTheyWere)
{
    // A good file of two downloads with a gap and a restart; its owners as its downloads named them.
    const QString good = oldFile(QStringLiteral("00000042"), {Passages(1, 30), Passages(60, 80), Passages(1, 4, 1)});
    struct Bad {
        const char* serial;
        std::function<void(const QString& path)> spoil;
        QString told;
    };
    const Bad bad[] = {
        {"00000043", [](const QString& p) { Sql(p, QStringLiteral("PRAGMA user_version = 7")); },
         QStringLiteral("novija verzija programa")},
        {"00000044",
         [](const QString& p) {
             Sql(p, QStringLiteral("CREATE TRIGGER t AFTER INSERT ON events BEGIN DELETE FROM events; END"));
         },
         QStringLiteral("nije ispravna arhiva")},
        {"00000045",
         [](const QString& p) {
             QFile f(p);
             ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
             f.write(QByteArray(6000, 'z'));
         },
         QStringLiteral("nije ispravna arhiva")},
        {"00000046", [](const QString& p) { Sql(p, QStringLiteral("UPDATE eras SET era = 70000")); },
         QStringLiteral("nije ispravna arhiva")},
    };
    std::map<QString, QByteArray> untouched;
    for (const Bad& b : bad) {
        const QString path = oldFile(QString::fromLatin1(b.serial), {Passages(1, 10)});
        b.spoil(path);
        untouched[path] = Bytes(path);
    }
    untouched[good] = Bytes(good);

    const std::vector<ArchiveImport> first = reg.importArchiveFiles(documents);
    ASSERT_EQ(first.size(), 5u);
    EXPECT_EQ(first[0].outcome, ArchiveImport::Outcome::Imported);
    EXPECT_EQ(first[0].serial, QStringLiteral("00000042"));
    EXPECT_EQ(first[0].events, 55);
    EXPECT_TRUE(first[0].text.contains(QStringLiteral("Datoteka je ostala na mestu."))) << first[0].text.toStdString();
    for (std::size_t i = 1; i < first.size(); ++i) {
        SCOPED_TRACE(bad[i - 1].serial);
        EXPECT_EQ(first[i].outcome, ArchiveImport::Outcome::Refused);
        EXPECT_TRUE(first[i].text.contains(bad[i - 1].told)) << first[i].text.toStdString();
        EXPECT_TRUE(first[i].text.contains(QStringLiteral("nije uvezena u registar"))) << first[i].text.toStdString();
        EXPECT_FALSE(reg.archive(QString::fromLatin1(bad[i - 1].serial)));
    }
    for (const auto& [path, bytes] : untouched)
        EXPECT_EQ(Bytes(path), bytes) << path.toStdString() << " was changed";

    // The imported archive reads as the file did: its eras, its gap, its owners.
    const auto a = archive(QStringLiteral("00000042"));
    ASSERT_TRUE(a);
    const Shown shown = Show(*a);
    std::vector<qint64> expected = Range(1, 30);
    expected.push_back(0);
    for (qint64 r : Range(60, 80))
        expected.push_back(r);
    expected.push_back(0);
    for (qint64 r : Range(1, 4))
        expected.push_back(r);
    EXPECT_EQ(shown.numbers, expected);
    EXPECT_EQ(shown.owners.front(), QStringLiteral("Ana Anić"));
    EXPECT_EQ(a->facts().identification, QStringLiteral("Ulaz 00000042"));

    // Done once: nothing more, nothing twice, nothing said again.
    EXPECT_TRUE(reg.importArchiveFiles(documents).empty());
    EXPECT_EQ(archive(QStringLiteral("00000042"))->eventCount(), 55);

    // A file of a controller whose archive the register keeps by now is left alone.
    merge(QStringLiteral("00000050"), Passages(1, 3));
    const QString late = oldFile(QStringLiteral("00000050"), {Passages(1, 9)});
    const std::vector<ArchiveImport> third = reg.importArchiveFiles(documents);
    ASSERT_EQ(third.size(), 1u);
    EXPECT_EQ(third[0].outcome, ArchiveImport::Outcome::Kept);
    EXPECT_EQ(archive(QStringLiteral("00000050"))->eventCount(), 3);
    EXPECT_TRUE(QFile::exists(late));
}

TEST_F(RegisterArchive, AnImportStoppedPartWayGoesOnNextTimeAndCountsEveryEventOnce)
{
    const int events = 2 * EventArchive::kImportSlice + 500;
    oldFile(QStringLiteral("00000042"), {Passages(1, events)});
    int slices = 0;
    const std::vector<ArchiveImport> stopped =
        reg.importArchiveFiles(documents, [&slices] { return ++slices > 2; });  // after the first slice
    ASSERT_EQ(stopped.size(), 1u);
    EXPECT_EQ(stopped[0].outcome, ArchiveImport::Outcome::Stopped);
    EXPECT_EQ(stopped[0].events, EventArchive::kImportSlice);

    const std::vector<ArchiveImport> resumed = reg.importArchiveFiles(documents);
    ASSERT_EQ(resumed.size(), 1u);
    EXPECT_EQ(resumed[0].outcome, ArchiveImport::Outcome::Imported);
    const auto a = archive(QStringLiteral("00000042"));
    ASSERT_TRUE(a);
    EXPECT_EQ(a->eventCount(), events);
    EXPECT_EQ(Show(*a).numbers, Range(1, events));
}

// --- two programs at once ------------------------------------------------------------------------

// --- for a shared register ------------------------------------------------------------------------

TEST_F(RegisterArchive, WhatADownloadOrAnImportAddsIsQueuedARangePerEra)
{
    auto queued = [&] {
        QStringList out;
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("outbox"));
            db.setDatabaseName(reg.path());
            EXPECT_TRUE(db.open());
            QSqlQuery q(db);
            EXPECT_TRUE(q.exec(QStringLiteral("SELECT ref, detail FROM outbox WHERE kind = 'events' ORDER BY seq")));
            while (q.next())
                out << q.value(0).toString() + QLatin1Char(' ') + q.value(1).toString();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("outbox"));
        return out;
    };
    const qint64 era1 = ArchiveKey(1, 0), era2 = ArchiveKey(2, 0);
    auto range = [](const char* serial, qint64 first, qint64 last) {
        return QStringLiteral("%1 %2 %3").arg(QLatin1String(serial)).arg(first).arg(last);
    };
    merge(QStringLiteral("00000001"), Passages(1, 50));
    merge(QStringLiteral("00000001"), Passages(20, 50));  // nothing new
    merge(QStringLiteral("00000001"), Passages(40, 60));
    const MergeOutcome restarted = merge(QStringLiteral("00000001"), Passages(1, 3, 1));
    ASSERT_TRUE(restarted.newEra);
    oldFile(QStringLiteral("00000002"), {Passages(5, 9)});
    ASSERT_EQ(reg.importArchiveFiles(documents).size(), 1u);
    EXPECT_EQ(queued(),
              (QStringList{range("00000001", era1 + 1, era1 + 50), range("00000001", era1 + 51, era1 + 60),
                           range("00000001", era2 + 1, era2 + 3), range("00000002", era1 + 5, era1 + 9)}));
}

TEST(RegisterArchivePrograms, TwoProgramsDownloadingAndImportingAtOnceKeepEveryEventOnce)
{
    QTemporaryDir dir;
    const QString documents = dir.filePath(QStringLiteral("Dokumenti"));
    const QString path = reg::RegisterPath(documents);
    {
        Register made(QStringLiteral("operater"));
        ASSERT_TRUE(made.open(path));
        EventArchive file;
        ASSERT_TRUE(file.open(ArchivePath(documents, QStringLiteral("00000042")), QStringLiteral("00000042")));
        ASSERT_TRUE(file.merge(Passages(1, 25000), Download(QStringLiteral("00000042"))).ok);
    }
    std::atomic<int> failed{0};
    // Each: the same old file to import, and overlapping downloads of one controller.
    auto work = [&](int who) {
        Register reg(QStringLiteral("operater %1").arg(who));
        if (!reg.open(path, 60000)) {
            ++failed;
            return;
        }
        for (const ArchiveImport& i : reg.importArchiveFiles(documents))
            failed += i.outcome != ArchiveImport::Outcome::Imported && i.outcome != ArchiveImport::Outcome::Kept;
        for (int round = 0; round < 10; ++round)
            failed += !reg.mergeEvents(Controller(QStringLiteral("00000007")),
                                       Passages(round * 50 + 1, round * 50 + 80), Download(QStringLiteral("00000007")))
                           .ok;
    };
    std::thread a(work, 1);
    std::thread b(work, 2);
    a.join();
    b.join();
    EXPECT_EQ(failed, 0);

    Register reg(QStringLiteral("provera"));
    ASSERT_TRUE(reg.open(path));
    const auto imported = reg.archive(QStringLiteral("00000042"));
    ASSERT_TRUE(imported);
    EXPECT_EQ(imported->eventCount(), 25000);
    EXPECT_EQ(Show(*imported).numbers, Range(1, 25000));
    const auto downloaded = reg.archive(QStringLiteral("00000007"));
    ASSERT_TRUE(downloaded);
    EXPECT_EQ(downloaded->eventCount(), 530);
    EXPECT_EQ(Show(*downloaded).numbers, Range(1, 530));
}

TEST(EventUuid, NamesAnEventByItsControllerNumberAndBytesAlone)
{
    const LogRow e = Passages(5, 5).front();
    const QString uuid = EventUuid(QStringLiteral("00000042"), 5, e.raw);
    EXPECT_EQ(uuid.size(), 36);
    EXPECT_EQ(uuid, EventUuid(QStringLiteral(" 00000042 "), 5, e.raw)) << "the same on every PC";
    EXPECT_NE(uuid, EventUuid(QStringLiteral("00000043"), 5, e.raw));
    EXPECT_NE(uuid, EventUuid(QStringLiteral("00000042"), 6, e.raw));
    EXPECT_NE(uuid, EventUuid(QStringLiteral("00000042"), 5, Passages(5, 5, 1).front().raw));
}
