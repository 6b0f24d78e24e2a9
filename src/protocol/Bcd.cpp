/*
 * Converts between a controller's seven clock bytes and Qt date-times, and renders the result as
 * text.
 */
#include "protocol/Bcd.h"

std::optional<QDateTime> BcdStampToDateTime(const std::uint8_t* p, Qt::TimeSpec zone)
{
    const int second = BcdToInt(p[0]);
    const int minute = BcdToInt(p[1]);
    const int hour = BcdToInt(p[2]);
    const int day = BcdToInt(p[4]);
    const int month = BcdToInt(p[5]);
    const int year = 2000 + BcdToInt(p[6]);
    // This range check is the only rejection: second byte 0x60 gives 60 and fails, while 0x1A
    // counts as 1 * 10 + 10 = 20 and passes.
    if (!QDate::isValid(year, month, day) || !QTime::isValid(hour, minute, second))
        return std::nullopt;
    return QDateTime(QDate(year, month, day), QTime(hour, minute, second), zone);
}

void DateTimeToBcdStamp(const QDateTime& t, std::uint8_t* p, std::uint8_t weekday)
{
    const QDate d = t.date();
    const QTime c = t.time();
    p[0] = IntToBcd(c.second());
    p[1] = IntToBcd(c.minute());
    p[2] = IntToBcd(c.hour());
    p[3] = weekday;
    p[4] = IntToBcd(d.day());
    p[5] = IntToBcd(d.month());
    // The century is dropped to fit one byte: 2024 becomes 0x24, and decoding adds 2000 back, so
    // only 2000..2099 round-trip.
    p[6] = IntToBcd(d.year() % 100);
}

QString StampText(const std::optional<QDateTime>& t, const QString& separator)
{
    if (!t)
        return QStringLiteral("??:??:??") + separator + QStringLiteral("??.??.????");
    return t->toString(QStringLiteral("HH:mm:ss")) + separator + t->toString(QStringLiteral("dd.MM.yyyy"));
}
