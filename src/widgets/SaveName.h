#pragma once
// Saving to a file the operator names: the proposed name, the dialog, the extension the chosen
// name must end in, the replace question for a name the dialog never saw, the failure message,
// and the start folder put back afterwards.

#include <functional>

#include <QString>

#include "session/Notifier.h"

struct AppState;

struct SaveAsRequest {
    FileDialogRequest dialog;  // its fileName is filled in: prefix + identification + "_dd-MM-yyyy" + extension
    QString prefix;
    QString identification;  // made fit for a file name
    QString extension;       // ".csv"; added when the chosen name does not end in it
    Qt::CaseSensitivity extensionCase = Qt::CaseInsensitive;
    bool restoreAfterCancel = true;  // put the start folder back also when the dialog is cancelled
};

// Writes the file at path; false when it could not, with the whole message for the operator in
// *error, naming the file and the cause (as SaveFileAtomically words it).
using SaveFileFn = std::function<bool(const QString& path, QString* error)>;

void SaveToChosenFile(FilePicker* files, Notifier& notifier, const AppState& app, SaveAsRequest request,
                      const SaveFileFn& save);
