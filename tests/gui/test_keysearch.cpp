// The search box above the key grid of the main window.
#include <gtest/gtest.h>
#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QTableView>
#include <QTest>
#include <QTreeWidget>

#include "AppHarness.h"
#include "keys/forms/KeyIdEdit.h"
#include "keys/forms/TfrmKeyOwner.h"
#include "keys/KeyFilter.h"
#include "keys/KeyTable.h"
#include "Printers.h"
#include "protocol/Cp1250.h"

namespace {

// The ID goes in as Latin-1 and the owner as UTF-16, so owners can be written with Š or Đ
// directly; the status is active unless the caller passes another.
KeyRow Key(const char* id, const char16_t* owner, int flat, const QString& status = kStatusActive)
{
    return {QString::fromLatin1(id), QString::fromUtf16(owner), flat, status, 0};
}

// Each constant is named after the owner the table gives that ID at the start; kSasa and kSasaDva
// are the two rows that the search "sasa" finds.
const QString kSasa = QStringLiteral("01-000000000001-01");
const QString kJovana = QStringLiteral("02-000000000002-01");
const QString kDjordje = QStringLiteral("03-000000000003-01");
const QString kMarko = QStringLiteral("04-000000000004-01");
const QString kSasaDva = QStringLiteral("05-000000000005-01");

// Connected, with five keys in the table; current row on Jovana.
struct Searching {
    // The slots are filled before connect(), which brings them into the key table, and the
    // notifier is cleared last, so the tests see just the messages their own steps cause. A fatal
    // gtest assertion can't stand in a constructor, hence the result goes into `connected` and the
    // tests assert it first.
    Searching()
    {
        c = h.plug();
        const KeyRow keys[] = {Key("01-000000000001-01", u"Saša Petrović", 12), Key("02-000000000002-01", u"Jovana", 3),
                               Key("03-000000000003-01", u"Đorđe Ilić", 7), Key("04-000000000004-01", u"Marko", 12),
                               Key("05-000000000005-01", u"SASA Jović", 1)};
        for (int i = 0; i < 5; ++i)
            c->setSlot(i, SimController::idFromText(keys[i].KeyID), EncodeCp1250(keys[i].Owner),
                       std::uint8_t(*keys[i].Group), 0);
        h.start();
        connected = h.connect();
        // Row 1 is Jovana, a key that the searches for "marko" and "sasa" hide, so the tests can
        // tell whether an action follows the row shown or the old current one.
        table().setCurrentRow(1);
        h.settle();
        h.notifier.clear();
    }
    KeyTable& table() { return h.session().keyTable(); }
    QLineEdit* search() { return h.child<QLineEdit>("edtKeySearch"); }
    QTableView* grid() { return h.child<QTableView>("dbgrdKeysTable"); }
    // Replaces the whole search text. clear() takes the old filter off first, so an empty text
    // ends there and shows the full table, while plain ASCII arrives key by key and refilters as
    // it goes.
    void type(const QString& text)
    {
        search()->clear();
        // Letters beyond ASCII have no key to click: those are put in as typed text.
        bool ascii = true;
        for (QChar ch : text)
            ascii = ascii && ch.unicode() < 0x80;
        if (ascii)
            QTest::keyClicks(search(), text);
        else
            search()->insert(text);
        h.settle();
    }
    // Reads column 0 of the model behind the grid, so it gives the IDs left by the filter in view
    // order; tableIds() goes to the KeyTable itself and gives them unfiltered.
    QStringList shownIds()
    {
        QStringList out;
        QAbstractItemModel* m = grid()->model();
        for (int i = 0; i < m->rowCount(); ++i)
            out << m->data(m->index(i, 0)).toString();
        return out;
    }
    QStringList tableIds()
    {
        QStringList out;
        for (const KeyRow& r : table().rows())
            out << r.KeyID;
        return out;
    }
    // The key the grid shows as current and selected, or empty.
    QString selectedId()
    {
        const QModelIndex i = grid()->currentIndex();
        // A current index alone isn't enough: the row must be selected too, so a highlight missing
        // from the current row also comes back as empty.
        if (!i.isValid() || !grid()->selectionModel()->isRowSelected(i.row(), {}))
            return {};
        return grid()->model()->data(grid()->model()->index(i.row(), 0)).toString();
    }
    // Asks the key table, not the grid. Comparing it with selectedId() therefore checks that the
    // table's current row and the grid's highlight are the same key.
    QString currentId() { return table().row(table().currentRow()).KeyID; }
    QString countLine() { return h.main()->treeLine(17) ? h.main()->treeLine(17)->text(0) : QString(); }
    void focusGrid()
    {
        // The window has to be active first, since Qt gives keyboard focus to a widget only within
        // the active window.
        QApplication::setActiveWindow(h.main());
        grid()->setFocus();
    }
    void closeDialog()
    {
        if (TfrmKeyOwner* d = VisibleWindow<TfrmKeyOwner>())
            d->close();
        h.settle();
    }

