#include "keys/KeyListFile.h"

#include <optional>

#include <QFile>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStringConverter>
#include <QStringDecoder>
#include <QXmlStreamReader>

#include "protocol/Cp1250.h"

namespace keylist {

namespace {

struct FieldSpec {
    const char* name;
    const char* type;
    const char* width;  // nullptr: no WIDTH
};

constexpr FieldSpec kFields[KeyTable::kColumns] = {
    {"KeyID", "string", "18"}, {"Owner", "string", "31"}, {"Group", "i4", nullptr},
    {"Status", "string", "8"}, {"Timer", "i4", nullptr},
};

// RowState bits of a table saved with its change log: 1 is the old version of a changed row
// (its new version follows with 8), 2 a deleted row, 4 an inserted row. A changed row carries
// only the fields that changed.
constexpr int kRowStateOriginal = 1;
constexpr int kRowStateDeleted = 2;
constexpr int kRowStateModified = 8;

void appendValue(QByteArray& out, const QString& v)
{
    for (qsizetype i = 0; i < v.size(); ++i) {
        char32_t c = v[i].unicode();
        if (QChar::isHighSurrogate(c) && i + 1 < v.size() && v[i + 1].isLowSurrogate())
            c = QChar::surrogateToUcs4(char16_t(c), v[++i].unicode());
        switch (c) {
        case '<': out += "&lt;"; continue;
        case '>': out += "&gt;"; continue;
        case '&': out += "&amp;"; continue;
        case '\'': out += "&apos;"; continue;
        case '"': out += "&quot;"; continue;
        case '\r': out += "&#013;"; continue;
        case '\n': out += "&#010;"; continue;
        case '\t': out += "&#009;"; continue;
        case '\\': out += "&#092;"; continue;
        default: break;
        }
        const int b = c < 0x20 ? -1 : Cp1250Byte(c);
        out += b < 0 ? '?' : char(b);
    }
}

void appendAttribute(QByteArray& out, const char* name, const QString& value)
{
    if (value.isEmpty())
        return;
    out += ' ';
    out += name;
    out += "=\"";
    appendValue(out, value);
    out += '"';
}

void appendAttribute(QByteArray& out, const char* name, const std::optional<int>& value)
{
    if (!value)
        return;
    out += ' ';
    out += name;
    out += "=\"";
    out += QByteArray::number(*value);
    out += '"';
}

ReadResult failure(Error e, const QString& detail)
{
    ReadResult r;
    r.error = e;
    r.detail = detail;
    return r;
}

QString declaredEncoding(const QByteArray& bytes)
{
    if (!bytes.startsWith("<?xml"))
        return {};
    const qsizetype end = bytes.indexOf("?>");
    if (end < 0 || end > 1024)
        return {};
    static const QRegularExpression re(QStringLiteral("\\sencoding\\s*=\\s*([\"'])([^\"']*)\\1"));
    const auto m = re.match(QString::fromLatin1(bytes.constData(), end));
    return m.hasMatch() ? m.captured(2).trimmed().toLower() : QString();
}

bool decodeStrict(QStringDecoder& decoder, const QByteArray& bytes, QString* text)
{
    *text = decoder.decode(bytes);
    return !decoder.hasError();
}

bool setDetail(QString* detail, const QString& text)
{
    if (detail)
        *detail = text;
    return false;
}

// Integer attribute: empty = no value; anything but a 32-bit decimal integer is refused.
bool readInt(QStringView value, std::optional<int>* out)
{
    const QStringView t = value.trimmed();
    if (t.isEmpty()) {
        out->reset();
        return true;
    }
    bool ok = false;
    const int v = t.toInt(&ok, 10);
    if (!ok)
        return false;
    *out = v;
    return true;
}

int fieldIndex(QStringView name)
{
    for (int i = 0; i < KeyTable::kColumns; ++i)
        if (name.compare(QLatin1String(kFields[i].name), Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

bool is(QStringView name, const char* expected)
{
    return name.compare(QLatin1String(expected), Qt::CaseInsensitive) == 0;
}

}  // namespace

QByteArray WriteKeyList(const std::vector<KeyRow>& rows)
{
    QByteArray out;
    out.reserve(400 + qsizetype(rows.size()) * 96);
    out += "<?xml version=\"1.0\" standalone=\"yes\"?>\r\n";
    out += "<DATAPACKET Version=\"2.0\"><METADATA><FIELDS>";
    for (const FieldSpec& f : kFields) {
        out += "<FIELD attrname=\"";
        out += f.name;
        out += "\" fieldtype=\"";
        out += f.type;
        out += '"';
        if (f.width) {
            out += " WIDTH=\"";
            out += f.width;
            out += '"';
        }
        out += "/>";
    }
    out += "</FIELDS><PARAMS/></METADATA><ROWDATA>";
    for (const KeyRow& r : rows) {
        out += "<ROW";
        appendAttribute(out, "KeyID", r.KeyID);
        appendAttribute(out, "Owner", r.Owner);
        appendAttribute(out, "Group", r.Group);
        appendAttribute(out, "Status", r.Status);
        appendAttribute(out, "Timer", r.Timer);
        out += "/>";
    }
    out += "</ROWDATA></DATAPACKET>\r\n";
    return out;
}

bool DecodeKeyListBytes(const QByteArray& bytes, QString* text, QString* detail)
{
    // A byte-order mark (or UTF-16/32 without one) decides first.
    if (const auto marked = QStringConverter::encodingForData(bytes, u'<')) {
        QStringDecoder decoder(*marked);
        return decodeStrict(decoder, bytes, text) || setDetail(detail, QStringLiteral("invalid bytes for the byte-order mark"));
    }
    const QString declared = declaredEncoding(bytes);
    if (!declared.isEmpty()) {
        if (declared == u"windows-1250" || declared == u"cp1250" || declared == u"x-cp1250" ||
            declared == u"cp-1250") {
            *text = DecodeCp1250(bytes);
            return true;
        }
        QStringDecoder decoder(declared.toLatin1().constData());
        if (!decoder.isValid())
            return setDetail(detail, QStringLiteral("unknown encoding ") + declared);
        return decodeStrict(decoder, bytes, text) || setDetail(detail, QStringLiteral("invalid bytes for ") + declared);
    }
    QStringDecoder utf8(QStringConverter::Utf8);
    if (decodeStrict(utf8, bytes, text))
        return true;
    *text = DecodeCp1250(bytes);
    return true;
}

ReadResult ReadKeyList(const QByteArray& bytes)
{
    if (bytes.size() > kMaxFileBytes)
        return failure(Error::TooLarge, QStringLiteral("file too large"));
    QString text;
    QString detail;
    if (!DecodeKeyListBytes(bytes, &text, &detail))
        return failure(Error::Encoding, detail);

    QXmlStreamReader xml(text);
    ReadResult result;
    // Kinds of the open elements, outermost first.
    enum Kind : unsigned char { Other, Packet, Metadata, Fields, Field, RowData, Row };
    std::vector<Kind> path;
    path.reserve(kMaxDepth);
    bool fieldsSeen = false;
    bool fieldsValid = false;
    int fieldCount[KeyTable::kColumns] = {};
    int extraFields = 0;
    // Old version of a changed row, waiting for its new version.
    std::optional<KeyRow> original;

    while (!xml.atEnd()) {
        switch (xml.readNext()) {
        case QXmlStreamReader::DTD:
            return failure(Error::Dtd, QStringLiteral("document type declaration"));
        case QXmlStreamReader::StartElement: {
            if (int(path.size()) >= kMaxDepth)
                return failure(Error::TooDeep, QStringLiteral("elements nested too deep"));
            const QStringView name = xml.name();
            const Kind parent = path.empty() ? Other : path.back();
            Kind kind = Other;
            if (path.empty()) {
                if (!is(name, "DATAPACKET"))
                    return failure(Error::Malformed, QStringLiteral("not a data packet"));
                kind = Packet;
            } else if (parent == Packet && is(name, "METADATA")) {
                kind = Metadata;
            } else if (parent == Packet && is(name, "ROWDATA")) {
                kind = RowData;
            } else if (parent == Metadata && is(name, "FIELDS")) {
                if (fieldsSeen)
                    return failure(Error::WrongFields, QStringLiteral("second field list"));
                fieldsSeen = true;
                kind = Fields;
            } else if (parent == Fields && is(name, "FIELD")) {
                kind = Field;
                int f = -1;
                const QXmlStreamAttributes attributes = xml.attributes();
                for (const QXmlStreamAttribute& a : attributes)
                    if (is(a.name(), "attrname"))
                        f = fieldIndex(a.value());
                if (f < 0)
                    ++extraFields;
                else
                    ++fieldCount[f];
            } else if (parent == RowData && is(name, "ROW")) {
                kind = Row;
                if (!fieldsValid)
                    return failure(Error::WrongFields, QStringLiteral("rows without a field list"));
                const QXmlStreamAttributes attributes = xml.attributes();
                int state = 0;
                for (const QXmlStreamAttribute& a : attributes)
                    if (is(a.name(), "RowState")) {
                        bool ok = false;
                        state = a.value().trimmed().toInt(&ok, 10);
                        if (!ok)
                            state = 0;
                    }
                KeyRow row;
                if ((state & kRowStateModified) && original)
                    row = *original;
                original.reset();
                for (const QXmlStreamAttribute& a : attributes) {
                    switch (fieldIndex(a.name())) {
                    case 0: row.KeyID = a.value().toString(); break;
                    case 1: row.Owner = a.value().toString(); break;
                    case 2:
                        if (!readInt(a.value(), &row.Group))
                            return failure(Error::BadValue, QStringLiteral("Group in row %1").arg(result.rows.size() + 1));
                        break;
                    case 3: row.Status = a.value().toString(); break;
                    case 4:
                        if (!readInt(a.value(), &row.Timer))
                            return failure(Error::BadValue, QStringLiteral("Timer in row %1").arg(result.rows.size() + 1));
                        break;
                    default: break;  // RowState, or another program's attribute
                    }
                }
                if (state & kRowStateOriginal) {
                    if (!(state & kRowStateDeleted))
                        original = std::move(row);
                } else if (!(state & kRowStateDeleted)) {
                    if (qsizetype(result.rows.size()) >= kMaxRows)
                        return failure(Error::TooManyRows, QStringLiteral("too many rows"));
                    result.rows.push_back(std::move(row));
                }
            }
            path.push_back(kind);
            break;
        }
        case QXmlStreamReader::EndElement:
            if (!path.empty()) {
                if (path.back() == Fields) {
                    bool exact = extraFields == 0;
                    for (int n : fieldCount)
                        exact = exact && n == 1;
                    if (!exact)
                        return failure(Error::WrongFields, QStringLiteral("fields differ from the key list's"));
                    fieldsValid = true;
                }
                path.pop_back();
            }
            break;
        default:
            break;
        }
    }
    if (xml.hasError())
        return failure(Error::Malformed, xml.errorString());
    if (!fieldsValid)
        return failure(Error::WrongFields, QStringLiteral("no field list"));
    return result;
}

QString FileNamePart(const QString& text)
{
    QString out = text;
    for (QChar& c : out) {
        const char16_t u = c.unicode();
        if (u < 0x20 || u == 0x7F || (u >= 0x80 && u < 0xA0) || QStringView(u"/\\:*?\"<>|").contains(c))
            c = u'_';
    }
    return out;
}

bool SaveKeyListFile(const QString& path, const std::vector<KeyRow>& rows, QString* errorText)
{
    QSaveFile file(path);
    const QByteArray data = WriteKeyList(rows);
    if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size() || !file.commit()) {
        if (errorText)
            *errorText = file.errorString();
        return false;
    }
    return true;
}

ReadResult LoadKeyListFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return failure(Error::Io, file.errorString());
    const qint64 size = file.size();
    if (size > kMaxFileBytes)
        return failure(Error::TooLarge, QStringLiteral("file too large"));
    // One byte more than expected shows a file that grew meanwhile; the limit serves files whose
    // size the system does not know. Reading the limit every time would reserve that much memory.
    const QByteArray bytes = file.read((size > 0 ? size : kMaxFileBytes) + 1);
    if (file.error() != QFileDevice::NoError)
        return failure(Error::Io, file.errorString());
    return ReadKeyList(bytes);
}

}  // namespace keylist
