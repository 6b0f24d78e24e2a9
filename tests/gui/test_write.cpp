/*
 * Runs the key list write of the main window against a simulated controller and compares what the
 * slots, the message boxes and the table hold afterwards. Rig plugs and connects a controller,
 * fills the table with generated rows, and the test triggers actWriteKeysTable. Old and new rows
 * differ in ID, owner and timer, so a slot shows which list reached it. Faults must be injected,
 * and answers and file names queued, before the action is triggered, because the write has
 * finished when the trigger returns. The later tests also break the folder of the recovery file
 * and follow the list to the place the operator picks.
 */
#include <csignal>
#include <deque>
#include <optional>

#include <sys/resource.h>

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProgressBar>
#include <QTemporaryDir>
#include <QTimer>

#include "AppHarness.h"
#include "keys/KeyListFile.h"
#include "keys/KeyTable.h"

#include "Printers.h"

namespace {

// Generated IDs need no valid check byte: the write only needs their wire form.
QString newId(int i)
{
    // The serial carries i in four hex digits and keeps the IDs distinct; the first byte wraps at
    // 256. For example, 300 is 012C and gives "2C-00112233012C-01".
    return QString::asprintf("%02X-00112233%04X-01", i & 0xFF, i);
}
QString oldId(int i)
{
    // The serial prefix and the last byte differ from those of newId, so the two lists cannot
    // share an ID even for the same i.
    return QString::asprintf("%02X-00AABBCC%04X-02", i & 0xFF, i);
}
// Each stored byte as the character with that code.
QString ownerOf(const SimController::Slot& s)
{
    // The first of the 32 owner bytes is the length, the text follows in bytes 1 to 30, and byte
    // 31 is the group, which is why a length above 30 cannot be right.
    const int n = s.owner[0];
    if (n > 30)
        return QStringLiteral("<bad length>");
    QString out;
    for (int i = 0; i < n; ++i)
        out += QChar(s.owner[std::size_t(1 + i)]);
    return out;
}

// One program on one simulated controller.
struct Rig {
    // oldSlots: keys the controller holds before the connect.
    void connectTo(std::uint8_t version = 0x13, int oldSlots = 0)
    {
        // The version and the old slots must be in place before the connect, which reads them into
        // the table. The logs are cleared at the end so that later counts and texts belong to the
        // test's own action.
        c = h.plug(QStringLiteral("ZUBO-30LOG"));
        c->state().versionByte = version;
        // Old keys carry group i and timer 1000 + i, against 100 + i and 2000 + i for new ones, so
        // a timer value tells the lists apart.
        for (int i = 0; i < oldSlots; ++i)
            c->setSlot(i, SimController::idFromText(oldId(i)), QStringLiteral("Old %1").arg(i).toLatin1(),
                       std::uint8_t(i), std::uint32_t(1000 + i));
        h.start();
        ASSERT_TRUE(h.connect());
        ASSERT_EQ(table().count(), oldSlots);
        c->clearRequestLog();
        h.notifier.clear();
    }
    KeyTable& table() { return h.session().keyTable(); }
    void setRows(std::vector<KeyRow> rows) { table().setRows(std::move(rows)); }
    // Row i is valid as it stands and gets flat number 100 + i, which stays under the 250 the
    // controller is sent at most as long as n is 151 or less.
    std::vector<KeyRow> newRows(int n)
    {
        std::vector<KeyRow> rows;
        for (int i = 0; i < n; ++i)
            rows.push_back({newId(i), QStringLiteral("New %1").arg(i), 100 + i, kStatusActive, 2000 + i});
        return rows;
    }
    // Counts requests since connectTo cleared the log. A full write makes 256 + 1024 + 128 = 1408,
    // or 1280 without timers.
    int writeRequests() const
    {
        return c->requestCount(ZB30_WRITE_KEYS) + c->requestCount(ZB30_WRITE_OWNERS) +
            c->requestCount(ZB30_WRITE_TIMERS);
    }
    // Reads the connection from the user's side: Disconnect can be chosen only while a controller
    // is connected.
    bool connected() { return h.action("actDisconnect")->isEnabled(); }

