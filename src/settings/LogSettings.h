#pragma once
// The requests of the clock and event-log page.

#include <QDateTime>

#include "protocol/MessageBuf.h"

namespace logsettings {

// The controller's answer byte 2 to ZB30_SET_CLOCK when it has set its clock.
constexpr std::uint8_t kClockSet = 252;

// ZB30_SET_CLOCK from the PC's local time: BCD seconds, minutes, hours, day of the week 1, day,
// month, year mod 100.
TMessageBuf BuildSetClock(const QDateTime& pcTime);
// ZB30_WRITE_LOG_FLAGS: 1 blocks the relay when the event cannot be logged.
TMessageBuf BuildWriteLogFlags(bool blockRelayOnLogError);

}  // namespace logsettings
