// The key table actions of the main window on a connected simulated controller.
#include <functional>

#include <gtest/gtest.h>
#include <QApplication>
#include <QDir>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include "AppHarness.h"
#include "keys/forms/TfrmKeyOwner.h"
#include "keys/forms/TfrmModalImportKeys.h"
#include "keys/KeyListFile.h"
#include "keys/KeyTable.h"
#include "UiScript.h"

namespace {

// The lock time is fixed at 0 because no test here depends on it. Owners are read as Latin-1,
// unlike the file contents used by the import tests, so plain letters are expected.
KeyRow key(const char* id, const char* owner, int group, const char* status)
{
    return {QString::fromLatin1(id), QString::fromLatin1(owner), group, QString::fromLatin1(status), 0};
}

QString keyCountLine(int n)
{
    return u"Ključeva u listi:"_qs + QString(14, QLatin1Char(' ')) + QString::number(n);
}

// Generated IDs: the read takes them without a check-byte test.
std::vector<KeyRow> generatedRows(int n)
{
    std::vector<KeyRow> rows;
    for (int i = 0; i < n; ++i)
        rows.push_back({QStringLiteral("01-%1-01").arg(i, 12, 16, QLatin1Char('0')).toUpper(),
                        QStringLiteral("Vlasnik %1").arg(i), 1, kStatusActive, 0});
    return rows;
}

// Connected to a controller holding three keys; the listing and the connect are forgotten.
struct Connected {
    Connected()
    {
        auto c = h.plug();
        c->state().identification = QStringLiteral("Ulaz A");
        // The slots are out of ID order on purpose of no sort: row 1 holds ID 01, and the tests
        // that make row 1 current rely on that.
        c->setSlot(0, SimController::idFromText(u"03-000000000003-01"_qs), "Ana", 5, 0);
        c->setSlot(1, SimController::idFromText(u"01-000000000001-01"_qs), "Ana", 2, 0);
        c->setSlot(2, SimController::idFromText(u"02-000000000002-01"_qs), "Zoran", 2, 0);
        h.start();
        connected = h.connect();
        h.notifier.clear();
    }
    KeyTable& table() { return h.session().keyTable(); }
    QStringList ids()
    {
        QStringList out;
        for (const KeyRow& r : table().rows())
            out << r.KeyID;
        return out;
    }
    QString line17() { return h.main()->treeLine(17) ? h.main()->treeLine(17)->text(0) : QString(); }
    // Does nothing when no dialog is up, so tests can call it in either case. settle() lets the
    // close finish before the next step or the end of the harness.
    void closeDialog()
    {
        if (TfrmKeyOwner* d = VisibleWindow<TfrmKeyOwner>())
            d->close();
        h.settle();
    }

    AppHarness h;
    // Kept as a field because a constructor cannot use ASSERT macros; each test asserts it before
    // going on.
    bool connected = false;
};

}  // namespace

TEST(KeyActions, AddKeepsToTheRowLimit)
{
    // With 511 rows there is one place left and the dialog opens. At 512 the table is full, and
    // 600 shows that the limit is tested as "at least", not as "equal to".
    struct Case {
        int rows;
        bool opens;
    };
    // Import may take the table past 512; add keeps refusing then.
    for (const Case& k : {Case{511, true}, Case{512, false}, Case{600, false}}) {
        SCOPED_TRACE(k.rows);
        Connected r;
        ASSERT_TRUE(r.connected);
        // Fills the table directly, past the limit that the add action keeps.
        r.table().setRows(generatedRows(k.rows));
        r.h.trigger("actKeysAddNew");
        r.h.settle();
        TfrmKeyOwner* dialog = VisibleWindow<TfrmKeyOwner>();
        EXPECT_EQ(dialog != nullptr, k.opens);
        if (dialog) {
            // Add and edit share one dialog class, so the mode is what shows that the right action
            // ran.
            EXPECT_FALSE(dialog->editMode());
            EXPECT_TRUE(r.h.notifier.texts().isEmpty());
        } else {
            EXPECT_EQ(r.h.notifier.texts(), QStringList{u"U tabeli nema mesta za novi ključ!"_qs});
            EXPECT_EQ(r.h.notifier.log.front().kind, MsgKind::Plain);
        }
        r.closeDialog();
    }
}

