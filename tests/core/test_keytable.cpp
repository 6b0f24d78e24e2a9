#include <algorithm>
#include <functional>
#include <random>

#include <gtest/gtest.h>

#include <QStringList>

#include "keys/KeyTable.h"

namespace {

KeyRow key(const QString& id, const QString& owner, std::optional<int> group = {}, const QString& status = {},
           std::optional<qint32> timer = {})
{
    return KeyRow{id, owner, group, status, timer};
}

QStringList column(const KeyTable& t, KeyField f)
{
    QStringList out;
    for (const KeyRow& r : t.rows()) {
        switch (f) {
        case KeyField::KeyID:
            out << r.KeyID;
            break;
        case KeyField::Owner:
            out << r.Owner;
            break;
        case KeyField::Status:
            out << r.Status;
            break;
        default:
            out << (r.Group ? QString::number(*r.Group) : QStringLiteral("-"));
            break;
        }
    }
    return out;
}

void fill(KeyTable& t, const std::vector<KeyRow>& rows)
{
    for (const KeyRow& r : rows)
        t.append(r);
}

// Records what a view would hear from the model.
struct ModelLog {
    explicit ModelLog(KeyTable& t)
    {
        QObject::connect(&t, &QAbstractItemModel::rowsInserted,
                         [this](const QModelIndex&, int first, int) { inserted.push_back(first); });
        QObject::connect(&t, &QAbstractItemModel::modelReset, [this] { ++resets; });
        QObject::connect(&t, &KeyTable::countChanged, [this](int n) { counts.push_back(n); });
        QObject::connect(&t, &KeyTable::currentRowChanged, [this](int r) { currents.push_back(r); });
    }
    std::vector<int> inserted;
    std::vector<int> counts;
    std::vector<int> currents;
    int resets = 0;
};

}  // namespace

// The four title-click orders over one set of rows, in the order the rows were added.
TEST(KeyTableSort, TitleOrders)
{
    const std::vector<KeyRow> rows = {
        key("0A-000000000003-01", "Marko", 2, "Aktivan"), key("01-000000000001-01", "Ana", 5, ""),
        key("0B-000000000002-01", "Marko", 1, "Aktivan"), key("0C-000000000004-01", "Ana", 1, ""),
        key("0D-000000000005-01", "Ana", 1, "Aktivan"),   key("0E-000000000006-01", "Zoran", {}, ""),
    };
    struct Case {
        int column;
        QStringList ids;
    } cases[] = {
        // Owner; Group; KeyID
        {1,
         {"0C-000000000004-01", "0D-000000000005-01", "01-000000000001-01", "0B-000000000002-01", "0A-000000000003-01",
          "0E-000000000006-01"}},
        // Group; Owner; KeyID (no flat number first)
        {2,
         {"0E-000000000006-01", "0C-000000000004-01", "0D-000000000005-01", "0B-000000000002-01", "0A-000000000003-01",
          "01-000000000001-01"}},
        // KeyID; Group; Owner
        {0,
         {"01-000000000001-01", "0A-000000000003-01", "0B-000000000002-01", "0C-000000000004-01", "0D-000000000005-01",
          "0E-000000000006-01"}},
        // Status alone: inactive (empty) first, ties in the order the rows were added
        {3,
         {"01-000000000001-01", "0C-000000000004-01", "0E-000000000006-01", "0A-000000000003-01", "0B-000000000002-01",
          "0D-000000000005-01"}},
    };
    for (const Case& c : cases) {
        KeyTable t;
        fill(t, rows);
        t.setSortFields(KeyTable::SortFieldsForColumn(c.column));
        EXPECT_EQ(column(t, KeyField::KeyID), c.ids) << "column " << c.column;
    }
}

// Ties keep the order in which rows were added, even after sorting by another order first.
TEST(KeyTableSort, TiesKeepInsertionOrderAcrossSorts)
{
    KeyTable t;
    fill(t, {key("03-000000000000-01", "C", 1), key("02-000000000000-01", "B", 2), key("01-000000000000-01", "A", 1)});
    t.setSortFields({KeyField::Owner});
    t.setSortFields({KeyField::Group});
    EXPECT_EQ(column(t, KeyField::Owner), (QStringList{"C", "A", "B"}));
    t.setSortFields({});
    EXPECT_EQ(column(t, KeyField::Owner), (QStringList{"C", "B", "A"}));
}

TEST(KeyTableSort, CollationIgnoresCaseAndKnowsSerbianLetters)
{
    KeyTable t;
    for (const char* owner : {"Zoran", "ćuk", "sava", "Čedo", "cica", "đorđe", "Dragan", "Šimun", "Cica", "Žika", "zec",
                              "12. sprat", "Ana"})
        t.append(key("01-000000000000-01", QString::fromUtf8(owner)));
    t.setSortFields({KeyField::Owner});
    const QStringList expected =
        QString::fromUtf8("12. sprat|Ana|Cica|cica|Čedo|ćuk|Dragan|đorđe|sava|Šimun|zec|Zoran|Žika").split(u'|');
    EXPECT_EQ(column(t, KeyField::Owner), expected);
}

