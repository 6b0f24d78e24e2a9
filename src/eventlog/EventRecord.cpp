/*
 * Decodes a 16-byte event record into a LogRow that holds both the decoded values and the finished
 * column texts. DecodeRecord drives the work: it reads the code and the event time, then takes the
 * leading bytes either as an older clock time or as a key ID, depending on the code. The ID is
 * looked up in an OwnerIndex, which has to be filled beforehand from the key rows. Invalid times
 * are carried as an empty optional and turn into question marks in the texts.
 */
#include "eventlog/EventRecord.h"

#include <cstdlib>

#include "protocol/Bcd.h"
#include "protocol/iButton.h"

namespace eventlog {

namespace {

const QString kStaroVreme = QStringLiteral("staro vreme:  ");
const QString kRazlika = QStringLiteral("Razlika u vremenima: ");
const QString kNoTime = QStringLiteral("??:??:??   ??.??.????");

// Writes exactly two digits and advances the caller's pointer, so 7 gives "07"; anything above the
// tens is dropped.
void put2(char16_t*& out, int v)
{
    *out++ = char16_t(u'0' + v / 10 % 10);
    *out++ = char16_t(u'0' + v % 10);
}

// Seconds since a fixed day, from the fields alone.
qint64 fieldSeconds(const QDateTime& t)
{
    return t.date().toJulianDay() * 86400 + t.time().msecsSinceStartOfDay() / 1000;
}

}  // namespace

const QString& EventText(std::uint8_t code)
{
    // The position in the array is the event code, so the order must follow EventCode. Slot 0
    // doubles as the text for codes past the end. The array is static, so the returned reference
    // stays valid after the call.
    static const QString texts[] = {
        QStringLiteral("???"),
        QStringLiteral("Rele isključen"),
        QStringLiteral("Rele uključen"),
        QStringLiteral("Rele uključen (START)"),
        QStringLiteral("Rele isključen (STOP)"),
        QStringLiteral("Sinhronizacija časovnika"),
    };
    return code < std::size(texts) ? texts[code] : texts[0];
}

std::optional<QDateTime> RecordTime(const std::uint8_t* p)
{
    // Fields as they stand: the PC's daylight-saving rules must not move an event's time.
    return BcdStampToDateTime(p, Qt::UTC);
}

QString RecordTimeText(const std::optional<QDateTime>& t, int blanks)
{
    if (!t)
        return kNoTime;
    const QDate d = t->date();
    const QTime c = t->time();
    // The longest text is 8 characters of time, 4 blanks and 10 of date, 22 in all. The limit of 4
    // in the blanks loop keeps it inside the buffer.
    char16_t buf[32];
    char16_t* out = buf;
    put2(out, c.hour());
    *out++ = u':';
    put2(out, c.minute());
    *out++ = u':';
    put2(out, c.second());
    for (int i = 0; i < blanks && i < 4; ++i)
        *out++ = u' ';
    put2(out, d.day());
    *out++ = u'.';
    put2(out, d.month());
    *out++ = u'.';
    // The year goes out as two pairs: 2024 gives 20 and then 24.
    put2(out, d.year() / 100);
    put2(out, d.year() % 100);
    return QString(reinterpret_cast<const QChar*>(buf), out - buf);
}

QString SecondsUnit(quint64 n)
{
    if (n == 1)
        return QStringLiteral(" sekunda");
    if (n >= 2 && n <= 4)
        return QStringLiteral(" sekunde");
    return QStringLiteral(" sekundi");
}

QString ClockDifferenceText(const std::optional<QDateTime>& oldTime, const std::optional<QDateTime>& eventTime)
{
    if (!oldTime || !eventTime)
        return kRazlika + QStringLiteral("???");
    // Positive when the clock was moved forward. An old time of 10:00:05 and a new one of 10:00:00
    // give -5, shown as "-5 sekundi".
    const qint64 diff = fieldSeconds(*eventTime) - fieldSeconds(*oldTime);
    const quint64 n = quint64(std::llabs(diff));
    QString text = kRazlika;
    if (diff <= 0 && n != 0)
        text += QLatin1Char('-');
    text += QString::number(n) + SecondsUnit(n);
    // The label takes 21 characters and " sekundi" 8, so a number of up to 7 characters, sign
    // included, fits whole.
    return text.left(kOwnerWidth);
}

OwnerIndex::OwnerIndex(const std::vector<KeyRow>& rows)
{
    owners_.reserve(qsizetype(rows.size()));
    // QHash::insert would replace an earlier owner, so the contains test is what lets the first
    // row of an ID win.
    for (const KeyRow& r : rows)
        if (!owners_.contains(r.KeyID))
            owners_.insert(r.KeyID, r.Owner);
}

// The pointer refers into the hash, so it is good only while the index lives unchanged.
const QString* OwnerIndex::find(const QString& keyId) const
{
    const auto it = owners_.constFind(keyId);
    return it == owners_.constEnd() ? nullptr : &it.value();
}

LogRow DecodeRecord(const std::uint8_t* record, qint64 refNo, const OwnerIndex& owners, bool* found)
{
    LogRow row;
    row.RefNo = refNo;
    std::copy(record, record + kRecordSize, row.raw.begin());
    // Bytes 8 to 14 hold the event time and byte 15 the code. The bytes before them depend on the
    // code, which is why it is read first.
    row.code = record[15];
    row.time = RecordTime(record + 8);
    row.DateTime = RecordTimeText(row.time).left(kDateTimeWidth);
    row.Event = EventText(row.code).left(kEventWidth);
    // Cleared before the branches, so the early return for a clock setting also leaves a defined
    // result.
    if (found)
        *found = false;

    if (row.code == kClockSet) {
        row.oldTime = RecordTime(record);
        // Two blanks inside a valid old time; the unknown one keeps its usual three.
        row.ID = (kStaroVreme + RecordTimeText(row.oldTime, 2)).left(kIdWidth);
        row.Owner = ClockDifferenceText(row.oldTime, row.time);
        return row;
    }

    // A key ID (18 characters) always fits its field, so the shown text is the ID itself.
    row.ID = KeyIdFromWire(record);
    if (const QString* owner = owners.find(row.ID)) {
        row.Owner = owner->left(kOwnerWidth);
        if (found)
            *found = true;
    }
    return row;
}

}  // namespace eventlog
