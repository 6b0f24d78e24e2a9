#pragma once
// Writing a whole file so that a failure leaves any earlier file at that path as it was.

#include <functional>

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

// The same for content made piece by piece, too large to hold at once: produce hands each piece
// to write in order and returns true once all were given. A write that fails (the disk) returns
// false, and produce then returns false; produce may also fail by itself (its source could not
// be read), with *cause the sentence for the operator. Either way nothing of the new file stays.
using FileChunkWriter = std::function<bool(const QByteArray& chunk)>;
bool SaveFileInPieces(const QString& path,
                      const std::function<bool(const FileChunkWriter& write, QString* cause)>& produce, QString* error);