    AppHarness h;
    // Null until connectTo has run, so writeRequests must not be called before it.
    std::shared_ptr<SimController> c;
};

// Takes Rig as a base so that a test body can use its members directly. Tests that need a fresh
// program and controller for each case make a Rig of their own in the loop.
class WriteTest : public ::testing::Test, public Rig {};

TEST_F(WriteTest, SeventeenRowsLandSlotBySlot)
{
    // More old keys than new rows: slots 17 to 39 held a key before and must come out empty, which
    // shows that the write clears what lies beyond the list.
    connectTo(0x13, 40);
    std::vector<KeyRow> rows = newRows(17);
    rows[3].Status.clear();                         // inactive
    rows[5].Status = QStringLiteral("Blokiran");    // from a file: written inactive
    rows[7].Owner = QStringLiteral("Müller Đ");     // sent in Windows-1250
    rows[8].Owner = QString(31, QLatin1Char('y'));  // from a file: 30 are sent
    rows[9].Timer.reset();
    rows[11].Group = 300;  // beyond the dialog: sent as 250
    setRows(rows);
    table().setCurrentRow(10);

    auto* gauge = h.child<QProgressBar>("Gauge");
    ASSERT_NE(gauge, nullptr);
    // Collects the gauge's steps as they happen, since after the write only the final 0 is left to
    // see.
    std::vector<int> progress;
    QObject::connect(gauge, &QProgressBar::valueChanged, [&](int v) { progress.push_back(v); });
    bool enabledDuringWrite = true;
    // The zero timer fires when the event loop next turns, which has to be during the write. The
    // flag starts as true, so the check below passes only if the callback ran and found the window
    // disabled.
    QTimer::singleShot(0, [&] { enabledDuringWrite = h.main()->isEnabled(); });

    h.trigger("actWriteKeysTable");

    EXPECT_EQ(h.notifier.log,
              (std::vector<ShownMessage>{{MsgKind::Confirmation, "Da li želite da listu ključeva upišete u uređaj?"},
                                         {MsgKind::Plain, "<beep>"},
                                         {MsgKind::Information, "Lista ključeva uspešno upisana u uređaj!"}}));
    // The counts cover all 1024 slots whatever the length of the list: a key request carries 4
    // slots, an owner request 1 and a timer request 8.
    EXPECT_EQ(c->requestCount(ZB30_WRITE_KEYS), 256);
    EXPECT_EQ(c->requestCount(ZB30_WRITE_OWNERS), 1024);
    EXPECT_EQ(c->requestCount(ZB30_WRITE_TIMERS), 128);

    const auto& stored = c->state().keySlots;
    for (int s = 0; s < SimController::kSlots; ++s) {
        SCOPED_TRACE(s);
        const SimController::Slot& slot = stored[std::size_t(s)];
        if (s >= 17) {
            EXPECT_EQ(slot.id, SimController::Id{});
            EXPECT_EQ(slot.owner[0], 0);
            EXPECT_EQ(slot.owner[31], 0);
            EXPECT_EQ(slot.timer, 0u);
            continue;
        }
        // An inactive key is stored with 8 as the first digit of its serial: row 3 goes out as
        // "03-801122330003-01". A status text other than the active one is treated like an empty
        // one.
        QString id = newId(s);
        if (s == 3 || s == 5)
            id[3] = QLatin1Char('8');
        EXPECT_EQ(SimController::idToText(slot.id), id);
        // The controller holds Windows-1250 bytes: ü is FC, Đ is D0.
        const QString owner = s == 7 ? QStringLiteral("M") + QChar(0xFC) + QStringLiteral("ller ") + QChar(0xD0)
            : s == 8                 ? QString(30, QLatin1Char('y'))
                                     : rows[std::size_t(s)].Owner;
        EXPECT_EQ(ownerOf(slot), owner);
        // The group shares the owner record, in its last byte. A row without a timer is stored as
        // 0.
        EXPECT_EQ(slot.owner[31], s == 11 ? 250 : 100 + s);
        EXPECT_EQ(slot.timer, s == 9 ? 0u : std::uint32_t(2000 + s));
    }

    EXPECT_FALSE(enabledDuringWrite);
    EXPECT_TRUE(h.main()->isEnabled());
    EXPECT_FALSE(h.action("actWriteKeysTable")->isEnabled());
    EXPECT_EQ(table().currentRow(), 0);
    // Cutting the owner to 30 characters, limiting the group to 250 and dropping the unknown
    // status affect what is sent; the rows in the table stay as they were.
    EXPECT_EQ(table().rows(), rows);
    EXPECT_TRUE(connected());
    ASSERT_FALSE(progress.empty());
    // The last value is left out because the gauge falls back to 0 at the end. The check for an
    // empty list has to come first, as end() - 1 and the maximum need at least one value.
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end() - 1));
    EXPECT_EQ(*std::max_element(progress.begin(), progress.end()), 98);
    EXPECT_EQ(gauge->value(), 0);
}