TEST(KeyActions, EditOpensTheDialogForRowsOnly)
{
    Connected r;
    ASSERT_TRUE(r.connected);
    r.table().setCurrentRow(1);

    r.h.trigger("actKeysEditOwner");
    r.h.settle();
    TfrmKeyOwner* dialog = VisibleWindow<TfrmKeyOwner>();
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->editMode());
    r.closeDialog();

    // A double click on a row runs the edit handler.
    auto* grid = r.h.child<QTableView>("dbgrdKeysTable");
    // Emits the grid's signal directly, which tests the connection to the handler without
    // depending on where a row is drawn.
    emit grid->doubleClicked(r.table().index(0, 1));
    r.h.settle();
    dialog = VisibleWindow<TfrmKeyOwner>();
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->editMode());
    r.closeDialog();

    // So does a real double click below the last row.
    QTest::mouseDClick(grid->viewport(), Qt::LeftButton, {}, QPoint(20, grid->viewport()->height() - 4));
    r.h.settle();
    dialog = VisibleWindow<TfrmKeyOwner>();
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->editMode());
    r.closeDialog();

    // On an empty table neither the double click nor the action opens anything.
    r.table().clear();
    // The handlers are called directly, so it is their own check for an empty table that is
    // tested, whatever the enabled state of the action.
    r.h.main()->dbgrdKeysTableDblClick();
    r.h.main()->actKeysEditOwnerExecute();
    r.h.settle();
    EXPECT_EQ(VisibleWindow<TfrmKeyOwner>(), nullptr);
    EXPECT_TRUE(r.h.notifier.log.empty());
}

// Each action is run once with yes and once with no on a fresh connection. With row 1 current, a
// confirmed single delete removes ID 01 and leaves 03 and 02 in their order; a refused one leaves
// all three.
TEST(KeyActions, DeleteAsksFirst)
{
    struct Case {
        const char* action;
        bool yes;
        QString question;
        QStringList idsAfter;
    };
    const QStringList all{u"03-000000000003-01"_qs, u"01-000000000001-01"_qs, u"02-000000000002-01"_qs};
    const Case cases[] = {
        {"actKeysDeleteOne",
         true,
         u"Da li ste sigurni da želite izbrisati ključ?"_qs,
         {u"03-000000000003-01"_qs, u"02-000000000002-01"_qs}},
        {"actKeysDeleteOne", false, u"Da li ste sigurni da želite izbrisati ključ?"_qs, all},
        {"actKeysDeleteAll", true, u"Da li ste sigurni da želite izbrisati sve ključeve?"_qs, {}},
        {"actKeysDeleteAll", false, u"Da li ste sigurni da želite izbrisati sve ključeve?"_qs, all},
        // Ctrl+Del in the grid is delete one, question included.
        {"Ctrl+Del",
         true,
         u"Da li ste sigurni da želite izbrisati ključ?"_qs,
         {u"03-000000000003-01"_qs, u"02-000000000002-01"_qs}},
        {"Ctrl+Del", false, u"Da li ste sigurni da želite izbrisati ključ?"_qs, all},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.action) + (k.yes ? " yes" : " no"));
        Connected r;
        ASSERT_TRUE(r.connected);
        r.table().setCurrentRow(1);
        // The answer must be in place before the action runs, because the question is answered
        // during the trigger.
        r.h.notifier.answers = {k.yes};

        if (std::string(k.action) == "Ctrl+Del") {
            auto* grid = r.h.child<QTableView>("dbgrdKeysTable");
            // A key press reaches the grid's shortcut only in an active window with the focus on
            // the grid, so both are set up first.
            r.h.main()->activateWindow();
            QApplication::setActiveWindow(r.h.main());
            grid->setFocus();
            QTest::keyClick(grid, Qt::Key_Delete, Qt::ControlModifier);
        } else {
            r.h.trigger(k.action);
        }
        ASSERT_EQ(r.h.notifier.log.size(), 1u);
        EXPECT_EQ(r.h.notifier.log[0].kind, MsgKind::Confirmation);
        EXPECT_EQ(r.h.notifier.log[0].text, k.question);
        EXPECT_EQ(r.ids(), k.idsAfter);
        EXPECT_EQ(r.line17(), keyCountLine(int(k.idsAfter.size())));
        // Writing becomes possible only after a change. Nothing was changed since the connect, so
        // after a no the action must still be disabled.
        EXPECT_EQ(r.h.action("actWriteKeysTable")->isEnabled(), k.yes);
        // Edit and delete need a row to work on. Add and change status stay enabled even when the
        // table has just been emptied.
        const bool rowsLeft = !k.idsAfter.isEmpty();
        for (const char* a : {"actKeysEditOwner", "actKeysDeleteOne", "actKeysDeleteAll"})
            EXPECT_EQ(r.h.action(a)->isEnabled(), rowsLeft) << a;
        for (const char* a : {"actKeysAddNew", "actKeyChangeStatus"})
            EXPECT_TRUE(r.h.action(a)->isEnabled()) << a;
    }
}

