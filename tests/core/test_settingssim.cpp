// The simulated controller's side of the settings pages: its clock against the host, and what
// each settings write leaves in it. Requests are written out by hand.

#include <gtest/gtest.h>

#include <initializer_list>

#include "protocol/Bcd.h"
#include "sim/SimController.h"
#include "SimRequests.h"

namespace {

// A controller whose host clock the test moves.
class SimClock : public ::testing::Test {
protected:
    void SetUp() override
    {
        c.setHostClock([this] { return hostMs; });
    }
    // The clock fields (seconds .. year) of a log status answer as a date-time.
    QDateTime reported()
    {
        const TMessageBuf a = Ask(c, Msg({30, 2}));
        auto v = [&](int i) { return (a[i] >> 4) * 10 + (a[i] & 0x0F); };
        return QDateTime(QDate(2000 + v(8), v(7), v(6)), QTime(v(4), v(3), v(2)));
    }
    QDateTime host() const { return QDateTime::fromMSecsSinceEpoch(hostMs); }

    SimController c{"ZUBO-30LOG"};
    qint64 hostMs = QDateTime(QDate(2025, 6, 1), QTime(12, 0, 0)).toMSecsSinceEpoch();
};

}  // namespace

TEST_F(SimClock, RunsAheadOrBehindTheHostBySetOffset)
{
    for (qint64 offset : {120000LL, -120000LL, 0LL, 37000LL, -86400000LL}) {
        c.setClockOffsetMs(offset);
        EXPECT_TRUE(c.state().clockRunning);
        EXPECT_EQ(c.clockOffsetMs(), offset);
        EXPECT_EQ(reported(), host().addMSecs(offset)) << offset;
        hostMs += 61000;  // the clock keeps its lead while the host runs on
        EXPECT_EQ(c.clockOffsetMs(), offset);
        EXPECT_EQ(c.clockNow(), host().addMSecs(offset));
    }
}

TEST_F(SimClock, SettingTheClockEndsTheDriftAndRecordsTheSync)
{
    c.setClockOffsetMs(-47000);
    hostMs += 250;  // the request leaves the PC a quarter second into a second
    const QDateTime pc = host();
    const TMessageBuf a =
        Ask(c,
            Msg({6, 10, IntToBcd(pc.time().second()), IntToBcd(pc.time().minute()), IntToBcd(pc.time().hour()), 1,
                 IntToBcd(pc.date().day()), IntToBcd(pc.date().month()), IntToBcd(pc.date().year() % 100), 0}));
    EXPECT_EQ(a[0], 6);
    EXPECT_EQ(a[1], 3);
    EXPECT_EQ(a[2], 252);
    // Whole seconds arrive: the controller is now behind by what the request left out.
    EXPECT_EQ(c.clockOffsetMs(), -250);
    EXPECT_EQ(c.state().lastSync, QDateTime(pc.date(), QTime(12, 0, 0)));
    const TMessageBuf s = Ask(c, Msg({30, 2}));
    EXPECT_EQ(s[10], 0x00);  // last synchronisation 12:00:00 01.06.25
    EXPECT_EQ(s[12], 0x12);
    EXPECT_EQ(s[14], 0x01);
    EXPECT_EQ(s[15], 0x06);
    EXPECT_EQ(s[16], 0x25);
    hostMs += 10000;
    EXPECT_EQ(c.clockOffsetMs(), -250);
}

TEST_F(SimClock, NoDateUntilSetAndTheHostCanBeSwappedWithoutAJump)
{
    c.state().rawClock = std::array<std::uint8_t, 7>{0, 0, 0, 1, 0, 0, 0};
    EXPECT_EQ(c.clockOffsetMs(), 0);
    EXPECT_EQ(Ask(c, Msg({30, 2}))[7], 0);  // month 0
    Ask(c, Msg({6, 10, 0x00, 0x00, 0x12, 0x01, 0x01, 0x06, 0x25, 0}));
    EXPECT_FALSE(c.state().rawClock.has_value());
    EXPECT_EQ(reported(), QDateTime(QDate(2025, 6, 1), QTime(12, 0, 0)));

    c.setClockOffsetMs(5000);
    const QDateTime before = c.clockNow();
    c.setHostClock([] { return QDateTime(QDate(2030, 1, 1), QTime(0, 0)).toMSecsSinceEpoch(); });
    EXPECT_EQ(c.clockNow(), before);
}