TEST(KeyTableSort, SortKeepsCurrentRecord)
{
    KeyTable t;
    fill(t, {key("01-000000000000-01", "B"), key("02-000000000000-01", "C"), key("03-000000000000-01", "A")});
    t.setCurrentRow(0);  // B
    t.setSortFields({KeyField::Owner});
    EXPECT_EQ(t.currentRow(), 1);
    EXPECT_EQ(t.row(t.currentRow()).Owner, "B");
}

// With a sort order set, a new or changed row goes to its sorted place and becomes current.
TEST(KeyTableEdit, AppendAndUpdateTakeSortedPlace)
{
    KeyTable t;
    t.setSortFields(KeyTable::SortFieldsForColumn(1));
    fill(t, {key("01-000000000000-01", "Ana"), key("02-000000000000-01", "Milan"), key("03-000000000000-01", "Zoran")});
    ModelLog log(t);

    EXPECT_EQ(t.append(key("04-000000000000-01", "Jovan")), 1);
    EXPECT_EQ(t.currentRow(), 1);
    EXPECT_EQ(log.inserted, std::vector<int>{1});
    EXPECT_EQ(column(t, KeyField::Owner), (QStringList{"Ana", "Jovan", "Milan", "Zoran"}));

    // Equal keys: the newcomer goes after the rows already there.
    EXPECT_EQ(t.append(key("05-000000000000-01", "Milan")), 3);
    EXPECT_EQ(t.row(2).KeyID, "02-000000000000-01");

    // Ana renamed to Vesna moves between the Milans and Zoran.
    KeyRow r = t.row(0);
    r.Owner = "Vesna";
    EXPECT_EQ(t.update(0, r), 3);
    EXPECT_EQ(t.currentRow(), 3);
    EXPECT_EQ(column(t, KeyField::Owner), (QStringList{"Jovan", "Milan", "Milan", "Vesna", "Zoran"}));

    // Moving towards the front works too.
    r = t.row(4);
    r.Owner = "Aca";
    EXPECT_EQ(t.update(4, r), 0);
    EXPECT_EQ(column(t, KeyField::Owner), (QStringList{"Aca", "Jovan", "Milan", "Milan", "Vesna"}));
    EXPECT_EQ(t.count(), 5);
    EXPECT_EQ(log.counts, (std::vector<int>{4, 5}));
}

TEST(KeyTableEdit, WithoutSortOrderAppendGoesLast)
{
    KeyTable t;
    fill(t, {key("02-000000000000-01", "B"), key("01-000000000000-01", "A")});
    EXPECT_EQ(t.append(key("00-000000000000-01", "0")), 2);
    EXPECT_EQ(t.currentRow(), 2);
}

TEST(KeyTableEdit, CurrentRowAfterRemove)
{
    struct Case {
        int rows, current, removed, expectedCurrent;
        QString expectedOwner;
    } cases[] = {
        {3, 1, 1, 1, "2"},  // the current row: the next one takes its place
        {3, 2, 2, 1, "1"},  // the last row: the new last one
        {3, 2, 0, 1, "2"},  // a row before: the same record stays current
        {3, 0, 2, 0, "0"},  // a row after: unchanged
        {1, 0, 0, -1, ""},  // the only row: none
        {3, 1, 7, 1, "1"},  // out of range: nothing happens
    };
    for (const Case& c : cases) {
        KeyTable t;
        for (int i = 0; i < c.rows; ++i)
            t.append(key(QStringLiteral("0%1-000000000000-01").arg(i), QString::number(i)));
        t.setCurrentRow(c.current);
        t.remove(c.removed);
        EXPECT_EQ(t.currentRow(), c.expectedCurrent) << c.current << "/" << c.removed;
        EXPECT_EQ(t.row(t.currentRow()).Owner, c.expectedOwner) << c.current << "/" << c.removed;
    }
}

