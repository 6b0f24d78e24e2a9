#include "settings/ClockEstimate.h"

#include <cstdlib>

#include <QElapsedTimer>

#include "protocol/Bcd.h"

TimeSource TimeSource::system()
{
    // Shared ownership keeps the timer alive as long as a copy of the returned function exists.
    auto timer = std::make_shared<QElapsedTimer>();
    timer->start();
    return {[] { return QDateTime::currentDateTime(); }, [timer] { return timer->elapsed(); }};
}

ClockEstimate::ClockEstimate(TimeSource source) : source_(std::move(source)) {}

void ClockEstimate::clear()
{
    readTime_.reset();
}

QDateTime ClockEstimate::WallClock(const QDateTime& t)
{
    return QDateTime(t.date(), t.time(), Qt::UTC);
}

void ClockEstimate::takeOver(const LogStatusAnswer& status)
{
    labels_.deviceTime.clear();
    labels_.difference.clear();
    if (status.clock) {
        readTime_ = WallClock(*status.clock);
        readAtMs_ = source_.monotonicMs();
    } else {
        readTime_.reset();
        labels_.deviceTime = kSynchronise;
    }
    labels_.lastSync = StampText(status.lastSync ? std::optional(WallClock(*status.lastSync)) : std::nullopt);
}

std::optional<QDateTime> ClockEstimate::deviceTimeNow() const
{
    if (!readTime_)
        return std::nullopt;
    return readTime_->addMSecs(source_.monotonicMs() - readAtMs_);
}

int ClockEstimate::tick()
{
    const QDateTime now = pcNow();
    labels_.systemTime = StampText(now);
    const int next = NextIntervalMs(now.time().msec());

    if (const auto device = deviceTimeNow()) {
        const qint64 diff = now.msecsTo(*device);
        if (std::llabs(diff) > kInSyncMs) {
            labels_.deviceTime = StampText(*device);
            labels_.difference = DifferenceText(diff);
        } else {
            labels_.deviceTime = labels_.systemTime;
            labels_.difference = DifferenceText(0);
        }
    } else {
        labels_.deviceTime.clear();
        labels_.difference.clear();
    }
    return next;
}

QString ClockEstimate::DifferenceText(qint64 deviceMinusPcMs)
{
    if (std::llabs(deviceMinusPcMs) <= kInSyncMs)
        return QStringLiteral("0 sec");
    const qint64 seconds = deviceMinusPcMs / 1000;  // truncates toward zero
    return (seconds > 0 ? QStringLiteral("+") : QString()) + QString::number(seconds) + QStringLiteral(" sec");
}

int ClockEstimate::NextIntervalMs(int millisecondOfSecond)
{
    // At 250 ms the result is 770. At 990 ms it would be 30, too close, so it becomes 1030.
    int next = 1020 - millisecondOfSecond;
    if (next < 100)
        next += 1000;
    return next;
}
