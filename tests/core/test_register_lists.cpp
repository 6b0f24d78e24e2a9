// The register's pure list logic: the held form of a list, its digest, the difference between two
// lists and its text, and the search condition the database runs for the grid's search.
#include <gtest/gtest.h>

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

#include "keys/KeyFilter.h"
#include "keys/KeyListReader.h"
#include "keys/KeyListWriter.h"
#include "Printers.h"
#include "protocol/DeviceModel.h"
#include "register/KeyListSnapshot.h"
#include "register/RegisterSearch.h"
#include "sim/SimController.h"

using namespace reg;

namespace {

// The defaults make a plain active key of flat 0 with timer 0, so a test names only the fields it
// is about. A null status, QString(), stands for an inactive key, and std::nullopt for a value
// that isn't held, which some functions under test treat differently from 0.
KeyRow key(const QString& id, const QString& owner = {}, std::optional<int> group = 0,
           const QString& status = kStatusActive, std::optional<qint32> timer = 0)
{
    return KeyRow{id, owner, group, status, timer};
}

// The number goes in twice: its low byte as the first pair, all of it in the middle. idOf(300)
// gives "2C-00000000012C-01". The first pair repeats after 256 keys, but the middle keeps the IDs
// distinct up to 0xFFFF. The closing 01 keeps idOf(0) apart from the empty-slot ID, which ends in
// 00.
QString idOf(int i)
{
    return QString::asprintf("%02X-00000000%04X-01", i & 0xFF, i);
}

// Rows written through the real writer into a simulated controller and read back by the real
// reader: what the controller holds, without the register's own reasoning.
std::vector<KeyRow> WrittenAndReadBack(const std::vector<KeyRow>& rows, std::uint8_t firmware)
{
    // A new controller for each call, so nothing from one firmware's run reaches the next.
    SimController sim;
    // The same firmware value sets the simulator's version and, further down, the timer flag
    // passed to the writer, so both sides agree on whether keys carry times.
    sim.state().versionByte = firmware;
    // Timers the controller held from before: firmware below 0x13 never overwrites them.
    for (int s = 0; s < SimController::kSlots; ++s)
        sim.state().keySlots[std::size_t(s)].timer = 777;
    // Stands in for the device link for both writer and reader. It holds sim by reference, so it
    // must not outlive this function. No report at all counts as a lost exchange; of several, the
    // last is taken as the answer.
    const ExchangeFn exchange = [&sim](const TMessageBuf& rq, TMessageBuf& answer) {
        const std::vector<TMessageBuf> reports = sim.handle(rq);
        if (reports.empty())
            return ExchangeStatus::Lost;
        answer = reports.back();
        return ExchangeStatus::Ok;
    };
    // EXPECT and not ASSERT here and below: a fatal assertion returns without a value, which a
    // function returning a vector can't do.
    EXPECT_TRUE(keylist::WriteKeyList(rows, FirmwareHasKeyTimers(firmware), exchange).ok());
    std::vector<KeyRow> read;
    // Pages are appended in the order the callback gets them and the page number is ignored, so
    // the result is in slot order as long as the reader goes through the pages in order.
    const keylist::ReadOutcome out = keylist::ReadKeyList(
        exchange, [&read](int, std::vector<KeyRow>&& page) { read.insert(read.end(), page.begin(), page.end()); });
    EXPECT_TRUE(out.ok);
    return read;
}

// Rows from files and from the dialog that the write changes on their way into the controller.
std::vector<KeyRow> OddRows()
{
    // The order matters: the expected list in RowsTheWriteChanges names the surviving rows in this
    // same order. Four of these fifteen rows don't survive: the lower-case ID, "nije-ID" and the
    // two with kEmptyKeyId.
    return {
        key(QStringLiteral("AF-000000598E15-01"), QStringLiteral("Đorđe Čačić"), 12),
        key(QStringLiteral("af-000000598e16-01"), QStringLiteral("mala slova"), 3),  // lower case ID
        key(QStringLiteral("10-800000000001-01"), QStringLiteral("serija počinje osmicom"), 4),
        key(QStringLiteral("11-000000000002-01"), QStringLiteral("Neaktivan"), 5, QString()),
        key(QStringLiteral("12-000000000003-01"), QStringLiteral("Čudan status"), 6, QStringLiteral("Blokiran")),
        key(QStringLiteral("13-000000000004-01"), QStringLiteral("Ime od tačno trideset i jednoga"), 7),
        key(QStringLiteral("14-000000000005-01"), QStringLiteral("Жарко ∑"), 8),  // outside the code page
        key(QStringLiteral("15-000000000006-01"), QStringLiteral("Stan van opsega"), 300, kStatusActive, 50),
        key(QStringLiteral("16-000000000007-01"), QStringLiteral("Negativno"), -4, kStatusActive, -1),
        key(QStringLiteral("17-000000000008-01"), QStringLiteral("Bez vrednosti"), std::nullopt, kStatusActive,
            std::nullopt),
        key(QStringLiteral("18-000000000009-01"), QStringLiteral("Predugo vreme"), 9, kStatusActive, 2'000'000'000),
        key(QStringLiteral("nije-ID"), QStringLiteral("Ne može se upisati"), 1),
        key(kEmptyKeyId, QStringLiteral("Prazno mesto"), 1),
        key(kEmptyKeyId, QStringLiteral("Prazno, neaktivno"), 1, QString()),
        key(QStringLiteral("00-800000000000-00"), QStringLiteral("Prazno s oznakom"), 1),
    };
}

}  // namespace

// Checks the prediction against a real round trip: ListAsHeld works out the list from the rows
// alone, while the other side goes through writer, simulator and reader. A change to the writer's
// conversions that ListAsHeld doesn't follow fails here.
TEST(ListAsHeld, IsWhatTheControllerGivesBackAfterTheWrite)
{
    // Fifteen odd rows and 1030 plain ones make 1045, so 21 are too many for the slots and both
    // sides must drop the same ones. Each plain row has its own ID, owner and timer, so a list
    // shifted by one slot would not compare equal.
    std::vector<KeyRow> rows = OddRows();
    for (int i = 0; i < 1030; ++i)  // past the 1024 slots
        rows.push_back(key(idOf(i), QStringLiteral("Stanar %1").arg(i), i % 250, kStatusActive, i));
    // The two versions on either side of the limit for per-key times.
    for (const std::uint8_t firmware : {std::uint8_t(0x13), std::uint8_t(0x12)}) {
        const bool timers = FirmwareHasKeyTimers(firmware);
        const std::vector<KeyRow> held = ListAsHeld(rows, timers);
        // On 0x12 the slots still hold the 777 set beforehand, while ListAsHeld leaves the timer
        // without a value. ListAsRead gets the same flag, and the two are equal only if it keeps
        // those old times out.
        EXPECT_EQ(held, ListAsRead(WrittenAndReadBack(rows, firmware), timers)) << "firmware " << int(firmware);
    }
}

// Spells out the results by hand, so an error shared by ListAsHeld and the write path would still
// show.
TEST(ListAsHeld, RowsTheWriteChanges)
{
    const std::vector<KeyRow> held = ListAsHeld(OddRows(), true);
    // Eleven rows remain. Values out of range are clamped, not refused: flat 300 becomes 250, flat
    // -4 and timer -1 become 0, and a timer of 2,000,000,000 becomes KeyTable::kMaxTimer. Values
    // not held become 0. The owner of 31 characters loses its last one, and each character outside
    // the code page turns into one question mark.
    const std::vector<KeyRow> expected = {
        key(QStringLiteral("AF-000000598E15-01"), QStringLiteral("Đorđe Čačić"), 12),
        // The controller's inactive mark: the key comes back inactive, its ID with 0 there.
        key(QStringLiteral("10-000000000001-01"), QStringLiteral("serija počinje osmicom"), 4, QString()),
        key(QStringLiteral("11-000000000002-01"), QStringLiteral("Neaktivan"), 5, QString()),
        key(QStringLiteral("12-000000000003-01"), QStringLiteral("Čudan status"), 6, QString()),
        key(QStringLiteral("13-000000000004-01"), QStringLiteral("Ime od tačno trideset i jednog"), 7),
        key(QStringLiteral("14-000000000005-01"), QStringLiteral("????? ?"), 8),
        key(QStringLiteral("15-000000000006-01"), QStringLiteral("Stan van opsega"), 250, kStatusActive, 50),
        key(QStringLiteral("16-000000000007-01"), QStringLiteral("Negativno"), 0, kStatusActive, 0),
        key(QStringLiteral("17-000000000008-01"), QStringLiteral("Bez vrednosti"), 0, kStatusActive, 0),
        key(QStringLiteral("18-000000000009-01"), QStringLiteral("Predugo vreme"), 9, kStatusActive,
            KeyTable::kMaxTimer),
        // No wire form (the lower-case ID too) and the empty-slot ID, active or not, leave their
        // slots empty; the empty
        // ID with the inactive mark is a key the controller reads back.
        key(kEmptyKeyId, QStringLiteral("Prazno s oznakom"), 1, QString()),
    };
    EXPECT_EQ(held, expected);
    // This tests that the optional is empty; a timer of 0 would fail, since 0 is a value the
    // controller could hold.
    for (const KeyRow& row : ListAsHeld(OddRows(), false))
        EXPECT_FALSE(row.Timer) << "without per-key times the controller keeps its own";
}

// The digest is stricter than DiffKeyLists: slot order counts, and a timer not held differs from a
// timer of 0.
TEST(ListDigest, EqualOnlyForTheSameRowsInTheSameSlots)
{
    const std::vector<KeyRow> base = {key(idOf(1), QStringLiteral("Ana"), 1), key(idOf(2), QStringLiteral("Bora"), 2)};
    const QString digest = ListDigest(base);
    EXPECT_EQ(digest.size(), 64);
    // A copy at another address must give the same digest, so it depends on contents alone.
    EXPECT_EQ(ListDigest(std::vector<KeyRow>(base)), digest);

    // Each list is a small step away from base. The last one guards the field boundaries: owner
    // "Ana" with flat 1 and owner "Ana1" with no flat would both run together as "Ana1" if the
    // fields were joined without marking where each ends.
    const struct {
        const char* what;
        std::vector<KeyRow> rows;
    } others[] = {
        {"empty list", {}},
        {"a key less", {base[0]}},
        {"slots swapped", {base[1], base[0]}},
        {"owner", {key(idOf(1), QStringLiteral("Ana "), 1), base[1]}},
        {"flat", {key(idOf(1), QStringLiteral("Ana"), 11), base[1]}},
        {"status", {key(idOf(1), QStringLiteral("Ana"), 1, QString()), base[1]}},
        {"timer", {key(idOf(1), QStringLiteral("Ana"), 1, kStatusActive, 5), base[1]}},
        {"timer not held", {key(idOf(1), QStringLiteral("Ana"), 1, kStatusActive, std::nullopt), base[1]}},
        {"text moved across a field", {key(idOf(1), QStringLiteral("Ana1"), std::nullopt), base[1]}},
    };
    for (const auto& other : others)
        EXPECT_NE(ListDigest(other.rows), digest) << other.what;
}

// Rows are paired by key ID and not by slot, so a key that only moved is no difference.
TEST(DiffKeyLists, AddedRemovedAndChangedByKeyId)
{
    const KeyRow ana = key(idOf(1), QStringLiteral("Ana"), 1, kStatusActive, 0);
    const KeyRow bora = key(idOf(2), QStringLiteral("Bora"), 2, kStatusActive, 0);
    const KeyRow cane = key(idOf(3), QStringLiteral("Cane"), 3, QString(), 10);
    // The expected changes pair a key's ID with the OR of its difference flags, so a flag too many
    // fails just as one too few does.
    struct Case {
        const char* what;
        std::vector<KeyRow> older, newer;
        std::vector<QString> added, removed;
        std::vector<std::pair<QString, unsigned>> changed;
    };
    // The last two cases fix the pairing of a repeated ID. With Ana, Ana 2, Ana 3 against Ana 3,
    // Ana 4, the equal Ana 3 rows pair first. That leaves Ana and Ana 2 against Ana 4: one pair
    // whose owner differs and one removal. Pairing by position alone would report two changes and
    // a removal.
    const Case cases[] = {
        {"same lists", {ana, bora}, {ana, bora}, {}, {}, {}},
        {"slot order only", {ana, bora, cane}, {cane, ana, bora}, {}, {}, {}},
        {"from nothing", {}, {ana, bora}, {idOf(1), idOf(2)}, {}, {}},
        {"all deleted", {ana, bora}, {}, {}, {idOf(1), idOf(2)}, {}},
        {"one of each",
         {ana, bora},
         {key(idOf(2), QStringLiteral("Bora Borić"), 2), cane},
         {idOf(3)},
         {idOf(1)},
         {{idOf(2), OwnerDiffers}}},
        {"every field of one key",
         {cane},
         {key(idOf(3), QStringLiteral("Cane Car"), 4, kStatusActive, 0)},
         {},
         {},
         {{idOf(3), OwnerDiffers | FlatDiffers | StatusDiffers | TimerDiffers}}},
        {"no value reads as 0, any other status as inactive",
         {key(idOf(1), QStringLiteral("Ana"), std::nullopt, QStringLiteral("Blokiran"), std::nullopt)},
         {key(idOf(1), QStringLiteral("Ana"), 0, QString(), 0)},
         {},
         {},
         {}},
        {"an ID held twice pairs its unchanged row first",
         {ana, key(idOf(1), QStringLiteral("Ana 2"), 1)},
         {key(idOf(1), QStringLiteral("Ana 2"), 1)},
         {},
         {idOf(1)},
         {}},
        {"then the rest in order",
         {ana, key(idOf(1), QStringLiteral("Ana 2"), 1), key(idOf(1), QStringLiteral("Ana 3"), 1)},
         {key(idOf(1), QStringLiteral("Ana 3"), 1), key(idOf(1), QStringLiteral("Ana 4"), 1)},
         {},
         {idOf(1)},
         {{idOf(1), OwnerDiffers}}},
    };
    // Rows are reduced to their IDs for the comparison, and the vectors compare in order, so the
    // order within each group is checked too.
    for (const Case& c : cases) {
        const KeyListDiff diff = DiffKeyLists(c.older, c.newer);
        std::vector<QString> added, removed;
        std::vector<std::pair<QString, unsigned>> changed;
        for (const KeyRow& r : diff.added)
            added.push_back(r.KeyID);
        for (const KeyRow& r : diff.removed)
            removed.push_back(r.KeyID);
        for (const ChangedKey& k : diff.changed) {
            EXPECT_EQ(k.before.KeyID, k.after.KeyID) << c.what;
            changed.emplace_back(k.after.KeyID, k.differences);
        }
        EXPECT_EQ(added, c.added) << c.what;
        EXPECT_EQ(removed, c.removed) << c.what;
        EXPECT_EQ(changed, c.changed) << c.what;
        // isEmpty() must agree with the three groups, also for lists that differ in slot order
        // alone.
        EXPECT_EQ(diff.isEmpty(), c.added.empty() && c.removed.empty() && c.changed.empty()) << c.what;
    }
}

// Fixes the exact text, blank lines between sections included. Timers count tenths of a second: 50
// is shown as 00:00:05.000. A timer of 0 is left out of an added or removed key's line, but reads
// "globalno" in a change.
TEST(KeyListDiffText, OneLinePerKeyUnderItsHeading)
{
    const KeyRow ana = key(QStringLiteral("AF-000000598E15-01"), QStringLiteral("Ana"), 1);
    const KeyRow bora = key(QStringLiteral("10-000000000001-01"), QString(), 2, QString(), 50);
    // One key for each section: 10-… is new, 11-… is gone, and AF-… differs in all four fields.
    const KeyListDiff diff =
        DiffKeyLists({ana, key(QStringLiteral("11-000000000002-01"), QStringLiteral("Cane"), 3)},
                     {key(QStringLiteral("AF-000000598E15-01"), QStringLiteral("Ana Anić"), 4, QString(), 50), bora});
    EXPECT_EQ(KeyListDiffText(diff).toStdString(),
              "Dodati ključevi (1):\n"
              "  10-000000000001-01  (bez vlasnika), stan 2, neaktivan, vreme 00:00:05.000\n"
              "\n"
              "Obrisani ključevi (1):\n"
              "  11-000000000002-01  Cane, stan 3, aktivan\n"
              "\n"
              "Izmenjeni ključevi (1):\n"
              "  AF-000000598E15-01  vlasnik \"Ana\" → \"Ana Anić\"; stan 1 → 4; status aktivan → neaktivan;"
              " vreme globalno → 00:00:05.000");
    // An empty diff gets a sentence of its own in place of headings with nothing under them.
    EXPECT_EQ(KeyListDiffText({}), QStringLiteral("Nema promena u listi ključeva."));
}

// The database's matching against the grid's own, row by row, for queries that probe folding,
// the two forms of đ, flat numbers, several words and LIKE's own characters; and the whole
// block's text, which must let every block with a matching row through.
TEST(SearchConditions, FindWhatTheGridsSearchFinds)
{
    // A row's index here serves as its number n in the database. Each row needs a flat, because
    // the insert below dereferences Group.
    const std::vector<KeyRow> rows = {
        key(QStringLiteral("AF-000000598E15-01"), QStringLiteral("Đorđe Čačić"), 12),
        key(QStringLiteral("10-000000000001-01"), QStringLiteral("Djordje Savić"), 3),
        key(QStringLiteral("11-000000000002-01"), QStringLiteral("Saša Živković"), 120, QString()),
        key(QStringLiteral("12-000000000003-01"), QStringLiteral("100% popust_A\\B"), 0),
        key(QStringLiteral("13-000000000004-01"), QStringLiteral("ČAČAK ulaz 2"), 7),
        key(QStringLiteral("14-000000000005-01"), QStringLiteral("Ana"), 5),
    };
    const char* const queries[] = {
        "dorde",   "djordje", "đorđe", "ĐORĐE", "sasa", "SAŠA živ", "cacak", "čačić",     "12",
        "120",     "3",       "0",     "%",     "_",    "\\",       "100%",  "pop_st",    "a\\b",
        "af-0000", "8e15",    "ana 5", "5 ana", "zz",   "sa vić",   "7 2",   "ana savić",
    };
    // A connection name of its own keeps this database apart from the default connection and from
    // others in the same process.
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("search-condition"));
    db.setDatabaseName(QStringLiteral(":memory:"));
    ASSERT_TRUE(db.open());
    {
        // The query lives in this inner block so that it is destroyed before the connection is
        // removed.
        QSqlQuery q(db);
        ASSERT_TRUE(q.exec(QStringLiteral("CREATE TABLE k (n INTEGER, folded TEXT NOT NULL, flat TEXT NOT NULL)")));
        ASSERT_TRUE(q.exec(QStringLiteral("CREATE TABLE t (folded TEXT NOT NULL)")));
        ASSERT_TRUE(q.prepare(QStringLiteral("INSERT INTO k VALUES (?, ?, ?)")));
        for (std::size_t i = 0; i < rows.size(); ++i) {
            q.addBindValue(int(i));
            // The column gets its text from SearchText, so the folding is done in C++ and SQLite
            // only compares text already folded.
            q.addBindValue(SearchText(rows[i]));
            q.addBindValue(QString::number(*rows[i].Group));
            ASSERT_TRUE(q.exec()) << q.lastError().text().toStdString();
        }
        ASSERT_TRUE(q.prepare(QStringLiteral("INSERT INTO t VALUES (?)")));
        const QStringList blocks = BlockSearchTexts(rows);
        // Six rows must fit one block; fatal, because blocks[0] is read next.
        ASSERT_EQ(blocks.size(), 1);
        q.addBindValue(blocks[0]);
        ASSERT_TRUE(q.exec());
        // Runs one condition and returns the first column of its rows. The values are bound in the
        // order of the condition's placeholders, so what was typed never becomes part of the SQL.
        auto select = [&q](const QString& sql, const SqlCondition& where) {
            EXPECT_TRUE(q.prepare(sql + where.sql)) << q.lastError().text().toStdString();
            for (const QVariant& v : where.values)
                q.addBindValue(v);
            EXPECT_TRUE(q.exec()) << q.lastError().text().toStdString();
            std::vector<int> found;
            while (q.next())
                found.push_back(q.value(0).toInt());
            return found;
        };
        for (const char* typed : queries) {
            const textfold::TextQuery query(QString::fromUtf8(typed));
            // The expected rows come from KeyRowMatches, the in-memory match, so a new query needs
            // no result written by hand.
            std::vector<int> expected;
            for (std::size_t i = 0; i < rows.size(); ++i)
                if (KeyRowMatches(rows[i], query))
                    expected.push_back(int(i));
            EXPECT_EQ(select(QStringLiteral("SELECT n FROM k WHERE "), RowCondition(query, QStringLiteral("k"))),
                      expected)
                << typed;
            // Checked one way only: a block may pass without a matching row. For "ana savić" the
            // two words stand in different rows of the same block, so the block text can contain
            // both while no single row does.
            if (!expected.empty()) {
                EXPECT_EQ(select(QStringLiteral("SELECT 1 FROM t WHERE "), BlockCondition(query, QStringLiteral("t"))),
                          std::vector<int>{1})
                    << typed;
            }
        }
    }
    // Drops the last handle to the connection first; Qt warns that a connection is still in use if
    // it is removed while a handle remains.
    db = QSqlDatabase();
    QSqlDatabase::removeDatabase(QStringLiteral("search-condition"));
}
