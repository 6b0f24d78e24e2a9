#include "eventlog/CsvExport.h"

#include <QAbstractItemModel>

#include "platform/AtomicFile.h"

namespace csv {

QString Field(const QString& original)
{
    // Owners come from key lists and controllers: a text a spreadsheet would run as a formula is
    // kept a text by a leading apostrophe.
    static const QString kFormulaStarts = QStringLiteral("=+-@\t\r");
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

}  // namespace csv
