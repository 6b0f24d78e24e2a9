#include "platform/DocumentsFolder.h"

#include <QDir>
#include <QStandardPaths>

QString UserDocumentsFolder()
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    // A relative answer (no home folder) would put the key lists under the current directory.
    if (folder.isEmpty() || QDir::isRelativePath(folder))
        return {};
    return QDir::cleanPath(folder);
}
