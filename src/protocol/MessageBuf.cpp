#include "protocol/MessageBuf.h"

#include "protocol/Cp1250.h"

#include <algorithm>

namespace {

// code, name, request length, answer length, raw, result byte, USB time-out, listing time-out,
// TCP send, TCP receive
constexpr CommandInfo kCommands[] = {
    {ZB30_LOGIN, "ZB30_LOGIN", 2, 3, false, false, 200, 500, 0, 0},
    {ZB30_LOGIN_PASSWORD, "ZB30_LOGIN_PASSWORD", 34, 3, false, true, 200, 0, 0, 0},
    {ZB30_GET_CONFIG_0_MESSAGE, "ZB30_GET_CONFIG_0_MESSAGE", 2, 64, false, false, 200, 500, 0, 0},
    {ZB30_GET_PRESENT_KEY, "ZB30_GET_PRESENT_KEY", 2, 11, false, true, 200, 0, 0, 0},
    {ZB30_WRITE_IDENTIFICATION, "ZB30_WRITE_IDENTIFICATION", 34, 2, false, false, 200, 0, 34, 2},
    {ZB30_SET_CLOCK, "ZB30_SET_CLOCK", 10, 3, false, true, 200, 0, 0, 0},
    {ZB30_WRITE_SERIAL_NUMBER, "ZB30_WRITE_SERIAL_NUMBER", 11, 2, false, false, 300, 0, 0, 0},
    {ZB30_WRITE_LOG_POINTERS, "ZB30_WRITE_LOG_POINTERS", 7, 2, false, false, 300, 0, 0, 0},
    {ZB30_GET_CONFIG_1_MESSAGE, "ZB30_GET_CONFIG_1_MESSAGE", 2, 64, false, false, 200, 0, 2, 64},
    {ZB30_WRITE_CONFIG, "ZB30_WRITE_CONFIG", 10, 2, false, false, 300, 0, 10, 2},
    {ZB30_WRITE_MASTERS, "ZB30_WRITE_MASTERS", 26, 2, false, false, 300, 0, 26, 2},
    {ZB30_CHANGE_PASSWORD, "ZB30_CHANGE_PASSWORD", 34, 2, false, false, 200, 0, 34, 2},
    {ZB30_READ_KEYS, "ZB30_READ_KEYS", 4, 0, true, false, 200, 0, 0, 0},
    {ZB30_WRITE_KEYS, "ZB30_WRITE_KEYS", 37, 5, false, true, 200, 0, 0, 0},
    {ZB30_READ_OWNERS, "ZB30_READ_OWNERS", 4, 0, true, false, 200, 0, 0, 0},
    {ZB30_WRITE_OWNERS, "ZB30_WRITE_OWNERS", 37, 5, false, true, 200, 0, 0, 0},
    {ZB30_GET_CONFIG_2_MESSAGE, "ZB30_GET_CONFIG_2_MESSAGE", 2, 64, false, false, 200, 0, 2, 64},
    {ZB30_WRITE_WIFI_MASTERS, "ZB30_WRITE_WIFI_MASTERS", 26, 2, false, false, 300, 0, 26, 2},
    {ZB30_CONFIGURE_AP, "ZB30_CONFIGURE_AP", 40, 2, false, false, 5000, 0, 0, 0},
    {ZB30_GET_LOG_STATUS, "ZB30_GET_LOG_STATUS", 2, 64, false, false, 200, 0, 0, 0},
    {ZB30_WRITE_LOG_FLAGS, "ZB30_WRITE_LOG_FLAGS", 3, 2, false, false, 300, 0, 0, 0},
    {ZB30_READ_EVENTS, "ZB30_READ_EVENTS", 6, 54, false, false, 200, 0, 0, 0},
    {ZB30_READ_TIMERS, "ZB30_READ_TIMERS", 4, 0, true, false, 200, 0, 0, 0},
    {ZB30_WRITE_TIMERS, "ZB30_WRITE_TIMERS", 37, 5, false, true, 200, 0, 0, 0},
    {ZB30_ESP_DATA, "ZB30_ESP_DATA", 0, 0, false, false, 0, 0, 0, 0},
    {ZB30_WRITE_DEVICE_TYPE, "ZB30_WRITE_DEVICE_TYPE", 3, 2, false, false, 300, 0, 0, 0},
    {ZB30_DISCONNECT, "ZB30_DISCONNECT", 2, 2, false, false, 0, 0, 2, 2},
};

// Evaluated by the compiler through the static_assert below, so a row added out of order stops the
// build instead of making lookups miss at run time.
constexpr bool TableIsSorted()
{
    for (std::size_t i = 1; i < std::size(kCommands); ++i) {
        // Equal codes fail too: with a duplicate, the lookup would only ever return the first of
        // the two rows.
        if (kCommands[i - 1].code >= kCommands[i].code)
            return false;
    }
    return true;
}
static_assert(TableIsSorted(), "FindCommand relies on code order");

constexpr bool InFrame(int pos, int width)
{
    // The width is subtracted from the frame size rather than added to pos, so a huge pos cannot
    // overflow the sum. With width 4 the last valid pos is 60.
    return pos >= 0 && width >= 0 && pos <= kMessageSize - width;
}

std::uint32_t GetLE(const TMessageBuf& buf, int pos, int width)
{
    if (!InFrame(pos, width))
        return 0;
    std::uint32_t v = 0;
    // Starts at the highest byte and shifts it up as lower ones join: bytes 34 12 (hex) give 0x12,
    // then 0x1234.
    for (int i = width - 1; i >= 0; --i)
        v = (v << 8) | buf[static_cast<std::size_t>(pos + i)];
    return v;
}

void PutLE(TMessageBuf& buf, int pos, int width, std::uint32_t value)
{
    // The whole field is checked before the first byte is stored, so a field that runs over the
    // end is never half written.
    if (!InFrame(pos, width))
        return;
    for (int i = 0; i < width; ++i) {
        // Only the low width bytes are kept: 0x12345 written with width 2 is stored as 45 23
        // (hex).
        buf[static_cast<std::size_t>(pos + i)] = static_cast<std::uint8_t>(value & 0xFF);
        value >>= 8;
    }
}

// How many characters fit after the length byte, whatever capacity a caller asks for.
int FieldCapacity(int lengthPos, int capacity)
{
    if (lengthPos < 0 || lengthPos >= kMessageSize || capacity <= 0)
        return 0;
    // The length byte takes one place itself: at lengthPos 60 only bytes 61 to 63 remain, so a
    // capacity of 10 becomes 3.
    return std::min(capacity, kMessageSize - 1 - lengthPos);
}

}  // namespace

