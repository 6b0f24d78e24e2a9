#pragma once
// The access-control settings: operating mode, lock on-time and protective pause, their entry
// rules and the request that writes them.

#include <cstdint>

#include "protocol/MessageBuf.h"
#include "protocol/TimeSpan.h"

namespace accesscontrol {

// Entry limits; ticks are 0.1 s. 15 days is the most the day field can hold.
constexpr std::uint32_t kMaxDays = 15;
constexpr std::uint32_t kLockOnTimeMinTicks = 2;  // 0,2 s

// Largest value of each of the five entry fields.
constexpr std::uint32_t kFieldMax[5] = {kMaxDays, 23, 59, 59, 9};  // days, hours, minutes, seconds, tenths

enum class Span { LockOnTime, ProtectivePause };

// The rules run after every change of one of a span's five fields: 15 days clears the rest; then
// a lock on-time of nothing but tenths has at least 2 tenths, and a pause with no seconds,
// minutes, hours or days becomes exactly one second.
TimeSpanParts ApplyFieldRules(Span span, TimeSpanParts parts);

// The fields a stored value opens with: filled as the window fills them (seconds, minutes,
// hours, days brought to at most 15, tenths), with the rules run after each field that changes,
// starting from fields at 0. A stored 0 changes nothing and stays 0.
TimeSpanParts FieldsFromStored(Span span, std::uint32_t ticks);

// Field values brought into their ranges (a day count of 40 becomes 15).
TimeSpanParts ClampFields(TimeSpanParts parts);

// How a stored mode opens the page: "Impulsni" unless 0, the cancel box checked for any value
// other than 0 and 1.
struct ModeChoice {
    bool pulse = false;   // "Impulsni" chosen
    bool cancel = false;  // cbxEnableCancel checked
    bool operator==(const ModeChoice&) const = default;
};
ModeChoice ModeChoiceFor(int operatingMode);
// The mode byte written: 0 On/Off, 1 pulse, 2 pulse that may be ended early.
std::uint8_t ModeValue(bool pulse, bool cancel);

// ZB30_WRITE_CONFIG: mode, lock on-time and pause as 24-bit little-endian counts.
TMessageBuf BuildWriteConfig(std::uint8_t mode, std::uint32_t lockOnTime, std::uint32_t protectivePause);

}  // namespace accesscontrol
