/*
 * Runs the key grid: adding, editing, deleting and activating keys, sorting, the popup menu and
 * the search box. The edits change cdsKeysTable in memory, and nothing here sends them to the
 * controller. KeyFilter stands between table and grid, so a row has a table number and a shown
 * number; keyActionRow gives the table number the row actions use, or -1 when the search hides
 * that row. A change of the search text updates the filter first, then the current row, then the
 * grid.
 */
#include "shell/forms/TmainForm.h"

#include <QAction>
#include <QLineEdit>
#include <QMenu>
#include <QTableView>
#include <QTreeWidget>

#include "keys/forms/TfrmKeyOwner.h"
#include "keys/KeyFilter.h"
#include "keys/KeyTable.h"
#include "session/ControllerSession.h"
#include "session/Notifier.h"
#include "shell/SummaryTree.h"
#include "ui_TmainForm.h"
#include "widgets/Placement.h"

void TmainForm::actKeysAddNewExecute()
{
    // Checked before the dialog opens, so the operator does not fill in a key that has no room. A
    // table holding exactly kMaxAddedRows rows is already full.
    if (cdsKeysTable->count() >= KeyTable::kMaxAddedRows) {
        notifier().message(QStringLiteral("U tabeli nema mesta za novi ključ!"));
        return;
    }
    ShowKeyOwnerDialog(false);
}

void TmainForm::actKeysEditOwnerExecute()
{
    if (keyActionRow() < 0)
        return;
    ShowKeyOwnerDialog(true);
}

void TmainForm::ShowKeyOwnerDialog(bool editMode)
{
    const int row = keyActionRow();
    if (editMode && row < 0)
        return;
    // The dialog edits the table's current row; make it the one shown.
    if (editMode)
        cdsKeysTable->setCurrentRow(row);
    // The dialog is opened with show(), so this method returns while it is still open.
    // holdWhileOpen is what keeps the main window disabled meanwhile.
    auto* dlg = new TfrmKeyOwner(session_, notifier(), frmiButtonExplane_, editMode);
    if (editMode)
        dlg->FillFromRow(cdsKeysTable->row(row));
    holdWhileOpen(dlg, WhileOpen::MainDisabled);
    CenterOver(dlg, this);
    dlg->show();
    dlg->raise();
    dlg->activateWindow();
}

void TmainForm::dbgrdKeysTableDblClick()
{
    actKeysEditOwnerExecute();
}

void TmainForm::actKeysDeleteOneExecute()
{
    if (keyActionRow() < 0)
        return;
    if (!notifier().confirm(QStringLiteral("Da li ste sigurni da želite izbrisati ključ?"), DefaultButton::No))
        return;
    // Read again: the question's wait lets events run.
    const int current = keyActionRow();
    // The row may have gone or been hidden while the question was open; then nothing is deleted.
    if (current < 0)
        return;
    cdsKeysTable->remove(current);
}

void TmainForm::actKeysDeleteAllExecute()
{
    if (cdsKeysTable->isEmpty())
        return;
    if (!keyFilter_->filtering()) {
        if (!notifier().confirm(QStringLiteral("Da li ste sigurni da želite izbrisati sve ključeve?"),
                                DefaultButton::No))
            return;
        cdsKeysTable->clear();
        return;
    }
    // With a search on, "all" are the keys shown: the hidden ones stay.
    const int shown = keyFilter_->rowCount();
    if (shown == 0)
        return;
    if (!notifier().confirm(QStringLiteral("Da li ste sigurni da želite izbrisati sve prikazane ključeve (%1 od %2)?")
                                .arg(shown)
                                .arg(cdsKeysTable->count()),
                            DefaultButton::No))
        return;
    // Rows are marked first and removed in one call, because removing them one by one would shift
    // the numbers of those that follow. With 5 rows of which table rows 1 and 3 are shown, flags
    // is {no, yes, no, yes, no} and rows 0, 2 and 4 stay.
    std::vector<bool> flags(std::size_t(cdsKeysTable->count()), false);
    for (int i = 0; i < keyFilter_->rowCount(); ++i)
        if (const int row = keyFilter_->tableRow(i); row >= 0 && row < int(flags.size()))
            flags[std::size_t(row)] = true;
    cdsKeysTable->removeRows(flags);
}

void TmainForm::actKeyChangeStatusExecute()
{
    // The action stays enabled after the last row is deleted (and while the search shows no
    // row); there is nothing to change then.
    const int current = keyActionRow();
    if (current < 0)
        return;
    KeyRow row = cdsKeysTable->row(current);
    // A two-way switch: active becomes an empty status, and anything else becomes active. The
    // change is made on a copy and takes effect through update().
    row.Status = row.Status == kStatusActive ? QString() : kStatusActive;
    cdsKeysTable->update(current, row);
    notifier().beep();
}