TEST(KeyActions, DeletingTheLastRowOneByOne)
{
    Connected r;
    ASSERT_TRUE(r.connected);
    // Three rows, so the counts left are 2, 1 and 0. No answer is queued, so the loop relies on
    // the notifier confirming by default, and no row is chosen, so each delete has to leave a
    // usable current row behind.
    for (int left = 2; left >= 0; --left) {
        r.h.trigger("actKeysDeleteOne");
        EXPECT_EQ(r.table().count(), left);
        EXPECT_EQ(r.line17(), keyCountLine(left));
    }
    for (const char* a : {"actKeysEditOwner", "actKeysDeleteOne", "actKeysDeleteAll"})
        EXPECT_FALSE(r.h.action(a)->isEnabled()) << a;
    // Writing stays possible with no rows left, because the emptied table is itself a change.
    for (const char* a : {"actKeysAddNew", "actKeyChangeStatus", "actWriteKeysTable"})
        EXPECT_TRUE(r.h.action(a)->isEnabled()) << a;
    // Change status on the emptied table changes nothing.
    r.h.notifier.clear();
    r.h.trigger("actKeyChangeStatus");
    EXPECT_TRUE(r.table().isEmpty());
    EXPECT_TRUE(r.h.notifier.log.empty());
}

// Any status other than "Aktivan" counts as inactive: "Blokiran" turns into "Aktivan" and then
// into an empty text, so the original word does not come back.
TEST(KeyActions, ChangeStatusToggles)
{
    struct Case {
        const char* start;
        QString first, second;
    };
    // Texts other than "Aktivan" come from files.
    const Case cases[] = {
        {"Aktivan", QString(), u"Aktivan"_qs},
        {"", u"Aktivan"_qs, QString()},
        {"Blokiran", u"Aktivan"_qs, QString()},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.start);
        Connected r;
        ASSERT_TRUE(r.connected);
        r.table().setRows(
            {key("03-000000000003-01", "Ana", 5, "Aktivan"), key("01-000000000001-01", "Ana", 2, k.start)});
        // Row 1 is toggled and row 0 is the control: it has to stay active through both calls.
        r.table().setCurrentRow(1);

        r.h.trigger("actKeyChangeStatus");
        EXPECT_EQ(r.table().row(1).Status, k.first);
        EXPECT_TRUE(r.h.action("actWriteKeysTable")->isEnabled());
        r.h.trigger("actKeyChangeStatus");
        EXPECT_EQ(r.table().row(1).Status, k.second);
        EXPECT_EQ(r.table().row(0).Status, kStatusActive);
        // One beep for each toggle, and no text.
        EXPECT_EQ(r.h.notifier.beeps, 2);
        EXPECT_TRUE(r.h.notifier.texts().isEmpty());
    }
}

// Clicking the owner title puts the two Ana rows as 01 then 03, though 03 stood first before the
// sort, so ties are not simply left in their old order. The group title gives 1, 2, 2, 5.
TEST(KeyActions, TitleClickSortsAndMovesToTheFirstRow)
{
    struct Case {
        int column;
        QStringList ids;
    };
    const Case cases[] = {
        {1, {u"01-000000000001-01"_qs, u"03-000000000003-01"_qs, u"04-000000000004-01"_qs, u"02-000000000002-01"_qs}},
        {2, {u"04-000000000004-01"_qs, u"01-000000000001-01"_qs, u"02-000000000002-01"_qs, u"03-000000000003-01"_qs}},
        {0, {u"01-000000000001-01"_qs, u"02-000000000002-01"_qs, u"03-000000000003-01"_qs, u"04-000000000004-01"_qs}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.column);
        Connected r;
        ASSERT_TRUE(r.connected);
        r.table().setRows({key("03-000000000003-01", "Ana", 5, "Aktivan"), key("01-000000000001-01", "Ana", 2, ""),
                           key("02-000000000002-01", "Zoran", 2, "Aktivan"),
                           key("04-000000000004-01", "Boris", 1, "")});
        // The current row starts away from the top, so that the move to row 0 can be seen.
        r.table().setCurrentRow(2);

        QHeaderView* header = r.h.child<QTableView>("dbgrdKeysTable")->horizontalHeader();
        // The middle of the section, well away from its edges, where a press would start a column
        // resize instead of a sort.
        const int x = header->sectionViewportPosition(k.column) + header->sectionSize(k.column) / 2;
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, QPoint(x, header->height() / 2));
        EXPECT_EQ(r.ids(), k.ids);
        EXPECT_EQ(r.table().currentRow(), 0);

        // The order stays through edits until another title is clicked.
        r.table().setCurrentRow(3);
        r.h.trigger("actKeyChangeStatus");
        EXPECT_EQ(r.ids(), k.ids);
    }
}

