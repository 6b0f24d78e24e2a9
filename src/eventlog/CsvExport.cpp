/*
 * Builds CSV text from tables and writes the log grid's rows to a file without holding them all.
 * Every path puts its values through Field, which guards against formulas and quotes where needed,
 * and starts its bytes with the UTF-8 mark. Document and FromModel gather the whole text in
 * memory. SaveLog and FromLog share WriteLog, which pulls rows from the model's visitRows and
 * passes on encoded pieces, so the two differ only in where the pieces go.
 */
#include "eventlog/CsvExport.h"

#include <QAbstractItemModel>

#include "eventlog/LogTable.h"
#include "eventlog/LogView.h"
#include "platform/AtomicFile.h"

namespace csv {

QString Field(const QString& original)
{
    // Owners come from key lists and controllers: a text a spreadsheet would run as a formula is
    // kept a text by a leading apostrophe.
    static const QString kFormulaStarts = QStringLiteral("=+-@\t\r");
    // The apostrophe goes on before the quoting test, so "=1,2" becomes '=1,2 and is then quoted
    // for its comma. A plain negative number such as -5 gets the apostrophe too.
    const QString text =
        !original.isEmpty() && kFormulaStarts.contains(original.front()) ? QLatin1Char('\'') + original : original;
    bool quote = false;
    for (const QChar c : text)
        if (c == u',' || c == u'"' || c == u'\r' || c == u'\n') {
            quote = true;
            break;
        }
    if (!quote)
        return text;
    QString out;
    out.reserve(text.size() + 2);
    out += u'"';
    for (const QChar c : text) {
        if (c == u'"')
            out += u'"';
        out += c;
    }
    out += u'"';
    return out;
}

QByteArray Document(const QList<QStringList>& records)
{
    QString text;
    for (const QStringList& record : records) {
        for (qsizetype i = 0; i < record.size(); ++i) {
            if (i > 0)
                text += u',';
            text += Field(record[i]);
        }
        text += QStringLiteral("\r\n");
    }
    return QByteArray("\xEF\xBB\xBF") + text.toUtf8();
}

QByteArray FromModel(const QAbstractItemModel& model, const QList<int>& hiddenColumns)
{
    QList<int> columns;
    for (int c = 0; c < model.columnCount(); ++c)
        if (!hiddenColumns.contains(c))
            columns << c;
    QList<QStringList> records;
    records.reserve(model.rowCount() + 1);
    QStringList titles;
    for (int c : columns)
        titles << model.headerData(c, Qt::Horizontal, Qt::DisplayRole).toString();
    records << titles;
    for (int r = 0; r < model.rowCount(); ++r) {
        QStringList fields;
        fields.reserve(columns.size());
        for (int c : columns)
            fields << model.data(model.index(r, c), Qt::DisplayRole).toString();
        records << fields;
    }
    return Document(records);
}

bool SaveFile(const QString& path, const QByteArray& bytes, QString* errorText)
{
    return SaveFileAtomically(path, bytes, errorText);
}

namespace {

constexpr qsizetype kChunkBytes = 256 * 1024;

void AppendRecord(QString& text, const QStringList& fields)
{
    for (qsizetype i = 0; i < fields.size(); ++i) {
        if (i > 0)
            text += u',';
        text += Field(fields[i]);
    }
    text += QStringLiteral("\r\n");
}

// Writes the log's records to write in pieces; false when a write failed or the rows could not
// be read (then *cause says why).
bool WriteLog(const LogGridModel& model, const FileChunkWriter& write, QString* cause)
{
    QString text;
    QStringList titles;
    for (int c = 0; c < LogTable::kColumns; ++c)
        titles << model.headerData(c, Qt::Horizontal, Qt::DisplayRole).toString();
    titles << kIsoTimeTitle;
    AppendRecord(text, titles);
    bool written = true;
    // Keeps the result of the write in written, because a false from the visitor also ends the
    // visit and the two causes must be told apart afterwards.
    const auto flush = [&] {
        written = write(text.toUtf8());
        text.clear();
        return written;
    };
    QStringList fields;
    const bool read = model.visitRows([&](const QString* marker, const eventlog::LogRow* row) {
        fields.clear();
        if (marker) {
            fields << *marker;
            // Runs up to and including kColumns, so a marker has as many fields as an event: its
            // text, then an empty one for each other column and for the ISO time.
            for (int c = 1; c <= LogTable::kColumns; ++c)
                fields << QString();
        } else {
            for (int c = 0; c < LogTable::kColumns; ++c)
                fields << LogTable::RowData(*row, c, Qt::DisplayRole).toString();
            fields << (row->time ? row->time->toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")) : QString());
        }
        AppendRecord(text, fields);
        // The size counts UTF-16 units, so a piece may come out larger than kChunkBytes once
        // encoded.
        return text.size() < kChunkBytes || flush();
    });
    // Asked before read: after a failed write the model's readProblem would be the wrong cause.
    if (!written)
        return false;
    if (!read) {
        *cause = model.readProblem();
        return false;
    }
    // The last, shorter piece; for an empty log it is the titles alone.
    return flush();
}

}  // namespace

bool SaveLog(const QString& path, const LogGridModel& model, QString* errorText)
{
    return SaveFileInPieces(
        path,
        [&model](const FileChunkWriter& write, QString* cause) {
            return write(QByteArray("\xEF\xBB\xBF")) && WriteLog(model, write, cause);
        },
        errorText);
}

QByteArray FromLog(const LogGridModel& model)
{
    QByteArray bytes("\xEF\xBB\xBF");
    QString cause;
    WriteLog(
        model,
        [&bytes](const QByteArray& chunk) {
            bytes += chunk;
            return true;
        },
        &cause);
    return bytes;
}

}  // namespace csv
