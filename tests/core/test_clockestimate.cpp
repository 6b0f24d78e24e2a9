// The clock page's labels, driven by a hand-moved PC clock and steady clock.

#include <gtest/gtest.h>

#include "LocalZone.h"
#include "Printers.h"
#include "protocol/Bcd.h"
#include "protocol/Codecs.h"
#include "settings/ClockEstimate.h"

namespace {

const QDateTime kStart(QDate(2025, 3, 14), QTime(10, 0, 0, 20));

class ClockPage : public ::testing::Test {
protected:
    // Both clocks move together unless a test sets the PC clock apart.
    void advance(qint64 ms)
    {
        pc = pc.addMSecs(ms);
        steady += ms;
    }
    // A log status answer whose controller clock is `offsetMs` from the PC's now, whole seconds
    // as the controller sends them.
    LogStatusAnswer statusAt(qint64 offsetMs)
    {
        LogStatusAnswer s;
        const QDateTime t = pc.addMSecs(offsetMs);
        s.clock = QDateTime(t.date(), QTime(t.time().hour(), t.time().minute(), t.time().second()));
        s.lastSync = QDateTime(QDate(2025, 1, 2), QTime(3, 4, 5));
        return s;
    }

    QDateTime pc = kStart;
    qint64 steady = 5000;
    ClockEstimate clock{TimeSource{[this] { return pc; }, [this] { return steady; }}};
};

}  // namespace

TEST_F(ClockPage, DifferenceAheadBehindAndInSync)
{
    struct Case {
        qint64 offsetMs;  // of the controller's clock, read at a whole PC second
        const char* difference;
        bool sameAsPc;
    };
    const Case cases[] = {
        {12000, "+12 sec", false}, {-12000, "-12 sec", false}, {0, "0 sec", true},       {1000, "0 sec", true},
        {-1000, "0 sec", true},    {2000, "+2 sec", false},    {-2000, "-2 sec", false}, {3600000, "+3600 sec", false},
    };
    for (const Case& c : cases) {
        pc = QDateTime(QDate(2025, 3, 14), QTime(10, 0, 0, 0));
        clock.takeOver(statusAt(c.offsetMs));
        advance(1020);
        clock.tick();
        const auto& l = clock.labels();
        EXPECT_EQ(l.systemTime, "10:00:01   14.03.2025");
        EXPECT_EQ(l.difference, c.difference) << c.offsetMs;
        if (c.sameAsPc)
            EXPECT_EQ(l.deviceTime, l.systemTime) << c.offsetMs;
        else
            EXPECT_EQ(l.deviceTime, StampText(pc.addMSecs(c.offsetMs))) << c.offsetMs;
        EXPECT_EQ(l.lastSync, "03:04:05   02.01.2025");
    }
}

TEST_F(ClockPage, TheTruncatedDifferenceAroundTheThreshold)
{
    const std::pair<qint64, const char*> cases[] = {
        {1200, "0 sec"},  {-1200, "0 sec"},  {1500, "0 sec"},   {-1500, "0 sec"},   {1501, "+1 sec"},
        {1600, "+1 sec"}, {-1600, "-1 sec"}, {-3700, "-3 sec"}, {12999, "+12 sec"}, {-12999, "-12 sec"},
    };
    for (const auto& [ms, text] : cases)
        EXPECT_EQ(ClockEstimate::DifferenceText(ms), text) << ms;

    // The same through a tick: the PC reads 1.2 s and 1.6 s past the controller.
    for (const auto& [lagMs, text] : {std::pair<qint64, const char*>{1200, "0 sec"}, {1600, "-1 sec"}}) {
        pc = QDateTime(QDate(2025, 3, 14), QTime(10, 0, 0, 0));
        clock.takeOver(statusAt(0));
        pc = pc.addMSecs(lagMs);  // the PC moves, the steady clock does not
        clock.tick();
        EXPECT_EQ(clock.labels().difference, text) << lagMs;
    }
}

TEST_F(ClockPage, ControllerClockThatIsNoDate)
{
    LogStatusAnswer s;
    s.clock = std::nullopt;
    s.lastSync = std::nullopt;
    clock.takeOver(statusAt(5000));
    clock.tick();
    ASSERT_FALSE(clock.labels().difference.isEmpty());

    clock.takeOver(s);
    EXPECT_FALSE(clock.holdsDeviceTime());
    EXPECT_EQ(clock.labels().deviceTime, "Sinhronizuj!!!");
    EXPECT_TRUE(clock.labels().difference.isEmpty());
    EXPECT_EQ(clock.labels().lastSync, "??:??:??   ??.??.????");

    // Only until the first tick; then nothing until a good read.
    for (int i = 0; i < 3; ++i) {
        advance(1000);
        clock.tick();
        EXPECT_TRUE(clock.labels().deviceTime.isEmpty());
        EXPECT_TRUE(clock.labels().difference.isEmpty());
        EXPECT_FALSE(clock.labels().systemTime.isEmpty());
    }
}

