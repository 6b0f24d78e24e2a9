#pragma once
// Durations stored by the controller: counts of 0.1 s ticks.

#include <cstdint>

#include <QString>

struct TimeSpanParts {
    std::uint32_t days = 0;
    std::uint32_t hours = 0;
    std::uint32_t minutes = 0;
    std::uint32_t seconds = 0;
    std::uint32_t tenths = 0;
    bool operator==(const TimeSpanParts&) const = default;
};

std::uint32_t EncodeTimeSpan(std::uint32_t days, std::uint32_t hours, std::uint32_t minutes, std::uint32_t seconds,
                             std::uint32_t tenths);
TimeSpanParts DecodeTimeSpan(std::uint32_t ticks);
// "hh:mm:ss.t00", with "1dan  " or "Ndana  " in front when there are days.
QString TimeSpanText(std::uint32_t ticks);