TEST(KeyTableEdit, RemoveFlaggedRows)
{
    struct Case {
        std::vector<bool> flags;
        int current;
        QString owners;
        QString currentOwner;
    } cases[] = {
        {{false, true, false, true}, 2, "0 2", "2"},  // the current row stays: same record
        {{false, true, true}, 1, "0 3", "3"},         // the current row goes: the next that stays
        {{false, false, true, true}, 3, "0 1", "1"},  // nothing after it stays: the new last one
        {{true, true, true, true}, 0, "", ""},
        {{true}, 2, "1 2 3", "2"},  // flags shorter than the table
        {{}, 1, "0 1 2 3", "1"},
    };
    for (const Case& c : cases) {
        KeyTable t;
        for (int i = 0; i < 4; ++i)
            t.append(key(QStringLiteral("0%1-000000000000-01").arg(i), QString::number(i)));
        t.setCurrentRow(c.current);
        t.removeRows(c.flags);
        EXPECT_EQ(column(t, KeyField::Owner).join(u' '), c.owners);
        EXPECT_EQ(t.row(t.currentRow()).Owner, c.currentOwner) << c.owners.toStdString();
        EXPECT_EQ(t.containsKeyIdNoCase("01-000000000000-01"), c.owners.contains(u'1'));
    }
}

TEST(KeyTableEdit, SetCurrentRowClamps)
{
    KeyTable t;
    t.setCurrentRow(3);
    EXPECT_EQ(t.currentRow(), -1);
    fill(t, {key("01-000000000000-01", "A"), key("02-000000000000-01", "B")});
    t.setCurrentRow(9);
    EXPECT_EQ(t.currentRow(), 1);
    t.setCurrentRow(-4);
    EXPECT_EQ(t.currentRow(), 0);
    EXPECT_TRUE(t.row(5) == KeyRow{});  // out of range reads as an empty row
}

TEST(KeyTableLookup, KeyIdWithoutRegardToCase)
{
    KeyTable t;
    fill(t, {key("AB-00000000CDEF-01", "A"), key("ab-00000000cdef-01", "B"), key("12-000000000000-01", "C")});
    EXPECT_TRUE(t.containsKeyIdNoCase("Ab-00000000CdEf-01"));
    EXPECT_FALSE(t.containsKeyIdNoCase("AB-00000000CDEF-02"));
    EXPECT_EQ(t.countKeyIdExact("AB-00000000CDEF-01"), 1);
    EXPECT_EQ(t.locateKeyId("ab-00000000cdef-01"), 1);
    EXPECT_EQ(t.locateKeyId("AB-00000000CDEF-02"), -1);

    // One of two rows with the same folded ID removed: still found; both removed: gone.
    t.remove(0);
    EXPECT_TRUE(t.containsKeyIdNoCase("AB-00000000CDEF-01"));
    t.remove(0);
    EXPECT_FALSE(t.containsKeyIdNoCase("AB-00000000CDEF-01"));

    // A changed ID replaces the old one.
    KeyRow r = t.row(0);
    r.KeyID = "34-000000000000-01";
    t.update(0, r);
    EXPECT_FALSE(t.containsKeyIdNoCase("12-000000000000-01"));
    EXPECT_TRUE(t.containsKeyIdNoCase("34-000000000000-01"));

    t.setRows({key("56-0000000000AA-01", "D")});
    EXPECT_FALSE(t.containsKeyIdNoCase("34-000000000000-01"));
    EXPECT_TRUE(t.containsKeyIdNoCase("56-0000000000aa-01"));
    t.clear();
    EXPECT_FALSE(t.containsKeyIdNoCase("56-0000000000AA-01"));
    EXPECT_EQ(t.currentRow(), -1);
}

// A bulk load tells the view once, at the end, and the rows arrive in sort order.
TEST(KeyTableBulk, SuspendedAppendsSortOnceAtTheEnd)
{
    KeyTable t;
    t.setSortFields({KeyField::Owner});
    ModelLog log(t);
    t.disableControls();
    t.disableControls();
    for (const char* owner : {"C", "A", "B"})
        t.append(key("01-000000000000-01", owner));
    // Inside the bulk change the rows stay where they were put.
    EXPECT_EQ(column(t, KeyField::Owner), (QStringList{"C", "A", "B"}));
    t.enableControls();
    EXPECT_TRUE(t.controlsDisabled());
    EXPECT_EQ(log.resets, 0);
    t.enableControls();
    EXPECT_FALSE(t.controlsDisabled());

    EXPECT_EQ(column(t, KeyField::Owner), (QStringList{"A", "B", "C"}));
    EXPECT_EQ(log.resets, 1);
    EXPECT_TRUE(log.inserted.empty());
    EXPECT_EQ(log.counts, std::vector<int>{3});
    EXPECT_EQ(log.currents, std::vector<int>{1});  // the last appended row, B, in its sorted place
    t.enableControls();                            // unbalanced resume is harmless
    EXPECT_EQ(log.resets, 1);
}