TEST_F(WriteTest, SlotsFollowTheGridsSortOrder)
{
    connectTo();
    std::vector<KeyRow> rows = newRows(4);
    rows[0].Owner = QStringLiteral("Ceca");
    rows[1].Owner = QStringLiteral("Ana");
    rows[2].Owner = QStringLiteral("Dejan");
    rows[3].Owner = QStringLiteral("Bora");
    setRows(rows);
    // Sorting after the rows are set makes the grid's order differ from the order they were given
    // in, so the slots show which of the two the write follows.
    h.main()->dbgrdKeysTableTitleClick(1);  // "Vlasnik ključa"
    h.trigger("actWriteKeysTable");

    const auto& stored = c->state().keySlots;
    // The second column is the first byte of the ID, which is the row's original index: Ana was
    // row 1 and lands in slot 0 with her own ID, so whole rows move and not just names.
    const char* expected[][2] = {{"Ana", "01"}, {"Bora", "03"}, {"Ceca", "00"}, {"Dejan", "02"}};
    for (int s = 0; s < 4; ++s) {
        EXPECT_EQ(ownerOf(stored[std::size_t(s)]), QLatin1String(expected[s][0]));
        EXPECT_EQ(SimController::idToText(stored[std::size_t(s)].id).left(2), QLatin1String(expected[s][1]));
    }
}

TEST_F(WriteTest, OldFirmwareGetsNoTimerRequests)
{
    // Version 0x12 is one below the default 0x13, with which timers are sent.
    connectTo(0x12);
    setRows(newRows(3));
    h.trigger("actWriteKeysTable");
    EXPECT_EQ(h.notifier.texts().last(), "Lista ključeva uspešno upisana u uređaj!");
    EXPECT_EQ(c->requestCount(ZB30_WRITE_TIMERS), 0);
    EXPECT_EQ(writeRequests(), 1280);
}

TEST_F(WriteTest, AnsweringNoSendsNothing)
{
    connectTo();
    setRows(newRows(3));
    h.notifier.answers = {false};
    h.trigger("actWriteKeysTable");
    // The row edits are still unwritten after a refusal, so the action stays enabled for another
    // try.
    EXPECT_EQ(writeRequests(), 0);
    EXPECT_TRUE(h.action("actWriteKeysTable")->isEnabled());
    EXPECT_TRUE(h.main()->isEnabled());
}

