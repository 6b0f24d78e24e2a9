// The main window's key grid over the session's key table.
#include <gtest/gtest.h>

#include <QIcon>
#include <QTableView>

#include "AppHarness.h"
#include "keys/forms/KeyIdDelegate.h"
#include "keys/KeyTable.h"
#include "MainFormProbe.h"
#include "Printers.h"

TEST(MainGrid, CurrentRowFollowsBothWaysAndTimerStaysHidden)
{
    AppHarness h;
    h.start();
    auto* grid = h.child<QTableView>("dbgrdKeysTable");
    KeyTable* table = &h.session().keyTable();
    grid->show();
    for (const char* id : {"01-000000000001-01", "02-000000000002-01", "03-000000000003-01"})
        table->append({QString::fromLatin1(id), "Vlasnik", 1, kStatusActive, 0});

    // The table leads here: moving its current row must move the grid's current index and select
    // the whole row.
    table->setCurrentRow(2);
    EXPECT_EQ(grid->currentIndex().row(), 2);
    EXPECT_TRUE(grid->selectionModel()->isRowSelected(2, {}));

    // The other direction: a cell picked in the grid sets the table's row. Column 1 is used, so
    // the row must follow whichever cell is current.
    grid->setCurrentIndex(grid->model()->index(0, 1));
    EXPECT_EQ(table->currentRow(), 0);

    // A bulk reload resets the model; the grid shows the table's current row again.
    std::vector<KeyRow> rows(table->rows().begin(), table->rows().end());
    table->setRows(rows);
    // Row 1 differs from the row 0 chosen before the reload, so a grid that merely kept its old
    // position would fail.
    table->setCurrentRow(1);
    EXPECT_EQ(grid->currentIndex().row(), 1);
    EXPECT_TRUE(grid->isColumnHidden(static_cast<int>(KeyField::Timer)));
}

TEST(MainGrid, ColumnWidthsFollowTheGrid)
{
    AppHarness h;
    plugNamed(h, "ZUBO-30USB", "11111111", "Prvi");
    h.start();
    ASSERT_TRUE(h.connect(0));
    auto* grid = h.child<QTableView>("dbgrdKeysTable");
    for (const QSize size : {QSize(1024, 720), QSize(1300, 800)}) {
        h.main()->resize(size);
        h.settle();
        EXPECT_EQ(grid->columnWidth(0), 160);
        // Column 1 takes what the fixed columns leave: 160 + 80 + 80 = 320, plus 42 held back,
        // makes 362. A grid 1000 wide gives it 638. Two window sizes show that it really follows.
        EXPECT_EQ(grid->columnWidth(1), grid->width() - 362);
        EXPECT_EQ(grid->columnWidth(2), 80);
        EXPECT_EQ(grid->columnWidth(3), 80);
    }
}

// Keys the controller would not take as the ones meant carry an icon and its reason in the ID
// cell, also through the search; their texts stay. The controller's own key with a wrong check
// byte is marked as well as one from a file.
TEST(MainGrid, ProblemIdsCarryAnIconAndTheReason)
{
    AppHarness h;
    giveKey(*plugNamed(h, "ZUBO-30USB", "11111111", "Prvi"));  // A3-00000123ABCD-01: F8 is right
    h.start();
    ASSERT_TRUE(h.connect(0));
    KeyTable& table = h.session().keyTable();
    table.importRows(
        {{"AF-000000598E15-01", "Ana", 1, kStatusActive, 0}, {"00-000000000000-00", "Nula", 2, kStatusActive, 0}});
    auto* grid = h.child<QTableView>("dbgrdKeysTable");
    QAbstractItemModel* shown = grid->model();
    const QStringList ids{"A3-00000123ABCD-01", "AF-000000598E15-01", "00-000000000000-00"};
    const QList<bool> marked{true, false, true};
    ASSERT_EQ(shown->rowCount(), 3);
    for (int r = 0; r < 3; ++r) {
        SCOPED_TRACE(r);
        const QModelIndex id = shown->index(r, 0);
        EXPECT_EQ(id.data().toString(), ids[r]);
        const QIcon icon = id.data(Qt::DecorationRole).value<QIcon>();
        EXPECT_EQ(!icon.isNull(), marked[r]);
        // The imported rows are edits too: their "Novi ključ" comes after the problem's reason.
        const QString tip = id.data(Qt::ToolTipRole).toString();
        EXPECT_EQ(!tip.isEmpty() && tip.section(QLatin1Char('\n'), 0, 0) != QStringLiteral("Novi ključ"), marked[r])
            << tip.toStdString();
    }
    EXPECT_EQ(shown->index(0, 0).data(Qt::ToolTipRole).toString(),
              QString::fromUtf8("Kontrolni bajt ne odgovara ostatku ID-a (trebalo bi da bude F8)."));
    // The mark takes no room from the 160-pixel ID.
    EXPECT_NE(qobject_cast<KeyIdDelegate*>(grid->itemDelegateForColumn(0)), nullptr);
}