const CommandInfo* FindCommand(std::uint8_t code)
{
    const auto* end = std::end(kCommands);
    const auto* it = std::lower_bound(std::begin(kCommands), end, code,
                                      [](const CommandInfo& c, std::uint8_t k) { return c.code < k; });
    // The search stops at the first row not below the code, which may belong to another command:
    // 17 lands on the row for 18. Codes above 251 reach the end, which must be ruled out before it
    // is dereferenced.
    return (it != end && it->code == code) ? it : nullptr;
}

const CommandInfo* CommandTableBegin()
{
    return std::begin(kCommands);
}
const CommandInfo* CommandTableEnd()
{
    return std::end(kCommands);
}

TMessageBuf BuildRequest(ZB30Command code)
{
    TMessageBuf buf{};
    buf[0] = code;
    // A code without a row still gives a frame, with byte 1 left at 0.
    if (const CommandInfo* info = FindCommand(code))
        buf[1] = info->requestLength;
    return buf;
}

bool AnswerHeaderMatches(const TMessageBuf& answer, ZB30Command code)
{
    const CommandInfo* info = FindCommand(code);
    if (!info)
        return false;
    // Must come before the zero-length test, because raw rows also have answer length 0 and would
    // be rejected there.
    if (info->rawAnswer)
        return true;  // block reads carry table data from byte 0
    if (info->answerLength == 0)
        return false;  // nothing is ever expected back
    // Byte 2 is not examined, so an answer reporting a refusal still matches; judging the result
    // is left to the caller.
    return answer[0] == info->code && answer[1] == info->answerLength;
}

std::uint32_t GetLE16(const TMessageBuf& buf, int pos)
{
    return GetLE(buf, pos, 2);
}
std::uint32_t GetLE24(const TMessageBuf& buf, int pos)
{
    return GetLE(buf, pos, 3);
}
std::uint32_t GetLE32(const TMessageBuf& buf, int pos)
{
    return GetLE(buf, pos, 4);
}
void PutLE16(TMessageBuf& buf, int pos, std::uint32_t value)
{
    PutLE(buf, pos, 2, value);
}
void PutLE24(TMessageBuf& buf, int pos, std::uint32_t value)
{
    PutLE(buf, pos, 3, value);
}
void PutLE32(TMessageBuf& buf, int pos, std::uint32_t value)
{
    PutLE(buf, pos, 4, value);
}

QString DecodeTextField(const TMessageBuf& buf, int lengthPos, int capacity)
{
    const int cap = FieldCapacity(lengthPos, capacity);
    // A capacity of 0 does not cover this case, since the length byte itself is read next and
    // would lie outside the frame.
    if (lengthPos < 0 || lengthPos >= kMessageSize)
        return {};
    const int length = buf[static_cast<std::size_t>(lengthPos)];
    // An oversized length empties the text rather than cutting it. The capacity never exceeds 63,
    // so a length byte of 255 always ends here.
    if (length > cap)
        return {};
    // Controllers hold the bytes the Windows tools wrote: Windows-1250, the code page of the
    // key-list files too. Reading them as Latin-1 would turn č, ć, š, đ, ž into other letters.
    return DecodeCp1250(QByteArrayView(reinterpret_cast<const char*>(buf.data()) + lengthPos + 1, length));
}

void EncodeTextField(TMessageBuf& buf, int lengthPos, int capacity, const QString& text)
{
    if (lengthPos < 0 || lengthPos >= kMessageSize)
        return;
    const int cap = FieldCapacity(lengthPos, capacity);
    QByteArray bytes = EncodeCp1250(text);
    // Longer text is cut without notice. Each character is one byte in this code page, so the cut
    // cannot split one. Bytes after the text keep whatever the frame held before.
    const int length = static_cast<int>(std::min<qsizetype>(bytes.size(), cap));
    buf[static_cast<std::size_t>(lengthPos)] = static_cast<std::uint8_t>(length);
    for (int i = 0; i < length; ++i)
        buf[static_cast<std::size_t>(lengthPos + 1 + i)] = static_cast<std::uint8_t>(bytes[i]);
    // The text may be a password: no copy of it stays behind in the conversion buffer.
    bytes.fill('\0');
}