    AppHarness h;
    std::shared_ptr<SimController> c;
    bool connected = false;
};

// The label, 14 spaces and the number must match the tree's line to the character; n is the size
// of the whole table, not of the rows shown.
QString CountLine(int n)
{
    return u"Ključeva u listi:"_qs + QString(14, QLatin1Char(' ')) + QString::number(n);
}

}  // namespace

TEST(KeySearch, FiltersAsOneTypesAndTheCountLineCountsTheWholeTable)
{
    Searching s;
    ASSERT_TRUE(s.connected);
    EXPECT_TRUE(s.search()->isVisible());
    struct Case {
        const char* typed;
        QStringList shown;
    };
    // Matching ignores case and accents, so "sasa" finds both Saša Petrović and SASA Jović, and
    // "dorde" finds Đorđe. "12" appears in no ID or name here and hits the group of Saša and
    // Marko, while "000000000004" is part of one ID. The empty text comes right after the case
    // with no rows, so it also checks that a current row and a highlight come back.
    const Case cases[] = {
        {"sasa", {kSasa, kSasaDva}},
        {"SAŠA jov", {kSasaDva}},
        {"dorde", {kDjordje}},
        {"12", {kSasa, kMarko}},
        {"000000000004", {kMarko}},
        {"nikoga", {}},
        {"", {kSasa, kJovana, kDjordje, kMarko, kSasaDva}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.typed);
        s.type(QString::fromUtf8(k.typed));
        EXPECT_EQ(s.shownIds(), k.shown);
        // Filtering hides rows but removes none, so the table and the count line stay at five.
        EXPECT_EQ(s.table().count(), 5);
        EXPECT_EQ(s.countLine(), CountLine(5));
        // The current row is always one shown, when any is.
        if (!k.shown.isEmpty()) {
            EXPECT_TRUE(k.shown.contains(s.currentId()));
            EXPECT_EQ(s.selectedId(), s.currentId());
        } else {
            EXPECT_EQ(s.selectedId(), QString());
        }
    }
}

TEST(KeySearch, CtrlFFocusesTheBoxEscapeClearsItAndTheArrowGoesToTheRows)
{
    Searching s;
    ASSERT_TRUE(s.connected);
    s.focusGrid();
    QTest::keyClick(s.h.main(), Qt::Key_F, Qt::ControlModifier);
    EXPECT_TRUE(s.search()->hasFocus());
    QTest::keyClicks(s.search(), QStringLiteral("marko"));
    EXPECT_EQ(s.shownIds(), QStringList{kMarko});
    QTest::keyClick(s.search(), Qt::Key_Down);
    EXPECT_TRUE(s.grid()->hasFocus());
    s.search()->setFocus();
    QTest::keyClick(s.search(), Qt::Key_Escape);
    EXPECT_EQ(s.search()->text(), QString());
    EXPECT_EQ(s.shownIds().size(), 5);
    EXPECT_TRUE(s.h.notifier.log.empty());
}

TEST(KeySearch, KeyActionsWorkOnTheRowShownAndSelected)
{
    struct Case {
        const char* what;
        std::function<void(Searching&)> act;
        QStringList tableAfter;
        QString statusOfMarko;
    };
    const QStringList all{kSasa, kJovana, kDjordje, kMarko, kSasaDva};
    const Case cases[] = {
        {"delete one",
         [](Searching& s) { s.h.trigger("actKeysDeleteOne"); },
         {kSasa, kJovana, kDjordje, kSasaDva},
         kStatusActive},
        {"Delete in the grid",
         [](Searching& s) {
             s.focusGrid();
             QTest::keyClick(s.grid(), Qt::Key_Delete);
         },
         {kSasa, kJovana, kDjordje, kSasaDva},
         kStatusActive},
        {"the popup menu's delete",
         [](Searching& s) { s.h.main()->findChild<QAction*>(QStringLiteral("pmiKeysDeleteOne"))->trigger(); },
         {kSasa, kJovana, kDjordje, kSasaDva},
         kStatusActive},
        {"change status", [](Searching& s) { s.h.trigger("actKeyChangeStatus"); }, all, QString()},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Searching s;
        ASSERT_TRUE(s.connected);
        ASSERT_EQ(s.currentId(), kJovana);
        s.type(QStringLiteral("marko"));
        ASSERT_EQ(s.selectedId(), kMarko);
        ASSERT_EQ(s.currentId(), kMarko) << "the hidden current row gave way to the one shown";
        s.h.notifier.answers = {true};
        k.act(s);
        s.h.settle();
        EXPECT_EQ(s.tableIds(), k.tableAfter);
        if (const int marko = s.table().locateKeyId(kMarko); marko >= 0) {
            EXPECT_EQ(s.table().row(marko).Status, k.statusOfMarko);
        }
        EXPECT_EQ(s.table().row(s.table().locateKeyId(kJovana)).Status, kStatusActive) << "Jovana untouched";
        EXPECT_TRUE(s.h.action("actWriteKeysTable")->isEnabled());
        EXPECT_EQ(s.countLine(), CountLine(int(k.tableAfter.size())));
    }
}