void TmainForm::keyCountChanged()
{
    // The line is rewritten just when the tree has been drawn that far. At the start of a connect
    // treeShownUpTo_ is -1, so a count change then leaves the tree alone and still refreshes the
    // actions.
    if (QTreeWidgetItem* line = treeLine(SummaryTree::kKeyCountLine);
        line && treeShownUpTo_ >= SummaryTree::kKeyCountLine)
        line->setText(0, SummaryTree::KeyCountLineText(cdsKeysTable->count()));
    updateActions();
}

void TmainForm::dbgrdKeysTableTitleClick(int column)
{
    const QList<KeyField> fields = KeyTable::SortFieldsForColumn(column);
    // A column without sort fields leaves the present order as it is.
    if (fields.isEmpty())
        return;
    cdsKeysTable->setSortFields(fields);
    cdsKeysTable->first();
}

void TmainForm::PopupMenuKeysPopup(const QPoint& pos)
{
    // The beep says that no row is shown, but the menu still opens.
    if (keyFilter_->rowCount() == 0)
        notifier().beep();
    if (!PopupMenuKeys)
        return;
    // popup(), not exec(): the handler returns at once and the menu's items run on their own.
    PopupMenuKeys->popup(form()->dbgrdKeysTable->viewport()->mapToGlobal(pos));
}

// ---------------------------------------------------------------------------------------------
// Search

int TmainForm::keyActionRow() const
{
    if (cdsKeysTable->isEmpty())
        return -1;
    // A table with rows but no current one reports a negative row, which is taken as row 0. If the
    // search hides row 0, the result is still -1, so an action never touches a key the operator
    // cannot see.
    const int current = std::max(cdsKeysTable->currentRow(), 0);
    return keyFilter_->shownRow(current) >= 0 ? current : -1;
}

void TmainForm::keepCurrentRowShown()
{
    const int current = cdsKeysTable->currentRow();
    // Nothing to do without a current row, or when it is already shown. While the table's controls
    // are disabled the current row is left alone too.
    if (current < 0 || cdsKeysTable->controlsDisabled() || keyFilter_->shownRow(current) >= 0)
        return;
    const int nearest = keyFilter_->nearestShownTableRow(current);
    // When the search matches nothing there is no nearest row; the current row stays hidden and
    // keyActionRow returns -1.
    if (nearest >= 0)
        cdsKeysTable->setCurrentRow(nearest);
}

void TmainForm::edtKeySearchChange(const QString& text)
{
    // The filter has to change first, since keepCurrentRowShown asks it which rows are shown, and
    // the grid is synced last so that it takes up the row chosen there.
    keyFilter_->setSearchText(text);
    keepCurrentRowShown();
    syncGridFromTable();
}

void TmainForm::SetupKeySearch()
{
    QLineEdit* search = ui->edtKeySearch;
    QTableView* grid = ui->dbgrdKeysTable;
    connect(search, &QLineEdit::textChanged, this, &TmainForm::edtKeySearchChange);
    setTabOrder(search, grid);

    // Ctrl+F from anywhere in the window while the list is shown.
    auto* find = new QAction(this);
    find->setObjectName(QStringLiteral("shortcutKeysSearch"));  // a shortcut, not one of the actions
    find->setShortcut(QKeySequence::Find);
    addAction(find);
    connect(find, &QAction::triggered, this, [search] {
        // The shortcut belongs to the whole window, so it also fires while the search box is
        // hidden or disabled; it is ignored then.
        if (!search->isVisible() || !search->isEnabled())
            return;
        search->setFocus(Qt::ShortcutFocusReason);
        search->selectAll();
    });
    // In the box: Escape clears it, the arrow down goes to the rows found.
    auto* clear = new QAction(search);
    clear->setShortcut(QKeySequence(Qt::Key_Escape));
    // Limited to the box itself, so Escape and the arrow down keep their usual meaning in the grid
    // and elsewhere in the window.
    clear->setShortcutContext(Qt::WidgetShortcut);
    search->addAction(clear);
    connect(clear, &QAction::triggered, search, &QLineEdit::clear);
    auto* down = new QAction(search);
    down->setShortcut(QKeySequence(Qt::Key_Down));
    down->setShortcutContext(Qt::WidgetShortcut);
    search->addAction(down);
    connect(down, &QAction::triggered, grid, [grid] { grid->setFocus(Qt::TabFocusReason); });
}
