#pragma once
// The factory page: device type, serial number and event-log pointers.

#include <cstdint>
#include <optional>

#include <QByteArray>
#include <QString>

#include "protocol/MessageBuf.h"

namespace factory {

// The choices of rgrpDeviceType, in their order; the index is the byte sent.
constexpr int kDeviceTypeCount = 4;
QString DeviceTypeName(int index);

constexpr int kSerialDigits = 5;
constexpr std::uint32_t kTotalLogsMax = 0xFFFFFF;

// The pointers a log total stands for. The ring holds 8192 records.
struct LogPointers {
    std::uint32_t next = 0;     // total mod 8192
    std::uint8_t circular = 0;  // 1 once the ring has wrapped (total > 8191)
    std::uint8_t lo = 0;        // (total div 524288) mod 16
    bool operator==(const LogPointers&) const = default;
};
LogPointers DeriveLogPointers(std::uint32_t total);

// The serial number's digits, when it has exactly five.
std::optional<QByteArray> FiveDigits(int serialNumber);

TMessageBuf BuildWriteDeviceType(int index);
// ZB30_WRITE_SERIAL_NUMBER: length 5, the five digit characters; nullopt unless five digits.
std::optional<TMessageBuf> BuildWriteSerialNumber(int serialNumber);
// ZB30_WRITE_LOG_POINTERS: lo pointer, the total as 24-bit little-endian, circular flag.
TMessageBuf BuildWriteLogPointers(std::uint32_t total);

}  // namespace factory
