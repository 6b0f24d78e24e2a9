/*
 * Turns stored tick counts into the five entry fields, holds those fields to their rules, and
 * builds the request that writes the mode and both spans. FieldsFromStored clamps the decoded
 * value, then runs ApplyFieldRules after each field that changes, so the order of the fields
 * shapes the result. The functions keep no state between calls.
 */
#include "settings/AccessControl.h"

#include <algorithm>

namespace accesscontrol {

TimeSpanParts ApplyFieldRules(Span span, TimeSpanParts p)
{
    if (p.days == kMaxDays) {
        p.hours = 0;
        p.minutes = 0;
        p.seconds = 0;
        p.tenths = 0;
    }
    const bool onlyTenths = p.days == 0 && p.hours == 0 && p.minutes == 0 && p.seconds == 0;
    if (onlyTenths) {
        if (span == Span::LockOnTime) {
            if (p.tenths < kLockOnTimeMinTicks)
                p.tenths = kLockOnTimeMinTicks;
        } else {
            p.seconds = 1;
            p.tenths = 0;
        }
    }
    return p;
}

TimeSpanParts ClampFields(TimeSpanParts p)
{
    p.days = std::min(p.days, kFieldMax[0]);
    p.hours = std::min(p.hours, kFieldMax[1]);
    p.minutes = std::min(p.minutes, kFieldMax[2]);
    p.seconds = std::min(p.seconds, kFieldMax[3]);
    p.tenths = std::min(p.tenths, kFieldMax[4]);
    return p;
}

TimeSpanParts FieldsFromStored(Span span, std::uint32_t ticks)
{
    const TimeSpanParts stored = ClampFields(DecodeTimeSpan(ticks));
    TimeSpanParts fields;
    // One field at a time, in the order the window sets them; a field set to the value it
    // already holds does not run the rules.
    auto set = [&](std::uint32_t TimeSpanParts::*field) {
        if (fields.*field == stored.*field)
            return;
        // A stored pause of 5 ticks skips the first four fields, sets tenths to 5, and the rules
        // then make it 1 s.
        fields.*field = stored.*field;
        fields = ApplyFieldRules(span, fields);
    };
    set(&TimeSpanParts::seconds);
    set(&TimeSpanParts::minutes);
    set(&TimeSpanParts::hours);
    set(&TimeSpanParts::days);
    set(&TimeSpanParts::tenths);
    return fields;
}

ModeChoice ModeChoiceFor(int operatingMode)
{
    if (operatingMode == 0)
        return {false, false};
    return {true, operatingMode != 1};
}

std::uint8_t ModeValue(bool pulse, bool cancel)
{
    if (!pulse)
        return 0;
    return cancel ? 2 : 1;
}

TMessageBuf BuildWriteConfig(std::uint8_t mode, std::uint32_t lockOnTime, std::uint32_t protectivePause)
{
    TMessageBuf buf = BuildRequest(ZB30_WRITE_CONFIG);
    buf[2] = mode;
    // Fifteen days are 12,960,000 ticks, below the 24-bit limit of 16,777,215, so spans that
    // follow the field rules lose nothing to the mask.
    PutLE24(buf, 3, lockOnTime & 0xFFFFFF);
    PutLE24(buf, 6, protectivePause & 0xFFFFFF);
    return buf;
}

}  // namespace accesscontrol