TEST(KeySearch, EditOpensTheKeyShownByActionKeyAndDoubleClick)
{
    struct Case {
        const char* what;
        std::function<void(Searching&)> act;
    };
    const Case cases[] = {
        {"action", [](Searching& s) { s.h.trigger("actKeysEditOwner"); }},
        {"F2",
         [](Searching& s) {
             s.focusGrid();
             QTest::keyClick(s.grid(), Qt::Key_F2);
         }},
        {"Enter",
         [](Searching& s) {
             s.focusGrid();
             QTest::keyClick(s.grid(), Qt::Key_Return);
         }},
        {"double click on the second row shown",
         [](Searching& s) {
             QTableView* g = s.grid();
             const QRect cell = g->visualRect(g->model()->index(1, 1));
             QTest::mouseClick(g->viewport(), Qt::LeftButton, {}, cell.center());
             QTest::mouseDClick(g->viewport(), Qt::LeftButton, {}, cell.center());
         }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Searching s;
        ASSERT_TRUE(s.connected);
        // The view now has Saša Petrović at row 0 and SASA Jović at row 1, while in the table
        // these are rows 0 and 4 and row 1 is Jovana. A view row taken for a table row would open
        // the wrong key.
        s.type(QStringLiteral("sasa"));  // Saša Petrović, SASA Jović
        if (std::string(k.what).find("double") == std::string::npos) {
            s.grid()->setCurrentIndex(s.grid()->model()->index(1, 0));
            ASSERT_EQ(s.currentId(), kSasaDva);
        }
        k.act(s);
        s.h.settle();
        TfrmKeyOwner* dialog = VisibleWindow<TfrmKeyOwner>();
        ASSERT_NE(dialog, nullptr);
        EXPECT_TRUE(dialog->editMode());
        EXPECT_EQ(dialog->keyIdEdit()->text(), kSasaDva);

        // Saved, the edit lands on that key, and the row leaves the view when it no longer matches.
        auto* owner = dialog->findChild<QLineEdit*>(QStringLiteral("ledtVlasnik"));
        ASSERT_NE(owner, nullptr);
        owner->setText(QStringLiteral("Mira"));
        dialog->bbtnKeyOwnerOKClick();
        s.h.settle();
        EXPECT_EQ(s.table().row(s.table().locateKeyId(kSasaDva)).Owner, QStringLiteral("Mira"));
        EXPECT_EQ(s.table().row(s.table().locateKeyId(kSasa)).Owner, QStringLiteral("Saša Petrović"));
        EXPECT_EQ(s.shownIds(), QStringList{kSasa});
        EXPECT_EQ(s.selectedId(), kSasa);
        s.closeDialog();
    }
}

TEST(KeySearch, NothingShownMeansNothingToActOn)
{
    Searching s;
    ASSERT_TRUE(s.connected);
    s.type(QStringLiteral("nikoga"));
    // With yes as the standing answer, a question that did come up would be accepted and its
    // change would show in the table.
    s.h.notifier.defaultAnswer = true;
    for (const char* a : {"actKeysEditOwner", "actKeysDeleteOne", "actKeyChangeStatus", "actKeysDeleteAll"})
        s.h.trigger(a);
    // Called directly, since an empty view has no row to double-click.
    s.h.main()->dbgrdKeysTableDblClick();
    s.h.settle();
    EXPECT_EQ(VisibleWindow<TfrmKeyOwner>(), nullptr);
    EXPECT_TRUE(s.h.notifier.log.empty()) << "no question, no beep";
    EXPECT_EQ(s.table().count(), 5);
    EXPECT_EQ(s.table().row(1).Status, kStatusActive);

    // The popup menu over an empty view beeps, as over an empty table.
    s.h.main()->PopupMenuKeysPopup(QPoint(5, 5));
    s.h.main()->popupMenuKeys()->hide();
    EXPECT_EQ(s.h.notifier.beeps, 1);
}

TEST(KeySearch, DeleteAllTakesTheKeysShownOnly)
{
    for (bool yes : {false, true}) {
        SCOPED_TRACE(yes);
        Searching s;
        ASSERT_TRUE(s.connected);
        s.type(QStringLiteral("sasa"));
        s.h.notifier.answers = {yes};
        s.h.trigger("actKeysDeleteAll");
        EXPECT_EQ(s.h.notifier.texts(),
                  QStringList{u"Da li ste sigurni da želite izbrisati sve prikazane ključeve (2 od 5)?"_qs});
        const QStringList after =
            yes ? QStringList{kJovana, kDjordje, kMarko} : QStringList{kSasa, kJovana, kDjordje, kMarko, kSasaDva};
        EXPECT_EQ(s.tableIds(), after);
        EXPECT_EQ(s.shownIds(), (yes ? QStringList{} : QStringList{kSasa, kSasaDva}));
        EXPECT_EQ(s.countLine(), CountLine(int(after.size())));
        EXPECT_TRUE(s.h.action("actKeysEditOwner")->isEnabled()) << "keys are left in the table";
    }
    // Without a search it is the whole table, with the usual question.
    Searching s;
    ASSERT_TRUE(s.connected);
    s.h.notifier.answers = {true};
    s.h.trigger("actKeysDeleteAll");
    EXPECT_EQ(s.h.notifier.texts(), QStringList{u"Da li ste sigurni da želite izbrisati sve ključeve?"_qs});
    EXPECT_TRUE(s.tableIds().isEmpty());
}

TEST(KeySearch, TheWriteWritesTheWholeTableInItsSortOrder)
{
    Searching s;
    ASSERT_TRUE(s.connected);
    s.table().setRows({Key("01-000000000001-01", u"Ceca", 1), Key("02-000000000002-01", u"Ana", 2),
                       Key("03-000000000003-01", u"Dejan", 3), Key("04-000000000004-01", u"Bora", 4)});
    s.h.main()->dbgrdKeysTableTitleClick(1);  // by owner
    s.type(QStringLiteral("ceca"));
    ASSERT_EQ(s.shownIds(), QStringList{kSasa});
    s.h.notifier.answers = {true};
    s.h.trigger("actWriteKeysTable");
    ASSERT_EQ(s.h.notifier.texts().last(), u"Lista ključeva uspešno upisana u uređaj!"_qs);

    const char* expected[] = {"02", "04", "01", "03", "00"};  // Ana, Bora, Ceca, Dejan, then empty slots
    const auto& stored = s.c->state().keySlots;
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(SimController::idToText(stored[std::size_t(i)].id).left(2), QLatin1String(expected[i])) << i;
    EXPECT_EQ(s.search()->text(), QStringLiteral("ceca")) << "the search stays";
    EXPECT_EQ(s.shownIds(), QStringList{kSasa});
    EXPECT_EQ(s.selectedId(), kSasa);
}

TEST(KeySearch, AKeyTheWriteRefusesIsShownEvenWhenTheSearchHidesIt)
{
    Searching s;
    ASSERT_TRUE(s.connected);
    // An ID with no wire form, as a file cut to its width can bring.
    s.table().append(Key("0G-000000000009-01", u"Nikola", 9));
    s.type(QStringLiteral("jovana"));
    ASSERT_EQ(s.shownIds(), QStringList{kJovana});

    s.h.trigger("actWriteKeysTable");

    ASSERT_EQ(s.h.notifier.texts().size(), 1);
    EXPECT_TRUE(s.h.notifier.texts().first().contains(QStringLiteral("0G-000000000009-01")));
    EXPECT_TRUE(s.search()->text().isEmpty());
    EXPECT_EQ(s.selectedId(), QStringLiteral("0G-000000000009-01"));
    EXPECT_EQ(s.c->requestCount(ZB30_WRITE_KEYS), 0);
}

TEST(KeySearch, TheSearchEndsWithTheConnection)
{
    Searching s;
    ASSERT_TRUE(s.connected);
    s.type(QStringLiteral("sasa"));
    s.h.notifier.defaultChoice = Choice::Discard;
    s.h.trigger("actDisconnect");
    s.h.settle(200);
    EXPECT_FALSE(s.search()->isVisible());
    EXPECT_EQ(s.search()->text(), QString());
    // The second connect runs in the same window, which shows that no filter is left over from the
    // first.
    ASSERT_TRUE(s.h.connect());
    EXPECT_TRUE(s.search()->isVisible());
    EXPECT_EQ(s.shownIds().size(), s.table().count());
}
