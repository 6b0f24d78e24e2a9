// The key-list write job over the controller session on a simulated controller, without a
// window: what the key table holds as the controller's list around it, the order in which the
// view is told, and a failure's ending with the list kept in a file.
#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include "keys/KeyListFile.h"
#include "keys/KeyTable.h"
#include "Printers.h"
#include "session/WriteJob.h"
#include "SessionRig.h"

namespace {

const KeyRow kOld{QStringLiteral("AF-000000598E15-01"), QStringLiteral("Ana"), 5, kStatusActive, 0};

std::vector<KeyRow> newRows()
{
    return {{QStringLiteral("0A-000000000001-01"), QStringLiteral("Bora"), 1, kStatusActive, 10},
            {QStringLiteral("D0-0000010A3F20-01"), QStringLiteral("Ceca"), 2, QString(), 0}};
}

struct Rig : SessionRig {
    Rig()
    {
        c = plug(QStringLiteral("ZUBO-30LOG"));
        c->setSlot(0, SimController::idFromText(kOld.KeyID), "Ana", 5, 0);
        start();
        connected = connect();
        notifier.clear();
        view.revealRow = [this](int row) { events << QStringLiteral("reveal %1").arg(row); };
        view.begin = [this] { events << QStringLiteral("begin"); };
        view.pageWritten = [this](int page) {
            if (page == 0 || page == 63)
                events << QStringLiteral("page %1").arg(page);
        };
        view.written = [this] { events << QStringLiteral("written"); };
        view.finished = [this] { events << QStringLiteral("finished"); };
    }
    KeyTable& table() { return session.keyTable(); }

    std::shared_ptr<SimController> c;
    bool connected = false;
    WriteView view;
    QStringList events;
    QTemporaryDir folder;
};

}  // namespace

// The connect's read is what edits are compared with; a write replaces it with what it wrote.
TEST(WriteJob, TheTableHoldsWhatTheControllerHolds)
{
    Rig r;
    ASSERT_TRUE(r.connected);
    EXPECT_TRUE(r.table().holding());
    EXPECT_EQ(r.table().heldRows(), std::vector<KeyRow>{kOld});
    EXPECT_FALSE(r.table().modified());

    r.table().setRows(newRows());
    ASSERT_TRUE(r.table().modified());
    ASSERT_TRUE(RunWrite(r.session, r.view, {false, r.folder.path()}));

    EXPECT_EQ(r.events, (QStringList{"begin", "page 0", "page 63", "written", "finished"}));
    EXPECT_EQ(r.notifier.texts(), QStringList{QStringLiteral("Lista ključeva uspešno upisana u uređaj!")});
    EXPECT_EQ(r.table().heldRows(), newRows());
    EXPECT_FALSE(r.table().modified());
    EXPECT_FALSE(r.table().edited());
    EXPECT_EQ(SimController::idToText(r.c->state().keySlots[0].id), newRows()[0].KeyID);
    EXPECT_FALSE(r.session.busy());
}

// A failed write keeps the list in the recovery folder, then the connection ends: nothing is
// held any more, and the disconnect has nothing left to keep.
TEST(WriteJob, AFailureKeepsTheListAndEndsTheConnection)
{
    Rig r;
    ASSERT_TRUE(r.connected);
    r.table().setRows(newRows());
    r.c->injectFault({ZB30_WRITE_KEYS, 10, SimController::FaultKind::ResultZero, 1});
    EXPECT_FALSE(RunWrite(r.session, r.view, {false, r.folder.path()}));

    EXPECT_EQ(r.events, (QStringList{"begin", "page 0", "finished"}));
    const QStringList files = QDir(r.folder.path()).entryList({QStringLiteral("Neupisana_lista_*.zbk")});
    ASSERT_EQ(files.size(), 1);
    EXPECT_EQ(keylist::LoadKeyListFile(QDir(r.folder.path()).filePath(files[0])).rows, newRows());
    const QStringList texts = r.notifier.texts();
    ASSERT_EQ(texts.size(), 2);
    EXPECT_EQ(texts[0], "USB ConnectionError: E32");
    EXPECT_TRUE(texts[1].endsWith(QDir::toNativeSeparators(QDir(r.folder.path()).filePath(files[0]))));
    EXPECT_FALSE(r.session.connected());
    EXPECT_FALSE(r.table().holding());
    EXPECT_TRUE(r.table().isEmpty());
    EXPECT_FALSE(r.session.busy());
}

