#pragma once
// Writing a whole file so that a failure leaves any earlier file at that path as it was.

#include <QByteArray>
#include <QString>

// Writes the bytes in full (through a temporary file renamed over the old one); false with the
// reason in *error (when given) if any step fails.
bool SaveFileAtomically(const QString& path, const QByteArray& bytes, QString* error);
