// Any 64 bytes a controller could send, through every answer decoder, any field placement a
// caller could ask of the frame helpers, and any report read through the trace's text.

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "FuzzCheck.h"
#include "protocol/Codecs.h"
#include "protocol/Cp1250.h"
#include "protocol/iButton.h"
#include "protocol/MessageBuf.h"
#include "protocol/TimeSpan.h"
#include "protocol/Trace.h"

namespace {

// The text form must carry the same 8 bytes back to the wire.
void CheckKeyText(const QString& id, const std::uint8_t* wire)
{
    // The text is the wire bytes reversed with dashes after the first and before the last: 01 15
    // 8E 59 00 00 00 AF reads AF-000000598E15-01.
    FUZZ_CHECK(id.size() == 18);
    const auto back = KeyWireFromText(id);
    FUZZ_CHECK(back.has_value());
    FUZZ_CHECK(std::equal(back->begin(), back->end(), wire));

    const UnmarkedKeyId read = UnmarkInactive(id);
    FUZZ_CHECK(read.keyId.size() == 18);
    // An 8 as the fourth character marks a key inactive; it is the high half of wire byte 6.
    // Marking the unmarked ID again must restore the text, except where unmarking leaves the empty
    // ID.
    FUZZ_CHECK(read.active == (id[3] != QLatin1Char('8')));
    if (!read.active && read.keyId != kEmptyKeyId)
        FUZZ_CHECK(MarkInactive(read.keyId) == id);
}

void CheckTimeSpan(std::uint32_t ticks)
{
    const TimeSpanParts p = DecodeTimeSpan(ticks);
    // Days have no upper bound here, since they take whatever the smaller units leave over. With
    // those units in range, encoding the parts must give back the exact tick count.
    FUZZ_CHECK(p.tenths < 10 && p.seconds < 60 && p.minutes < 60 && p.hours < 24);
    FUZZ_CHECK(EncodeTimeSpan(p.days, p.hours, p.minutes, p.seconds, p.tenths) == ticks);
    const QString text = TimeSpanText(ticks);
    FUZZ_CHECK(text.endsWith(QLatin1String("00")) && text.size() >= 12);
}

void CheckAnswers(const TMessageBuf& buf)
{
    // The length bytes are arbitrary here, so a decoder that trusted them would run past its
    // field. The limits are the field capacities: a name length of 200 must still give at most 15
    // characters.
    const Config0Answer c0 = DecodeConfig0(buf);
    FUZZ_CHECK(c0.modelName.size() <= 15);
    FUZZ_CHECK(c0.serialNumber.size() <= 8);
    FUZZ_CHECK(c0.identification.size() <= 31);
    FUZZ_CHECK(c0.maxKeys <= 0xFFFFFF);
    FUZZ_CHECK(VersionText(c0.versionByte).startsWith(QLatin1Char('v')));

    const Config1Answer c1 = DecodeConfig1(buf);
    for (int i = 0; i < 3; ++i)
        CheckKeyText(c1.masterKeyIds[static_cast<std::size_t>(i)], buf.data() + 2 + 8 * i);
    FUZZ_CHECK(c1.lockOnTime <= 0xFFFFFF && c1.protectivePause <= 0xFFFFFF);
    CheckTimeSpan(c1.lockOnTime);
    CheckTimeSpan(c1.protectivePause);

    const auto wifi = DecodeMasterKeyIds(buf);
    for (int i = 0; i < 3; ++i)
        CheckKeyText(wifi[static_cast<std::size_t>(i)], buf.data() + 2 + 8 * i);

    FUZZ_CHECK(DecodeLogStatusTotal(buf) <= 0xFFFFFF);

    // This block has no header: eight keys of 8 bytes fill all 64, so the first key starts at byte
    // 0.
    const auto keys = DecodeKeysBlock(buf);
    for (int i = 0; i < 8; ++i)
        CheckKeyText(keys[static_cast<std::size_t>(i)], buf.data() + 8 * i);

    for (const OwnerRecord& owner : DecodeOwnersBlock(buf))
        FUZZ_CHECK(owner.name.size() <= 30);

    const auto timers = DecodeTimersBlock(buf);
    for (int i = 0; i < 16; ++i) {
        FUZZ_CHECK(timers[static_cast<std::size_t>(i)] == GetLE32(buf, 4 * i));
        CheckTimeSpan(timers[static_cast<std::size_t>(i)]);
    }

    // Byte 2 is the presence flag and the key follows from byte 3. With the flag at zero the parts
    // must stay empty, even when key bytes follow it.
    const PresentKeyAnswer present = DecodePresentKey(buf);
    FUZZ_CHECK(present.present == (buf[2] != 0));
    if (present.present)
        FUZZ_CHECK(AssembleKeyId(present.parts) == KeyIdFromWire(buf.data() + 3));
    else
        FUZZ_CHECK(present.parts == KeyIdParts{});

    // Tries all 256 codes, so unknown ones are covered too. A raw answer has no header to compare
    // and must be accepted whatever it holds; any other accepted answer must carry its own code
    // and length.
    for (int code = 0; code < 256; ++code) {
        const CommandInfo* info = FindCommand(static_cast<std::uint8_t>(code));
        const bool accepted = AnswerHeaderMatches(buf, static_cast<ZB30Command>(code));
        if (!info)
            FUZZ_CHECK(!accepted);
        else if (info->rawAnswer)
            FUZZ_CHECK(accepted);
        else if (accepted)
            FUZZ_CHECK(buf[0] == code && buf[1] == info->answerLength);
    }
}

// Positions and capacities from the bytes after the frame, negative and past-the-end included.
void CheckFieldPlacement(const TMessageBuf& buf, const std::uint8_t* extra, std::size_t extraSize)
{
    // Reads the byte as signed, so 0xFF gives -1 and positions run from -128 to 127. A missing
    // byte counts as 0.
    auto signedAt = [&](std::size_t i) {
        return i < extraSize ? static_cast<int>(static_cast<std::int8_t>(extra[i])) : 0;
    };
    const int pos = signedAt(0);
    const int capacity = signedAt(1);

    // A field is a length byte at pos followed by its characters, which leaves 63 - pos bytes for
    // text. At pos 63 there is room for the length alone.
    const QString text = DecodeTextField(buf, pos, capacity);
    FUZZ_CHECK(text.size() <= std::max(capacity, 0));
    if (pos < 0 || pos >= kMessageSize)
        FUZZ_CHECK(text.isEmpty());
    else
        FUZZ_CHECK(text.size() <= kMessageSize - 1 - pos);

    // Any byte string, read as the wire's code page, must go back out as the same bytes.
    const QString latin = extraSize > 2
        ? DecodeCp1250(QByteArrayView(reinterpret_cast<const char*>(extra) + 2, static_cast<qsizetype>(extraSize - 2)))
        : QString();
    // Encoding works on a copy so that buf can show which bytes changed. A position outside the
    // frame must change nothing.
    TMessageBuf out = buf;
    EncodeTextField(out, pos, capacity, latin);
    if (pos < 0 || pos >= kMessageSize) {
        FUZZ_CHECK(out == buf);
    } else {
        // With pos 60 and capacity 30, fit is min(30, 3) = 3, so a five-character text is cut to
        // its first three.
        const int fit = std::max(0, std::min(capacity, kMessageSize - 1 - pos));
        FUZZ_CHECK(DecodeTextField(out, pos, capacity) == latin.left(fit));
        FUZZ_CHECK(std::equal(out.begin(), out.begin() + pos, buf.begin()));
        // Bytes after the written text must keep their old values, including the unused rest of
        // the field.
        FUZZ_CHECK(std::equal(out.begin() + pos + 1 + std::min<int>(fit, static_cast<int>(latin.size())), out.end(),
                              buf.begin() + pos + 1 + std::min<int>(fit, static_cast<int>(latin.size()))));
    }

    // The XOR makes the value differ from what the frame holds at position 0, so a write that did
    // nothing there would be noticed.
    const std::uint32_t value = GetLE32(buf, 0) ^ 0x9E3779B9u;
    const int widths[] = {2, 3, 4};
    for (int width : widths) {
        TMessageBuf le = buf;
        const bool inside = pos >= 0 && pos + width <= kMessageSize;
        if (width == 2)
            PutLE16(le, pos, value);
        else if (width == 3)
            PutLE24(le, pos, value);
        else
            PutLE32(le, pos, value);
        // Width 4 has its own mask because shifting a 32-bit value by 32 is undefined. Width 3
        // gives 0xFFFFFF.
        const std::uint32_t mask = width == 4 ? 0xFFFFFFFFu : (1u << (8 * width)) - 1;
        const std::uint32_t got = width == 2 ? GetLE16(le, pos) : width == 3 ? GetLE24(le, pos) : GetLE32(le, pos);
        // A number that fits partly must not be written in part: at position 61 three bytes fit,
        // but a four-byte write has to leave the frame as it was and read back as 0.
        if (inside)
            FUZZ_CHECK(got == (value & mask));
        else
            FUZZ_CHECK(got == 0 && le == buf);
    }

    const TMessageBuf password = BuildLoginPassword(latin);
    // A length of at most 31 keeps the password within bytes 3 to 33, the range CheckTrace expects
    // to be hidden.
    FUZZ_CHECK(password[0] == ZB30_LOGIN_PASSWORD && password[1] == 34 && password[2] <= 31);

    const std::uint16_t slot = static_cast<std::uint16_t>(GetLE16(buf, 2));
    for (ZB30Command read : {ZB30_READ_KEYS, ZB30_READ_OWNERS, ZB30_READ_TIMERS}) {
        const TMessageBuf request = BuildBlockRead(read, slot);
        FUZZ_CHECK(request[0] == read && request[1] == 4 && GetLE16(request, 2) == slot);
    }
}

// One token per byte, in order ("xx", or "xx{n}" for a run): the byte itself, or "**" where a
// password can be. The login and password-change requests always hide bytes 3 to 33.
void CheckTrace(const std::uint8_t* data, std::size_t size)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    const auto bytes = QByteArrayView(reinterpret_cast<const char*>(data), qsizetype(std::min<std::size_t>(size, 80)));
    // Byte 64 chooses the command that the report is taken to answer; values from 0x80 up mean
    // that none was asked. Inputs without that byte are treated as answers to a timer read.
    const int answering = size > 64 ? (data[64] < 0x80 ? data[64] : trace::kUnasked) : ZB30_READ_TIMERS;
    for (const trace::Dir dir : {trace::Dir::Out, trace::Dir::In}) {
        const QByteArray hex = trace::FrameHex(dir, bytes, answering);
        qsizetype at = 0;  // the next byte a token stands for
        for (qsizetype p = 0; p < hex.size();) {
            FUZZ_CHECK(p + 2 <= hex.size());
            const char a = hex[p], b = hex[p + 1];
            p += 2;
            qsizetype count = 1;
            if (p < hex.size() && hex[p] == '{') {
                const qsizetype close = hex.indexOf('}', p);
                // Rejects both "{}" and a missing brace, for which indexOf gives -1. Text that is
                // not a number converts to 0 and fails the count check below.
                FUZZ_CHECK(close > p + 1);
                count = hex.mid(p + 1, close - p - 1).toLongLong();
                p = close + 1;
            }
            FUZZ_CHECK(count >= 1 && at + count <= bytes.size());
            for (qsizetype i = at; i < at + count; ++i) {
                const auto byte = std::uint8_t(bytes[i]);
                const bool hidden = a == '*' && b == '*';
                // Hidden bytes are accepted anywhere, but a byte that is shown must be the true
                // one. In a run, that has to hold for all the bytes it covers.
                FUZZ_CHECK(hidden || (a == kDigits[byte >> 4] && b == kDigits[byte & 0x0F]));
                if (dir == trace::Dir::Out && i >= 3 && i <= 33 &&
                    (data[0] == ZB30_LOGIN_PASSWORD || data[0] == ZB30_CHANGE_PASSWORD))
                    FUZZ_CHECK(hidden);
            }
            at += count;
            FUZZ_CHECK(p == hex.size() || hex[p++] == ' ');
        }
        // Catches bytes left out at the end, which the token checks alone would not notice.
        FUZZ_CHECK(at == bytes.size());
    }
    FUZZ_CHECK(trace::FrameLine(trace::Dir::In, "hid", bytes, answering, "note").endsWith(" note"));
}

}  // namespace