TEST(SimSettings, RefusedWritesChangeNothing)
{
    // A controller that answers with a wrong header has not taken the write.
    const struct {
        TMessageBuf rq;
        const char* what;
    } writes[] = {
        {Msg({10, 10, 2, 0x00, 0xC1, 0xC5, 0x40, 0x19, 0x01, 0}), "config"},
        {Msg({31, 3, 1}), "log flags"},
        {Msg({23, 40, 4, 'L', 'i', 'f', 't'}), "access point"},
        {Msg({230, 3, 3}), "device type"},
        {Msg({7, 11, 5, '4', '6', '9', '9', '9', 0, 0, 0}), "serial number"},
        {Msg({8, 7, 0, 0x10, 0x27, 0x00, 1}), "log pointers"},
    };
    for (const auto& w : writes) {
        SimController c("ZUBO-30WiFi");
        c.state().serialNumber = "45001";
        const SimController::State before = c.state();
        c.injectFault({w.rq[0], 0, SimController::FaultKind::ResultZero, 1});
        const auto out = c.handle(w.rq);
        ASSERT_EQ(out.size(), 1u) << w.what;
        EXPECT_EQ(c.state().operatingMode, before.operatingMode) << w.what;
        EXPECT_EQ(c.state().logFlags, before.logFlags) << w.what;
        EXPECT_EQ(c.state().apSsid, before.apSsid) << w.what;
        EXPECT_EQ(c.state().model, before.model) << w.what;
        EXPECT_EQ(c.state().serialNumber, before.serialNumber) << w.what;
        EXPECT_EQ(c.state().totalActivations, before.totalActivations) << w.what;

        // Answered normally, the write takes.
        Ask(c, w.rq);
        const auto& st = c.state();
        const bool changed = st.operatingMode != before.operatingMode || st.logFlags != before.logFlags ||
            st.apSsid != before.apSsid || st.model != before.model || st.serialNumber != before.serialNumber ||
            st.totalActivations != before.totalActivations;
        EXPECT_TRUE(changed) << w.what;
    }
}

TEST(SimSettings, FactoryWritesShowInTheNextConnect)
{
    SimController c("ZUBO-30LOG");
    Ask(c, Msg({7, 11, 5, '4', '6', '9', '9', '9', 0, 0, 0}));
    Ask(c, Msg({230, 3, 3}));
    const TMessageBuf cfg = Ask(c, Msg({3, 2}));
    EXPECT_EQ(cfg[2], 10);
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(cfg.data()) + 3, 10), "ZUBO-30ACC");
    EXPECT_EQ(cfg[18], 5);
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(cfg.data()) + 19, 5), "46999");
    // The ACC type keeps no log.
    EXPECT_FALSE(c.keepsLog());
}

TEST(SimSettings, OpenAccessPointKeepsNoPassword)
{
    SimController c("ZUBO-30WiFi");
    TMessageBuf rq = Msg({23, 40, 5, '4', '5', '0', '0', '1'});
    rq[34] = 5;
    rq[35] = 0;
    rq[36] = 0xC0;
    rq[37] = 0xD4;
    rq[38] = 0x01;
    Ask(c, rq);
    EXPECT_EQ(c.state().apSsid, "45001");
    EXPECT_TRUE(c.state().apPassword.isEmpty());
    EXPECT_EQ(c.state().apEncryption, 0);
    EXPECT_EQ(c.state().apChannel, 5);
    EXPECT_EQ(c.state().apTimeLimitMs, 120000u);
}
