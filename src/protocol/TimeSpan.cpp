#include "protocol/TimeSpan.h"

namespace {

constexpr std::uint32_t kTicksPerSecond = 10;
constexpr std::uint32_t kTicksPerMinute = 600;
constexpr std::uint32_t kTicksPerHour = 36000;
constexpr std::uint32_t kTicksPerDay = 864000;

QString TwoDigits(std::uint32_t v)
{
    return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0'));
}

}  // namespace

std::uint32_t EncodeTimeSpan(std::uint32_t days, std::uint32_t hours, std::uint32_t minutes, std::uint32_t seconds,
                             std::uint32_t tenths)
{
    return tenths + seconds * kTicksPerSecond + minutes * kTicksPerMinute + hours * kTicksPerHour + days * kTicksPerDay;
}

TimeSpanParts DecodeTimeSpan(std::uint32_t ticks)
{
    TimeSpanParts p;
    p.tenths = ticks % 10;
    // Each division drops the smaller units and the remainder drops the larger ones: 36615 ticks
    // give 1 hour, 1 minute, 1 second and 5 tenths.
    p.seconds = (ticks / kTicksPerSecond) % 60;
    p.minutes = (ticks / kTicksPerMinute) % 60;
    p.hours = (ticks / kTicksPerHour) % 24;
    p.days = ticks / kTicksPerDay;
    return p;
}

QString TimeSpanText(std::uint32_t ticks)
{
    const TimeSpanParts p = DecodeTimeSpan(ticks);
    QString text = TwoDigits(p.hours) + QLatin1Char(':') + TwoDigits(p.minutes) + QLatin1Char(':') +
        TwoDigits(p.seconds) + QLatin1Char('.') + QString::number(p.tenths) + QStringLiteral("00");
    if (p.days == 1)
        text.prepend(QStringLiteral("1dan  "));
    else if (p.days >= 2)
        text.prepend(QString::number(p.days) + QStringLiteral("dana  "));
    return text;
}