TEST_F(WriteTest, FailureOnEachTableKeepsWhatWasAcceptedAndDisconnects)
{
    struct Case {
        std::uint8_t command;
        // Requests of this command that succeed before the fault strikes.
        int skip;
        SimController::FaultKind kind;
        const char* first;
        const char* line1;
        int keysNew, ownersNew, timersNew;  // stored below these carry the new list
    };
    using F = SimController::FaultKind;
    // The write goes in blocks of 16 slots: 4 key requests, 16 owner requests, 2 timer requests. A
    // fault after 5 key requests therefore leaves 5 x 4 = 20 new keys, but owners and timers of
    // the first block only. With NoAnswer and ResultZero the faulted request is not stored. With
    // the wrong unit, code or length it is stored and just its answer is rejected, hence 21 owners
    // after 20 good ones.
    const Case cases[] = {
        {ZB30_WRITE_KEYS, 5, F::NoAnswer, "USB ConnectionError: E31", "Greška pri upisu tabele ključeva!!!", 20, 16,
         16},
        {ZB30_WRITE_KEYS, 5, F::ResultZero, "USB ConnectionError: E32", "Greška pri upisu tabele ključeva!!!", 20, 16,
         16},
        {ZB30_WRITE_KEYS, 0, F::WrongUnit, "USB ConnectionError: E32", "Greška pri upisu tabele ključeva!!!", 4, 0, 0},
        {ZB30_WRITE_OWNERS, 20, F::NoAnswer, "USB ConnectionError: E35", "Greška pri upisu tabele vlasnika!!!", 32, 20,
         16},
        {ZB30_WRITE_OWNERS, 20, F::WrongCode, "USB ConnectionError: E36", "Greška pri upisu tabele vlasnika!!!", 32, 21,
         16},
        {ZB30_WRITE_TIMERS, 2, F::NoAnswer, "USB ConnectionError: E37", "Greška pri upisu tabele tajmera!!!", 32, 32,
         16},
        {ZB30_WRITE_TIMERS, 3, F::WrongLength, "USB ConnectionError: E38", "Greška pri upisu tabele tajmera!!!", 32, 32,
         32},
        {ZB30_WRITE_TIMERS, 2, F::ResultZero, "USB ConnectionError: E38", "Greška pri upisu tabele tajmera!!!", 32, 32,
         16},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.first) + " after " + std::to_string(k.skip));
        // A failed write disconnects and empties the table, so each case starts with its own
        // program and controller.
        Rig r;
        r.connectTo(0x13, 40);
        r.setRows(r.newRows(40));
        r.c->injectFault({k.command, k.skip, k.kind, 1});
        r.h.trigger("actWriteKeysTable");
        AppHarness& h = r.h;
        SimController* c = r.c.get();

        const QStringList texts = h.notifier.texts();
        ASSERT_GE(texts.size(), 3);
        EXPECT_EQ(texts.count(QString::fromUtf8(k.first)), 1);
        // The numbered text comes second to last and the explanation last. The beep that follows
        // them is found in the log but not in texts().
        EXPECT_EQ(texts[texts.size() - 2], QString::fromUtf8(k.first));
        // The lines of a box are separated by a carriage return. More lines may follow the two
        // checked here, such as the one naming the recovery file.
        const QStringList second = texts.last().split(QLatin1Char('\r'));
        ASSERT_GE(second.size(), 2);
        EXPECT_EQ(second[0], QString::fromUtf8(k.line1));
        EXPECT_EQ(second[1], "Tabela je samo delimično upisana u memoriju uređaja!");
        EXPECT_EQ(h.notifier.log.back().text, "<beep>");
        // Both texts are plain message boxes.
        for (const ShownMessage& m : h.notifier.log) {
            if (m.text == texts.last() || m.text == QString::fromUtf8(k.first)) {
                EXPECT_EQ(m.kind, MsgKind::Plain) << m.text.toStdString();
            }
        }

        EXPECT_FALSE(r.connected());
        EXPECT_TRUE(r.table().isEmpty());
        EXPECT_TRUE(h.main()->isEnabled());
        // Nothing is retried after the failure.
        EXPECT_EQ(c->requestCount(k.command), k.skip + 1);

        const auto& stored = c->state().keySlots;
        for (int s = 0; s < 40; ++s) {
            SCOPED_TRACE(s);
            const SimController::Slot& slot = stored[std::size_t(s)];
            // Both lists fill 40 slots and no case gets past slot 31, so slots 32 to 39 must still
            // hold the old list.
            EXPECT_EQ(SimController::idToText(slot.id), s < k.keysNew ? newId(s) : oldId(s));
            EXPECT_EQ(ownerOf(slot), (s < k.ownersNew ? QStringLiteral("New %1") : QStringLiteral("Old %1")).arg(s));
            EXPECT_EQ(slot.timer, std::uint32_t(s < k.timersNew ? 2000 + s : 1000 + s));
        }
    }
}

