// Saving the key table to a key-list file, loading a file into the import dialog, and keeping
// the operator's list when a connection ends before the controller got it.

#include <QDir>
#include <QFileInfo>

#include "keys/forms/TfrmModalImportKeys.h"
#include "keys/KeyListFile.h"
#include "keys/KeyTable.h"
#include "register/Register.h"
#include "session/ControllerSession.h"
#include "session/Notifier.h"
#include "session/RecoveryFile.h"
#include "shell/forms/TmainForm.h"
#include "widgets/SaveName.h"

namespace {

const QString kKeyListFilter = QStringLiteral("ZUBO Key files (*.zbk);;All files (*.*)");
const QString kExtension = QStringLiteral(".zbk");

// The save dialog of a key list: a name proposed from the prefix and the identification.
SaveAsRequest KeyListSaveRequest(const QString& folder, const QString& prefix, const QString& identification)
{
    // Both savers in this file build their request here, so the dialog settings stay the same and
    // just the folder and the name prefix differ.
    SaveAsRequest request;
    request.dialog.title = QStringLiteral("Sačuvaj listu ključeva na disk:");
    request.dialog.folder = folder;
    request.dialog.filter = kKeyListFilter;
    request.dialog.confirmOverwrite = true;
    request.prefix = prefix;
    request.identification = identification;
    request.extension = kExtension;
    request.extensionCase = Qt::CaseSensitive;
    request.restoreAfterCancel = false;
    return request;
}

}  // namespace

// The callback runs once a path has been chosen. `saved` doubles as the success flag: it is set
// after SaveKeyListFile succeeded, so a cancelled dialog or a failed write leaves it empty and no
// success message is shown.
void TmainForm::actFileExportExecute()
{
    if (cdsKeysTable->isEmpty()) {
        notifier().beep();
        return;
    }
    SaveAsRequest request =
        KeyListSaveRequest(app().KeyListFolder(), QStringLiteral("ListaKljuceva_"), session_.facts().Identification);
    QString saved;
    SaveToChosenFile(services_.files, notifier(), app(), std::move(request),
                     [this, &saved](const QString& path, QString* error) {
                         if (!keylist::SaveKeyListFile(path, cdsKeysTable->rows(), error))
                             return false;
                         saved = path;
                         return true;
                     });
    if (!saved.isEmpty())
        showBar(MessageBar::Kind::Success,
                QStringLiteral("Lista ključeva je sačuvana u datoteci:\n") +
                    QDir::toNativeSeparators(QFileInfo(saved).absoluteFilePath()));
    focusGrid();
}

// The file's rows go into the import dialog's own table first. The main key table is not changed
// by this method directly, but by what the operator does in the dialog.
void TmainForm::actFileImportExecute()
{
    const QString folder = app().KeyListFolder();
    // Checked before the import table is touched: without an existing folder or the dialog there
    // is just a beep.
    if (folder.isEmpty() || !QFileInfo(folder).isDir() || !frmModalImportKeys_) {
        notifier().beep();
        return;
    }
    FileDialogRequest request;
    request.title = QStringLiteral("Učitaj listu ključeva sa diska:");
    request.folder = folder;
    request.filter = kKeyListFilter;
    request.confirmOverwrite = false;

    KeyTable* imports = frmModalImportKeys_->cdsKeysImportTable;
    // The import dialog lives for the whole run, so its table may still hold the previous import.
    // Sorting and rows are reset before the file dialog opens, and a cancel or an unreadable file
    // then leaves it empty.
    imports->setSortFields({});
    imports->clear();

    // A missing file service yields an empty name and so ends the same way as a cancelled dialog.
    const QString name = services_.files ? services_.files->getOpenFileName(request) : QString();
    if (name.isEmpty()) {
        focusGrid();
        return;
    }
    keylist::ReadResult loaded = keylist::LoadKeyListFile(name);
    // An unreadable file ends here, before setRows, so the import dialog never opens on a partial
    // list.
    if (!loaded.ok()) {
        notifier().error(QStringLiteral("Greška pri učitavanju: ") +
                         QDir::toNativeSeparators(QFileInfo(name).absoluteFilePath()) + QStringLiteral("\r") +
                         QStringLiteral("Nemoguće je učitati listu ključeva!"));
        return;
    }
    imports->setRows(std::move(loaded.rows));
    frmModalImportKeys_->SetupGrid();
    // A file can bring a key marked lost back in active; written, it would open the door again.
    const std::vector<reg::LostMark> lostBefore = lostKeysActiveIn(cdsKeysTable->rows());
    // exec() returns when the dialog is closed, so the comparison after it sees the table as the
    // import left it. The list in lostBefore has to be taken before this call, or keys brought in
    // would count as already there.
    frmModalImportKeys_->exec();
    tellLostKeysBroughtIn(lostBefore, QStringLiteral("Ključevi iz datoteke su uvezeni u tabelu."));
    focusGrid();
}

// Collapses the result to a path: a failed save and an empty table both come back as an empty
// string. A caller that has to tell them apart needs the KeptList status itself.
QString TmainForm::SaveRecoveryKeyList()
{
    const KeptList kept =
        SaveRecoveryList(app().KeyListFolder(), session_.facts().Identification, cdsKeysTable->rows());
    return kept.status == KeptList::Status::Saved ? kept.path : QString();
}

SaveAsOutcome TmainForm::saveKeyListElsewhere(const std::vector<KeyRow>& rows)
{
    // The recovery folder is what just failed; the dialog opens on the nearest folder there is.
    QString folder;
    // The first existing folder wins. If the key-list folder is missing but the documents folder
    // exists, the dialog opens in documents; home is the last resort, and if that fails too the
    // folder stays empty.
    for (const QString& f : {app().KeyListFolder(), app().DocumentsFolder, QDir::homePath()})
        if (!f.isEmpty() && QFileInfo(f).isDir()) {
            folder = f;
            break;
        }
    SaveAsRequest request =
        KeyListSaveRequest(folder, QStringLiteral("Neupisana_lista_"), session_.facts().Identification);
    SaveAsOutcome outcome;
    SaveToChosenFile(services_.files, notifier(), app(), std::move(request),
                     [&rows, &outcome](const QString& path, QString* error) {
                         // Cleared before the save is tried, so that a failed write is not
                         // reported as a cancel: cancelled is then false while path is still
                         // empty. A saved list has cancelled false and path set.
                         outcome.cancelled = false;
                         if (!keylist::SaveKeyListFile(path, rows, error))
                             return false;
                         outcome.path = path;
                         return true;
                     });
    return outcome;
}
