#include "keys/KeyImport.h"

#include "keys/KeyTable.h"

ImportCounts ImportKeys(KeyTable& keys, KeyTable& imports, bool makeActive, const std::vector<int>* selected)
{
    ImportCounts counts;
    const int n = imports.count();
    std::vector<bool> chosen;
    if (selected) {
        chosen.assign(size_t(n), false);
        for (int i : *selected)
            if (i >= 0 && i < n && !chosen[size_t(i)]) {
                chosen[size_t(i)] = true;
                ++counts.considered;
            }
    } else {
        counts.considered = n;
    }

    // Imported rows are flagged here rather than by a status text, so that a row whose status
    // in the file happens to read "Delete" is not dropped without being imported.
    std::vector<bool> imported(size_t(n), false);
    keys.disableControls();
    imports.disableControls();
    for (int i = 0; i < n; ++i) {
        if (selected && !chosen[size_t(i)])
            continue;
        const KeyRow& from = imports.row(i);
        if (keys.containsKeyIdNoCase(from.KeyID)) {
            ++counts.duplicates;
            continue;
        }
        KeyRow row;
        row.Owner = from.Owner;
        row.KeyID = from.KeyID;
        row.Group = from.Group;
        row.Status = makeActive ? kStatusActive : from.Status;
        row.Timer = from.Timer;
        keys.append(row);
        imported[size_t(i)] = true;
        ++counts.imported;
    }
    imports.removeRows(imported);
    imports.enableControls();
    keys.enableControls();
    return counts;
}