TEST_F(ClockPage, LateTicksDoNotDrift)
{
    // A controller in step with the PC, ticked at uneven moments: one late by more than a
    // second, a long pause, then regular again. One second per tick would fall behind here.
    pc = QDateTime(QDate(2025, 3, 14), QTime(10, 0, 0, 0));
    clock.takeOver(statusAt(0));
    for (qint64 step : {1020, 2300, 980, 7000, 1000, 1000}) {
        advance(step);
        clock.tick();
        EXPECT_EQ(clock.labels().difference, "0 sec") << step;
        EXPECT_EQ(clock.labels().deviceTime, clock.labels().systemTime) << step;
    }
    // A controller 20 s ahead stays 20 s ahead however the ticks fall.
    clock.takeOver(statusAt(20000));
    for (qint64 step : {1020, 3500, 40, 1000}) {
        advance(step);
        clock.tick();
        EXPECT_EQ(clock.labels().difference, "+19 sec") << step;  // read at x.300, sent as x.000
    }
    const auto estimate = clock.deviceTimeNow();
    ASSERT_TRUE(estimate);
    EXPECT_EQ(ClockEstimate::WallClock(pc).msecsTo(*estimate), 19700);
}

TEST_F(ClockPage, ThePcClockMovingShowsAsADifference)
{
    pc = QDateTime(QDate(2025, 3, 14), QTime(10, 0, 0, 0));
    clock.takeOver(statusAt(0));
    advance(1000);
    pc = pc.addSecs(-30);  // the operator turns the PC's clock back
    clock.tick();
    EXPECT_EQ(clock.labels().difference, "+30 sec");
}

TEST_F(ClockPage, ClearingDropsTheEstimate)
{
    clock.takeOver(statusAt(0));
    clock.tick();
    EXPECT_TRUE(clock.holdsDeviceTime());
    clock.clear();
    EXPECT_FALSE(clock.holdsDeviceTime());
    EXPECT_FALSE(clock.deviceTimeNow());
    clock.tick();
    EXPECT_TRUE(clock.labels().deviceTime.isEmpty());
    EXPECT_TRUE(clock.labels().difference.isEmpty());
}

TEST_F(ClockPage, TicksFallJustAfterWholeSeconds)
{
    const std::pair<int, int> cases[] = {
        {0, 1020}, {20, 1000}, {500, 520}, {919, 101}, {920, 100}, {921, 1099}, {999, 1021},
    };
    for (const auto& [msec, next] : cases) {
        EXPECT_EQ(ClockEstimate::NextIntervalMs(msec), next) << msec;
        pc = QDateTime(QDate(2025, 3, 14), QTime(10, 0, 0, msec));
        EXPECT_EQ(clock.tick(), next) << msec;
    }
}

// The controller's clock knows no daylight saving. On the days the PC's clock changes, the page
// compares what the two clocks show, not the instants the PC's zone would make of the
// controller's fields.
class ClockChangeDays : public ::testing::Test {
protected:
    // A log status answer as the controller sends it: its clock and its last synchronisation.
    static LogStatusAnswer Answer(const QDateTime& clockShows, const QDateTime& syncShows)
    {
        TMessageBuf a{};
        a[0] = 30;
        a[1] = 64;
        DateTimeToBcdStamp(clockShows, a.data() + 2);
        DateTimeToBcdStamp(syncShows, a.data() + 10);
        return DecodeLogStatus(a);
    }
    // What a clock shows: a wall-clock reading, whatever the zone.
    static QDateTime Shows(int month, int day, int h, int m, int s)
    {
        return QDateTime(QDate(2025, month, day), QTime(h, m, s), Qt::UTC);
    }
    // The PC at an instant, as its local clock shows it then.
    static QDateTime PcAtUtc(int month, int day, int h, int m, int s)
    {
        return QDateTime(QDate(2025, month, day), QTime(h, m, s), Qt::UTC).toLocalTime();
    }

    LocalZone zone{"Europe/Belgrade"};
    QDateTime pc;
    qint64 steady = 0;
    ClockEstimate clock{TimeSource{[this] { return pc; }, [this] { return steady; }}};
};

