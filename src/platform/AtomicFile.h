#pragma once
// Writing a whole file so that a failure leaves any earlier file at that path as it was.

#include <QByteArray>
#include <QString>

// Writes the bytes to a new file beside the old one, checking every write, forces them to the
// disk, renames the new file over the old one and forces the folder's entry too. A path that is
// a symbolic link writes the file it leads to; an existing file keeps its permissions.
// On failure returns false and leaves no temporary file; *error (when given) is the message for
// the operator: "Nije moguće sačuvati datoteku: " and the file's full path, then on the next
// line (after a carriage return) the cause in Serbian, and, when a file of that name was there
// before, that it was left as it was.
bool SaveFileAtomically(const QString& path, const QByteArray& bytes, QString* error);
