// Saving the key table to a key-list file, loading a file into the import dialog, and the
// recovery file written before a failed key-list write empties the table.

#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>

#include "keys/KeyListFile.h"
#include "keys/KeyTable.h"
#include "keys/forms/TfrmModalImportKeys.h"
#include "session/ControllerSession.h"
#include "session/Notifier.h"
#include "shell/forms/TmainForm.h"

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
    FileDialogRequest request;
    request.title = QStringLiteral("Sačuvaj listu ključeva na disk:");
    request.folder = app().KeyListFolder();
    request.fileName = QStringLiteral("ListaKljuceva_") + keylist::FileNamePart(session_.facts().Identification) +
                       QStringLiteral("_") + QDate::currentDate().toString(QStringLiteral("dd-MM-yyyy")) + kExtension;
    request.filter = kKeyListFilter;
    request.confirmOverwrite = true;
    QString name = services_.files ? services_.files->getSaveFileName(request) : QString();
    if (name.isEmpty())
        return;
    if (!name.endsWith(kExtension, Qt::CaseSensitive)) {
        name += kExtension;
        // The dialog asked about the name it was given, not about this one.
        if (QFileInfo::exists(name) &&
            !notifier().confirm(QStringLiteral("Datoteka već postoji: ") + QDir::toNativeSeparators(name) +
                                QStringLiteral("\rDa li želite da je zamenite?"))) {
            if (!app().StartDirectory.isEmpty())
                QDir::setCurrent(app().StartDirectory);
            return;
        }
    }
    QString error;
    if (!keylist::SaveKeyListFile(name, cdsKeysTable->rows(), &error))
        notifier().error(QStringLiteral("Nije moguće sačuvati datoteku: ") + QDir::toNativeSeparators(name) +
                         QStringLiteral("\r") + error);
    if (!app().StartDirectory.isEmpty())
        QDir::setCurrent(app().StartDirectory);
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
    const QString base = QStringLiteral("Neupisana_lista_") + keylist::FileNamePart(session_.facts().Identification) +
                         QStringLiteral("_") +
                         QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd_HH-mm-ss"));
    QString path = QDir(folder).filePath(base + kExtension);
    for (int n = 2; QFileInfo::exists(path); ++n) {
        if (n > 999)
            return {};
        path = QDir(folder).filePath(base + QStringLiteral("_%1").arg(n) + kExtension);
    }
    return keylist::SaveKeyListFile(path, cdsKeysTable->rows()) ? path : QString();
}
