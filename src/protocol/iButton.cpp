/*
 * Converts 1-Wire key identifiers between text and wire bytes and checks their CRC-8. The two
 * forms run in opposite directions: the text begins with the check byte, which is wire byte 7, and
 * ends with the family code, which is wire byte 0. CheckKeyID accepts either letter case and
 * verifies the check byte, while the path to the wire takes upper case only and leaves the check
 * byte unverified. The functions share nothing but constants, among them a CRC table built at
 * compile time.
 */
#include "protocol/iButton.h"

namespace {

// Reflected polynomial 0x8C (x^8 + x^5 + x^4 + 1, least significant bit first).
constexpr std::array<std::uint8_t, 256> MakeCrcTable()
{
    std::array<std::uint8_t, 256> table{};
    for (int i = 0; i < 256; ++i) {
        std::uint8_t crc = static_cast<std::uint8_t>(i);
        // Eight shifts work one byte through the register. For i = 1 they give 8C, 46, 23, 9D, C2,
        // 61, BC and finally 5E, the value asserted below.
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? static_cast<std::uint8_t>((crc >> 1) ^ 0x8C) : static_cast<std::uint8_t>(crc >> 1);
        table[static_cast<std::size_t>(i)] = crc;
    }
    return table;
}

constexpr std::array<std::uint8_t, 256> kCrcTable = MakeCrcTable();
static_assert(kCrcTable[1] == 0x5E && kCrcTable[255] == 0x35, "not the 1-Wire CRC-8 table");

constexpr int kKeyIdLength = 18;
constexpr int kDash1 = 2;        // 0-based index of text position 3
constexpr int kDash2 = 15;       // text position 16
constexpr int kInactivePos = 3;  // text position 4

// -1 for anything but an ASCII hexadecimal digit.
int HexValue(QChar c, bool acceptLower)
{
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9')
        return u - u'0';
    if (u >= u'A' && u <= u'F')
        return u - u'A' + 10;
    if (acceptLower && u >= u'a' && u <= u'f')
        return u - u'a' + 10;
    return -1;
}

bool HasDashLayout(const QString& text)
{
    // The size is tested first, which keeps both index reads inside the text.
    return text.size() == kKeyIdLength && text[kDash1] == QLatin1Char('-') && text[kDash2] == QLatin1Char('-');
}

// Reads text[from, to) as hexadecimal; false on any other character.
bool ReadHex(const QString& text, int from, int to, bool acceptLower, std::uint64_t& value)
{
    value = 0;
    for (int i = from; i < to; ++i) {
        const int d = HexValue(text[i], acceptLower);
        if (d < 0)
            return false;
        // Four bits a digit: the longest field read here, the 12-digit serial, fills 48 of the 64
        // bits.
        value = (value << 4) | static_cast<std::uint64_t>(d);
    }
    return true;
}

const char kHexDigits[] = "0123456789ABCDEF";

void AppendHexByte(QString& out, std::uint8_t b)
{
    out.append(QLatin1Char(kHexDigits[b >> 4]));
    out.append(QLatin1Char(kHexDigits[b & 0x0F]));
}

}  // namespace

// Null data or a length of zero or less gives 0, the starting value.
std::uint8_t OneWireCrc8(const std::uint8_t* data, int length)
{
    std::uint8_t crc = 0;
    if (!data)
        return crc;
    for (int i = 0; i < length; ++i)
        crc = kCrcTable[crc ^ data[i]];
    return crc;
}

bool Do_CRC(std::uint8_t C, std::uint64_t V)
{
    std::uint8_t crc = 0;
    // Takes V from its lowest byte up; the eighth, highest byte is ignored.
    for (int i = 0; i < 7; ++i) {
        crc = kCrcTable[crc ^ static_cast<std::uint8_t>(V & 0xFF)];
        V >>= 8;
    }
    return crc == C;
}

bool CheckKeyID(const QString& text)
{
    if (!HasDashLayout(text))
        return false;
    std::uint64_t c = 0;
    std::uint64_t serial = 0;
    std::uint64_t family = 0;
    if (!ReadHex(text, 0, kDash1, true, c) || !ReadHex(text, kDash1 + 1, kDash2, true, serial) ||
        !ReadHex(text, kDash2 + 1, kKeyIdLength, true, family))
        return false;
    // The family code goes into the low byte because Do_CRC takes that byte first, as on the wire.
    // The all-zero ID passes, since seven zero bytes give a CRC of 0.
    return Do_CRC(static_cast<std::uint8_t>(c), (serial << 8) | family);
}

