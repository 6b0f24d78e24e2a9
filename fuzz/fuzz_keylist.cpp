// Key-list files come from other PCs and other programs: any bytes must be refused or read,
// never crash, hang or read outside the input. What was read must write and read back.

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
        "<ROW RowState=\"8\" Owner=\"z\"/><ROW RowState=\"2\" KeyID=\"w\"/><ROW Group=\"\" Timer=\"-1\" Owner=\"\xE8\"/></ROWDATA></DATAPACKET>",
        "<?xml version=\"1.0\"?><!DOCTYPE d [<!ENTITY a \"aa\">]><DATAPACKET>&a;</DATAPACKET>",
        "<DATAPACKET><a><a><a><a><a><a><a><a></a></a></a></a></a></a></a></a></DATAPACKET>",
    };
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
