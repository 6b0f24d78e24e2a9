/*
 * Lists the archive files of a documents folder, opening each one only to read its facts. A file
 * that cannot be opened stays in the list with its problem text.
 */
#include "eventlog/ArchiveList.h"

#include <algorithm>

#include <QDir>
#include <QFileInfo>

namespace eventlog {

std::vector<ListedArchive> ListArchives(const QString& documentsFolder)
{
    std::vector<ListedArchive> out;
    if (documentsFolder.isEmpty())
        return out;
    const QDir folder(documentsFolder + QLatin1Char('/') + kArchiveFolderName);
    // Links too: opening refuses them, and the list says so.
    const QFileInfoList files =
        folder.entryInfoList({QStringLiteral("*.sqlite")}, QDir::Files | QDir::System, QDir::Name);
    for (const QFileInfo& file : files) {
        ListedArchive listed;
        listed.path = file.filePath();
        EventArchive archive;
        if (archive.openToList(listed.path)) {
            listed.facts = archive.facts();
        } else {
            // The file name stands in for the unread serial number, so the entry can still be
            // sorted.
            listed.facts.serialNumber = file.completeBaseName();
            listed.problem = archive.problemText();
        }
        out.push_back(std::move(listed));
    }
    // Serial numbers compare as text, \"10\" before \"9\"; equal ones keep their file name order.
    std::stable_sort(out.begin(), out.end(), [](const ListedArchive& a, const ListedArchive& b) {
        return a.facts.serialNumber < b.facts.serialNumber;
    });
    return out;
}

}  // namespace eventlog