TEST(KeyActions, StatusTitlePutsInactiveKeysFirst)
{
    Connected r;
    ASSERT_TRUE(r.connected);
    r.table().setRows({key("03-000000000003-01", "Ana", 5, "Aktivan"), key("01-000000000001-01", "Ana", 2, ""),
                       key("02-000000000002-01", "Zoran", 2, "Aktivan"), key("04-000000000004-01", "Boris", 1, "")});
    // Column 3 is the status. An empty text sorts before "Aktivan"; only the statuses are
    // compared, so the order of keys with the same status is left open.
    r.h.main()->dbgrdKeysTableTitleClick(3);
    QStringList statuses;
    for (const KeyRow& row : r.table().rows())
        statuses << row.Status;
    EXPECT_EQ(statuses, (QStringList{QString(), QString(), kStatusActive, kStatusActive}));
}

TEST(KeyActions, PopupMenuBeepsOnAnEmptyTable)
{
    for (bool empty : {false, true}) {
        SCOPED_TRACE(empty);
        Connected r;
        ASSERT_TRUE(r.connected);
        if (empty)
            r.table().clear();
        // The menu opens in both cases; on an empty table it adds one beep.
        r.h.main()->PopupMenuKeysPopup(QPoint(5, 5));
        QMenu* menu = r.h.main()->popupMenuKeys();
        ASSERT_NE(menu, nullptr);
        EXPECT_TRUE(menu->isVisible());
        EXPECT_EQ(r.h.notifier.beeps, empty ? 1 : 0);
        menu->close();
    }
}

// Change status is enabled only by a connect that finds keys: rows added afterwards, by the
// key dialog or by an import, enable the other row actions but not this one.
TEST(KeyActions, ChangeStatusStaysOffAfterAnEmptyConnect)
{
    // Each way of adding a row takes a bare harness, because the controller here must hold no keys
    // at the connect, unlike the shared fixture.
    struct Case {
        const char* how;
        std::function<void(AppHarness&)> addRow;
    };
    const Case cases[] = {
        {"key dialog",
         [](AppHarness& h) {
             h.trigger("actKeysAddNew");
             h.settle();
             TfrmKeyOwner* d = VisibleWindow<TfrmKeyOwner>();
             // A failed ASSERT leaves only this lambda, not the test. The row count checked after
             // addRow is what stops the test then.
             ASSERT_NE(d, nullptr);
             // The ID is typed in three parts that together make AF-000000598E15-01.
             QTest::keyClicks(d->findChild<QLineEdit*>(QStringLiteral("ledtCRC")), u"AF"_qs);
             QTest::keyClicks(d->findChild<QLineEdit*>(QStringLiteral("ledtSerial")), u"000000598E15"_qs);
             QTest::keyClicks(d->findChild<QLineEdit*>(QStringLiteral("ledtFW")), u"01"_qs);
             QTest::keyClicks(d->findChild<QLineEdit*>(QStringLiteral("ledtVlasnik")), u"Petar"_qs);
             QTest::mouseClick(d->findChild<QPushButton*>(QStringLiteral("bbtnKeyOwnerOK")), Qt::LeftButton);
             h.settle();
         }},
        {"import",
         [](AppHarness& h) {
             const QString path = QDir(h.state.DocumentsFolder).filePath(QStringLiteral("Liste kljuceva/a.zbk"));
             ASSERT_TRUE(keylist::SaveKeyListFile(path, {key("10-000000000010-01", "Deset", 1, "Aktivan")}));
             h.files.nextOpen = path;
             UiScript ui;
             // Registered before the trigger, because the modal dialog keeps the trigger from
             // returning until it is closed.
             ui.onModal<TfrmModalImportKeys>([](TfrmModalImportKeys* dialog) {
                 QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("bbtnImportAll")), Qt::LeftButton);
                 // A successful import of everything closes the dialog by itself. The reject
                 // covers the other outcome, which would otherwise leave the test waiting.
                 if (dialog->isVisible())
                     dialog->reject();
             });
             h.trigger("actFileImport");
             h.settle();
             // Shows that the script really ran, so a dialog that never opened cannot pass
             // unnoticed.
             EXPECT_TRUE(ui.done());
         }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.how);
        AppHarness h;
        h.plug()->state().identification = QStringLiteral("Ulaz A");
        h.start();
        ASSERT_TRUE(h.connect());
        // Confirms the starting state, so that the same check at the end means the added row did
        // not change it.
        ASSERT_FALSE(h.action("actKeyChangeStatus")->isEnabled());

        k.addRow(h);
        ASSERT_EQ(h.session().keyTable().count(), 1);
        for (const char* a : {"actKeysEditOwner", "actKeysDeleteOne", "actKeysDeleteAll", "actWriteKeysTable"})
            EXPECT_TRUE(h.action(a)->isEnabled()) << a;
        EXPECT_FALSE(h.action("actKeyChangeStatus")->isEnabled());
    }
}
