#include "keys/KeyImport.h"

#include <QSet>

#include "keys/KeyTable.h"

namespace {

// A report box stays readable: the rest of the refused rows are in the dialog's grid.
constexpr int kRefusedListed = 10;
constexpr int kShownIdLength = 40;

}  // namespace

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
    std::vector<KeyRow> appended;
    QSet<QString> appendedIds;  // folded, as the key table compares them
    for (int i = 0; i < n; ++i) {
        if (selected && !chosen[size_t(i)])
            continue;
        const KeyRow& from = imports.row(i);
        const QString folded = from.KeyID.toCaseFolded();
        if (keys.containsKeyIdNoCase(from.KeyID) || appendedIds.contains(folded)) {
            ++counts.duplicates;
            continue;
        }
        if (const KeyIdProblem problem = KeyIdProblemOf(from.KeyID); HasNoWireForm(problem)) {
            counts.refused.push_back({from.KeyID, problem});
            continue;
        }
        KeyRow row;
        row.Owner = from.Owner;
        row.KeyID = from.KeyID;
        row.Group = from.Group;
        row.Status = makeActive ? kStatusActive : from.Status;
        row.Timer = from.Timer;
        appended.push_back(std::move(row));
        appendedIds.insert(folded);
        imported[size_t(i)] = true;
        ++counts.imported;
    }
    imports.disableControls();
    imports.removeRows(imported);
    imports.enableControls();
    keys.importRows(appended);
    return counts;
}

QString RefusedImportLines(const std::vector<RefusedImport>& refused, const QString& separator)
{
    if (refused.empty())
        return {};
    QString out = QStringLiteral("Neuvezenih je (neispravan ID): ") + QString::number(refused.size());
    for (std::size_t i = 0; i < refused.size() && i < std::size_t(kRefusedListed); ++i) {
        const RefusedImport& r = refused[i];
        QString id = r.keyId;
        if (id.size() > kShownIdLength) {
            id.truncate(id[kShownIdLength - 1].isHighSurrogate() ? kShownIdLength - 1 : kShownIdLength);
            id += QStringLiteral("...");
        }
        out += separator + QStringLiteral("\"") + id + QStringLiteral("\": ") + KeyIdProblemText(r.problem, r.keyId);
    }
    if (refused.size() > std::size_t(kRefusedListed))
        out +=
            separator + QStringLiteral("... i još %1 (ostali su u listi za uvoz)").arg(refused.size() - kRefusedListed);
    return out;
}