TEST(KeyTableModel, TextsTitlesAndAlignment)
{
    KeyTable t;
    fill(t, {key("01-000000000000-01", "Ana", {}, "", {}), key("02-000000000000-01", "Bora", 0, "Aktivan", 25)});
    EXPECT_EQ(t.rowCount(), 2);
    EXPECT_EQ(t.columnCount(), 5);
    EXPECT_EQ(t.data(t.index(0, 2)).toString(), "");
    EXPECT_EQ(t.data(t.index(0, 4)).toString(), "");
    EXPECT_EQ(t.data(t.index(1, 2)).toString(), "0");
    EXPECT_EQ(t.data(t.index(1, 4)).toString(), "25");
    EXPECT_FALSE(t.data(t.index(2, 0)).isValid());
    EXPECT_FALSE(t.flags(t.index(0, 1)).testFlag(Qt::ItemIsEditable));

    const QStringList titles = QString::fromUtf8("ID ključa|Vlasnik ključa|Stan br.|Status|Timer").split(u'|');
    for (int c = 0; c < 5; ++c) {
        EXPECT_EQ(t.headerData(c, Qt::Horizontal).toString(), titles[c]);
        const int align = t.headerData(c, Qt::Horizontal, Qt::TextAlignmentRole).toInt();
        const int cell = t.data(t.index(0, c), Qt::TextAlignmentRole).toInt();
        EXPECT_EQ(align, cell) << c;
        EXPECT_EQ(bool(align & Qt::AlignHCenter), c != 1) << c;
    }
}

// The ID column marks an ID the controller would not take as the key meant, with the reason as
// its tooltip; the text stays the ID and the other columns carry nothing.
TEST(KeyTableModel, ProblemIdsAreMarked)
{
    struct Case {
        const char* id;
        const char* reason;  // nullptr: no mark
    } cases[] = {
        {"AF-000000598E15-01", nullptr},
        {"AE-000000598E15-01", "Kontrolni bajt ne odgovara ostatku ID-a (trebalo bi da bude AF)."},
        {"00-000000000000-00", "Uređaj ID 00-000000000000-00 čuva kao prazno mesto: ovaj ključ ne bi bio upisan."},
        {"FF-FFFFFFFFFFFF-FF", "ID FF-FFFFFFFFFFFF-FF nije ID ključa."},
        {"af-000000598e15-01", "ID nije u obliku CC-SSSSSSSSSSSS-FF (cifre 0-9 i velika slova A-F)."},
        {"AF-000000598E15_01", "ID nije u obliku CC-SSSSSSSSSSSS-FF (cifre 0-9 i velika slova A-F)."},
        {"D0-0000010A3F20-011", "ID ima više od 18 znakova."},
        {"", "Ključ nema ID."},
    };
    const QVariant icon(QStringLiteral("icon"));  // the windows give a QIcon
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        KeyTable t;
        t.setProblemDecoration(icon);
        t.append(key(QString::fromUtf8(c.id), "Ana", 1, kStatusActive, 0));
        const QModelIndex id = t.index(0, 0);
        EXPECT_EQ(id.data().toString(), QString::fromUtf8(c.id));
        EXPECT_EQ(id.data(Qt::ToolTipRole).toString(), c.reason ? QString::fromUtf8(c.reason) : QString());
        EXPECT_EQ(id.data(Qt::DecorationRole), c.reason ? icon : QVariant());
        for (int column = 1; column < KeyTable::kColumns; ++column) {
            EXPECT_FALSE(t.index(0, column).data(Qt::DecorationRole).isValid()) << column;
            EXPECT_FALSE(t.index(0, column).data(Qt::ToolTipRole).isValid()) << column;
        }
    }
}

namespace {

const std::vector<KeyRow> kHeld = {
    key("AF-000000598E15-01", "Ana", 1, kStatusActive, 0),
    key("0A-000000000001-01", "Bora", 2, "", 50),
    key("D0-0000010A3F20-01", "Ceca", 3, kStatusActive, {}),
};

KeyTable& heldTable(KeyTable& t)
{
    t.setRows(kHeld);
    t.holdCurrentRows();
    return t;
}

int rowOf(const KeyTable& t, const char* id)
{
    return t.locateKeyId(QString::fromLatin1(id));
}

KeyRow withOwner(KeyRow r, const char* owner)
{
    r.Owner = QString::fromUtf8(owner);
    return r;
}

}  // namespace