TEST_F(WriteTest, RefusedBeforeAnythingIsSent)
{
    struct Case {
        const char* what;
        std::function<std::vector<KeyRow>(std::vector<KeyRow>)> edit;
        QString text;
        // Where the cursor has to end up: on the row with the bad ID, or on the first row when the
        // list is too long.
        int currentRow;
    };
    const Case cases[] = {
        {"more rows than stored",
         [](std::vector<KeyRow> r) {
             // The copies get distinct, well-formed IDs, so the length of the list is what causes
             // the refusal.
             r.resize(1025, r.back());
             for (int i = 0; i < 1025; ++i)
                 r[std::size_t(i)].KeyID = newId(i);
             return r;
         },
         "Lista sadrži 1025 ključeva, a uređaj može da primi najviše 1024.\rUpis nije započet.", 0},
        {"lower-case ID",
         [](std::vector<KeyRow> r) {
             r[2].KeyID = QStringLiteral("af-000000598e15-01");
             return r;
         },
         "Ključ \"af-000000598e15-01\" nema ispravan ID (oblik CC-SSSSSSSSSSSS-FF).\rUpis nije započet.", 2},
        {"short ID",
         [](std::vector<KeyRow> r) {
             r[4].KeyID = QStringLiteral("AF-0000");
             return r;
         },
         "Ključ \"AF-0000\" nema ispravan ID (oblik CC-SSSSSSSSSSSS-FF).\rUpis nije započet.", 4},
    };
    // One connection serves the three cases, because a refusal must leave it usable. The request
    // log is not cleared in between, so the count of 0 holds for the cases so far taken together.
    connectTo(0x13, 3);
    const std::vector<KeyRow> old = table().rows();
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        h.notifier.clear();
        const std::vector<KeyRow> rows = k.edit(newRows(6));
        setRows(rows);
        // Starts on row 0 so that a move to row 2 or 4 is the work of the refusal.
        table().setCurrentRow(0);
        h.trigger("actWriteKeysTable");
        // The error is the whole log: the list is checked before the operator is asked to confirm.
        EXPECT_EQ(h.notifier.log, (std::vector<ShownMessage>{{MsgKind::Error, k.text}}));
        EXPECT_EQ(writeRequests(), 0);
        EXPECT_EQ(table().currentRow(), k.currentRow);
        EXPECT_EQ(table().rows(), rows);
        EXPECT_TRUE(connected());
        EXPECT_TRUE(h.main()->isEnabled());
        EXPECT_TRUE(h.action("actWriteKeysTable")->isEnabled());
        for (int s = 0; s < 3; ++s)
            EXPECT_EQ(SimController::idToText(c->state().keySlots[std::size_t(s)].id), old[std::size_t(s)].KeyID);
    }
}

TEST_F(WriteTest, FailedWriteSavesTheListFirst)
{
    connectTo();
    std::vector<KeyRow> rows = newRows(5);
    rows[2].Owner = QStringLiteral("Žika Šarić");
    setRows(rows);
    // Three owner requests succeed and the fourth is refused, so the controller is left with parts
    // of the new list and the file is the one full copy once the table is emptied.
    c->injectFault({ZB30_WRITE_OWNERS, 3, SimController::FaultKind::ResultZero, 1});
    h.trigger("actWriteKeysTable");

    const QString last = h.notifier.texts().last();
    const QString marker = QStringLiteral("\rLista ključeva je sačuvana u datoteci: ");
    EXPECT_TRUE(last.startsWith(
        QStringLiteral("Greška pri upisu tabele vlasnika!!!\rTabela je samo delimično upisana u memoriju uređaja!")));
    // The path runs from the marker to the end of the text, so the file opened is the one the
    // operator is told about.
    const int at = last.indexOf(marker);
    ASSERT_GE(at, 0) << last.toStdString();
    const QString path = last.mid(at + marker.size());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    const QString content = QString::fromUtf8(file.readAll());
    for (const KeyRow& r : rows)
        EXPECT_TRUE(content.contains(r.KeyID)) << r.KeyID.toStdString();
    EXPECT_FALSE(connected());
}

}  // namespace

// --- the list kept when its recovery file cannot be written -------------------------------------

namespace {

// Where no recovery file can go, for root too: a full disk (a file size limit fails the write
// as a full disk does, set only while the recovery file is written), a file in the folder's place,
// or a folder where nothing can be made.
enum class Broken { DiskFull, FolderIsAFile, NothingCanBeMade };

void breakListFolder(const AppHarness& h, Broken how)
{
    // The full disk is not a matter of the folder; the test sets the size limit itself at the
    // right moment.
    if (how == Broken::DiskFull)
        return;
    const QString folder = h.state.KeyListFolder();
    // The path has to be free before a file or a link can take its place.
    ASSERT_TRUE(QDir(folder).removeRecursively());
    if (how == Broken::FolderIsAFile) {
        QFile file(folder);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    } else {
        // The link leads to a folder that exists, but procfs lets no one create files there, root
        // included, whom permission bits would not stop.
        ASSERT_TRUE(QFile::link(QStringLiteral("/proc/self"), folder));
    }
}

// A file size limit while it lives; a write past it fails (EFBIG) instead of ending the process.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        ::getrlimit(RLIMIT_FSIZE, &old_);
        // Ignored before the limit is set, since the default action of SIGXFSZ ends the process.
        oldHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        // Only the soft limit is lowered. Lowering the hard one could not be undone without
        // privileges, and the destructor has to restore the old value.
        const rlimit limit{bytes, old_.rlim_max};
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    // The limit is lifted before the signal handler returns, the reverse of the constructor's
    // order, so no write can meet the limit with the default action in force. Both are
    // process-wide, so the object should live briefly.
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &old_);
        std::signal(SIGXFSZ, oldHandler_);
    }

