#pragma once
// The clock page's running view of the controller's clock: the PC's time, an estimate of the
// controller's time, its last synchronisation and the difference, as the four labels show them.
//
// The estimate is the time read from the controller plus the time elapsed since the read on a
// monotonic clock, so a late or skipped tick cannot leave it behind, and a change of the PC's
// clock shows as a difference instead of moving the estimate with it.
//
// The controller's clock keeps no zone and no daylight saving, so both clocks are compared as
// wall clocks: the fields they show, held as Qt::UTC values that no zone rule moves. When the
// PC's clock changes for daylight saving, a controller that was in step is an hour off, and the
// page says so.

#include <cstdint>
#include <functional>
#include <optional>

#include <QDateTime>
#include <QString>

#include "protocol/Codecs.h"

// Where the page takes the time from. Tests drive both clocks by hand.
struct TimeSource {
    std::function<QDateTime()> localNow;  // the PC's local time; only the fields it shows count
    std::function<qint64()> monotonicMs;  // a steady clock, any origin
    // The PC's clock and a steady clock of this process.
    static TimeSource system();
};

class ClockEstimate {
public:
    // What the four labels show.
    struct Labels {
        QString systemTime;  // lblSystemTime
        QString deviceTime;  // lblDeviceTime
        QString lastSync;    // lblLastSync
        QString difference;  // lblRazlika
    };

    static inline const QString kSynchronise = QStringLiteral("Sinhronizuj!!!");
    // Within this much of the PC's clock the controller's counts as equal.
    static constexpr qint64 kInSyncMs = 1500;

    explicit ClockEstimate(TimeSource source = TimeSource::system());

    // No controller time held (the window's opening, a failure ending). Labels stay.
    void clear();
    // Takes over a log status answer: the controller's time becomes the estimate ("Sinhronizuj!!!"
    // and no estimate when it is no date), and the last synchronisation is shown.
    void takeOver(const LogStatusAnswer& status);
    // One tick of the page's clock timer: every label brought up to date. Returns the interval
    // until the next tick.
    int tick();

    // The PC's local wall clock, from the page's source.
    QDateTime pcNow() const { return WallClock(source_.localNow()); }
    bool holdsDeviceTime() const { return readTime_.has_value(); }
    // The estimate now, when one is held, as a wall clock.
    std::optional<QDateTime> deviceTimeNow() const;
    // The fields t shows, as a Qt::UTC value.
    static QDateTime WallClock(const QDateTime& t);
    const Labels& labels() const { return labels_; }

    // The difference text of controller minus PC in milliseconds: whole seconds truncated toward
    // zero with " sec", "+" in front when ahead; "0 sec" within 1.5 s.
    static QString DifferenceText(qint64 deviceMinusPcMs);
    // The interval that puts the next tick about 20 ms after a whole second of the PC's clock,
    // never closer than 100 ms.
    static int NextIntervalMs(int millisecondOfSecond);

private:
    TimeSource source_;
    std::optional<QDateTime> readTime_;  // the controller's wall clock when it was read
    qint64 readAtMs_ = 0;                // the monotonic clock at that moment
    Labels labels_;
};
