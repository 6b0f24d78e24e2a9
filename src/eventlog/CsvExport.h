#pragma once
// Comma-separated values as spreadsheet programs read them (RFC 4180): fields separated by commas,
// records ended by CR LF, a field quoted when it holds a comma, a quote, CR or LF, quotes inside
// doubled. UTF-8 with a byte-order mark, so that Serbian letters open right.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

class QAbstractItemModel;
class LogGridModel;

namespace csv {

// The field as written: quoted only when it must be; a text beginning with = + - @, a tab or a
// carriage return gets a leading apostrophe so that a spreadsheet shows it instead of running it.
QString Field(const QString& text);
// The records, each a list of fields, as a whole file: byte-order mark, then one line per record.
QByteArray Document(const QList<QStringList>& records);
// A table model as its grid shows it: the titles of the columns that are not hidden, then the
// display text of every row.
QByteArray FromModel(const QAbstractItemModel& model, const QList<int>& hiddenColumns = {});

// Writes the bytes in full or leaves an existing file as it was; on failure *errorText is
// SaveFileAtomically's message for the operator, naming the file and the cause.
bool SaveFile(const QString& path, const QByteArray& bytes, QString* errorText = nullptr);

// The title of the column beside the log grid's: the event time in ISO 8601 ("2024-03-07T13:05:09",
// the controller's clock as it reads, without a zone), which spreadsheets take as a time.
inline const QString kIsoTimeTitle = QStringLiteral("Vreme (ISO 8601)");
// The log grid's rows as its export writes them: its five columns as shown, then the ISO time
// (empty for a marker and for an event without a valid time); the file written as it is read,
// a few hundred rows at a time. False with the failure as SaveFile's.
bool SaveLog(const QString& path, const LogGridModel& model, QString* errorText = nullptr);
// The same as bytes, for a grid that is small enough.
QByteArray FromLog(const LogGridModel& model);

}  // namespace csv
