#pragma once
// What stands at a path on the local file system, looked at without following a symbolic link,
// and moving a finished file to a name that nothing holds yet.

#include <QString>

namespace store {

enum class PathKind {
    Missing,
    Regular,
    Link,   // a symbolic link, whether it leads anywhere or not
    Other,  // a folder, a device, a pipe
};

struct PathFacts {
    PathKind kind = PathKind::Missing;
    unsigned long long device = 0;
    unsigned long long inode = 0;
    unsigned mode = 0;  // permission bits
    int error = 0;      // errno when the look failed for another reason than a missing name
};

PathFacts Inspect(const QString& path);

// Gives the file at from the name to, which must not exist in any form (a link included); the
// errno on failure, 0 on success.
int MoveToFreeName(const QString& from, const QString& to);

// A plain sentence for an errno met while making or moving a file.
QString ErrnoSentence(int error);

}  // namespace store
