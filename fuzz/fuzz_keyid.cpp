// Any text an operator, a file or a clipboard could offer as a key ID. The first byte picks
// how the rest is read: UTF-8 (even) or UTF-16 little-endian (odd, lone surrogates included).

#include <string>
#include <vector>

#include "FuzzCheck.h"
#include "protocol/Cp1250.h"
#include "protocol/iButton.h"
#include "protocol/MessageBuf.h"

namespace {

QString TextFrom(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return {};
    const std::uint8_t* rest = data + 1;
    const std::size_t n = size - 1;
    if ((data[0] & 1) == 0)
        return QString::fromUtf8(reinterpret_cast<const char*>(rest), static_cast<qsizetype>(n));
    QString text;
    // Units are appended one by one, so lone surrogates reach the checks unchanged. An odd last
    // byte is dropped.
    for (std::size_t i = 0; i + 1 < n; i += 2)
        text.append(QChar(static_cast<char16_t>(rest[i] | (rest[i + 1] << 8))));
    return text;
}

// The inverse of TextFrom for odd first bytes: the marker 1, then the low byte of each unit before
// its high byte.
std::string Utf16Seed(const QString& text)
{
    std::string s(1, '\x01');
    for (QChar c : text) {
        s += static_cast<char>(c.unicode() & 0xFF);
        s += static_cast<char>(c.unicode() >> 8);
    }
    return s;
}

}  // namespace

std::vector<std::string> ZuboFuzzSeeds()
{
    std::vector<std::string> seeds;
    // The last ID ends in a character that takes two UTF-16 units, so it has the right length of
    // 18 without being a key ID.
    const QString ids[] = {
        QStringLiteral("AF-000000598E15-01"),
        QStringLiteral("af-000000598e15-01"),
        QStringLiteral("F6-000000598E15-01"),
        kEmptyKeyId,
        kAllOnesKeyId,
        QStringLiteral("AF-800000598E15-01"),
        QString::fromUtf16(u"AF-000000598E15-\U0001F600"),
    };
    for (const QString& id : ids) {
        seeds.push_back(std::string(1, '\0') + id.toUtf8().toStdString());
        seeds.push_back(Utf16Seed(id));
    }
    return seeds;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QString text = TextFrom(data, size);

    const bool valid = CheckKeyID(text);
    const bool wireable = IsWireableKeyId(text);
    const auto wire = KeyWireFromText(text);
    FUZZ_CHECK(wire.has_value() == wireable);
    if (wire) {
        // Text that converts must already be in the exact form the wire gives back. That is why a
        // valid ID is tested for conversion in upper case further down.
        FUZZ_CHECK(KeyIdFromWire(*wire) == text);
        // A right check byte makes the CRC over all eight bytes zero.
        FUZZ_CHECK(valid == (OneWireCrc8(wire->data(), 8) == 0));
    }
    if (valid) {
        FUZZ_CHECK(text.size() == 18);
        const QString upper = text.toUpper();
        FUZZ_CHECK(IsWireableKeyId(upper) && CheckKeyID(upper));
    }

    // Splitting depends on length alone: 2 + 12 + 2 characters and two separators make 18. The
    // separators are not kept, so reassembly can match just when both were dashes.
    const auto parts = SplitKeyId(text);
    FUZZ_CHECK(parts.has_value() == (text.size() == 18));
    if (parts) {
        FUZZ_CHECK(parts->crc.size() == 2 && parts->serial.size() == 12 && parts->family.size() == 2);
        if (text[2] == QLatin1Char('-') && text[15] == QLatin1Char('-'))
            FUZZ_CHECK(AssembleKeyId(*parts) == text);
    }

    const QString marked = MarkInactive(text);
    FUZZ_CHECK(marked.size() == text.size());
    const UnmarkedKeyId read = UnmarkInactive(marked);
    FUZZ_CHECK(read.keyId.size() == text.size());
    // Marking overwrites the fourth character and unmarking puts 0 there, so an F in that place
    // does not come back.
    if (text.size() > 3 && text != kEmptyKeyId)
        FUZZ_CHECK(!read.active && read.keyId[3] == QLatin1Char('0'));

    TMessageBuf buf{};
    EncodeTextField(buf, 2, 31, text);
    // The length byte is at 2 and the text may reach byte 33, well inside the frame, so the
    // capacity of 31 is the sole limit: 40 encoded bytes must give a length of 31.
    FUZZ_CHECK(buf[2] == std::min<qsizetype>(EncodeCp1250(text).size(), 31));  // one byte per code point
    FUZZ_CHECK(DecodeTextField(buf, 2, 31).size() == buf[2]);
    return 0;
}