std::vector<std::string> ZuboFuzzSeeds()
{
    std::string config0(64, '\0');
    config0[0] = 3;
    config0[1] = 64;
    config0[2] = 10;
    config0.replace(3, 10, "ZUBO-30LOG");
    config0[18] = 8;
    config0.replace(19, 8, "00012345");
    config0[27] = 0x13;
    config0[29] = 4;
    config0[31] = 31;
    config0.replace(32, 31, std::string(31, 'I'));
    config0[63] = 2;

    std::string keys;
    for (int i = 0; i < 8; ++i)
        keys += std::string("\x01\x15\x8E\x59\x00\x00\x00\xAF", 8);
    // Byte 6 is the top serial byte of the first key, so 0x80 turns it into AF-800000598E15-01, an
    // inactive key.
    keys[6] = '\x80';

    // Two 32-byte records: the first name has the full 30 characters, while the second claims 31,
    // one over the limit.
    std::string owners(64, 'n');
    owners[0] = 30;
    owners[32] = 31;

    std::string placed = config0 +
        std::string("\x3C\x1E"
                    "abc\xE8\xFF",
                    7);
    // The trailer 3F 7F asks for position 63 with capacity 127, where no character fits.
    return {config0, keys, owners, placed, std::string(64, '\xFF') + "\x3F\x7F"};
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    TMessageBuf buf{};
    // A short input is padded with zeros to a full frame. Bytes beyond the frame become the
    // trailer that sets field placement and text.
    std::memcpy(buf.data(), data, std::min<std::size_t>(size, buf.size()));
    CheckAnswers(buf);
    if (size > buf.size())
        CheckFieldPlacement(buf, data + buf.size(), size - buf.size());
    else
        CheckFieldPlacement(buf, nullptr, 0);
    // Takes the raw input, not the padded frame, so short and overlong reports are traced at their
    // own length.
    CheckTrace(data, size);
    return 0;
}
