/*
 * Pins down how a key list is written to an XML packet and read back, first in memory and then
 * through files on disk, and how its text maps to Windows-1250 bytes. Small helpers wrap hand-made
 * rows in a fixed head and tail, so what the reader is fed need not come from the writer. The
 * writer's tests compare its output byte for byte and then read it back. A read yields rows, an
 * error code and a detail text; the first two are checked and the detail goes into the failure
 * messages. Tests that touch the disk work in a temporary folder of their own, and no state passes
 * from one test to the next.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QStringEncoder>
#include <QTemporaryDir>

#include <sys/stat.h>

#include "keys/KeyListFile.h"
#include "protocol/Cp1250.h"

using keylist::Error;

namespace {

// The writer's output is compared with this text byte for byte, so the field order, the upper-case
// WIDTH and the CRLF after the declaration are part of the expected format. The declaration names
// no encoding, which leaves the reader to find it out from the bytes. Several tests look up
// "<DATAPACKET" in here to cut the declaration off and put another in its place.
const QByteArray kHead = "<?xml version=\"1.0\" standalone=\"yes\"?>\r\n"
                         "<DATAPACKET Version=\"2.0\"><METADATA><FIELDS>"
                         "<FIELD attrname=\"KeyID\" fieldtype=\"string\" WIDTH=\"18\"/>"
                         "<FIELD attrname=\"Owner\" fieldtype=\"string\" WIDTH=\"31\"/>"
                         "<FIELD attrname=\"Group\" fieldtype=\"i4\"/>"
                         "<FIELD attrname=\"Status\" fieldtype=\"string\" WIDTH=\"8\"/>"
                         "<FIELD attrname=\"Timer\" fieldtype=\"i4\"/>"
                         "</FIELDS><PARAMS/></METADATA><ROWDATA>";
const QByteArray kTail = "</ROWDATA></DATAPACKET>\r\n";

// A packet with our five fields around the given ROWDATA content.
QByteArray packet(const QByteArray& rows)
{
    // The rows go in as they are, without escaping. That lets a test pass broken markup, or close
    // the list and open another: "</ROWDATA><ROWDATA>" gives a packet with two row lists.
    return kHead + rows + kTail;
}

QString u8(const char* s)
{
    return QString::fromUtf8(s);
}

// The bytes, read as UTF-8, in UTF-16 with a byte-order mark.
QByteArray utf16(const QByteArray& utf8, bool bigEndian = false)
{
    // The encoder puts the mark in front of the first text it encodes, FF FE or FE FF, so a new
    // one is made for each call. Mark and text are both made of two-byte units, so the result has
    // an even length, and one byte appended to it is enough to leave half a unit at the end.
    QStringEncoder encoder(bigEndian ? QStringConverter::Utf16BE : QStringConverter::Utf16LE,
                           QStringConverter::Flag::WriteBom);
    return encoder.encode(QString::fromUtf8(utf8));
}

// A ROW with n attributes a0="0" ... besides its key.
QByteArray manyAttributes(const char* element, int n)
{
    // The element name is the caller's and exactly n attributes come out, with no key among them,
    // so n can be held directly against the limit. For "X" and 2 the result is <X a0="0" a1="1"/>.
    // The names differ because XML forbids the same attribute twice in an element.
    QByteArray out = "<" + QByteArray(element);
    for (int i = 0; i < n; ++i)
        out += " a" + QByteArray::number(i) + "=\"" + QByteArray::number(i) + "\"";
    return out + "/>";
}

}  // namespace

// The rows are given as Unicode text and the expectation as Windows-1250 bytes, so escaping, code
// page and attribute order are checked in one comparison. Reading the bytes back then shows that
// nothing was lost on the way.
TEST(KeyListWrite, ExactBytesAndRoundTrip)
{
    // The second and third row keep "no value" apart from zero. A Timer of 0 is written as
    // Timer="0" and a Group of 0 as Group="0", while nullopt and empty texts leave their attribute
    // out altogether.
    const std::vector<KeyRow> rows = {
        {"AF-000000598E15-01", u8("<>&'\"\r\n\t\\ čćšđž ČĆŠĐŽ"), 12, "Aktivan", 25},
        {"01-000000000001-01", "", std::nullopt, "", 0},
        {"02-000000000002-01", "Ana", 0, "", std::nullopt},
    };
    // Carriage return, line feed and tab are expected as three-digit character references. An XML
    // parser turns these characters into spaces when they stand raw in an attribute value, so
    // without the references the owner would not survive the round trip.
    const QByteArray expected =
        packet("<ROW KeyID=\"AF-000000598E15-01\" Owner=\"&lt;&gt;&amp;&apos;&quot;&#013;&#010;&#009;&#092; "
               "\xE8\xE6\x9A\xF0\x9E \xC8\xC6\x8A\xD0\x8E\" Group=\"12\" Status=\"Aktivan\" Timer=\"25\"/>"
               "<ROW KeyID=\"01-000000000001-01\" Timer=\"0\"/>"
               "<ROW KeyID=\"02-000000000002-01\" Owner=\"Ana\" Group=\"0\"/>");

    const QByteArray written = keylist::WriteKeyList(rows);
    EXPECT_EQ(written, expected);

    // No encoding is declared, and the letters E8 E6 are not valid UTF-8, since E8 would need
    // continuation bytes after it. The reader therefore has to take the file for Windows-1250 to
    // give back the same rows.
    const auto back = keylist::ReadKeyList(written);
    ASSERT_TRUE(back.ok()) << back.detail.toStdString();
    EXPECT_EQ(back.rows, rows);
}

TEST(KeyListWrite, EmptyTable)
{
    const QByteArray written = keylist::WriteKeyList({});
    // An empty list still carries the five field definitions. The reader checks the fields even
    // when there are no rows, so a file without them would be refused as WrongFields.
    EXPECT_EQ(written, packet(""));
    const auto back = keylist::ReadKeyList(written);
    EXPECT_TRUE(back.ok());
    EXPECT_TRUE(back.rows.empty());
}

// What the code page cannot hold, and controls XML 1.0 cannot carry, become "?" so the file
// stays readable.
TEST(KeyListWrite, UnwritableCharactersBecomeQuestionMarks)
{
    // Omega, the control character and the emoji give one question mark each, three in all,
    // although the emoji takes two UTF-16 units. The é exists in the code page as E9, and 7F is a
    // character XML 1.0 allows, so both stay.
    const std::vector<KeyRow> rows = {{"01-000000000001-01", u8("Ω\x01😀é\x7f"), std::nullopt, "", std::nullopt}};
    const QByteArray written = keylist::WriteKeyList(rows);
    EXPECT_TRUE(written.contains("Owner=\"???\xE9\x7F\"")) << written.toStdString();
    const auto back = keylist::ReadKeyList(written);
    ASSERT_TRUE(back.ok()) << back.detail.toStdString();
    // The replacement is final: the question marks come back as ordinary text, with no trace of
    // what stood there.
    EXPECT_EQ(back.rows[0].Owner, u8("???é\x7f"));
}

// A file of another program: names in other cases, extra attributes and elements, comments,
// line breaks, fields in another order, absent and empty values, a change log (inserted, deleted
// and changed rows; a changed row carries only what changed).
TEST(KeyListRead, ForeignButCompatiblePacket)
{
    // Two ROW elements stand outside the packet's own ROWDATA, one nested in PARAMS and one in
    // EXTRA. A reader that matched elements by name alone, without their place in the tree, would
    // return "in-params" and "elsewhere" as keys.
    const QByteArray file =
        "<?xml version=\"1.0\" standalone=\"yes\"?>\n"
        "<!-- exported -->\n"
        "<DATAPACKET Version=\"2.0\">\n"
        " <METADATA>\n"
        "  <FIELDS>\n"
        "   <FIELD attrname=\"owner\" fieldtype=\"string\" width=\"31\" required=\"true\"/>\n"
        "   <FIELD AttrName=\"KEYID\" fieldtype=\"string\" Width=\"18\"/>\n"
        "   <FIELD attrname=\"Group\" fieldtype=\"i4\"><PARAM Name=\"x\"/></FIELD>\n"
        "   <FIELD attrname=\"Status\" fieldtype=\"string\" WIDTH=\"8\"/>\n"
        "   <FIELD attrname=\"Timer\" fieldtype=\"i4\"/>\n"
        "  </FIELDS>\n"
        "  <PARAMS LCID=\"1033\" CHANGE_LOG=\"1 0 4\"><ROWDATA><ROW KeyID=\"in-params\"/></ROWDATA></PARAMS>\n"
        " </METADATA>\n"
        " <EXTRA><ROW KeyID=\"elsewhere\"/></EXTRA>\n"
        " <ROWDATA>\n"
        "  <ROW keyid=\"A1\" OWNER=\"Pera\" group=\" 7 \" status=\"Aktivan\" timer=\"30\" Phone=\"123\"/>\n"
        "  <ROW KeyID=\"A2\" Owner=\"\" Group=\"\" Status=\"\" Timer=\"\"/>\n"
        "  <ROW KeyID=\"A3\"/>\n"
        "  <ROW RowState=\"4\" KeyID=\"A4\" Group=\"-3\"><NOTE>x</NOTE></ROW>\n"
        "  <ROW RowState=\"2\" KeyID=\"gone\"/>\n"
        "  <ROW RowState=\"1\" KeyID=\"A5\" Owner=\"Staro\" Group=\"9\" Status=\"Aktivan\" Timer=\"5\"/>\n"
        "  <ROW RowState=\"8\" Owner=\"Novo\" Timer=\"\"/>\n"
        "  <ROW RowState=\"12\" KeyID=\"A6\"/>\n"
        " </ROWDATA>\n"
        "</DATAPACKET>\n";
    const auto r = keylist::ReadKeyList(file);
    ASSERT_TRUE(r.ok()) << r.detail.toStdString();
    // A5 comes from two elements. The one with RowState 1 gives Pera's successor "Staro", 9,
    // "Aktivan" and 5; the one with RowState 8 after it sets Owner to "Novo" and, with its empty
    // Timer, clears the 5. Group and Status are absent there and keep their values. RowState 12
    // with a key of its own stands as a separate row, RowState 2 yields none, " 7 " is read
    // without its blanks and -3 is raised to 0.
    const std::vector<KeyRow> expected = {
        {"A1", "Pera", 7, "Aktivan", 30},           {"A2", "", std::nullopt, "", std::nullopt},
        {"A3", "", std::nullopt, "", std::nullopt}, {"A4", "", 0, "", std::nullopt},
        {"A5", "Novo", 9, "Aktivan", std::nullopt}, {"A6", "", std::nullopt, "", std::nullopt},
    };
    EXPECT_EQ(r.rows, expected);
}

// Each input must fail with its own error code, not just fail, because the codes tell a foreign
// field list, broken XML, a bad value and an undecodable text apart. Some inputs would be
// well-formed XML and are turned down by the reader's own rules, such as KeyID and keyid in one
// row, which XML takes for two different names.
TEST(KeyListRead, RefusedFiles)
{
    // The base for the truncated, cut and trailing-garbage cases. The tail is 25 bytes long, so
    // taking off 30 also removes A2"/> from the last row; the row A1 is complete by then, and the
    // read must still return no rows.
    const QByteArray valid = packet("<ROW KeyID=\"A1\" Owner=\"Pera\"/><ROW KeyID=\"A2\"/>");
    // The one row is plain and acceptable, so a refusal can only come from the field list passed
    // in.
    auto withFields = [](const QByteArray& fields) {
        return "<?xml version=\"1.0\" standalone=\"yes\"?><DATAPACKET Version=\"2.0\"><METADATA><FIELDS>" + fields +
            "</FIELDS><PARAMS/></METADATA><ROWDATA><ROW KeyID=\"A1\"/></ROWDATA></DATAPACKET>";
    };
    // The five definitions of kHead, one by one, so that a case can drop, repeat, replace or
    // extend them. In the order k, o, g, s, t they make up the accepted list.
    const QByteArray k = "<FIELD attrname=\"KeyID\" fieldtype=\"string\" WIDTH=\"18\"/>";
    const QByteArray o = "<FIELD attrname=\"Owner\" fieldtype=\"string\" WIDTH=\"31\"/>";
    const QByteArray g = "<FIELD attrname=\"Group\" fieldtype=\"i4\"/>";
    const QByteArray s = "<FIELD attrname=\"Status\" fieldtype=\"string\" WIDTH=\"8\"/>";
    const QByteArray t = "<FIELD attrname=\"Timer\" fieldtype=\"i4\"/>";
    // One-byte text that claims to be UTF-16. It has 52 bytes, so the padding makes it 53, and the
    // last two-byte unit is incomplete. Without the odd length the case would no longer test a
    // byte left over.
    QByteArray declared16 = "<?xml version=\"1.0\" encoding=\"UTF-16\"?><DATAPACKET/>";
    if (declared16.size() % 2 == 0)
        declared16 += ' ';
    // The hundred elements are left open, so the text is also incomplete. Expecting TooDeep rather
    // than Malformed shows that the depth limit takes effect before the end of the input is
    // reached.
    QByteArray deep = "<?xml version=\"1.0\"?><DATAPACKET>";
    for (int i = 0; i < 100; ++i)
        deep += "<a>";

    // Some inputs need care when edited. The binary packet is built with an explicit length
    // because it contains zero bytes, at which a plain literal would end. Cases with an encoding
    // declaration cut off the head's own declaration, since XML allows one at the very start only.
    // The Timer 4294967296 is 2 to the power of 32: a conversion that wrapped round would read it
    // as 0 instead of refusing it.
    struct Case {
        const char* what;
        QByteArray bytes;
        // The byte E8 shows how encoding errors depend on what the file promises. With UTF-8
        // declared, or with a UTF-8 byte-order mark, it is an Encoding error; without either, the
        // same byte is read as a Windows-1250 letter, as the Encodings test shows.
        Error error;
    } cases[] = {
        {"other program's fields", withFields(k + o + g + s + t + "<FIELD attrname=\"Phone\" fieldtype=\"string\"/>"),
         Error::WrongFields},
        {"a field missing", withFields(k + o + g + s), Error::WrongFields},
        {"a field renamed", withFields(k + "<FIELD attrname=\"Name\" fieldtype=\"string\"/>" + g + s + t),
         Error::WrongFields},
        {"a field twice", withFields(k + k + o + g + s + t), Error::WrongFields},
        {"a field without a name", withFields(k + o + g + s + t + "<FIELD fieldtype=\"i4\"/>"), Error::WrongFields},
        {"no metadata", "<?xml version=\"1.0\"?><DATAPACKET><ROWDATA></ROWDATA></DATAPACKET>", Error::WrongFields},
        {"rows before the fields",
         "<?xml version=\"1.0\"?><DATAPACKET><ROWDATA><ROW KeyID=\"A\"/></ROWDATA><METADATA><FIELDS>" + k + o + g + s +
             t + "</FIELDS></METADATA></DATAPACKET>",
         Error::WrongFields},
        {"not XML", "KeyID;Owner\nA1;Pera\n", Error::Malformed},
        {"binary data packet", QByteArray("\x96\x19\xE0\xBD\x01\x00\x00\x00", 8), Error::Malformed},
        {"empty", "", Error::Malformed},
        {"another root", "<?xml version=\"1.0\"?><ROWDATA><ROW KeyID=\"A\"/></ROWDATA>", Error::Malformed},
        {"truncated", valid.left(valid.size() - 30), Error::Malformed},
        {"cut inside a value", valid.left(valid.indexOf("Pera") + 2), Error::Malformed},
        {"garbage after the packet", valid + "<DATAPACKET/>", Error::Malformed},
        {"undeclared entity", packet("<ROW KeyID=\"&bomb;\"/>"), Error::Malformed},
        {"bad character reference", packet("<ROW KeyID=\"&#1;\"/>"), Error::Malformed},
        {"raw control character", packet("<ROW KeyID=\"\x01\"/>"), Error::Malformed},
        {"DTD", "<?xml version=\"1.0\"?><!DOCTYPE DATAPACKET><DATAPACKET/>", Error::Dtd},
        {"entity bomb",
         "<?xml version=\"1.0\"?><!DOCTYPE d [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">"
         "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\"><!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\">"
         "<!ENTITY e \"&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;\"><!ENTITY f \"&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;\">]>"
         "<DATAPACKET><ROWDATA><ROW KeyID=\"&f;\"/></ROWDATA></DATAPACKET>",
         Error::Dtd},
        {"deep nesting", deep, Error::TooDeep},
        {"Group not a number", packet("<ROW KeyID=\"A\" Group=\"zwei\"/>"), Error::BadValue},
        {"Timer beyond 32 bits", packet("<ROW KeyID=\"A\" Timer=\"4294967296\"/>"), Error::BadValue},
        {"Group a fraction", packet("<ROW KeyID=\"A\" Group=\"1.5\"/>"), Error::BadValue},
        {"declared UTF-8, invalid bytes",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?>" +
             packet("<ROW Owner=\"\xE8\"/>").mid(kHead.indexOf("<DATAPACKET")),
         Error::Encoding},
        {"unknown encoding", "<?xml version=\"1.0\" encoding=\"x-no-such\"?><DATAPACKET/>", Error::Encoding},
        {"BOM, invalid UTF-8", "\xEF\xBB\xBF" + packet("<ROW Owner=\"\xE8\"/>"), Error::Encoding},
        {"UTF-16 with a byte left over", utf16(packet("<ROW KeyID=\"A\"/>")) + "x", Error::Encoding},
        {"UTF-16 big-endian with a byte left over", utf16(packet("<ROW KeyID=\"A\"/>"), true) + "x", Error::Encoding},
        {"UTF-16 declared, odd length", declared16, Error::Encoding},
        {"a field twice in a row, spelt alike but for case", packet("<ROW KeyID=\"A1\" keyid=\"A2\"/>"),
         Error::Malformed},
        {"Group twice in a row", packet("<ROW KeyID=\"A1\" Group=\"1\" GROUP=\"2\"/>"), Error::Malformed},
        {"RowState twice in a row", packet("<ROW RowState=\"2\" rowstate=\"4\" KeyID=\"A1\"/>"), Error::Malformed},
        {"a field named twice", withFields(k + o + g + s + "<FIELD attrname=\"Timer\" AttrName=\"Phone\"/>"),
         Error::WrongFields},
        {"a second row list", packet("<ROW KeyID=\"A1\"/></ROWDATA><ROWDATA><ROW KeyID=\"A2\"/>"), Error::Malformed},
        {"an empty second row list", packet("</ROWDATA><ROWDATA>"), Error::Malformed},
        {"RowState 16", packet("<ROW RowState=\"16\" KeyID=\"A1\"/>"), Error::BadValue},
        {"RowState 64", packet("<ROW RowState=\"64\" KeyID=\"A1\"/>"), Error::BadValue},
        {"RowState negative", packet("<ROW RowState=\"-2\" KeyID=\"A1\"/>"), Error::BadValue},
        {"RowState not a number", packet("<ROW RowState=\"deleted\" KeyID=\"A1\"/>"), Error::BadValue},
        {"RowState a fraction", packet("<ROW RowState=\"2.0\" KeyID=\"A1\"/>"), Error::BadValue},
        {"field names by Unicode folding (Kelvin sign)",
         withFields("<FIELD attrname=\"\xE2\x84\xAA"
                    "eyID\" fieldtype=\"string\" WIDTH=\"18\"/>" +
                    o + g + s + t),
         Error::WrongFields},
        {"field names with a namespace prefix",
         withFields("<FIELD xmlns:d=\"urn:x\" d:attrname=\"KeyID\"/>" + o + g + s + t), Error::WrongFields},
        {"a prefixed root", "<?xml version=\"1.0\"?><d:DATAPACKET xmlns:d=\"urn:x\"/>", Error::Malformed},
    };
    for (const Case& c : cases) {
        const auto r = keylist::ReadKeyList(c.bytes);
        EXPECT_EQ(r.error, c.error) << c.what << ": " << r.detail.toStdString();
        // A refused file gives no rows even if good ones came before the error, so a caller cannot
        // end up importing half a list.
        EXPECT_TRUE(r.rows.empty()) << c.what;
    }
}

// The parser's cost grows with the square of an element's attributes; the file is refused by
// their number before it is parsed, on any element, the ignored ones included.
TEST(KeyListRead, ElementsWithTooManyAttributes)
{
    // The tests use the limit itself and one more, so they follow the constant if it changes.
    const int n = keylist::kMaxAttributes;
    // A hundred thousand equals signs, but two attributes. A count of the bare "=" characters
    // would refuse this row.
    const QByteArray lotsOfEquals = "<ROW KeyID=\"A1\" Owner=\"" + QByteArray(100'000, '=') + "\"/>";
    // Replaces the empty PARAMS of the head, an element whose content the reader ignores, so these
    // cases show that the count covers it too.
    auto withParams = [](const QByteArray& params) {
        QByteArray p = packet("<ROW KeyID=\"A1\"/>");
        return p.replace("<PARAMS/>", params);
    };
    // The case with the element X places it behind the closed root, where the parser would report
    // malformed XML; TooManyAttributes there means that the count came first. In the last case the
    // value is quoted by apostrophes and holds a double quote: a counter that did not remember
    // which sign opened the value would lose its place.
    struct Case {
        const char* what;
        QByteArray bytes;
        Error error;
    } cases[] = {
        {"100 000 on the ignored PARAMS", withParams(manyAttributes("PARAMS", 100'000)), Error::TooManyAttributes},
        {"100 000 on a row", packet(manyAttributes("ROW", 100'000)), Error::TooManyAttributes},
        {"one too many on a row", packet(manyAttributes("ROW", n + 1)), Error::TooManyAttributes},
        {"one too many on an unknown element", packet("<ROW/>") + manyAttributes("X", n + 1), Error::TooManyAttributes},
        {"one too many on the root",
         "<?xml version=\"1.0\"?>" + manyAttributes("DATAPACKET", n + 1).replace("/>", ">") + "</DATAPACKET>",
         Error::TooManyAttributes},
        {"as many as allowed", packet(manyAttributes("ROW", n)), Error::None},
        {"\"=\" inside values counts for nothing", packet(lotsOfEquals), Error::None},
        {"nor inside comments, CDATA and processing instructions",
         withParams("<PARAMS><!--" + QByteArray(1000, '=') + "--><![CDATA[" + QByteArray(1000, '=') + "]]><?pi " +
                    QByteArray(1000, '=') + "?></PARAMS>"),
         Error::None},
        {"apostrophes quote as well", packet("<ROW KeyID='A1' Owner='" + QByteArray(1000, '=') + "\"'/>"), Error::None},
    };
    for (const Case& c : cases) {
        const auto r = keylist::ReadKeyList(c.bytes);
        EXPECT_EQ(r.error, c.error) << c.what << ": " << r.detail.toStdString();
    }
}

// Texts longer than their field are cut to its width while reading, as the format's string
// fields are; a cut ID that is no key ID is left for the write to refuse.
// Owners and statuses are cut to their widths; a key ID is kept whole, since a cut one can be
// another valid key (the import refuses it instead).
TEST(KeyListRead, TextsAreCutToTheirWidthsButKeyIdsNever)
{
    // The second text below has 30 letters before the emoji, whose halves are units 31 and 32. A
    // plain cut at 31 would leave half a character, so 30 letters are expected.
    const QString longOwner = QString(60'000, QLatin1Char('x'));
    // A character outside the basic plane takes two units; cut between them, it goes whole.
    const QString pairAtTheEnd = QString(30, QLatin1Char('a')) + u8("😀") + QStringLiteral("bc");
    struct Case {
        const char* what;
        QString keyId, owner, status;
        // "D0-0000010A3F20-011" has 19 characters, one above the field's width of 18. Cut, it
        // would read "D0-0000010A3F20-01", a well-formed ID of some other key, so the expected row
        // holds the whole text. The status does get cut: "AktivanAktivan" becomes the eight
        // characters "AktivanA".
        KeyRow expected;
    } cases[] = {
        {"60 000-character owner", "A1", longOwner, "", {"A1", longOwner.left(31), std::nullopt, "", std::nullopt}},
        {"owner of exactly 31",
         "A1",
         longOwner.left(31),
         "",
         {"A1", longOwner.left(31), std::nullopt, "", std::nullopt}},
        {"character pair across the width",
         "A1",
         pairAtTheEnd,
         "",
         {"A1", pairAtTheEnd.left(30), std::nullopt, "", std::nullopt}},
        {"ID one digit too long, a valid key when cut",
         "D0-0000010A3F20-011",
         "",
         "",
         {"D0-0000010A3F20-011", "", std::nullopt, "", std::nullopt}},
        {"ID with something after it",
         "AF-000000598E15-01-and-more",
         "",
         "",
         {"AF-000000598E15-01-and-more", "", std::nullopt, "", std::nullopt}},
        {"long ID that is none",
         QString(5000, QLatin1Char('Z')),
         "",
         "",
         {QString(5000, QLatin1Char('Z')), "", std::nullopt, "", std::nullopt}},
        {"long status", "A1", "", "AktivanAktivan", {"A1", "", std::nullopt, "AktivanA", std::nullopt}},
    };
    for (const Case& c : cases) {
        // Written by hand in UTF-8: the writer's code page would not carry the character pair.
        const auto r = keylist::ReadKeyList(packet("<ROW KeyID=\"" + c.keyId.toUtf8() + "\" Owner=\"" +
                                                   c.owner.toUtf8() + "\" Status=\"" + c.status.toUtf8() + "\"/>"));
        ASSERT_TRUE(r.ok()) << c.what << ": " << r.detail.toStdString();
        // The next check indexes the first row, so a wrong count has to end the test here.
        ASSERT_EQ(r.rows.size(), 1u) << c.what;
        EXPECT_EQ(r.rows[0], c.expected) << c.what;
        // Only what the width needs is kept, not the whole value.
        EXPECT_LE(r.rows[0].Owner.capacity(), 64) << c.what;
    }
}

// Flat numbers and lock times are brought into the key dialog's limits, as it does with typed
// values, so a list written after an import holds only what the dialog could have produced.
TEST(KeyListRead, NumbersAreBroughtIntoTheDialogsLimits)
{
    // The limits are 0 to 250 for Group and 0 to 13,823,999 for Timer. A value outside them that
    // still fits 32 bits is moved to the nearer end: 251 becomes 250, -1 becomes 0. One beyond 32
    // bits is refused instead, as RefusedFiles shows.
    struct Case {
        const char* group;
        const char* timer;
        // An empty attribute stays without a value and is not turned into 0, which would be a real
        // flat number.
        std::optional<int> expectedGroup;
        std::optional<qint32> expectedTimer;
    } cases[] = {
        {"250", "13823999", 250, 13'823'999},
        {"251", "13824000", 250, 13'823'999},
        {"300", "2147483647", 250, 13'823'999},
        {"-1", "-1", 0, 0},
        {"-2147483648", "-2147483648", 0, 0},
        {"0", "0", 0, 0},
        {"17", "2", 17, 2},
        {"", "", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        // The first piece is made a QByteArray because two character pointers cannot be joined
        // with a plus sign.
        const QByteArray file =
            packet(QByteArray("<ROW KeyID=\"A1\" Group=\"") + c.group + "\" Timer=\"" + c.timer + "\"/>");
        const auto r = keylist::ReadKeyList(file);
        ASSERT_TRUE(r.ok()) << c.group << ": " << r.detail.toStdString();
        ASSERT_EQ(r.rows.size(), 1u);
        EXPECT_EQ(r.rows[0].Group, c.expectedGroup) << c.group;
        EXPECT_EQ(r.rows[0].Timer, c.expectedTimer) << c.timer;
    }
}

// Names match in ASCII case only: Unicode case folding and namespace prefixes make another
// program's attribute, which is passed over.
TEST(KeyListRead, LookAlikeNamesAreNotFields)
{
    // The long s and the Kelvin sign become plain s and k under Unicode case folding. Were the
    // Kelvin name taken for KeyID, the row would hold that field twice and be refused as
    // malformed. The literal is split after AA because the e that follows is a hexadecimal digit
    // and would be drawn into the escape.
    const QByteArray file = packet("<ROW xmlns:d=\"urn:x\" KeyID=\"A1\" d:Owner=\"prefixed\" \xC5\xBFtatus=\"long s\" "
                                   "\xE2\x84\xAA"
                                   "eyID=\"kelvin\" Gro\xC3\xBCp=\"7\" TIMER=\"5\"/>");
    const auto r = keylist::ReadKeyList(file);
    ASSERT_TRUE(r.ok()) << r.detail.toStdString();
    ASSERT_EQ(r.rows.size(), 1u);
    // TIMER, which differs in ASCII case alone, is the one odd spelling that counts.
    EXPECT_EQ(r.rows[0], (KeyRow{"A1", "", std::nullopt, "", 5}));
}

TEST(KeyListRead, BoundsOfSizeAndRows)
{
    // Blanks are not a packet, so a reader that parsed first would answer Malformed. TooLarge
    // shows that the size is checked before the content.
    QByteArray big(keylist::kMaxFileBytes + 1, ' ');
    EXPECT_EQ(keylist::ReadKeyList(big).error, Error::TooLarge);
    big.clear();

    QByteArray rows;
    // "<ROW/>" has six bytes; the two spare places are for the one row too many tried at the end.
    rows.reserve(6 * (keylist::kMaxRows + 2));
    // A row without attributes is still a row. Using the shortest form keeps the text below the
    // byte limit, which would otherwise hide the row limit.
    for (int i = 0; i < keylist::kMaxRows; ++i)
        rows += "<ROW/>";
    auto atLimit = keylist::ReadKeyList(packet(rows));
    EXPECT_TRUE(atLimit.ok());
    EXPECT_EQ(atLimit.rows.size(), size_t(keylist::kMaxRows));
    atLimit.rows = {};
    // Deleted rows do not count.
    EXPECT_TRUE(keylist::ReadKeyList(packet(rows + "<ROW RowState=\"2\"/>")).ok());
    // One live row more than the limit refuses the whole file; the list is not shortened to fit.
    EXPECT_EQ(keylist::ReadKeyList(packet(rows + "<ROW/>")).error, Error::TooManyRows);
}

// The size bound leaves room for a list far longer than any controller holds: 100 000 full rows
// with long names, as the benchmark builds them.
TEST(KeyListRead, HundredThousandRowsFitTheBounds)
{
    std::vector<KeyRow> rows;
    rows.reserve(100'000);
    // For k = 255 the ID is 01-0000000000FF-01. The owner has at most 25 characters and the Group
    // stays within 0 to 250, so nothing is cut or limited on reading. The <&> in the name grows
    // from 3 to 13 bytes when escaped, which makes the file larger than plain names would.
    for (int k = 0; k < 100'000; ++k)
        rows.push_back({QStringLiteral("01-%1-01").arg(k, 12, 16, QLatin1Char('0')).toUpper(),
                        u8("Šećerović Žaklina <&> ") + QString::number(k % 977), k % 251, kStatusActive, k % 100});
    const QByteArray file = keylist::WriteKeyList(rows);
    // A quarter of the allowed size must stay free, so a modest growth of the format does not make
    // such a list unreadable.
    EXPECT_LT(file.size(), keylist::kMaxFileBytes * 3 / 4);
    const auto r = keylist::ReadKeyList(file);
    ASSERT_TRUE(r.ok()) << r.detail.toStdString();
    EXPECT_EQ(r.rows.size(), rows.size());
}

// The same owner arrives in several encodings and must come out the same. The two undeclared cases
// carry an identical declaration, so the reader can tell them apart by the body's bytes alone.
TEST(KeyListRead, Encodings)
{
    const QString owner = u8("Đorđe Čačak ščž");
    const QByteArray row = "<ROW KeyID=\"A1\" Owner=\"" + owner.toUtf8() + "\"/>";
    // The owner in Windows-1250 bytes. The literal is broken wherever a letter such as e or a
    // follows an escape, since it would count as a further hexadecimal digit. The sequence D0 6F
    // is not valid UTF-8, which is what gives the encoding away when none is declared.
    const QByteArray rowCp = "<ROW KeyID=\"A1\" Owner=\"\xD0or\xF0"
                             "e \xC8"
                             "a\xE8"
                             "ak \x9A\xE8\x9E\"/>";
    // The head's declaration is cut off because each case puts its own in front.
    const QByteArray bodyUtf8 = packet(row).mid(kHead.indexOf("<DATAPACKET"));
    const QByteArray bodyCp = packet(rowCp).mid(kHead.indexOf("<DATAPACKET"));

    // The mark announces little-endian units, while utf16() below hands out the host's own byte
    // order, so the two agree on a little-endian host.
    QByteArray utf16 = "\xFF\xFE";
    const QString xml16 = QString::fromUtf8("<?xml version=\"1.0\" encoding=\"UTF-16\"?>" + bodyUtf8);
    // The size counts 16-bit units, hence twice as many bytes.
    utf16.append(reinterpret_cast<const char*>(xml16.utf16()), xml16.size() * 2);

    struct Case {
        const char* what;
        QByteArray bytes;
    } cases[] = {
        {"UTF-8 with byte-order mark", "\xEF\xBB\xBF<?xml version=\"1.0\" standalone=\"yes\"?>" + bodyUtf8},
        {"UTF-8 declared", "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>" + bodyUtf8},
        {"UTF-8 undeclared", "<?xml version=\"1.0\" standalone=\"yes\"?>" + bodyUtf8},
        {"Windows-1250 declared", "<?xml version=\"1.0\" encoding='windows-1250'?>" + bodyCp},
        {"Windows-1250 undeclared", "<?xml version=\"1.0\" standalone=\"yes\"?>" + bodyCp},
        {"UTF-16 with byte-order mark", utf16},
    };
    for (const Case& c : cases) {
        const auto r = keylist::ReadKeyList(c.bytes);
        ASSERT_TRUE(r.ok()) << c.what << ": " << r.detail.toStdString();
        ASSERT_EQ(r.rows.size(), 1u) << c.what;
        EXPECT_EQ(r.rows[0].Owner, owner) << c.what;
    }
}

TEST(KeyListFile, SaveAndLoad)
{
    QTemporaryDir dir;
    // The name holds a letter outside ASCII, so the file name's encoding is exercised together
    // with the content.
    const QString path = dir.filePath(u8("Lista č.zbk"));
    const std::vector<KeyRow> rows = {{"AF-000000598E15-01", u8("Šime"), 3, "", 10}};
    QString error;
    ASSERT_TRUE(keylist::SaveKeyListFile(path, rows, &error)) << error.toStdString();
    auto back = keylist::LoadKeyListFile(path);
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(back.rows, rows);

    // Saving over an existing file replaces it whole.
    ASSERT_TRUE(keylist::SaveKeyListFile(path, {}, &error));
    back = keylist::LoadKeyListFile(path);
    ASSERT_TRUE(back.ok());
    EXPECT_TRUE(back.rows.empty());

    // Saving does not create folders; it fails and leaves a message in the error text.
    EXPECT_FALSE(keylist::SaveKeyListFile(dir.filePath("no/such/folder/x.zbk"), rows, &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(keylist::LoadKeyListFile(dir.filePath("missing.zbk")).error, Error::Io);

    // A huge file is refused before it is read.
    QFile huge(dir.filePath("huge.zbk"));
    ASSERT_TRUE(huge.open(QIODevice::WriteOnly));
    // Gives the file its length without writing any content.
    ASSERT_TRUE(huge.resize(keylist::kMaxFileBytes + 1));
    huge.close();
    EXPECT_EQ(keylist::LoadKeyListFile(huge.fileName()).error, Error::TooLarge);
}

// Only regular files are read; a pipe is refused at once instead of blocking the open until
// somebody writes to it. A link to a regular file is read as that file.
TEST(KeyListFile, AnythingButARegularFileIsRefusedWithoutWaiting)
{
    QTemporaryDir dir;
    const QString fifo = dir.filePath("pipe.zbk");
    // The system call takes the name in the file system's encoding, which encodeName provides.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString folder = dir.filePath("folder.zbk");
    ASSERT_TRUE(QDir().mkdir(folder));
    const QString regular = dir.filePath("a.zbk");
    ASSERT_TRUE(keylist::SaveKeyListFile(regular, {{"A1", "", std::nullopt, "", std::nullopt}}));
    const QString link = dir.filePath("link.zbk");
    ASSERT_TRUE(QFile::link(regular, link));
    const QString linkToFifo = dir.filePath("link-to-pipe.zbk");
    ASSERT_TRUE(QFile::link(fifo, linkToFifo));

    const std::pair<QString, Error> cases[] = {
        {fifo, Error::NotAFile},        {linkToFifo, Error::NotAFile}, {folder, Error::NotAFile},
        {"/dev/null", Error::NotAFile}, {link, Error::None},
    };
    for (const auto& [path, error] : cases)
        EXPECT_EQ(keylist::LoadKeyListFile(path).error, error) << path.toStdString();
}

TEST(Cp1250, EveryByteRoundTripsAndKnownLetters)
{
    QByteArray all;
    // The counter is an int because one of eight bits could not reach 256 and the loop would not
    // end.
    for (int b = 0; b < 256; ++b)
        all.append(char(b));
    const QString text = DecodeCp1250(all);
    // Each byte gives one UTF-16 unit, so the text can be indexed by byte value below; a different
    // length would make that wrong.
    ASSERT_EQ(text.size(), 256);
    EXPECT_EQ(EncodeCp1250(text), all);

    // Byte 81 has no letter in the code page and is decoded to the control character of the same
    // number. That keeps the mapping reversible for all 256 bytes.
    struct Case {
        unsigned char byte;
        char16_t code;
    } cases[] = {
        {0x80, 0x20AC}, {0x8A, 0x0160}, {0x8E, 0x017D}, {0x9A, 0x0161}, {0x9E, 0x017E}, {0xC6, 0x0106},
        {0xC8, 0x010C}, {0xD0, 0x0110}, {0xE6, 0x0107}, {0xE8, 0x010D}, {0xF0, 0x0111}, {0xFF, 0x02D9},
        {0xA0, 0x00A0}, {0xA5, 0x0104}, {0xB9, 0x0105}, {0x81, 0x0081}, {0x41, 0x0041},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(text[c.byte].unicode(), c.code) << int(c.byte);
        EXPECT_EQ(Cp1250Byte(c.code), int(c.byte)) << int(c.byte);
    }
    // Latin-1 letters that Windows-1250 lacks.
    for (char32_t c : {U'\u00C0', U'\u00E8', U'\u00F1', U'\u0400', U'\U0001F600'})
        EXPECT_EQ(Cp1250Byte(c), -1) << int(c);
    // U+00E8 must not pass through as byte E8, which stands for č in this code page. The emoji,
    // two units long, gives a single replacement sign.
    EXPECT_EQ(EncodeCp1250(u8("è😀x"), '#'), QByteArray("##x"));
}

// The length has to follow the encoder's treatment of surrogates: a proper pair counts as one
// byte, and so does a half without its partner. High and low in the wrong order are two such
// halves and give 2.
TEST(Cp1250, LengthIsTheEncodedSize)
{
    // Together, in this order, they form U+1F600, the emoji of the pair case.
    const char16_t high = 0xD83D, low = 0xDE00;
    const struct {
        const char* name;
        QString text;
        int length;
    } cases[] = {
        {"empty", QString(), 0},
        {"ascii and letters", u8("aČš1"), 4},
        {"pair is one", u8("😀x"), 2},
        {"lone high", QString(QChar(high)) + u'x', 2},
        {"lone low", QString(QChar(low)) + u'x', 2},
        {"high at end", QStringLiteral("ab") + QChar(high), 3},
        {"low then high", QString(QChar(low)) + QChar(high), 2},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Cp1250Length(c.text), c.length) << c.name;
        // Compares with the encoder itself, so the two functions cannot drift apart even if the
        // numbers in the table still hold.
        EXPECT_EQ(Cp1250Length(c.text), EncodeCp1250(c.text).size()) << c.name;
    }
}
