#pragma once
// The operator's key list kept in a file when the controller did not get it: after a failed
// write, or when a connection ends with edits not written. The file goes to "Liste kljuceva"
// under a name of its own; when that fails (a full disk, the folder gone), the operator is
// offered the save dialog before the list is lost.

#include <functional>
#include <vector>

#include <QString>

#include "keys/KeyTable.h"

class Notifier;

struct KeptList {
    enum class Status {
        Nothing,  // an empty list: nothing a file would keep
        Saved,
        Failed,
    };
    Status status = Status::Nothing;
    QString path;    // Saved: where
    QString reason;  // Failed: why, for the operator (the file and the cause)
};

// "Neupisana_lista_" + identification + "_yyyy-MM-dd_HH-mm-ss" (+ "_2", "_3" ...) + ".zbk" in
// folder, which is made when missing.
KeptList SaveRecoveryList(const QString& folder, const QString& identification, const std::vector<KeyRow>& rows);

// The line that tells where the list went, or that it could not go there and why; empty for
// Nothing.
QString KeptListText(const KeptList& kept);

// The save dialog for the list, as the window runs it: the path the list was saved in, or
// cancelled when the operator closed the dialog. A save that failed has shown its message.
struct SaveAsOutcome {
    QString path;
    bool cancelled = true;
};
using SaveListAs = std::function<SaveAsOutcome()>;

// After a recovery file that failed: asks whether to save the list elsewhere and runs saveAs
// until it is saved, or the operator declines or cancels. The path, or empty; the caller says
// where it went.
QString OfferToSaveElsewhere(Notifier& notifier, const SaveListAs& saveAs);