TEST_F(ClockChangeDays, TheClocksAreComparedAsTheyShow)
{
    struct Case {
        const char* what;
        QDateTime pc;          // the PC's clock when the answer comes; a tick follows 1 s later
        QDateTime controller;  // what the controller's clock shows then
        const char* device;    // lblDeviceTime after the tick; "=" the PC's own text
        const char* difference;
    };
    const Case cases[] = {
        // 30 March: 02:00 CET becomes 03:00 CEST.
        {"a controller left on winter time, in the hour the PC skips", PcAtUtc(3, 30, 1, 0, 10), Shows(3, 30, 2, 0, 10),
         "02:00:11   30.03.2025", "-3600 sec"},
        {"20 s behind across the skipped hour", PcAtUtc(3, 30, 1, 0, 10), Shows(3, 30, 1, 59, 50),
         "01:59:51   30.03.2025", "-3620 sec"},
        {"in step just before the change", PcAtUtc(3, 30, 0, 59, 50), Shows(3, 30, 1, 59, 50), "=", "0 sec"},
        // 26 October: 03:00 CEST becomes 02:00 CET, and 02:00 to 03:00 comes twice.
        {"both show the repeated hour, the second time", PcAtUtc(10, 26, 1, 30, 0), Shows(10, 26, 2, 30, 0), "=",
         "0 sec"},
        {"a controller left on summer time", PcAtUtc(10, 26, 1, 30, 0), Shows(10, 26, 3, 30, 0),
         "03:30:01   26.10.2025", "+3600 sec"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        pc = c.pc;
        clock.takeOver(Answer(c.controller, Shows(3, 30, 2, 30, 0)));
        // The last synchronisation fell in the hour that 30 March skips.
        EXPECT_EQ(clock.labels().lastSync, "02:30:00   30.03.2025");
        pc = pc.addSecs(1);
        steady += 1000;
        clock.tick();
        const ClockEstimate::Labels& l = clock.labels();
        EXPECT_EQ(l.systemTime, StampText(pc));
        EXPECT_EQ(l.deviceTime, std::string(c.device) == "=" ? l.systemTime : QString::fromLatin1(c.device));
        EXPECT_EQ(l.difference, c.difference);
    }
}

// A page left open across the change: a controller in step before it is an hour off after it.
TEST_F(ClockChangeDays, APageLeftOpenAcrossTheChangeKeepsTellingTheTruth)
{
    struct Case {
        const char* what;
        QDateTime before;
        const char* after;
        const char* difference;
    };
    const Case cases[] = {
        {"spring", PcAtUtc(3, 30, 0, 59, 55), "02:00:05   30.03.2025", "-3600 sec"},
        {"autumn", PcAtUtc(10, 26, 0, 59, 55), "03:00:05   26.10.2025", "+3600 sec"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        pc = c.before;
        clock.takeOver(Answer(ClockEstimate::WallClock(pc), Shows(1, 2, 3, 4, 5)));
        for (int second = 0; second < 10; ++second) {
            pc = pc.addSecs(1);
            steady += 1000;
            clock.tick();
        }
        EXPECT_EQ(clock.labels().deviceTime, c.after);
        EXPECT_EQ(clock.labels().difference, c.difference);
        EXPECT_NE(clock.labels().systemTime, clock.labels().deviceTime);
    }
}

// The clock request carries what the PC's clock shows.
TEST_F(ClockChangeDays, ThePcClockAsItShows)
{
    pc = PcAtUtc(3, 30, 1, 0, 10);
    EXPECT_EQ(clock.pcNow(), Shows(3, 30, 3, 0, 10));
    pc = PcAtUtc(10, 26, 1, 30, 0);
    EXPECT_EQ(clock.pcNow(), Shows(10, 26, 2, 30, 0));
}

TEST(ClockText, LabelFormat)
{
    EXPECT_EQ(StampText(QDateTime(QDate(2025, 12, 31), QTime(23, 59, 58, 999))), "23:59:58   31.12.2025");
    EXPECT_EQ(StampText(QDateTime(QDate(2001, 2, 3), QTime(4, 5, 6))), "04:05:06   03.02.2001");
}

TEST(ClockText, SystemSourceRuns)
{
    const TimeSource s = TimeSource::system();
    const qint64 a = s.monotonicMs();
    EXPECT_GE(s.monotonicMs(), a);
    EXPECT_TRUE(s.localNow().isValid());
}
