/*
 * Proposes a dated name, takes the operator's choice from the picker, passes it to save and
 * reports a failure through the notifier.
 */
#include "widgets/SaveName.h"

#include <QDate>
#include <QDir>
#include <QFileInfo>

#include "session/AppState.h"
#include "text/FileName.h"

void SaveToChosenFile(FilePicker* files, Notifier& notifier, const AppState& app, SaveAsRequest request,
                      const SaveFileFn& save)
{
    const auto restoreFolder = [&app] {
        if (!app.StartDirectory.isEmpty())
            QDir::setCurrent(app.StartDirectory);
    };
    // With prefix "Log_", extension ".csv" and an identification that stays "A1", 7 March 2024
    // gives "Log_A1_07-03-2024.csv".
    request.dialog.fileName = request.prefix + text::FileNamePart(request.identification) + QStringLiteral("_") +
        QDate::currentDate().toString(QStringLiteral("dd-MM-yyyy")) + request.extension;
    // Without a picker the name is empty, which counts as a cancel.
    QString name = files ? files->getSaveFileName(request.dialog) : QString();
    if (name.isEmpty()) {
        if (request.restoreAfterCancel)
            restoreFolder();
        return;
    }
    // For ".csv", "list.txt" becomes "list.txt.csv", while "LIST.CSV" passes under the default
    // case rule.
    if (!name.endsWith(request.extension, request.extensionCase)) {
        name += request.extension;
        // The dialog asked about the name it was given, not about this one.
        if (QFileInfo::exists(name) &&
            !notifier.confirm(QStringLiteral("Datoteka već postoji: ") + QDir::toNativeSeparators(name) +
                              QStringLiteral("\rDa li želite da je zamenite?")))
            return restoreFolder();
    }
    QString error;
    if (!save(name, &error))
        notifier.error(error.isEmpty()
                           ? QStringLiteral("Nije moguće sačuvati datoteku: ") + QDir::toNativeSeparators(name)
                           : error);
    restoreFolder();
}
