// Opening the key dialog in add or edit mode.
#include "shell/forms/TmainForm.h"

#include "keys/KeyTable.h"
#include "keys/forms/TfrmKeyOwner.h"

void TmainForm::ShowKeyOwnerDialog(bool editMode)
{
    // Editing needs a row to load, so a null or empty table ends the call; adding goes on without
    // one.
    if (editMode && (!cdsKeysTable || cdsKeysTable->isEmpty()))
        return;

    auto* dlg = new TfrmKeyOwner(this, editMode);
    if (editMode) {
        // With no row current, row 0 is used, which exists because the table is not empty here.
        const int current = std::max(cdsKeysTable->currentRow(), 0);
        dlg->FillFromRow(cdsKeysTable->row(current));
    }
    dlg->adjustSize();
    const QRect main = frameGeometry();
    dlg->move(main.center() - QPoint(dlg->width() / 2, dlg->height() / 2));
    dlg->show();
    dlg->raise();
    dlg->activateWindow();
}