private:
    rlimit old_{};
    void (*oldHandler_)(int) = nullptr;
};

// The start of the failure text: why the recovery file could not be written.
QString keptFailure(const AppHarness& h, Broken how)
{
    const QString folder = QDir::toNativeSeparators(h.state.KeyListFolder());
    // When the folder cannot be made, the text ends with its path and is complete. Otherwise it
    // names a file in the folder, and the result stops at the fixed part of that name, so it can
    // be compared as a beginning only.
    return how == Broken::FolderIsAFile
        ? QStringLiteral("Lista ključeva nije sačuvana.\rNeuspelo pravljenje direktorijuma: ") + folder
        : QStringLiteral("Lista ključeva nije sačuvana.\rNije moguće sačuvati datoteku: ") + folder +
            QStringLiteral("/Neupisana_lista_");
}

const QString kOffer = QStringLiteral("Da li želite da listu ključeva sačuvate na drugom mestu?\r"
                                      "Ako odgovorite sa „Ne“, izmene koje nisu upisane u uređaj biće izgubljene.");

}  // namespace

// A failed write whose recovery file fails says so, then offers the save dialog before the
// table is emptied; the list goes where the operator says, or nowhere when declined.
TEST(KeptList, AFailedWriteOffersTheSaveDialogWhenItsRecoveryFileFails)
{
    QTemporaryDir elsewhere;
    const QString good = elsewhere.filePath(QStringLiteral("spas.zbk"));
    // The folder "nema" is not created, so saving to this name fails.
    const QString bad = elsewhere.filePath(QStringLiteral("nema/spas.zbk"));
    struct Case {
        const char* what;
        Broken broken;
        std::deque<bool> answers;  // the write's question, then each offer
        QStringList picked;        // what the save dialog names, in turn; empty: cancelled
        int offers;
        bool saved;
    };
    // In the last case the answers are yes to the write, yes to the first offer and yes to the
    // second. The first save goes to the bad path and fails, its error box brings up the good one,
    // and the second offer saves there, which makes two offers.
    const Case cases[] = {
        {"disk full, saved elsewhere", Broken::DiskFull, {true, true}, {good}, 1, true},
        {"saved elsewhere", Broken::FolderIsAFile, {true, true}, {good}, 1, true},
        {"saved elsewhere, nothing could be made", Broken::NothingCanBeMade, {true, true}, {good}, 1, true},
        {"declined", Broken::FolderIsAFile, {true, false}, {}, 1, false},
        {"dialog cancelled", Broken::FolderIsAFile, {true, true}, {QString()}, 1, false},
        {"the other place fails too, then one that works",
         Broken::FolderIsAFile,
         {true, true, true},
         {bad, good},
         2,
         true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        // A file left by an earlier case would pass for a saved list in the cases that must save
        // nothing.
        QFile::remove(good);
        Rig r;
        r.connectTo();
        const std::vector<KeyRow> rows = r.newRows(3);
        r.setRows(rows);
        breakListFolder(r.h, k.broken);
        r.c->injectFault({ZB30_WRITE_OWNERS, 3, SimController::FaultKind::ResultZero, 1});
        r.h.notifier.answers = k.answers;
        QStringList picks = k.picked;
        // The first name is set ahead; later ones are handed out by the hook below when an error
        // box appears.
        r.h.files.nextSave = picks.isEmpty() ? QString() : picks.takeFirst();
        int offers = 0;
        // Optional so that the limit can be switched on and off inside the hook. If it is still
        // set at the end of the case, it goes before the rig does.
        std::optional<FileSizeLimit> full;
        r.h.notifier.onShow = [&](MsgKind kind, const QString& text) {
            // The disk fills up after the numbered text, just before the recovery file.
            full.reset();
            // The IDs and names of three rows alone need more than 64 bytes, so the recovery file
            // cannot fit. The hook lifts the limit at its next call, and the save dialog can then
            // write normally.
            if (k.broken == Broken::DiskFull && text == "USB ConnectionError: E36")
                full.emplace(64);
            if (text == kOffer)
                ++offers;
            // The dialog's own failure box: the next offer names the next file.
            if (kind == MsgKind::Error && !picks.isEmpty())
                r.h.files.nextSave = picks.takeFirst();
            EXPECT_FALSE(r.table().isEmpty()) << "the list is still there while it is offered";
        };

        r.h.trigger("actWriteKeysTable");

        const QStringList texts = r.h.notifier.texts();
        // The four are the question, the numbered text, the failure with its reason, and the first
        // offer.
        ASSERT_GE(texts.size(), 4);
        EXPECT_EQ(texts[1], "USB ConnectionError: E36");
        EXPECT_TRUE(texts[2].startsWith("Greška pri upisu tabele vlasnika!!!\rTabela je samo delimično upisana u "
                                        "memoriju uređaja!\r" +
                                        keptFailure(r.h, k.broken)))
            << texts[2].toStdString();
        EXPECT_EQ(texts[3], kOffer);
        EXPECT_EQ(offers, k.offers);
        // Where it went is said in the bar, after the boxes.
        const MessageBar* bar = r.h.main()->messageBar();
        EXPECT_EQ(bar->text().contains("\n" + good + "\n"), k.saved) << bar->text().toStdString();
        EXPECT_EQ(bar->kind(), k.saved ? MessageBar::Kind::Warning : MessageBar::Kind::Error);
        // This sentence belongs to a recovery file that was written, as in
        // FailedWriteSavesTheListFirst, and would be untrue here.
        EXPECT_TRUE(texts.filter("Lista ključeva je sačuvana").isEmpty()) << texts.join('|').toStdString();
        // Loading a missing file gives no rows, so one comparison covers both the saved and the
        // unsaved cases.
        EXPECT_EQ(keylist::LoadKeyListFile(good).rows, k.saved ? rows : std::vector<KeyRow>{});
        EXPECT_FALSE(r.connected());
        EXPECT_TRUE(r.table().isEmpty());
    }
}

// An unplug with edits not written, when the recovery file fails: the same offer, before the
// table is emptied.
TEST(KeptList, AnUnplugOffersTheSaveDialogWhenTheRecoveryFileFails)
{
    QTemporaryDir elsewhere;
    const QString good = elsewhere.filePath(QStringLiteral("spas.zbk"));
    Rig r;
    r.connectTo();
    const std::vector<KeyRow> rows = r.newRows(2);
    r.setRows(rows);
    breakListFolder(r.h, Broken::FolderIsAFile);
    // No answers are queued, and the notifier then says yes, so the offer is accepted and this
    // name is used.
    r.h.files.nextSave = good;
    r.h.notifier.onShow = [&](MsgKind, const QString&) { EXPECT_FALSE(r.table().isEmpty()); };

    r.h.hid.unplug(r.h.hid.pluggedPaths().at(0));
    // The program learns of the unplug through its event loop, so the loop has to run before the
    // boxes can be checked.
    r.h.settle(200);

    const std::vector<ShownMessage> expected{
        {MsgKind::Error,
         "Veza sa uređajem je prekinuta, a izmene liste ključeva nisu bile upisane u uređaj.\r" +
             keptFailure(r.h, Broken::FolderIsAFile)},
        {MsgKind::Confirmation, kOffer},
    };
    // Beeps are logged as plain messages and are left out; the error and the offer must then be
    // all there is, in that order.
    std::vector<ShownMessage> shown;
    for (const ShownMessage& m : r.h.notifier.log)
        if (m.kind != MsgKind::Plain)
            shown.push_back(m);
    EXPECT_EQ(shown, expected);
    EXPECT_TRUE(r.h.main()->messageBar()->text().contains("\n" + good + "\n"))
        << r.h.main()->messageBar()->text().toStdString();
    EXPECT_EQ(keylist::LoadKeyListFile(good).rows, rows);
    EXPECT_FALSE(r.connected());
    EXPECT_TRUE(r.table().isEmpty());
}
