#pragma once
// One event record of the controller's log (16 bytes) decoded into a row of cdsLogs: its values
// (number, code, times, key ID) for filters, exports and archives, and the texts the grid shows.

#include <array>
#include <cstdint>
#include <optional>

#include <QDateTime>
#include <QHash>
#include <QString>
#include <vector>

#include "keys/KeyTable.h"

namespace eventlog {

constexpr int kRecordSize = 16;
using RawRecord = std::array<std::uint8_t, kRecordSize>;

// Event codes the controller writes; any other value is unknown.
enum EventCode : std::uint8_t {
    kRelayOff = 1,
    kRelayOn = 2,
    kRelayOnStart = 3,
    kRelayOffStop = 4,
    kClockSet = 5,
};

// Widths of the text fields; longer texts are cut.
constexpr int kDateTimeWidth = 21;
constexpr int kIdWidth = 36;
constexpr int kOwnerWidth = 36;
constexpr int kEventWidth = 31;

struct LogRow {
    // Values.
    qint64 RefNo = 0;       // absolute event number (1 = the first event ever recorded)
    std::uint8_t code = 0;  // event code as recorded
    // The controller's clock knows no time zone: the fields as recorded, held as UTC so that no
    // daylight-saving rule of the PC moves them. No value when they form no date and time.
    std::optional<QDateTime> time;
    std::optional<QDateTime> oldTime;  // clock setting: the clock before it was set
    RawRecord raw{};                   // the record as read, for archives

    // Texts as shown, each within its field's width.
    QString DateTime;
    QString ID;
    QString Owner;
    QString Event;

    // The key ID text (also when not in the table); empty for a clock setting, which has none.
    QString keyIdText() const { return code == kClockSet ? QString() : ID; }
};

// "Rele isključen" ... "Sinhronizacija časovnika"; "???" for any other code.
const QString& EventText(std::uint8_t code);

// Seven packed-decimal bytes (seconds, minutes, hours, day of the week, day, month, year - 2000)
// as a date and time; nullopt when the fields form none. The day of the week is ignored.
std::optional<QDateTime> RecordTime(const std::uint8_t* p);
// "hh:mm:ss" + separator + "dd.mm.yyyy"; "??:??:??   ??.??.????" without a time.
QString RecordTimeText(const std::optional<QDateTime>& t, int blanks = 3);

// The owner column of a clock setting: "Razlika u vremenima: " with the seconds between the
// two times, "-" when the old time is the later one, and the Serbian unit; cut to 36.
// Without both times the difference is unknown: "Razlika u vremenima: ???".
QString ClockDifferenceText(const std::optional<QDateTime>& oldTime, const std::optional<QDateTime>& eventTime);
// " sekunda" (1), " sekunde" (2, 3, 4), " sekundi" (0 and 5 upwards).
QString SecondsUnit(quint64 n);

// KeyID -> Owner of a key table, built once per download, so that each record is one hash
// lookup. An ID matches only in its exact text (an inactive mark or lower case finds nothing);
// the first row of an ID wins.
class OwnerIndex {
public:
    OwnerIndex() = default;
    explicit OwnerIndex(const std::vector<KeyRow>& rows);
    // nullptr when the ID is not in the table.
    const QString* find(const QString& keyId) const;

private:
    QHash<QString, QString> owners_;
};

// Decodes one record into a row numbered refNo. When found is given it is set to whether the
// key ID was found in the index (never for a clock setting).
LogRow DecodeRecord(const std::uint8_t* record, qint64 refNo, const OwnerIndex& owners, bool* found = nullptr);

}  // namespace eventlog
