#include "shell/forms/TmainForm.h"

#include <QAction>
#include <QMenu>
#include <QTableView>
#include <QTreeWidget>

#include "keys/KeyTable.h"
#include "keys/forms/TfrmKeyOwner.h"
#include "session/ControllerSession.h"
#include "session/Notifier.h"
#include "shell/SummaryTree.h"
#include "session/forms/Placement.h"
#include "ui_TmainForm.h"

namespace {

// Fixed by the controller's firmware, whatever capacity it reports.
constexpr int kMaxTableRows = 512;

}  // namespace

void TmainForm::actKeysAddNewExecute()
{
    if (cdsKeysTable->count() >= kMaxTableRows) {
        notifier().message(QStringLiteral("U tabeli nema mesta za novi ključ!"));
        return;
    }
    ShowKeyOwnerDialog(false);
}

void TmainForm::actKeysEditOwnerExecute()
{
    if (cdsKeysTable->isEmpty())
        return;
    ShowKeyOwnerDialog(true);
}

void TmainForm::ShowKeyOwnerDialog(bool editMode)
{
    if (editMode && cdsKeysTable->isEmpty())
        return;
    auto* dlg = new TfrmKeyOwner(session_, notifier(), frmiButtonExplane_, editMode);
    if (editMode)
        dlg->FillFromRow(cdsKeysTable->row(std::max(cdsKeysTable->currentRow(), 0)));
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
    if (cdsKeysTable->isEmpty())
        return;
    if (!notifier().confirm(QStringLiteral("Da li ste sigurni da želite izbrisati ključ?")))
        return;
    const int current = cdsKeysTable->currentRow();
    cdsKeysTable->remove(current < 0 ? 0 : current);
    session_.noteKeyTableEdited();
}

void TmainForm::actKeysDeleteAllExecute()
{
    if (cdsKeysTable->isEmpty())
        return;
    if (!notifier().confirm(QStringLiteral("Da li ste sigurni da želite izbrisati sve ključeve?")))
        return;
    cdsKeysTable->clear();
    session_.noteKeyTableEdited();
}

void TmainForm::actKeyChangeStatusExecute()
{
    // The action stays enabled after the last row is deleted; there is nothing to change then.
    if (cdsKeysTable->isEmpty())
        return;
    const int current = cdsKeysTable->currentRow() < 0 ? 0 : cdsKeysTable->currentRow();
    KeyRow row = cdsKeysTable->row(current);
    row.Status = row.Status == kStatusActive ? QString() : kStatusActive;
    cdsKeysTable->update(current, row);
    session_.noteKeyTableEdited();
    notifier().beep();
}

void TmainForm::keyTableEdited()
{
    if (QTreeWidgetItem* line = treeLine(SummaryTree::kKeyCountLine);
        line && treeShownUpTo_ >= SummaryTree::kKeyCountLine)
        line->setText(0, SummaryTree::KeyCountLineText(cdsKeysTable->count()));
    // Every edit leaves something to write, even one that empties the list.
    const bool hasKeys = !cdsKeysTable->isEmpty();
    form()->actKeysEditOwner->setEnabled(hasKeys);
    form()->actKeysDeleteOne->setEnabled(hasKeys);
    form()->actKeysDeleteAll->setEnabled(hasKeys);
    form()->actWriteKeysTable->setEnabled(true);
}

void TmainForm::dbgrdKeysTableTitleClick(int column)
{
    const QList<KeyField> fields = KeyTable::SortFieldsForColumn(column);
    if (fields.isEmpty())
        return;
    cdsKeysTable->setSortFields(fields);
    cdsKeysTable->first();
}

void TmainForm::PopupMenuKeysPopup(const QPoint& pos)
{
    if (cdsKeysTable->isEmpty())
        notifier().beep();
    if (!PopupMenuKeys)
        return;
    // popup(), not exec(): the handler returns at once and the menu's items run on their own.
    PopupMenuKeys->popup(form()->dbgrdKeysTable->viewport()->mapToGlobal(pos));
}
