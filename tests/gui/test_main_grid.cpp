// The main window's key grid over the session's key table.
#include <gtest/gtest.h>

#include <QTableView>

#include "AppHarness.h"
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

    table->setCurrentRow(2);
    EXPECT_EQ(grid->currentIndex().row(), 2);
    EXPECT_TRUE(grid->selectionModel()->isRowSelected(2, {}));

    grid->setCurrentIndex(grid->model()->index(0, 1));
    EXPECT_EQ(table->currentRow(), 0);

    // A bulk reload resets the model; the grid shows the table's current row again.
    std::vector<KeyRow> rows(table->rows().begin(), table->rows().end());
    table->setRows(rows);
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
        EXPECT_EQ(grid->columnWidth(1), grid->width() - 362);
        EXPECT_EQ(grid->columnWidth(2), 80);
        EXPECT_EQ(grid->columnWidth(3), 80);
    }
}