bool IsWireableKeyId(const QString& text)
{
    if (!HasDashLayout(text))
        return false;
    for (int i = 0; i < kKeyIdLength; ++i) {
        // Lower case is refused, so a text that passes comes back from KeyIdFromWire unchanged.
        if (i != kDash1 && i != kDash2 && HexValue(text[i], false) < 0)
            return false;
    }
    return true;
}

QString KeyIdFromWire(const std::uint8_t* wire8)
{
    if (!wire8)
        return {};
    QString text;
    text.reserve(kKeyIdLength);
    AppendHexByte(text, wire8[7]);
    text.append(QLatin1Char('-'));
    // Wire bytes 01 02 03 04 05 06 07 08 become "08-070605040302-01".
    for (int i = 6; i >= 1; --i)
        AppendHexByte(text, wire8[i]);
    text.append(QLatin1Char('-'));
    AppendHexByte(text, wire8[0]);
    return text;
}

QString KeyIdFromWire(const KeyWire& wire)
{
    return KeyIdFromWire(wire.data());
}

std::optional<KeyWire> KeyWireFromText(const QString& text)
{
    if (!IsWireableKeyId(text))
        return std::nullopt;
    // Digit pair i (dashes skipped) lands in byte 7 - i.
    KeyWire wire{};
    int pos = 0;
    for (int pair = 0; pair < 8; ++pair) {
        // The pairs start at positions 0, 3, 5, 7, 9, 11, 13 and 16: the steps to 2 and to 15 land
        // on a dash and move one further.
        if (pos == kDash1 || pos == kDash2)
            ++pos;
        const int hi = HexValue(text[pos], false);
        const int lo = HexValue(text[pos + 1], false);
        wire[static_cast<std::size_t>(7 - pair)] = static_cast<std::uint8_t>((hi << 4) | lo);
        pos += 2;
    }
    return wire;
}

QString MarkInactive(const QString& keyId)
{
    if (keyId == kEmptyKeyId || keyId.size() <= kInactivePos)
        return keyId;
    QString marked = keyId;
    // The digit that stood here is lost and the check byte is not recomputed, so UnmarkInactive
    // restores the ID only if that digit was 0.
    marked[kInactivePos] = QLatin1Char('8');
    return marked;
}

UnmarkedKeyId UnmarkInactive(const QString& keyId)
{
    UnmarkedKeyId result{keyId, true};
    if (keyId.size() > kInactivePos && keyId[kInactivePos] == QLatin1Char('8')) {
        result.keyId[kInactivePos] = QLatin1Char('0');
        result.active = false;
    }
    return result;
}

QString AssembleKeyId(const KeyIdParts& parts)
{
    return parts.crc + QLatin1Char('-') + parts.serial + QLatin1Char('-') + parts.family;
}

std::optional<KeyIdParts> SplitKeyId(const QString& keyId)
{
    // Only the length is tested; what stands at the dash positions is not looked at.
    if (keyId.size() != kKeyIdLength)
        return std::nullopt;
    return KeyIdParts{keyId.mid(0, 2), keyId.mid(kDash1 + 1, 12), keyId.mid(kDash2 + 1, 2)};
}

PresentKeyAnswer DecodePresentKey(const TMessageBuf& answer)
{
    PresentKeyAnswer result;
    result.present = answer[2] != 0;
    if (!result.present)
        return result;
    QString digits;
    digits.reserve(16);
    // Bytes 3 to 10 hold the ID family code first, so reading down from 10 puts the check byte in
    // front, as in the text form. The 16 digits carry no dashes and are cut 2, 12 and 2.
    for (int i = 10; i >= 3; --i)
        AppendHexByte(digits, answer[static_cast<std::size_t>(i)]);
    result.parts = KeyIdParts{digits.mid(0, 2), digits.mid(2, 12), digits.mid(14, 2)};
    return result;
}
