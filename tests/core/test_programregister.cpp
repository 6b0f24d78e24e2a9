// The register as the program holds it, on real SQLite files: a register it cannot trust at
// start-up (told once, left as it was, nothing recorded), damage that only the whole check
// finds, and a failing write told once until a write succeeds again.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QSqlQuery>
#include <QTemporaryDir>

#include "eventlog/EventArchive.h"
#include "protocol/Bcd.h"
#include "register/ProgramRegister.h"

using namespace reg;

namespace {

// A fixed clock, handed to each ProgramRegister, so that a recorded time can be compared exactly.
const QDateTime kNow(QDate(2024, 5, 2), QTime(9, 30), Qt::UTC);

// The serial number is the one thing that varies; left empty, it makes the register refuse the
// controller.
TConnectedDevice Controller(const QString& serial)
{
    TConnectedDevice f;
    f.ModelName = QStringLiteral("ZUBO-30LOG");
    f.SerialNumber = serial;
    f.VersionByte = 0x13;
    f.Identification = QStringLiteral("Ulaz");
    return f;
}

// The four hex digits in the middle hold the whole index, so the IDs stay distinct although the
// first byte repeats after 256.
std::vector<KeyRow> Keys(int n)
{
    std::vector<KeyRow> out;
    for (int i = 0; i < n; ++i)
        out.push_back({QString::asprintf("%02X-0000000B%04X-01", i & 0xFF, i), QStringLiteral("Stanar %1").arg(i),
                       i % 200, kStatusActive, 0});
    return out;
}

// An unreadable file gives the same empty result as an empty one. A symbolic link is followed, so
// the bytes are those of its target.
QByteArray Bytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A failed ASSERT ends this function but not the test that called it.
void Put(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// A statement run as another program would run it.
qint64 AsOther(const QString& path, const QString& statement)
{
    qint64 value = 0;
    {
        // The inner block makes the query and the connection go away before removeDatabase, which
        // needs the connection to be out of use.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("other"));
        db.setDatabaseName(path);
        EXPECT_TRUE(db.open());
        QSqlQuery q(db);
        EXPECT_TRUE(q.exec(statement)) << statement.toStdString();
        // A statement that returns no row leaves the value at 0.
        if (q.next())
            value = q.value(0).toLongLong();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("other"));
    return value;
}

// A register with one controller and its list, made and closed.
void MakeRegister(const QString& documents, int keys)
{
    ProgramRegister made(QStringLiteral("operater"), [] { return kNow; });
    ASSERT_TRUE(made.open(documents));
    // Passed on by address, so the rows have to live until record returns.
    const std::vector<KeyRow> rows = Keys(keys);
    ASSERT_TRUE(made.record([&](Register& r, const QDateTime& now) {
        return r.recordConnect(Controller(QStringLiteral("45002")), now, &rows);
    }));
    // Lets the check finish before the register is closed at the end of this function; the tests
    // then change the file with nobody holding it.
    made.waitForCheck();
}

// The spy is a member after the register it watches and exists before open is called, so a problem
// told during the opening is caught too.
struct Program {
    ProgramRegister reg{QStringLiteral("operater"), [] { return kNow; }};
    QSignalSpy problems{&reg, &ProgramRegister::problem};

    bool connect(const QString& serial)
    {
        const std::vector<KeyRow> rows = Keys(2);
        return reg.record(
            [&](Register& r, const QDateTime& now) { return r.recordConnect(Controller(serial), now, &rows); });
    }
    QString told(int i) const { return problems.at(i).at(0).toString(); }
};

}  // namespace

TEST(ProgramRegisterStart, ARegisterItCannotTrustIsToldOnceLeftAsItWasAndNeverWritten)
{
    struct Case {
        const char* what;
        // Receives the path of a sound, closed register and changes one thing about it.
        std::function<void(const QString& path)> spoil;
    };
    const Case cases[] = {
        {"a text file under its name", [](const QString& path) { Put(path, "ID ključa;Vlasnik\n"); }},
        {"made by a newer program",
         [](const QString& path) { AsOther(path, QStringLiteral("PRAGMA user_version = 9")); }},
        {"a trigger of another program",
         [](const QString& path) {
             AsOther(path, QStringLiteral("CREATE TRIGGER t AFTER INSERT ON journal BEGIN DELETE FROM lost_keys; END"));
         }},
        {"a symbolic link",
         [](const QString& path) {
             // The target is the good register itself, so the link alone must be the reason for
             // the refusal.
             const QString aside = path + QStringLiteral(".pravi");
             ASSERT_TRUE(QFile::rename(path, aside));
             ASSERT_TRUE(QFile::link(aside, path));
         }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        QTemporaryDir dir;
        const QString path = RegisterPath(dir.path());
        MakeRegister(dir.path(), 3);
        k.spoil(path);
        // Taken after the spoiling: the file must stay as the program found it, not as it was
        // first made.
        const QByteArray before = Bytes(path);

        Program p;
        EXPECT_FALSE(p.reg.open(dir.path()));
        EXPECT_FALSE(p.reg.available());
        EXPECT_EQ(p.reg.store(), nullptr);
        ASSERT_EQ(p.problems.size(), 1);
        EXPECT_TRUE(p.told(0).contains(QDir::toNativeSeparators(path))) << p.told(0).toStdString();
        // The user is told in Serbian that the file has not been changed; the byte comparison at
        // the end holds the program to it.
        EXPECT_TRUE(p.told(0).contains(QStringLiteral("Datoteka nije menjana."))) << p.told(0).toStdString();
        // The text stays available after the signal, for whoever asks later why there is no
        // register.
        EXPECT_EQ(p.reg.unavailableText(), p.told(0));

        // The program goes on without it: nothing recorded, nothing more said.
        EXPECT_FALSE(p.connect(QStringLiteral("45002")));
        // Without a register the question is answered with an empty list instead of an error.
        EXPECT_TRUE(p.reg.lostKeysActiveIn(Keys(2)).empty());
        EXPECT_EQ(p.problems.size(), 1);
        EXPECT_EQ(Bytes(path), before);
    }
}

TEST(ProgramRegisterStart, DamageOnlyTheWholeCheckFindsClosesTheRegisterBeforeItIsWrittenAgain)
{
    QTemporaryDir dir;
    const QString path = RegisterPath(dir.path());
    MakeRegister(dir.path(), 300);
    {
        // An intact register stays in use once the rest of it has been checked.
        Program p;
        ASSERT_TRUE(p.reg.open(dir.path()));
        p.reg.waitForCheck();
        EXPECT_TRUE(p.reg.available());
        EXPECT_FALSE(p.reg.checking());
        EXPECT_EQ(p.problems.size(), 0);
    }
    // The root page of the key lists' table spoilt: the light open does not read it.
    const qint64 pageSize = AsOther(path, QStringLiteral("PRAGMA page_size"));
    const qint64 root =
        AsOther(path, QStringLiteral("SELECT rootpage FROM sqlite_master WHERE name = 'snapshot_keys'"));
    // Page 1 holds SQLite's own header and schema, and spoiling it would already fail the light
    // open. A missing table would give 0 and a negative offset below.
    ASSERT_GT(root, 1);
    QByteArray bytes = Bytes(path);
    // SQLite numbers pages from 1, so page 5 of a file with 4096-byte pages starts at byte 16384.
    // The replacement is just as long, which keeps the file's size and the other pages' places.
    bytes.replace((root - 1) * pageSize, pageSize, QByteArray(pageSize, '\x5a'));
    Put(path, bytes);

    Program p;
    ASSERT_TRUE(p.reg.open(dir.path())) << "the light open leaves the large tables to the check";
    // Attached after the open, so it counts just the change that the check brings about.
    QSignalSpy lost(&p.reg, &ProgramRegister::availabilityChanged);
    p.reg.waitForCheck();
    EXPECT_FALSE(p.reg.available());
    ASSERT_EQ(p.problems.size(), 1);
    EXPECT_TRUE(p.told(0).contains(QStringLiteral("oštećena"))) << p.told(0).toStdString();
    EXPECT_TRUE(p.told(0).contains(QStringLiteral("Datoteka nije menjana."))) << p.told(0).toStdString();
    ASSERT_EQ(lost.size(), 1);
    EXPECT_FALSE(lost.at(0).at(0).toBool());
    // Another serial number, which an open register would have recorded.
    EXPECT_FALSE(p.connect(QStringLiteral("45003")));
    EXPECT_EQ(Bytes(path), bytes);
}

TEST(ProgramRegisterWrites, AFailingWriteIsToldOnceUntilOneSucceedsAgain)
{
    QTemporaryDir dir;
    Program p;
    ASSERT_TRUE(p.reg.open(dir.path()));
    QSignalSpy changed(&p.reg, &ProgramRegister::changed);

    // A controller that reported no serial number cannot be recorded.
    EXPECT_FALSE(p.connect(QString()));
    // The second refusal in a row is silent: it still returns false, but the count of problems
    // stays at one.
    EXPECT_FALSE(p.connect(QString()));
    ASSERT_EQ(p.problems.size(), 1);
    EXPECT_TRUE(p.told(0).contains(QStringLiteral("Ništa od ovog upisa nije zabeleženo"))) << p.told(0).toStdString();
    // Refused writes must not announce a change, or views would reload for nothing.
    EXPECT_EQ(changed.size(), 0);

    EXPECT_TRUE(p.connect(QStringLiteral("45002")));
    EXPECT_EQ(changed.size(), 1);
    // The success in between ended the silence, so this failure is told again and the count goes
    // to two.
    EXPECT_FALSE(p.connect(QString()));
    EXPECT_EQ(p.problems.size(), 2);
    EXPECT_TRUE(p.reg.available()) << "a refused write leaves the register in use";

    // A call that finds nothing to do is no failure.
    EXPECT_FALSE(p.reg.record(
        [](Register& r, const QDateTime& now) { return r.clearLost(QStringLiteral("AF-000000598E15-01"), now); }));
    EXPECT_EQ(p.problems.size(), 2);

    // Every record carries the program's time.
    EXPECT_EQ(p.reg.store()->controllers()->at(0).lastConnect, kNow);
}

TEST(ProgramRegisterStart, ArchiveFilesOfTheLayoutBeforeAreImportedAfterTheOpenAndToldOnce)
{
    QTemporaryDir dir;
    // A good archive and one that is no database, in the folder the log window kept them in.
    {
        // In a block of its own, so that the archive file is closed before the program imports it.
        eventlog::EventArchive file;
        ASSERT_TRUE(
            file.open(eventlog::ArchivePath(dir.path(), QStringLiteral("00000042")), QStringLiteral("00000042")));
        std::vector<eventlog::LogRow> rows;
        for (int r = 1; r <= 40; ++r) {
            // Each of the 40 records differs by its second identifier byte and by the BCD number
            // made from r.
            std::uint8_t raw[eventlog::kRecordSize] = {0x01,
                                                       std::uint8_t(r),
                                                       0,
                                                       0,
                                                       0,
                                                       0,
                                                       0,
                                                       0xAA,
                                                       IntToBcd(r % 60),
                                                       IntToBcd(5),
                                                       IntToBcd(13),
                                                       4,
                                                       IntToBcd(7),
                                                       IntToBcd(3),
                                                       IntToBcd(24),
                                                       eventlog::kRelayOn};
            rows.push_back(eventlog::DecodeRecord(raw, r, eventlog::OwnerIndex{}));
        }
        // The total of 40 matches the rows and the download is marked complete, so the archive has
        // no events outstanding.
        ASSERT_TRUE(file.merge(rows, {QDateTime::currentDateTime(), QStringLiteral("ZUBO-30LOG"), {}, 40, true}).ok);
    }
    const QString junk = eventlog::ArchivePath(dir.path(), QStringLiteral("00000043"));
    Put(junk, QByteArray(5000, 'z'));

    // Two program starts on the same folder. The refused file is still there the second time and
    // must not be reported again.
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        Program p;
        QSignalSpy imported(&p.reg, &ProgramRegister::archivesImported);
        ASSERT_TRUE(p.reg.open(dir.path()));
        // The import follows the opening, and its result is there once this returns.
        p.reg.waitForCheck();
        if (run == 1) {
            EXPECT_EQ(imported.size(), 0) << "each file once";
            continue;
        }
        ASSERT_EQ(imported.size(), 1);
        const QString text = imported.at(0).at(0).toString();
        // The counts cover the good archive alone: one controller with 40 events, nothing from the
        // junk file.
        EXPECT_TRUE(text.startsWith(QStringLiteral("Arhive dnevnika iz ranijih datoteka uvezene su u registar: "
                                                   "kontrolera 1, događaja 40.")))
            << text.toStdString();
        EXPECT_TRUE(text.contains(QDir::toNativeSeparators(junk))) << text.toStdString();
        // The signal's second argument turns false on a single refused file, even though the other
        // one was imported.
        EXPECT_FALSE(imported.at(0).at(1).toBool()) << "a file was refused";
        const auto a = p.reg.store()->archive(QStringLiteral("00000042"));
        ASSERT_NE(a, nullptr);
        // The events are now read from the register's own store, under the serial number of the
        // old file.
        EXPECT_EQ(a->eventCount(), 40);
        // A file that could not be imported is left in place with its bytes unchanged.
        EXPECT_EQ(Bytes(junk), QByteArray(5000, 'z'));
    }
}
