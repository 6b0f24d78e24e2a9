#pragma once
// Request builders and answer decoders of the messages exchanged while connecting. Decoders read only the 64 bytes they
// are given.

#include <array>
#include <cstdint>
#include <optional>

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include "protocol/MessageBuf.h"

// ZB30_GET_CONFIG_0_MESSAGE answer.
struct Config0Answer {
    QString modelName;             // bytes 2..17, capacity 15
    QString serialNumber;          // bytes 18..26, capacity 8
    std::uint8_t versionByte = 0;  // byte 27
    std::uint32_t maxKeys = 0;     // bytes 28..30
    QString identification;        // bytes 31..62, capacity 31
    std::uint8_t loginState = 0;   // byte 63
};
Config0Answer DecodeConfig0(const TMessageBuf& answer);

// "v" major "." minor with at least two digits: 0x13 -> "v1.03", 0x2A -> "v2.10".
QString VersionText(std::uint8_t versionByte);

// ZB30_GET_CONFIG_1_MESSAGE answer.
struct Config1Answer {
    std::array<QString, 3> masterKeyIds;  // text form of the key IDs
    bool passwordSet = false;             // byte 26 != 0
    std::uint8_t operatingMode = 0;       // byte 27
    std::uint32_t lockOnTime = 0;         // bytes 28..30
    std::uint32_t protectivePause = 0;    // bytes 31..33
};
Config1Answer DecodeConfig1(const TMessageBuf& answer);

// Bytes 2..25 of the config-1 and config-2 answers: masters (or WiFi masters) 1..3 as key ID texts.
std::array<QString, 3> DecodeMasterKeyIds(const TMessageBuf& answer);
// How many of the three are set (not the empty-slot ID).
int CountMasterKeyIds(const std::array<QString, 3>& ids);

// ZB30_GET_LOG_STATUS answer: total activations, bytes 21..23.
std::uint32_t DecodeLogStatusTotal(const TMessageBuf& answer);

// The whole ZB30_GET_LOG_STATUS answer. A clock whose BCD fields form no date and time is
// nullopt (a controller that was never set, or whose clock battery ran down).
struct LogStatusAnswer {
    std::optional<QDateTime> clock;      // bytes 2..8, wall-clock fields held as Qt::UTC, milliseconds 0
    std::optional<QDateTime> lastSync;   // bytes 10..16, the same
    std::uint32_t totalActivations = 0;  // bytes 21..23
    std::uint8_t logFlags = 0;           // byte 25
    // Bit 0: the relay is not switched when the event cannot be written to the log.
    bool blocksRelayOnLogError() const { return (logFlags & 0x01) != 0; }
};
LogStatusAnswer DecodeLogStatus(const TMessageBuf& answer);

// ZB30_LOGIN_PASSWORD request: byte 1 = 34 always, byte 2 = n, bytes 3.. = at most 31 chars.
TMessageBuf BuildLoginPassword(const QString& password);

// ZB30_READ_KEYS / ZB30_READ_OWNERS / ZB30_READ_TIMERS request for the first slot.
TMessageBuf BuildBlockRead(ZB30Command command, std::uint16_t firstSlot);

// Block read answers (raw, no header).
std::array<QString, 8> DecodeKeysBlock(const TMessageBuf& answer);  // key ID texts
struct OwnerRecord {
    QString name;            // length byte above 30 reads as empty
    std::uint8_t group = 0;  // raw flat number byte
};
std::array<OwnerRecord, 2> DecodeOwnersBlock(const TMessageBuf& answer);
std::array<std::uint32_t, 16> DecodeTimersBlock(const TMessageBuf& answer);