// What the operator changed against the controller's list, whatever the route: the rows compare
// as a set, so the order does not count, and an edit undone is no change (yet still an edit).
TEST(KeyTableHeld, ChangesAgainstTheControllersList)
{
    const KeyRow dora = key("10-000000000010-01", "Dora", 4, kStatusActive, 0);
    struct Case {
        const char* what;
        std::function<void(KeyTable&)> edit;
        bool edited;
        std::vector<KeyChange> changes;  // row numbers after the edit
    };
    const Case cases[] = {
        {"nothing", [](KeyTable&) {}, false, {}},
        {"sorted", [](KeyTable& t) { t.setSortFields({KeyField::Group}); }, false, {}},
        {"owner and timer",
         [](KeyTable& t) {
             KeyRow r = withOwner(t.row(1), "Borko");
             r.Timer = 60;
             t.update(1, r);
         },
         true,
         {{KeyChangeKind::Changed, 1, FieldBit(KeyField::Owner) | FieldBit(KeyField::Timer), kHeld[1]}}},
        {"status changed and back",
         [](KeyTable& t) {
             for (int i = 0; i < 2; ++i) {
                 KeyRow r = t.row(0);
                 r.Status = r.Status == kStatusActive ? QString() : kStatusActive;
                 t.update(0, r);
             }
         },
         true,
         {}},
        {"a timer set where there was none",
         [](KeyTable& t) {
             KeyRow r = t.row(2);
             r.Timer = 0;
             t.update(2, r);
         },
         true,
         {{KeyChangeKind::Changed, 2, FieldBit(KeyField::Timer), kHeld[2]}}},
        {"added", [&](KeyTable& t) { t.append(dora); }, true, {{KeyChangeKind::Added, 3, 0, {}}}},
        {"deleted", [](KeyTable& t) { t.remove(1); }, true, {{KeyChangeKind::Deleted, -1, 0, kHeld[1]}}},
        {"deleted and added again",
         [](KeyTable& t) {
             t.remove(1);
             t.append(kHeld[1]);
         },
         true,
         {}},
        {"all deleted",
         [](KeyTable& t) { t.clear(); },
         true,
         {{KeyChangeKind::Deleted, -1, 0, kHeld[0]},
          {KeyChangeKind::Deleted, -1, 0, kHeld[1]},
          {KeyChangeKind::Deleted, -1, 0, kHeld[2]}}},
        {"the same rows in another order",
         [](KeyTable& t) {
             t.setRows({kHeld[2], kHeld[0], kHeld[1]});
         },
         true,
         {}},
        {"an import of duplicates only", [](KeyTable& t) { t.importRows({}); }, true, {}},
        {"an import", [&](KeyTable& t) { t.importRows({dora}); }, true, {{KeyChangeKind::Added, 3, 0, {}}}},
        // Another ID is another key, even one that differs only in case.
        {"ID in lower case",
         [](KeyTable& t) {
             KeyRow r = t.row(0);
             r.KeyID = r.KeyID.toLower();
             t.update(0, r);
         },
         true,
         {{KeyChangeKind::Added, 0, 0, {}}, {KeyChangeKind::Deleted, -1, 0, kHeld[0]}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        KeyTable t;
        heldTable(t);
        c.edit(t);
        EXPECT_EQ(t.edited(), c.edited);
        EXPECT_EQ(t.modified(), !c.changes.empty());
        EXPECT_EQ(t.changeCount(), int(c.changes.size()));
        EXPECT_EQ(t.changes(), c.changes);
        for (int i = 0; i < t.count(); ++i) {
            KeyRowChange expected;
            for (const KeyChange& k : c.changes)
                if (k.row == i)
                    expected = {k.kind, k.fields};
            EXPECT_EQ(t.rowChange(i), expected) << "row " << i;
        }
    }
}

// Repeated IDs (a controller may hold one key in two slots) pair equal rows first, so one
// changed copy is one change.
TEST(KeyTableHeld, RepeatedIdsPairAsWellAsTheyCan)
{
    KeyTable t;
    const KeyRow first = key("AF-000000598E15-01", "Ana", 1, kStatusActive, 0);
    const KeyRow second = withOwner(first, "Ana druga");
    t.setRows({first, second});
    t.holdCurrentRows();
    t.update(1, withOwner(second, "Ana treća"));
    EXPECT_EQ(t.changes(), (std::vector<KeyChange>{{KeyChangeKind::Changed, 1, FieldBit(KeyField::Owner), second}}));
    t.update(0, withOwner(first, "Ana treća"));  // now both differ, each from its own copy
    EXPECT_EQ(t.changeCount(), 2);
    t.remove(0);
    EXPECT_EQ(t.changes(),
              (std::vector<KeyChange>{{KeyChangeKind::Changed, 0, FieldBit(KeyField::Owner), first},
                                      {KeyChangeKind::Deleted, -1, 0, second}}));
}

TEST(KeyTableHeld, TellsWhenTheStateMoves)
{
    KeyTable t;
    std::vector<bool> modified;
    std::vector<bool> edited;
    int changes = 0;
    QObject::connect(&t, &KeyTable::modifiedChanged, [&](bool m) { modified.push_back(m); });
    QObject::connect(&t, &KeyTable::editedChanged, [&](bool e) { edited.push_back(e); });
    QObject::connect(&t, &KeyTable::changesChanged, [&] { ++changes; });

    // Rows of a table that holds nothing (the import table, a connect's read) are no edits.
    t.setRows(kHeld);
    t.remove(0);
    EXPECT_FALSE(t.edited());
    EXPECT_TRUE(modified.empty() && edited.empty());

    t.holdCurrentRows();
    EXPECT_TRUE(t.holding());
    EXPECT_EQ(t.heldRows().size(), 2u);
    // A bulk change tells once, at its end.
    t.disableControls();
    t.remove(0);
    t.append(kHeld[0]);
    EXPECT_TRUE(edited.empty());
    const int changesBefore = changes;
    t.enableControls();
    EXPECT_EQ(edited, std::vector<bool>{true});
    EXPECT_EQ(modified, std::vector<bool>{true});
    EXPECT_EQ(changes, changesBefore + 1);

    // Back to the controller's list: not modified, still edited.
    t.remove(rowOf(t, "AF-000000598E15-01"));
    t.append(kHeld[1]);
    EXPECT_EQ(modified, (std::vector<bool>{true, false}));
    EXPECT_TRUE(t.edited());

    // A write holds the rows it wrote; the disconnect forgets them.
    t.holdCurrentRows();
    EXPECT_EQ(edited, (std::vector<bool>{true, false}));
    t.remove(0);
    t.forgetHeld();
    EXPECT_FALSE(t.holding());
    EXPECT_FALSE(t.modified());
    EXPECT_FALSE(t.edited());
    EXPECT_EQ(modified, (std::vector<bool>{true, false, true, false}));
    t.clear();
    EXPECT_FALSE(t.edited());
}

// "Odbaci izmene": the controller's rows come back in the table's sort order, as no edit.
TEST(KeyTableHeld, RevertBringsBackTheControllersRows)
{
    KeyTable t;
    heldTable(t);
    t.setSortFields({KeyField::Owner});
    t.update(0, withOwner(t.row(0), "Zoran"));
    t.remove(1);
    t.append(key("10-000000000010-01", "Dora", 4, kStatusActive, 0));
    ASSERT_TRUE(t.modified());

    t.revertEdits();
    EXPECT_FALSE(t.modified());
    EXPECT_FALSE(t.edited());
    EXPECT_EQ(column(t, KeyField::Owner), (QStringList{"Ana", "Bora", "Ceca"}));
    EXPECT_TRUE(t.containsKeyIdNoCase("0a-000000000001-01"));
    EXPECT_FALSE(t.containsKeyIdNoCase("10-000000000010-01"));
}

// The marks of the grid follow the row, not its place, through sorting.
TEST(KeyTableHeld, RowChangeFollowsTheRowThroughASort)
{
    KeyTable t;
    heldTable(t);
    t.update(rowOf(t, "0A-000000000001-01"), withOwner(t.row(1), "Aca"));
    t.setSortFields({KeyField::Owner});
    EXPECT_EQ(rowOf(t, "0A-000000000001-01"), 0);
    EXPECT_EQ(t.rowChange(0).kind, KeyChangeKind::Changed);
    EXPECT_EQ(t.rowChange(1).kind, KeyChangeKind::None);
    EXPECT_EQ(t.rowChange(7).kind, KeyChangeKind::None);
}

// One-row edits pair only their key's rows again; after any run of them (repeated IDs, bulk
// changes and sorts between) the counts are those of a whole new comparison, and so is every
// row whose key occurs once.
TEST(KeyTableHeld, OneRowEditsAgreeWithAWholeComparison)
{
    std::mt19937 random(20240305);
    auto pick = [&](int n) { return int(std::uniform_int_distribution<int>(0, n - 1)(random)); };
    const QStringList ids{"AF-000000598E15-01", "0A-000000000001-01", "D0-0000010A3F20-01",
                          "10-000000000010-01", "11-000000000011-01", "12-000000000012-01"};
    const QStringList owners{"Ana", "Bora", "Ceca"};
    auto randomRow = [&] {
        return key(ids[pick(ids.size())], owners[pick(owners.size())], pick(3), pick(2) ? kStatusActive : QString(), 0);
    };
    std::vector<KeyRow> held;
    for (int i = 0; i < 8; ++i)
        held.push_back(randomRow());
    KeyTable t;
    t.setRows(held);
    t.holdCurrentRows();

    auto countOf = [](const std::vector<KeyChange>& changes, KeyChangeKind kind) {
        return std::count_if(changes.begin(), changes.end(), [kind](const KeyChange& c) { return c.kind == kind; });
    };
    for (int step = 0; step < 2000; ++step) {
        const bool bulk = pick(10) == 0;
        if (bulk)
            t.disableControls();
        for (int op = 0; op < (bulk ? 4 : 1); ++op) {
            switch (t.isEmpty() ? 0 : pick(4)) {
            case 0:
                t.append(randomRow());
                break;
            case 1:
                t.remove(pick(t.count()));
                break;
            default: {
                const int at = pick(t.count());
                KeyRow r = t.row(at);
                if (pick(2))
                    r.KeyID = ids[pick(ids.size())];
                else
                    r.Owner = owners[pick(owners.size())];
                t.update(at, r);
            }
            }
        }
        if (bulk)
            t.enableControls();
        if (pick(50) == 0)
            t.setSortFields(KeyTable::SortFieldsForColumn(pick(4)));

        KeyTable whole;
        whole.setRows(t.rows());
        whole.holdRows(t.heldRows());
        const std::vector<KeyChange> a = t.changes();
        const std::vector<KeyChange> b = whole.changes();
        ASSERT_EQ(t.changeCount(), whole.changeCount()) << "step " << step;
        for (KeyChangeKind kind : {KeyChangeKind::Added, KeyChangeKind::Changed, KeyChangeKind::Deleted})
            ASSERT_EQ(countOf(a, kind), countOf(b, kind)) << "step " << step;
        for (int i = 0; i < t.count(); ++i) {
            const QString& id = t.row(i).KeyID;
            const bool once = t.countKeyIdExact(id) == 1 &&
                std::count_if(held.begin(), held.end(), [&](const KeyRow& h) { return h.KeyID == id; }) <= 1;
            if (once)
                ASSERT_EQ(t.rowChange(i), whole.rowChange(i)) << "step " << step << ", row " << i;
        }
    }
}

// --- the marks of rows that differ from the controller's list -------------------------------------

namespace {

const QVariant kAddedMark(QStringLiteral("added"));  // the window gives icons and a brush
const QVariant kChangedMark(QStringLiteral("changed"));
const QVariant kTint(QStringLiteral("tint"));

void giveMarks(KeyTable& t)
{
    t.setChangeMarks(kAddedMark, kChangedMark, kTint);
}

}  // namespace

// An added or changed row carries the mark in the owner column, the tint in every column and a
// tooltip that says what changed; its texts stay. An unchanged row, and every row of a table that
// holds no controller list, carries none.
TEST(KeyTableMarks, RowsThatDifferSayHow)
{
    struct Case {
        const char* what;
        std::function<void(KeyTable&)> edit;
        const char* id;       // the row looked at
        QVariant ownerMark;   // invalid: none
        const char* tooltip;  // "": none
    };
    auto change = [](const char* id, std::function<void(KeyRow&)> f) {
        return [id, f](KeyTable& t) {
            const int at = rowOf(t, id);
            KeyRow r = t.row(at);
            f(r);
            t.update(at, r);
        };
    };
    const Case cases[] = {
        {"unchanged", [](KeyTable&) {}, "AF-000000598E15-01", {}, ""},
        {"a new key", [](KeyTable& t) { t.append(key("F8-00000123ABCD-01", "Dora", 4, kStatusActive, 0)); },
         "F8-00000123ABCD-01", kAddedMark, "Novi ključ"},
        {"owner", change("AF-000000598E15-01", [](KeyRow& r) { r.Owner = QStringLiteral("Ana Marić"); }),
         "AF-000000598E15-01", kChangedMark, "Promenjen vlasnik: Ana → Ana Marić"},
        {"owner emptied", change("AF-000000598E15-01", [](KeyRow& r) { r.Owner.clear(); }), "AF-000000598E15-01",
         kChangedMark, "Promenjen vlasnik: Ana → (prazno)"},
        {"flat and status",
         change("AF-000000598E15-01",
                [](KeyRow& r) {
                    r.Group = 14;
                    r.Status.clear();
                }),
         "AF-000000598E15-01", kChangedMark, "Promenjen broj stana: 1 → 14\nPromenjen status: aktivan → neaktivan"},
        {"status from a file", change("0A-000000000001-01", [](KeyRow& r) { r.Status = QStringLiteral("X"); }),
         "0A-000000000001-01", kChangedMark, "Promenjen status: neaktivan → „X“"},
        {"own lock time", change("0A-000000000001-01", [](KeyRow& r) { r.Timer = 0; }), "0A-000000000001-01",
         kChangedMark, "Promenjeno vreme uključenosti brave: 00:00:05.000 → globalno definisano"},
        {"a change undone",
         [&](KeyTable& t) {
             change("AF-000000598E15-01", [](KeyRow& r) { r.Owner = QStringLiteral("Eva"); })(t);
             change("AF-000000598E15-01", [](KeyRow& r) { r.Owner = QStringLiteral("Ana"); })(t);
         },
         "AF-000000598E15-01",
         {},
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        KeyTable t;
        giveMarks(t);
        heldTable(t);
        c.edit(t);
        const int row = rowOf(t, c.id);
        ASSERT_GE(row, 0);
        const bool marked = c.ownerMark.isValid();
        EXPECT_EQ(t.index(row, int(KeyField::Owner)).data(Qt::DecorationRole), c.ownerMark);
        EXPECT_EQ(t.rowChangeText(row), QString::fromUtf8(c.tooltip));
        for (int column = 0; column < KeyTable::kColumns; ++column) {
            const QModelIndex i = t.index(row, column);
            EXPECT_EQ(i.data(Qt::BackgroundRole), marked ? kTint : QVariant()) << column;
            EXPECT_EQ(i.data(Qt::ToolTipRole).toString(), QString::fromUtf8(c.tooltip)) << column;
        }
        EXPECT_EQ(t.index(row, 0).data().toString(), t.row(row).KeyID);
        EXPECT_EQ(t.index(row, int(KeyField::Owner)).data().toString(), t.row(row).Owner);
        // The ID column keeps its own decoration for a problem ID only.
        EXPECT_FALSE(t.index(row, 0).data(Qt::DecorationRole).isValid());
    }

    KeyTable files;  // an import table: nothing to compare with
    giveMarks(files);
    files.append(key("F8-00000123ABCD-01", "Dora", 4, kStatusActive, 0));
    EXPECT_FALSE(files.index(0, int(KeyField::Owner)).data(Qt::DecorationRole).isValid());
    EXPECT_FALSE(files.index(0, 1).data(Qt::BackgroundRole).isValid());
}

// A problem ID that is also an edit says both, the problem first.
TEST(KeyTableMarks, AProblemIdSaysItsProblemFirst)
{
    KeyTable t;
    t.setProblemDecoration(QStringLiteral("problem"));
    giveMarks(t);
    heldTable(t);
    t.append(key("AE-000000598E15-01", "Eva", 5, kStatusActive, 0));
    const int row = rowOf(t, "AE-000000598E15-01");
    EXPECT_EQ(t.index(row, 0).data(Qt::ToolTipRole).toString(),
              "Kontrolni bajt ne odgovara ostatku ID-a (trebalo bi da bude AF).\nNovi ključ");
    EXPECT_EQ(t.index(row, 0).data(Qt::DecorationRole), QVariant(QStringLiteral("problem")));
    EXPECT_EQ(t.index(row, 1).data(Qt::ToolTipRole).toString(), "Novi ključ");
}

// The grid repaints the rows whose marks may have moved, not the whole table: after a one-row
// edit the rows of that key only (even one the edit did not touch), after a hold or a revert all.
TEST(KeyTableMarks, RepaintsTheRowsWhoseMarksMove)
{
    const QString a = QStringLiteral("AF-000000598E15-01");
    std::vector<KeyRow> rows;
    for (int i = 0; i < KeyTable::kControllerSlots - 1; ++i)
        rows.push_back(
            key(QStringLiteral("01-%1-01").arg(i, 12, 16, QLatin1Char('0')).toUpper(), "Vlasnik", 1, kStatusActive, 0));
    rows.push_back(key(a, "Ana", 1, kStatusActive, 0));
    KeyTable t;
    giveMarks(t);
    t.setRows(rows);
    t.holdCurrentRows();
    // A second row with Ana's ID: the controller has one, so this one is new.
    t.append(key(a, "Eva", 2, kStatusActive, 0));
    const int eva = t.count() - 1;
    ASSERT_EQ(t.rowChange(eva).kind, KeyChangeKind::Added);

    std::vector<std::pair<int, int>> repainted;
    QObject::connect(&t, &QAbstractItemModel::dataChanged,
                     [&](const QModelIndex& from, const QModelIndex& to, const QList<int>& roles) {
                         if (roles.contains(Qt::DecorationRole))
                             repainted.emplace_back(from.row(), to.row());
                     });

    // Ana's own row goes: Eva's row now pairs with the controller's Ana and becomes a change.
    t.remove(rowOf(t, "AF-000000598E15-01"));
    const int evaNow = rowOf(t, "AF-000000598E15-01");
    ASSERT_EQ(t.rowChange(evaNow).kind, KeyChangeKind::Changed);
    EXPECT_EQ(repainted, (std::vector<std::pair<int, int>>{{evaNow, evaNow}}));

    repainted.clear();
    t.update(0, withOwner(t.row(0), "Novi"));
    EXPECT_EQ(repainted, (std::vector<std::pair<int, int>>{{0, 0}}));

    repainted.clear();
    t.holdCurrentRows();  // as after a write: every mark goes at once
    EXPECT_EQ(repainted, (std::vector<std::pair<int, int>>{{0, t.count() - 1}}));
    EXPECT_EQ(t.rowChange(0).kind, KeyChangeKind::None);
}
