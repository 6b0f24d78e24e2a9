#pragma once
// Appending the keys of an import table to the key table: the loop behind "Uvezi SVE" and
// "Uvezi OZNAČENE", apart from the dialog so that it is fast and testable.

#include <vector>

class KeyTable;

struct ImportCounts {
    int considered = 0;  // rows of the import table, or selected rows
    int imported = 0;
    int duplicates = 0;
};

// Goes through the import rows in table order (all of them, or only those whose index is in
// selected) and appends each to keys unless keys already holds its KeyID without regard to case;
// the lookup sees the rows appended so far, so an ID twice in the file is imported once. With
// makeActive the appended rows get "Aktivan", else the import row's status. The imported rows are
// then removed from the import table; duplicates stay there. Both tables are changed in one bulk
// change each.
ImportCounts ImportKeys(KeyTable& keys, KeyTable& imports, bool makeActive, const std::vector<int>* selected = nullptr);
