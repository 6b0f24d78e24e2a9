#include "session/RecoveryFile.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

#include "keys/KeyListFile.h"
#include "session/Notifier.h"
#include "text/FileName.h"

namespace {

const QString kExtension = QStringLiteral(".zbk");
constexpr int kMaxSameName = 999;

const QString kOffer = QStringLiteral("Da li želite da listu ključeva sačuvate na drugom mestu?\r"
                                      "Ako odgovorite sa „Ne“, izmene koje nisu upisane u uređaj biće izgubljene.");

}  // namespace

KeptList SaveRecoveryList(const QString& folder, const QString& identification, const std::vector<KeyRow>& rows)
{
    KeptList out;
    if (rows.empty())
        return out;
    out.status = KeptList::Status::Failed;
    if (folder.isEmpty()) {
        out.reason = QStringLiteral("Folder \"Liste kljuceva\" nije poznat.");
        return out;
    }
    if (!QDir().mkpath(folder)) {
        out.reason = QStringLiteral("Neuspelo pravljenje direktorijuma: ") + QDir::toNativeSeparators(folder);
        return out;
    }
    const QString base = QStringLiteral("Neupisana_lista_") + text::FileNamePart(identification) + QStringLiteral("_") +
        QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd_HH-mm-ss"));
    QString path = QDir(folder).filePath(base + kExtension);
    for (int n = 2; QFileInfo::exists(path); ++n) {
        if (n > kMaxSameName) {
            out.reason = QStringLiteral("Previše datoteka istog imena.");
            return out;
        }
        path = QDir(folder).filePath(base + QStringLiteral("_%1").arg(n) + kExtension);
    }
    // The reason names the file and the cause.
    if (!keylist::SaveKeyListFile(path, rows, &out.reason)) {
        if (out.reason.isEmpty())
            out.reason = QStringLiteral("Nije moguće sačuvati datoteku: ") + QDir::toNativeSeparators(path);
        return out;
    }
    out.status = KeptList::Status::Saved;
    out.path = path;
    out.reason.clear();
    return out;
}

QString KeptListText(const KeptList& kept)
{
    switch (kept.status) {
    case KeptList::Status::Nothing:
        break;
    case KeptList::Status::Saved:
        return QStringLiteral("Lista ključeva je sačuvana u datoteci: ") + QDir::toNativeSeparators(kept.path);
    case KeptList::Status::Failed:
        return QStringLiteral("Lista ključeva nije sačuvana.\r") + kept.reason;
    }
    return {};
}

QString OfferToSaveElsewhere(Notifier& notifier, const SaveListAs& saveAs)
{
    while (saveAs && notifier.confirm(kOffer)) {
        const SaveAsOutcome outcome = saveAs();
        if (!outcome.path.isEmpty())
            return outcome.path;
        if (outcome.cancelled)
            break;
    }
    return {};
}
