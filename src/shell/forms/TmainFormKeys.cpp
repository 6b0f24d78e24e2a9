#include "shell/forms/TmainForm.h"

#include <QAction>
#include <QMenu>
#include <QTableView>
#include <QTreeWidget>

#include "keys/KeyTable.h"
#include "session/Notifier.h"
#include "shell/SummaryTree.h"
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
    UpdateKeyCountLine();
    EnableKeyEditActions(!cdsKeysTable->isEmpty());
}

void TmainForm::actKeysDeleteAllExecute()
{
    if (cdsKeysTable->isEmpty())
        return;
    if (!notifier().confirm(QStringLiteral("Da li ste sigurni da želite izbrisati sve ključeve?")))
        return;
    cdsKeysTable->clear();
    UpdateKeyCountLine();
    EnableKeyEditActions(false);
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
    form()->actWriteKeysTable->setEnabled(true);
    notifier().beep();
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

void TmainForm::UpdateKeyCountLine()
{
    QTreeWidgetItem* line = treeLine(SummaryTree::kKeyCountLine);
    // Line 17 exists only once a connect got that far.
    if (!line || !line->text(0).startsWith(QStringLiteral("Ključeva u listi:")))
        return;
    line->setText(0, SummaryTree::KeyCountLineText(cdsKeysTable->count()));
}

// Every caller has just changed the list, so write is enabled either way.
void TmainForm::EnableKeyEditActions(bool enabled)
{
    Ui::TmainForm* f = form();
    f->actKeysEditOwner->setEnabled(enabled);
    f->actKeysDeleteOne->setEnabled(enabled);
    f->actKeysDeleteAll->setEnabled(enabled);
    f->actWriteKeysTable->setEnabled(true);
}
