#pragma once
// Packed decimal bytes (tens in the high four bits) and the seven-byte clock stamps built from
// them: seconds, minutes, hours, day of the week, day of the month, month, year - 2000.

#include <cstdint>
#include <optional>

#include <QDateTime>

// (byte div 16) * 10 + (byte mod 16); nibbles above 9 are not rejected.
constexpr int BcdToInt(std::uint8_t b)
{
    return (b >> 4) * 10 + (b & 0x0F);
}
// v in 0..99.
constexpr std::uint8_t IntToBcd(int v)
{
    return std::uint8_t(((v / 10) << 4) | (v % 10));
}

// The seven bytes at p as a date-time (milliseconds 0), local time unless zone says otherwise;
// nullopt when the fields form no valid date and time. The day of the week (p[3]) is ignored.
std::optional<QDateTime> BcdStampToDateTime(const std::uint8_t* p, Qt::TimeSpec zone = Qt::LocalTime);
// The stamp of t: day of the week written as weekday (the controller's clock request uses 1).
void DateTimeToBcdStamp(const QDateTime& t, std::uint8_t* p, std::uint8_t weekday = 1);

// "hh:mm:ss" + separator + "dd.MM.yyyy"; the invalid form keeps the same shape with "?".
QString StampText(const std::optional<QDateTime>& t, const QString& separator = QStringLiteral("   "));
