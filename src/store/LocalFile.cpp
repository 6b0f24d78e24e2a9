/*
 * Looks at a path without following links, renames a file without replacing anything, and turns
 * the errno of such a step into a sentence for the user. Failures come back as errno values, with
 * 0 for success.
 */
#include "store/LocalFile.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>

namespace store {

PathFacts Inspect(const QString& path)
{
    PathFacts facts;
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0) {
        // A missing name or parent is an ordinary result: Missing with error 0. Another failure,
        // such as EACCES, gives Other with its errno, so a caller must read error before trusting
        // kind.
        facts.error = errno == ENOENT || errno == ENOTDIR ? 0 : errno;
        facts.kind = facts.error == 0 ? PathKind::Missing : PathKind::Other;
        return facts;
    }
    facts.kind = S_ISLNK(st.st_mode) ? PathKind::Link : S_ISREG(st.st_mode) ? PathKind::Regular : PathKind::Other;
    facts.device = st.st_dev;
    facts.inode = st.st_ino;
    facts.mode = unsigned(st.st_mode & 07777);
    return facts;
}

int MoveToFreeName(const QString& from, const QString& to)
{
    const QByteArray source = QFile::encodeName(from);
    const QByteArray target = QFile::encodeName(to);
    // A plain rename would replace a link planted under the name; these never replace anything.
    if (::renameat2(AT_FDCWD, source.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE) == 0)
        return 0;
    // Only these two mean that the flag or the call is not supported. Others, such as EEXIST for a
    // taken name, are final and go to the caller.
    if (errno != EINVAL && errno != ENOSYS)
        return errno;
    // File systems without renameat2's flags: a hard link fails as well when the name is taken.
    if (::link(source.constData(), target.constData()) != 0)
        return errno;
    ::unlink(source.constData());
    return 0;
}

QString ErrnoSentence(int error)
{
    switch (error) {
    case 0:
        return {};
    case ENOSPC:
    case EDQUOT:
        return QStringLiteral("Nema dovoljno prostora na disku.");
    case EACCES:
    case EPERM:
        return QStringLiteral("Nema dozvole za upis u direktorijum.");
    case EROFS:
        return QStringLiteral("Disk je zaštićen od upisa.");
    case EEXIST:
        return QStringLiteral("Datoteka sa tim imenom već postoji.");
    case ENOENT:
    case ENOTDIR:
        return QStringLiteral("Direktorijum ne postoji.");
    case EIO:
        return QStringLiteral("Greška pri upisu na disk.");
    default:
        return QStringLiteral("Sistemska greška %1.").arg(error);
    }
}

}  // namespace store
