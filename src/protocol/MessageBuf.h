#pragma once
// The 64-byte request/answer frame and the command table.

#include <array>
#include <cstddef>
#include <cstdint>

#include <QString>

using TMessageBuf = std::array<std::uint8_t, 64>;
constexpr int kMessageSize = 64;

enum ZB30Command : std::uint8_t {
    ZB30_LOGIN = 1,
    ZB30_LOGIN_PASSWORD = 2,
    ZB30_GET_CONFIG_0_MESSAGE = 3,
    ZB30_GET_PRESENT_KEY = 4,
    ZB30_WRITE_IDENTIFICATION = 5,
    ZB30_SET_CLOCK = 6,
    ZB30_WRITE_SERIAL_NUMBER = 7,
    ZB30_WRITE_LOG_POINTERS = 8,
    ZB30_GET_CONFIG_1_MESSAGE = 9,
    ZB30_WRITE_CONFIG = 10,
    ZB30_WRITE_MASTERS = 11,
    ZB30_CHANGE_PASSWORD = 12,
    ZB30_READ_KEYS = 13,
    ZB30_WRITE_KEYS = 14,
    ZB30_READ_OWNERS = 15,
    ZB30_WRITE_OWNERS = 16,
    ZB30_GET_CONFIG_2_MESSAGE = 18,
    ZB30_WRITE_WIFI_MASTERS = 20,
    ZB30_CONFIGURE_AP = 23,
    ZB30_GET_LOG_STATUS = 30,
    ZB30_WRITE_LOG_FLAGS = 31,
    ZB30_READ_EVENTS = 32,
    ZB30_READ_TIMERS = 35,
    ZB30_WRITE_TIMERS = 36,
    ZB30_ESP_DATA = 202,
    ZB30_WRITE_DEVICE_TYPE = 230,
    ZB30_DISCONNECT = 251,
};

constexpr std::uint8_t LOGIN_RESULT_ACCESS_GRANTED = 0;
constexpr std::uint8_t LOGIN_RESULT_NEED_MASTER = 1;
constexpr std::uint8_t LOGIN_RESULT_NEED_PASSWORD = 2;

// One row of the command table. Lengths are byte 1 of the frame.
struct CommandInfo {
    std::uint8_t code;
    const char* name;
    std::uint8_t requestLength;  // 0: never sent by the tool (ZB30_ESP_DATA)
    std::uint8_t answerLength;   // demanded byte 1 of the answer; 0 where there is none
    bool rawAnswer;              // block reads: 64 bytes of table data, no header, no check
    bool resultByte;             // answer byte 2 is a result or flag the requester judges
    int usbTimeoutMs;            // answer time-out at connect; 0 where the table has none
    int listingTimeoutMs;        // time-out used by the device listing; 0 if not used there
    int tcpSendLen;              // 0: the command has no TCP form
    int tcpRecvLen;
};

// nullptr for codes that are not in the table.
const CommandInfo* FindCommand(std::uint8_t code);
// Every row, in code order.
const CommandInfo* CommandTableBegin();
const CommandInfo* CommandTableEnd();

// Byte 0 = code, byte 1 = the table's request length, every other byte 0.
TMessageBuf BuildRequest(ZB30Command code);

// The header of an answer: byte 0 is the code and byte 1 the expected length.
bool AnswerHeaderMatches(const TMessageBuf& answer, ZB30Command code);

// Little-endian fields inside a frame. pos + width must lie within 64; out-of-range reads give 0
// and out-of-range writes do nothing.
std::uint32_t GetLE16(const TMessageBuf& buf, int pos);
std::uint32_t GetLE24(const TMessageBuf& buf, int pos);
std::uint32_t GetLE32(const TMessageBuf& buf, int pos);
void PutLE16(TMessageBuf& buf, int pos, std::uint32_t value);
void PutLE24(TMessageBuf& buf, int pos, std::uint32_t value);
void PutLE32(TMessageBuf& buf, int pos, std::uint32_t value);

// Text field: length byte at lengthPos, characters after it. A length above capacity reads as
// an empty text; each byte is read as its Windows-1250 character.
QString DecodeTextField(const TMessageBuf& buf, int lengthPos, int capacity);
// Writes the length byte and at most capacity characters, each as its Windows-1250 byte ("?"
// where the code page has none).
void EncodeTextField(TMessageBuf& buf, int lengthPos, int capacity, const QString& text);
