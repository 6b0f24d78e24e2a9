// Key-list files come from other PCs and other programs: any bytes must be refused or read,
// never crash, hang or read outside the input. Owners and statuses must lie within their widths
// and numbers within the key dialog's limits (key IDs are kept whole), and what was read must
// write and read back.
//
// The large seeds are there for costs that grow faster than the input: the runner's time budget
// fails an input that takes seconds where a linear reader takes milliseconds.

#include <string>
#include <vector>

#include "FuzzCheck.h"
#include "keys/KeyListFile.h"

namespace {

// Printable ASCII (plus the three whitespace controls) survives every encoding guess unchanged.
bool Plain(const QString& s)
{
    for (QChar c : s) {
        const char16_t u = c.unicode();
        if (!(u == '\t' || u == '\r' || u == '\n' || (u >= 0x20 && u < 0x7F)))
            return false;
    }
    return true;
}

// Attributes a0="0" a1="1" ... on one element.
std::string ManyAttributes(const char* element, int n, const char* close)
{
    std::string out = std::string("<") + element;
    for (int i = 0; i < n; ++i)
        out += " a" + std::to_string(i) + "=\"" + std::to_string(i) + "\"";
    return out + close;
}

bool WithinLimits(const KeyRow& r)
{
    return r.Owner.size() <= keylist::kOwnerWidth && r.Status.size() <= keylist::kStatusWidth &&
        (!r.Group || (*r.Group >= 0 && *r.Group <= KeyTable::kMaxGroup)) &&
        (!r.Timer || (*r.Timer >= 0 && *r.Timer <= KeyTable::kMaxTimer));
}

bool Plain(const std::vector<KeyRow>& rows)
{
    for (const KeyRow& r : rows)
        if (!Plain(r.KeyID) || !Plain(r.Owner) || !Plain(r.Status))
            return false;
    return true;
}

}  // namespace

std::vector<std::string> ZuboFuzzSeeds()
{
    const std::vector<KeyRow> rows = {
        {QStringLiteral("AF-000000598E15-01"), QString::fromUtf8("<Đorđe & \"Šime\"\r\n>"), 12,
         QStringLiteral("Aktivan"), 25},
        {QStringLiteral("01-000000000001-01"), {}, std::nullopt, {}, 0},
    };
    const QByteArray written = keylist::WriteKeyList(rows);
    std::vector<std::string> seeds = {
        written.toStdString(),
        "\xEF\xBB\xBF" + written.toStdString(),
        "<?xml version=\"1.0\" encoding=\"windows-1250\"?><DATAPACKET><METADATA><FIELDS>"
        "<FIELD attrname=\"keyid\"/><FIELD attrname=\"OWNER\"/><FIELD attrname=\"Group\"/>"
        "<FIELD attrname=\"Status\"/><FIELD attrname=\"Timer\"/></FIELDS></METADATA>"
        "<ROWDATA><ROW RowState=\"4\" KeyID=\"x\"/><ROW RowState=\"1\" KeyID=\"y\" Group=\"3\"/>"
        "<ROW RowState=\"8\" Owner=\"z\"/><ROW RowState=\"2\" KeyID=\"w\"/><ROW Group=\"\" Timer=\"-1\" "
        "Owner=\"\xE8\"/></ROWDATA></DATAPACKET>",
        "<?xml version=\"1.0\"?><!DOCTYPE d [<!ENTITY a \"aa\">]><DATAPACKET>&a;</DATAPACKET>",
        "<DATAPACKET><a><a><a><a><a><a><a><a></a></a></a></a></a></a></a></a></DATAPACKET>",
    };

    // Large inputs: many attributes on an ignored element and on a row, very long values, many
    // rows, a long comment full of "=".
    const std::string file = written.toStdString();
    const std::size_t params = file.find("<PARAMS/>");
    const std::size_t rowData = file.find("<ROWDATA>") + 9;
    auto replaceParams = [&](const std::string& with) {
        return file.substr(0, params) + with + file.substr(params + 9);
    };
    auto atRows = [&](const std::string& rowsText) {
        return file.substr(0, rowData) + rowsText + file.substr(rowData);
    };
    seeds.push_back(replaceParams(ManyAttributes("PARAMS", 100000, "/>")));
    seeds.push_back(atRows(ManyAttributes("ROW", 100000, "/>")));
    seeds.push_back(atRows(ManyAttributes("ROW", keylist::kMaxAttributes, "/>")));
    seeds.push_back(atRows("<ROW KeyID=\"AF-000000598E15-01" + std::string(100000, '7') + "\" Owner=\"" +
                           std::string(1 << 20, 'x') + "\" Status=\"" + std::string(100000, 'A') + "\" Group=\"" +
                           std::string(5000, '9') + "\"/>"));
    std::string manyRows;
    for (int i = 0; i < 20000; ++i)
        manyRows += "<ROW KeyID=\"01-" + std::to_string(100000000000 + i) + "-01\" Owner=\"Vlasnik " +
            std::to_string(i) + "\" Group=\"" + std::to_string(i % 300) + "\" Timer=\"" +
            std::to_string(i * 997 - 5000) + "\" Status=\"Aktivan\"/>";
    seeds.push_back(atRows(manyRows));
    seeds.push_back(replaceParams("<PARAMS><!--" + std::string(1 << 20, '=') + "--></PARAMS>"));
    return seeds;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    const keylist::ReadResult first = keylist::ReadKeyList(bytes);
    if (!first.ok()) {
        FUZZ_CHECK(first.rows.empty());
        return 0;
    }
    FUZZ_CHECK(first.rows.size() <= size_t(keylist::kMaxRows));
    for (const KeyRow& r : first.rows)
        FUZZ_CHECK(WithinLimits(r));

    const keylist::ReadResult again = keylist::ReadKeyList(keylist::WriteKeyList(first.rows));
    FUZZ_CHECK(again.ok());
    FUZZ_CHECK(again.rows.size() == first.rows.size());
    for (size_t i = 0; i < first.rows.size(); ++i) {
        FUZZ_CHECK(again.rows[i].Group == first.rows[i].Group);
        FUZZ_CHECK(again.rows[i].Timer == first.rows[i].Timer);
    }
    if (Plain(first.rows))
        FUZZ_CHECK(again.rows == first.rows);
    return 0;
}
