#pragma once
// Appending the keys of an import table to the key table: the loop behind "Uvezi SVE" and
// "Uvezi OZNAČENE", apart from the dialog so that it is fast and testable.

#include <vector>

#include <QString>

#include "keys/KeyIdCheck.h"

class KeyTable;

struct RefusedImport {
    QString keyId;
    KeyIdProblem problem = KeyIdProblem::None;
    bool operator==(const RefusedImport&) const = default;
};

struct ImportCounts {
    int considered = 0;  // rows of the import table, or selected rows
    int imported = 0;
    int duplicates = 0;
    std::vector<RefusedImport> refused;  // IDs without a wire form, in import order
};

// Goes through the import rows in table order (all of them, or only those whose index is in
// selected) and appends each to keys unless keys already holds its KeyID without regard to case;
// the lookup sees the rows appended so far, so an ID twice in the file is imported once. A row
// that is no duplicate but whose ID has no wire form is refused: it could never be written, and
// any shortening of it would be another key. With makeActive the appended rows get "Aktivan",
// else the import row's status. The imported rows are then removed from the import table;
// duplicates and refused rows stay there. Both tables are changed in one bulk change each.
ImportCounts ImportKeys(KeyTable& keys, KeyTable& imports, bool makeActive, const std::vector<int>* selected = nullptr);

// The lines the import's report adds for refused rows (empty when none): the count, then each ID
// with its reason, the first few of them.
QString RefusedImportLines(const std::vector<RefusedImport>& refused, const QString& separator);