// A failure tells the window which table stopped, how, and where the list went, while the
// connection still stands; an empty list leaves no file.
TEST(WriteJob, TellsTheWindowWhereTheListWent)
{
    using F = SimController::FaultKind;
    struct Case {
        const char* what;
        std::vector<KeyRow> rows;
        SimController::Fault fault;
        keylist::WriteTable table;
        bool exchangeFailed;
        KeptList::Status kept;
    };
    const Case cases[] = {
        {"keys refused",
         newRows(),
         {ZB30_WRITE_KEYS, 10, F::ResultZero, 1},
         keylist::WriteTable::Keys,
         false,
         KeptList::Status::Saved},
        {"owners unanswered",
         newRows(),
         {ZB30_WRITE_OWNERS, 3, F::NoAnswer, 1},
         keylist::WriteTable::Owners,
         true,
         KeptList::Status::Saved},
        {"timers refused",
         newRows(),
         {ZB30_WRITE_TIMERS, 1, F::WrongUnit, 1},
         keylist::WriteTable::Timers,
         false,
         KeptList::Status::Saved},
        {"an empty list",
         {},
         {ZB30_WRITE_KEYS, 0, F::NoAnswer, 1},
         keylist::WriteTable::Keys,
         true,
         KeptList::Status::Nothing},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Rig r;
        ASSERT_TRUE(r.connected);
        r.table().setRows(k.rows);
        r.c->injectFault(k.fault);
        std::vector<WriteFailure> told;
        r.view.failed = [&](const WriteFailure& f) {
            told.push_back(f);
            EXPECT_TRUE(r.session.connected()) << "told before the disconnect";
        };
        EXPECT_FALSE(RunWrite(r.session, r.view, {false, r.folder.path()}));
        ASSERT_EQ(told.size(), 1u);
        EXPECT_EQ(told[0].table, k.table);
        EXPECT_EQ(told[0].exchangeFailed, k.exchangeFailed);
        EXPECT_EQ(told[0].kept.status, k.kept);
        EXPECT_TRUE(told[0].savedElsewhere.isEmpty());
        if (k.kept == KeptList::Status::Saved) {
            EXPECT_EQ(keylist::LoadKeyListFile(told[0].kept.path).rows, k.rows);
        }
        EXPECT_FALSE(r.session.connected());
    }
}

// Refused before anything is sent: the view only learns the row to show, and the connection
// and the table stay.
TEST(WriteJob, RefusedRowsAreShownBeforeAnythingIsSent)
{
    struct Case {
        const char* what;
        std::vector<KeyRow> rows;
        QStringList events;
        int currentRow;
    };
    std::vector<KeyRow> tooMany(KeyTable::kControllerSlots + 1, kOld);
    std::vector<KeyRow> unwireable = newRows();
    unwireable.push_back({QStringLiteral("AF-0000"), QStringLiteral("Kratki"), 1, kStatusActive, 0});
    const Case cases[] = {
        {"more rows than slots", tooMany, {}, 0},
        {"an ID without a wire form", unwireable, {"reveal 2"}, 2},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Rig r;
        ASSERT_TRUE(r.connected);
        r.table().setRows(k.rows);
        r.c->clearRequestLog();
        EXPECT_FALSE(RunWrite(r.session, r.view, {true, r.folder.path()}));
        EXPECT_EQ(r.events, k.events);
        ASSERT_EQ(r.notifier.log.size(), 1u);
        EXPECT_EQ(r.notifier.log[0].kind, MsgKind::Error);
        EXPECT_EQ(r.table().currentRow(), k.currentRow);
        EXPECT_TRUE(r.c->requestLog().empty());
        EXPECT_TRUE(r.session.connected());
        EXPECT_TRUE(r.table().modified());
    }
}
