#include "keys/KeyListFile.h"

#include <algorithm>
#include <cerrno>
#include <optional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QRegularExpression>
#include <QStringConverter>
#include <QStringDecoder>
#include <QXmlStreamReader>

#include "platform/AtomicFile.h"
#include "protocol/Cp1250.h"

namespace keylist {

namespace {

struct FieldSpec {
    const char* name;
    const char* type;
    int width;  // 0: no WIDTH
};

constexpr FieldSpec kFields[KeyTable::kColumns] = {
    {"KeyID", "string", kKeyIdWidth},
    {"Owner", "string", kOwnerWidth},
    {"Group", "i4", 0},
    {"Status", "string", kStatusWidth},
    {"Timer", "i4", 0},
};

// RowState bits of a table saved with its change log: 1 is the old version of a changed row
// (its new version follows with 8), 2 a deleted row, 4 an inserted row. A changed row carries
// only the fields that changed. No other bit has a meaning for a flat table.
constexpr int kRowStateOriginal = 1;
constexpr int kRowStateDeleted = 2;
constexpr int kRowStateModified = 8;
constexpr int kRowStateBits = 15;

void appendValue(QByteArray& out, const QString& v)
{
    for (qsizetype i = 0; i < v.size(); ++i) {
        char32_t c = v[i].unicode();
        if (QChar::isHighSurrogate(c) && i + 1 < v.size() && v[i + 1].isLowSurrogate())
            c = QChar::surrogateToUcs4(char16_t(c), v[++i].unicode());
        switch (c) {
        case '<':
            out += "&lt;";
            continue;
        case '>':
            out += "&gt;";
            continue;
        case '&':
            out += "&amp;";
            continue;
        case '\'':
            out += "&apos;";
            continue;
        case '"':
            out += "&quot;";
            continue;
        case '\r':
            out += "&#013;";
            continue;
        case '\n':
            out += "&#010;";
            continue;
        case '\t':
            out += "&#009;";
            continue;
        case '\\':
            out += "&#092;";
            continue;
        default:
            break;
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

// Integer attribute: empty = no value; anything but a 32-bit decimal integer is refused; a value
// outside 0..max is brought to the nearer end.
bool readInt(QStringView value, int max, std::optional<int>* out)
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
    *out = std::clamp(v, 0, max);
    return true;
}

// Names compare in ASCII case only: Unicode folding would let "\u212AeyID" (Kelvin sign) or a
// long s stand for a field, and a name with a namespace prefix is another program's.
bool is(QStringView name, const char* expected)
{
    qsizetype i = 0;
    for (; expected[i]; ++i) {
        if (i >= name.size())
            return false;
        const char16_t c = name[i].unicode();
        const char16_t lower = (c >= 'A' && c <= 'Z') ? char16_t(c + ('a' - 'A')) : c;
        const char e = expected[i];
        const char eLower = (e >= 'A' && e <= 'Z') ? char(e + ('a' - 'A')) : e;
        if (lower != char16_t(eLower))
            return false;
    }
    return i == name.size();
}

int fieldIndex(QStringView name)
{
    for (int i = 0; i < KeyTable::kColumns; ++i)
        if (is(name, kFields[i].name))
            return i;
    return -1;
}

// The first `width` characters, without building the whole text first; a character pair cut in
// two is dropped whole.
QString cut(QStringView value, int width)
{
    if (value.size() > width) {
        value = value.first(width);
        if (value.back().isHighSurrogate())
            value.chop(1);
    }
    return value.toString();
}

// A cheap pass over the text before the parser sees it. The parser checks an element's
// attributes for repeats by comparing each with all before it: 100 000 attributes on one element
// cost it half a minute, so their number is bounded here first. A document type declaration is
// refused here too, since the parser reads its whole internal subset before reporting it.
// Comments, CDATA sections and processing instructions are passed over; anything malformed is
// left for the parser to refuse.
Error scanMarkup(QStringView text, QString* detail)
{
    const qsizetype n = text.size();
    qsizetype i = 0;
    auto skipPast = [&](QStringView end) {
        const qsizetype at = text.indexOf(end, i);
        i = at < 0 ? n : at + end.size();
    };
    while ((i = text.indexOf(u'<', i)) >= 0) {
        const QStringView rest = text.sliced(i);
        if (rest.startsWith(u"<!--")) {
            i += 4;
            skipPast(u"-->");
        } else if (rest.startsWith(u"<![CDATA[")) {
            i += 9;
            skipPast(u"]]>");
        } else if (rest.startsWith(u"<!")) {
            *detail = QStringLiteral("document type declaration");
            return Error::Dtd;
        } else if (rest.startsWith(u"<?")) {
            i += 2;
            skipPast(u"?>");
        } else {
            // A tag: every attribute has exactly one "=" outside the quoted values.
            const qsizetype start = i;
            int attributes = 0;
            char16_t quote = 0;
            for (++i; i < n; ++i) {
                const char16_t c = text[i].unicode();
                if (quote) {
                    if (c == quote)
                        quote = 0;
                } else if (c == '"' || c == '\'') {
                    quote = c;
                } else if (c == '=') {
                    if (++attributes > kMaxAttributes) {
                        *detail = QStringLiteral("more than %1 attributes on the element at %2")
                                      .arg(kMaxAttributes)
                                      .arg(start);
                        return Error::TooManyAttributes;
                    }
                } else if (c == '>' || c == '<') {
                    break;
                }
            }
        }
    }
    return Error::None;
}

// UTF-16 and UTF-32 hold whole units; a byte left over is a cut or altered file.
bool wholeUnits(QStringConverter::Encoding e, qsizetype size)
{
    switch (e) {
    case QStringConverter::Utf16:
    case QStringConverter::Utf16LE:
    case QStringConverter::Utf16BE:
        return size % 2 == 0;
    case QStringConverter::Utf32:
    case QStringConverter::Utf32LE:
    case QStringConverter::Utf32BE:
        return size % 4 == 0;
    default:
        return true;
    }
}

// The data packet in the decoded text: the open elements, the field list, then the rows.
class PacketReader {
public:
    explicit PacketReader(const QString& text) : xml_(text) { path_.reserve(kMaxDepth); }
    ReadResult read();

private:
    // Kinds of the open elements, outermost first.
    enum Kind : unsigned char { Other, Packet, Metadata, Fields, Field, RowData, Row };

    // Each returns false once the file is refused (error_ and detail_ say why).
    bool startElement();
    bool fieldElement();
    bool rowElement();
    bool endElement();
    bool fail(Error e, const QString& detail)
    {
        error_ = e;
        detail_ = detail;
        return false;
    }
    QString rowNumber() const { return QString::number(result_.rows.size() + 1); }

    QXmlStreamReader xml_;
    ReadResult result_;
    Error error_ = Error::None;
    QString detail_;
    std::vector<Kind> path_;
    bool fieldsSeen_ = false;
    bool fieldsValid_ = false;
    bool rowDataSeen_ = false;
    int fieldCount_[KeyTable::kColumns] = {};
    int extraFields_ = 0;
    // Old version of a changed row, waiting for its new version.
    std::optional<KeyRow> original_;
};

ReadResult PacketReader::read()
{
    while (!xml_.atEnd()) {
        bool goOn = true;
        switch (xml_.readNext()) {
        case QXmlStreamReader::DTD:
            goOn = fail(Error::Dtd, QStringLiteral("document type declaration"));
            break;
        case QXmlStreamReader::StartElement:
            goOn = startElement();
            break;
        case QXmlStreamReader::EndElement:
            goOn = endElement();
            break;
        default:
            break;
        }
        if (!goOn)
            return failure(error_, detail_);
    }
    if (xml_.hasError())
        return failure(Error::Malformed, xml_.errorString());
    if (!fieldsValid_)
        return failure(Error::WrongFields, QStringLiteral("no field list"));
    return std::move(result_);
}

bool PacketReader::startElement()
{
    if (int(path_.size()) >= kMaxDepth)
        return fail(Error::TooDeep, QStringLiteral("elements nested too deep"));
    // Qualified names: a prefixed name belongs to another program's vocabulary.
    const QStringView name = xml_.qualifiedName();
    const Kind parent = path_.empty() ? Other : path_.back();
    Kind kind = Other;
    if (path_.empty()) {
        if (!is(name, "DATAPACKET"))
            return fail(Error::Malformed, QStringLiteral("not a data packet"));
        kind = Packet;
    } else if (parent == Packet && is(name, "METADATA")) {
        kind = Metadata;
    } else if (parent == Packet && is(name, "ROWDATA")) {
        if (rowDataSeen_)
            return fail(Error::Malformed, QStringLiteral("second row list"));
        rowDataSeen_ = true;
        kind = RowData;
    } else if (parent == Metadata && is(name, "FIELDS")) {
        if (fieldsSeen_)
            return fail(Error::WrongFields, QStringLiteral("second field list"));
        fieldsSeen_ = true;
        kind = Fields;
    } else if (parent == Fields && is(name, "FIELD")) {
        kind = Field;
        if (!fieldElement())
            return false;
    } else if (parent == RowData && is(name, "ROW")) {
        kind = Row;
        if (!rowElement())
            return false;
    }
    path_.push_back(kind);
    return true;
}

bool PacketReader::fieldElement()
{
    int f = -1;
    bool named = false;
    const QXmlStreamAttributes attributes = xml_.attributes();
    for (const QXmlStreamAttribute& a : attributes)
        if (is(a.qualifiedName(), "attrname")) {
            if (named)
                return fail(Error::WrongFields, QStringLiteral("a field named twice"));
            named = true;
            f = fieldIndex(a.value());
        }
    if (f < 0)
        ++extraFields_;
    else
        ++fieldCount_[f];
    return true;
}

bool PacketReader::rowElement()
{
    if (!fieldsValid_)
        return fail(Error::WrongFields, QStringLiteral("rows without a field list"));
    // The five fields, then RowState; names compare without regard to ASCII case, so a second
    // spelling of a name is a repeat, not a later value that wins.
    constexpr int kState = KeyTable::kColumns;
    std::optional<QStringView> values[KeyTable::kColumns + 1];
    const QXmlStreamAttributes attributes = xml_.attributes();
    for (const QXmlStreamAttribute& a : attributes) {
        const QStringView attrName = a.qualifiedName();
        int f = fieldIndex(attrName);
        if (f < 0 && is(attrName, "RowState"))
            f = kState;
        if (f < 0)
            continue;  // another program's attribute
        if (values[f])
            return fail(Error::Malformed, QStringLiteral("a field twice in row ") + rowNumber());
        values[f] = a.value();
    }
    int state = 0;
    if (values[kState]) {
        const QStringView t = values[kState]->trimmed();
        bool ok = true;
        if (!t.isEmpty())
            state = t.toInt(&ok, 10);
        if (!ok || state < 0 || state > kRowStateBits)
            return fail(Error::BadValue, QStringLiteral("RowState in row ") + rowNumber());
    }

    KeyRow row;
    if ((state & kRowStateModified) && original_)
        row = *original_;
    original_.reset();
    // A key ID is taken whole: cut to its width, a longer one would read as another key.
    if (values[0])
        row.KeyID = values[0]->toString();
    if (values[1])
        row.Owner = cut(*values[1], kOwnerWidth);
    if (values[2] && !readInt(*values[2], KeyTable::kMaxGroup, &row.Group))
        return fail(Error::BadValue, QStringLiteral("Group in row ") + rowNumber());
    if (values[3])
        row.Status = cut(*values[3], kStatusWidth);
    if (values[4] && !readInt(*values[4], KeyTable::kMaxTimer, &row.Timer))
        return fail(Error::BadValue, QStringLiteral("Timer in row ") + rowNumber());

    if (state & kRowStateOriginal) {
        if (!(state & kRowStateDeleted))
            original_ = std::move(row);
    } else if (!(state & kRowStateDeleted)) {
        if (qsizetype(result_.rows.size()) >= kMaxRows)
            return fail(Error::TooManyRows, QStringLiteral("too many rows"));
        result_.rows.push_back(std::move(row));
    }
    return true;
}

bool PacketReader::endElement()
{
    if (path_.empty())
        return true;
    if (path_.back() == Fields) {
        bool exact = extraFields_ == 0;
        for (int n : fieldCount_)
            exact = exact && n == 1;
        if (!exact)
            return fail(Error::WrongFields, QStringLiteral("fields differ from the key list's"));
        fieldsValid_ = true;
    }
    path_.pop_back();
    return true;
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
            out += QByteArray::number(f.width);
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
        if (!wholeUnits(*marked, bytes.size()))
            return setDetail(detail, QStringLiteral("a partial character at the end"));
        QStringDecoder decoder(*marked);
        return decodeStrict(decoder, bytes, text) ||
            setDetail(detail, QStringLiteral("invalid bytes for the byte-order mark"));
    }
    const QString declared = declaredEncoding(bytes);
    if (!declared.isEmpty()) {
        if (declared == u"windows-1250" || declared == u"cp1250" || declared == u"x-cp1250" || declared == u"cp-1250") {
            *text = DecodeCp1250(bytes);
            return true;
        }
        QStringDecoder decoder(declared.toLatin1().constData());
        if (!decoder.isValid())
            return setDetail(detail, QStringLiteral("unknown encoding ") + declared);
        if (const auto e = QStringConverter::encodingForName(declared.toLatin1().constData());
            e && !wholeUnits(*e, bytes.size()))
            return setDetail(detail, QStringLiteral("a partial character at the end"));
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
    if (const Error e = scanMarkup(text, &detail); e != Error::None)
        return failure(e, detail);
    return PacketReader(text).read();
}

bool SaveKeyListFile(const QString& path, const std::vector<KeyRow>& rows, QString* errorText)
{
    return SaveFileAtomically(path, WriteKeyList(rows), errorText);
}

ReadResult LoadKeyListFile(const QString& path)
{
    // Opened without waiting, then judged by what was opened: a pipe would block a plain open
    // until someone writes to it, and checking the name first would race with a swap.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return failure(Error::Io, qt_error_string(errno));
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return failure(Error::NotAFile, QStringLiteral("not a regular file"));
    }
    if (st.st_size > kMaxFileBytes) {
        ::close(fd);
        return failure(Error::TooLarge, QStringLiteral("file too large"));
    }
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return failure(Error::Io, file.errorString());
    }
    // One byte more than expected shows a file that grew meanwhile; the limit serves files whose
    // size the system does not know. Reading the limit every time would reserve that much memory.
    const qint64 size = st.st_size;
    const QByteArray bytes = file.read((size > 0 ? size : kMaxFileBytes) + 1);
    if (file.error() != QFileDevice::NoError)
        return failure(Error::Io, file.errorString());
    return ReadKeyList(bytes);
}

}  // namespace keylist
