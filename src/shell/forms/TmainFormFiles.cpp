// Saving the key table to a key-list file, loading a file into the import dialog, and the
// recovery file written before a failed key-list write empties the table.

#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>

#include "keys/forms/TfrmModalImportKeys.h"
#include "keys/KeyListFile.h"
#include "keys/KeyTable.h"
#include "session/ControllerSession.h"
#include "session/Notifier.h"
#include "shell/forms/TmainForm.h"
#include "text/FileName.h"
#include "widgets/SaveName.h"

namespace {

const QString kKeyListFilter = QStringLiteral("ZUBO Key files (*.zbk);;All files (*.*)");
const QString kExtension = QStringLiteral(".zbk");

}  // namespace

void TmainForm::actFileExportExecute()
{
    if (cdsKeysTable->isEmpty()) {
        notifier().beep();
        return;
    }
    SaveAsRequest request;
    request.dialog.title = QStringLiteral("Sačuvaj listu ključeva na disk:");
    request.dialog.folder = app().KeyListFolder();
    request.dialog.filter = kKeyListFilter;
    request.dialog.confirmOverwrite = true;
    request.prefix = QStringLiteral("ListaKljuceva_");
    request.identification = session_.facts().Identification;
    request.extension = kExtension;
    request.extensionCase = Qt::CaseSensitive;
    request.restoreAfterCancel = false;
    SaveToChosenFile(services_.files, notifier(), app(), std::move(request),
                     [this](const QString& path, QString* error) {
                         return keylist::SaveKeyListFile(path, cdsKeysTable->rows(), error);
                     });
}

void TmainForm::actFileImportExecute()
{
    const QString folder = app().KeyListFolder();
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
    imports->setSortFields({});
    imports->clear();

    const QString name = services_.files ? services_.files->getOpenFileName(request) : QString();
    if (name.isEmpty())
        return;
    keylist::ReadResult loaded = keylist::LoadKeyListFile(name);
    if (!loaded.ok()) {
        notifier().error(QStringLiteral("Greška pri učitavanju: ") +
                         QDir::toNativeSeparators(QFileInfo(name).absoluteFilePath()) + QStringLiteral("\r") +
                         QStringLiteral("Nemoguće je učitati listu ključeva!"));
        return;
    }
    imports->setRows(std::move(loaded.rows));
    frmModalImportKeys_->SetupGrid();
    frmModalImportKeys_->exec();
}

QString TmainForm::SaveRecoveryKeyList()
{
    const QString folder = app().KeyListFolder();
    if (cdsKeysTable->isEmpty() || folder.isEmpty() || !QDir().mkpath(folder))
        return {};
    const QString base = QStringLiteral("Neupisana_lista_") + text::FileNamePart(session_.facts().Identification) +
        QStringLiteral("_") + QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd_HH-mm-ss"));
    QString path = QDir(folder).filePath(base + kExtension);
    for (int n = 2; QFileInfo::exists(path); ++n) {
        if (n > 999)
            return {};
        path = QDir(folder).filePath(base + QStringLiteral("_%1").arg(n) + kExtension);
    }
    return keylist::SaveKeyListFile(path, cdsKeysTable->rows()) ? path : QString();
}
