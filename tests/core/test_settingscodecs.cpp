// The settings pages' requests, field rules and the log status answer, checked against byte
// vectors written out by hand.

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <vector>

#include "protocol/Codecs.h"
#include "settings/AccessControl.h"
#include "settings/AccessPoint.h"
#include "settings/FactorySettings.h"
#include "settings/LogSettings.h"
#include "SimRequests.h"

namespace {

// Every byte from `from` on is 0.
void ExpectZerosFrom(const TMessageBuf& b, int from)
{
    for (int i = from; i < kMessageSize; ++i)
        EXPECT_EQ(b[std::size_t(i)], 0) << "byte " << i;
}

// Arguments run from days down to tenths of a second, so Parts(0, 0, 0, 1, 5) is 1.5 s. Nothing is
// normalised here, which lets the cases below pass fields that are out of range, such as 99 days.
TimeSpanParts Parts(std::uint32_t d, std::uint32_t h, std::uint32_t m, std::uint32_t s, std::uint32_t t)
{
    return TimeSpanParts{d, h, m, s, t};
}

std::string Show(const TimeSpanParts& p)
{
    return std::to_string(p.days) + "d " + std::to_string(p.hours) + ":" + std::to_string(p.minutes) + ":" +
        std::to_string(p.seconds) + "." + std::to_string(p.tenths);
}

using accesscontrol::Span;

}  // namespace

// --- access control -----------------------------------------------------------------------

TEST(WriteConfig, CarriesModeAndBothSpansAs24BitLittleEndian)
{
    struct Case {
        std::uint8_t mode;
        std::uint32_t lock, pause;
        std::vector<int> bytes;  // 0..9
    };
    // Both spans count tenths of a second and take three bytes each, low byte first. 12960000 is
    // 15 days, or 0xC5C100, and goes out as 00 C1 C5; 72000 is two hours, or 0x011940, and goes
    // out as 40 19 01. In the last row 0x1FFFFFF keeps its low 24 bits, FF FF FF, and 0x1000001
    // becomes 01 00 00.
    const Case cases[] = {
        {2, 12960000, 72000, {10, 10, 2, 0x00, 0xC1, 0xC5, 0x40, 0x19, 0x01, 0}},
        {0, 50, 10, {10, 10, 0, 50, 0, 0, 10, 0, 0, 0}},
        {1, 13823999, 2, {10, 10, 1, 0xFF, 0xEF, 0xD2, 2, 0, 0, 0}},
        // The wire holds 24 bits; nothing spills into the next field.
        {1, 0x1FFFFFF, 0x1000001, {10, 10, 1, 0xFF, 0xFF, 0xFF, 0x01, 0x00, 0x00, 0}},
    };
    for (const Case& c : cases) {
        const TMessageBuf b = accesscontrol::BuildWriteConfig(c.mode, c.lock, c.pause);
        EXPECT_EQ(Bytes(b, 0, 10), c.bytes) << c.lock << " / " << c.pause;
        ExpectZerosFrom(b, 10);
    }
}

TEST(FieldRules, LockOnTimeAndPause)
{
    struct Case {
        Span span;
        TimeSpanParts in, out;
        const char* why;
    };
    // The two spans share the 15-day limit but differ at the bottom: the lock-on time goes no
    // lower than 0.2 s, while the protective pause gets one whole second when nothing but tenths
    // is set. Those tenths are replaced, not added on: 0.9 s of pause becomes 1.0 s, and 1.5 s is
    // left alone because its seconds are not 0.
    const Case cases[] = {
        {Span::LockOnTime, Parts(15, 3, 4, 5, 6), Parts(15, 0, 0, 0, 0), "15 days clears the rest"},
        {Span::LockOnTime, Parts(0, 0, 0, 0, 0), Parts(0, 0, 0, 0, 2), "nothing at all is 0,2 s"},
        {Span::LockOnTime, Parts(0, 0, 0, 0, 1), Parts(0, 0, 0, 0, 2), "0,1 s is 0,2 s"},
        {Span::LockOnTime, Parts(0, 0, 0, 0, 7), Parts(0, 0, 0, 0, 7), "0,7 s stays"},
        {Span::LockOnTime, Parts(0, 0, 0, 1, 0), Parts(0, 0, 0, 1, 0), "a second without tenths stays"},
        {Span::LockOnTime, Parts(14, 23, 59, 59, 9), Parts(14, 23, 59, 59, 9), "below 15 days nothing changes"},
        {Span::ProtectivePause, Parts(15, 1, 0, 0, 9), Parts(15, 0, 0, 0, 0), "15 days clears the rest"},
        {Span::ProtectivePause, Parts(0, 0, 0, 0, 9), Parts(0, 0, 0, 1, 0), "tenths alone become one second"},
        {Span::ProtectivePause, Parts(0, 0, 0, 0, 0), Parts(0, 0, 0, 1, 0), "nothing at all is one second"},
        {Span::ProtectivePause, Parts(0, 0, 1, 0, 0), Parts(0, 0, 1, 0, 0), "a minute stays"},
        {Span::ProtectivePause, Parts(0, 0, 0, 1, 5), Parts(0, 0, 0, 1, 5), "1,5 s stays"},
    };
    for (const Case& c : cases) {
        const TimeSpanParts got = accesscontrol::ApplyFieldRules(c.span, c.in);
        EXPECT_EQ(got, c.out) << c.why << ": " << Show(got);
        // Applying them again changes nothing: the window runs them on its own changes too.
        EXPECT_EQ(accesscontrol::ApplyFieldRules(c.span, got), got) << c.why;
    }
}

TEST(FieldRules, StoredValuesOpenInRange)
{
    struct Case {
        Span span;
        // Tenths of a second: 10 to a second, 600 to a minute, 36000 to an hour and 864000 to a
        // day.
        std::uint32_t ticks;
        TimeSpanParts fields;
        const char* why;
    };
    // 0xFFFFFF is a little over 19 days, so it opens as 15 days with the smaller fields cleared. A
    // stored 0 is the exception to the field rules: ApplyFieldRules would raise all-zero fields to
    // 0.2 s or 1 s, but here they stay 0.
    const Case cases[] = {
        {Span::LockOnTime, 1, Parts(0, 0, 0, 0, 2), "one tick shows as 0,2 s"},
        {Span::LockOnTime, 50, Parts(0, 0, 0, 5, 0), "five seconds"},
        {Span::LockOnTime, 0, Parts(0, 0, 0, 0, 0), "a stored 0 changes no field"},
        {Span::LockOnTime, 12960000 + 36000 + 5, Parts(15, 0, 0, 0, 0), "over 15 days is 15 days"},
        {Span::LockOnTime, 40 * 864000 + 7, Parts(15, 0, 0, 0, 0), "40 days is 15 days"},
        {Span::LockOnTime, 0xFFFFFF, Parts(15, 0, 0, 0, 0), "the largest 24-bit count"},
        {Span::LockOnTime, 864000 + 3 * 36000 + 4 * 600 + 5 * 10 + 6, Parts(1, 3, 4, 5, 6), "every part"},
        {Span::ProtectivePause, 5, Parts(0, 0, 0, 1, 0), "half a second shows as 1,0 s"},
        {Span::ProtectivePause, 0, Parts(0, 0, 0, 0, 0), "a stored 0 changes no field"},
        {Span::ProtectivePause, 15, Parts(0, 0, 0, 1, 5), "1,5 s"},
        {Span::ProtectivePause, 600 + 5, Parts(0, 0, 1, 0, 5), "a minute and a half second stays"},
        {Span::ProtectivePause, 12960000 + 9, Parts(15, 0, 0, 0, 0), "tenths over 15 days are cleared"},
    };
    for (const Case& c : cases) {
        const TimeSpanParts got = accesscontrol::FieldsFromStored(c.span, c.ticks);
        EXPECT_EQ(got, c.fields) << c.why << ": " << Show(got);
    }
}

TEST(FieldRules, FieldsAreBroughtIntoTheirRanges)
{
    // Each field is cut to its own limit with no carry: 24 hours becomes 23 and adds no day. 15
    // days with 23:59:59.9 passes unchanged, so this step alone does not hold the 15-day limit;
    // ApplyFieldRules clears the smaller fields.
    EXPECT_EQ(accesscontrol::ClampFields(Parts(99, 24, 60, 60, 10)), Parts(15, 23, 59, 59, 9));
    EXPECT_EQ(accesscontrol::ClampFields(Parts(15, 23, 59, 59, 9)), Parts(15, 23, 59, 59, 9));
}

TEST(OperatingMode, OpensAndWritesBack)
{
    struct Case {
        int stored;
        bool pulse, cancel;
        std::uint8_t written;
    };
    const Case cases[] = {
        {0, false, false, 0}, {1, true, false, 1},
        {2, true, true, 2},   {5, true, true, 2},  // any other value is pulse with cancel
        {255, true, true, 2}, {-1, true, true, 2},
    };
    // Opening and writing back is not a pure round trip: an unknown value such as 5 opens as pulse
    // with cancel and is written back as 2.
    for (const Case& c : cases) {
        const auto choice = accesscontrol::ModeChoiceFor(c.stored);
        EXPECT_EQ(choice.pulse, c.pulse) << c.stored;
        EXPECT_EQ(choice.cancel, c.cancel) << c.stored;
        EXPECT_EQ(accesscontrol::ModeValue(choice.pulse, choice.cancel), c.written) << c.stored;
    }
    // On/Off ignores the check box.
    EXPECT_EQ(accesscontrol::ModeValue(false, true), 0);
}

// --- log status, clock and log option ------------------------------------------------------

TEST(LogStatus, DecodesClockLastSyncTotalAndFlags)
{
    // Two seven-byte stamps, from seconds to year in BCD, start at bytes 2 and 10. Their fourth
    // byte (0x04 and 0x02 here) has no part in the expected date. Byte 9 lies between the stamps,
    // and its 0x99 would spoil the second one if that were read a byte too early.
    TMessageBuf a{};
    const int bytes[] = {30,   64,   0x58, 0x59, 0x23, 0x04, 0x31, 0x12, 0x25,
                         0x99, 0x07, 0x30, 0x09, 0x02, 0x01, 0x06, 0x24};
    std::copy(std::begin(bytes), std::end(bytes), a.begin());
    // The total takes bytes 21 to 23, low byte first: 0x10, 0x27, 0x01 is 0x012710, or 75536. That
    // is more than two bytes can hold, so the third one has to be read.
    a[21] = 0x10;
    a[22] = 0x27;
    a[23] = 0x01;
    a[25] = 0x01;
    const LogStatusAnswer s = DecodeLogStatus(a);
    // ASSERT, because reading an empty optional on the next line would be undefined behaviour.
    ASSERT_TRUE(s.clock);
    EXPECT_EQ(*s.clock, QDateTime(QDate(2025, 12, 31), QTime(23, 59, 58), Qt::UTC));
    ASSERT_TRUE(s.lastSync);
    EXPECT_EQ(*s.lastSync, QDateTime(QDate(2024, 6, 1), QTime(9, 30, 7), Qt::UTC));
    EXPECT_EQ(s.totalActivations, 0x012710u);
    EXPECT_TRUE(s.blocksRelayOnLogError());
    EXPECT_EQ(DecodeLogStatusTotal(a), s.totalActivations);
}

TEST(LogStatus, ImpossibleClocksAndOtherFlagBits)
{
    struct Case {
        std::vector<int> stamp;  // seconds .. year
        bool valid;
        const char* why;
    };
    // A stamp counts as a date when the decoded numbers form one; the nibbles themselves need not
    // be decimal. 0x0F gives 0 * 10 + 15 = 15 seconds and passes, while 0xFF gives 165 and fails.
    // Year 0x25 is read as 2025, which decides the 29 February rows.
    const Case cases[] = {
        {{0x00, 0x00, 0x10, 0x01, 0x01, 0x13, 0x25}, false, "month 13"},
        {{0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, false, "never set: day and month 0"},
        {{0x00, 0x00, 0x24, 0x01, 0x01, 0x01, 0x25}, false, "hour 24"},
        {{0x60, 0x00, 0x10, 0x01, 0x01, 0x01, 0x25}, false, "second 60"},
        {{0x00, 0x00, 0x10, 0x01, 0x29, 0x02, 0x25}, false, "29 February 2025"},
        {{0x00, 0x00, 0x10, 0x01, 0x29, 0x02, 0x24}, true, "29 February 2024"},
        {{0x0F, 0x00, 0x10, 0x01, 0x01, 0x01, 0x25}, true, "nibble F reads as 15 seconds"},
        {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, false, "all ones"},
    };
    for (const Case& c : cases) {
        TMessageBuf a{};
        a[0] = 30;
        a[1] = 64;
        std::copy(c.stamp.begin(), c.stamp.end(), a.begin() + 2);
        std::copy(c.stamp.begin(), c.stamp.end(), a.begin() + 10);
        a[25] = 0xFE;  // every flag but bit 0
        const LogStatusAnswer s = DecodeLogStatus(a);
        EXPECT_EQ(s.clock.has_value(), c.valid) << c.why;
        EXPECT_EQ(s.lastSync.has_value(), c.valid) << c.why;
        EXPECT_FALSE(s.blocksRelayOnLogError());
    }
}

TEST(SetClock, PcTimeAsBcdWithWeekdayOne)
{
    struct Case {
        QDateTime t;
        std::vector<int> bytes;  // 0..9
    };
    // Milliseconds are dropped and not rounded, so 0:00:00.999 sends second 0, and the year keeps
    // two digits, so 2109 sends 09. The weekday byte does not follow the date: 31 December 2025 is
    // a Wednesday and 1 January 2000 a Saturday, and both rows expect 1.
    const Case cases[] = {
        {QDateTime(QDate(2025, 12, 31), QTime(23, 59, 58)), {6, 10, 0x58, 0x59, 0x23, 0x01, 0x31, 0x12, 0x25, 0}},
        {QDateTime(QDate(2000, 1, 1), QTime(0, 0, 0, 999)), {6, 10, 0x00, 0x00, 0x00, 0x01, 0x01, 0x01, 0x00, 0}},
        {QDateTime(QDate(2109, 7, 9), QTime(9, 8, 7)), {6, 10, 0x07, 0x08, 0x09, 0x01, 0x09, 0x07, 0x09, 0}},
    };
    for (const Case& c : cases) {
        const TMessageBuf b = logsettings::BuildSetClock(c.t);
        EXPECT_EQ(Bytes(b, 0, 10), c.bytes) << c.t.toString().toStdString();
        ExpectZerosFrom(b, 10);
    }
}

TEST(LogFlags, OneByteOption)
{
    EXPECT_EQ(Bytes(logsettings::BuildWriteLogFlags(true), 0, 3), (std::vector<int>{31, 3, 1}));
    EXPECT_EQ(Bytes(logsettings::BuildWriteLogFlags(false), 0, 3), (std::vector<int>{31, 3, 0}));
    ExpectZerosFrom(logsettings::BuildWriteLogFlags(true), 3);
}

// --- access point ---------------------------------------------------------------------------

namespace {

// The defaults are Open, channel 5, two minutes and serial number 45001, which takes the place of
// an empty name. Each row then names just what it is about.
accesspoint::Settings Ap(const QString& ssid, accesspoint::Encryption e = accesspoint::Encryption::Open,
                         const QString& password = {}, int channel = 5, int minutes = 2)
{
    accesspoint::Settings s;
    s.ssid = ssid;
    s.serialNumber = QStringLiteral("45001");
    s.encryption = e;
    s.password = password;
    s.channel = channel;
    s.timeLimitMinutes = minutes;
    return s;
}

// For plain ASCII texts. Where char is signed, a byte above 0x7F would become a negative int and
// not equal the byte sent, so the Windows-1250 row lists 0xE8 and 0x80 as numbers.
std::vector<int> Chars(const char* text)
{
    return std::vector<int>(text, text + std::strlen(text));
}

}  // namespace

TEST(ConfigureAp, NamePartAndPassword)
{
    using accesspoint::Encryption;
    struct Case {
        accesspoint::Settings s;
        std::vector<int> name;
        std::vector<int> password;
        const char* why;
    };
    // Name and password each have a length byte and 15 bytes of room: the name at 2 and 3 to 17,
    // the password at 18 and 19 to 33. The 17 letters up to Q are cut after O and the length byte
    // then says 15, the count sent and not the count typed.
    const Case cases[] = {
        {Ap(""), Chars("45001"), {}, "an empty name sends the serial number"},
        {Ap("Lift_1"), Chars("Lift_1"), {}, "a name of six characters"},
        {Ap("Lift_1", Encryption::Open, "secret12"), Chars("Lift_1"), {}, "Open sends no password"},
        {Ap("Ulaz", Encryption::Wpa2Psk, "12345678"), Chars("Ulaz"), Chars("12345678"), "WPA2 with 8"},
        {Ap("ABCDEFGHIJKLMNOPQ", Encryption::WpaPsk, "0123456789abcdefgh"), Chars("ABCDEFGHIJKLMNO"),
         Chars("0123456789abcde"), "both fields hold 15 at most"},
        // Wire texts are Windows-1250: č is 0xE8; a character the code page lacks is "?".
        {Ap(QString::fromUtf16(u"Lift_č€")), {'L', 'i', 'f', 't', '_', 0xE8, 0x80}, {}, "Windows-1250"},
        {Ap(QString::fromUtf16(u"Ж1")), {'?', '1'}, {}, "no such character"},
    };
    for (const Case& c : cases) {
        const TMessageBuf b = accesspoint::BuildConfigureAp(c.s);
        EXPECT_EQ(b[0], 23) << c.why;
        EXPECT_EQ(b[1], 40) << c.why;
        EXPECT_EQ(b[2], c.name.size()) << c.why;
        EXPECT_EQ(Bytes(b, 3, 3 + int(c.name.size())), c.name) << c.why;
        for (int i = 3 + int(c.name.size()); i < 18; ++i)
            EXPECT_EQ(b[std::size_t(i)], 0) << c.why << " byte " << i;
        EXPECT_EQ(b[18], c.password.size()) << c.why;
        EXPECT_EQ(Bytes(b, 19, 19 + int(c.password.size())), c.password) << c.why;
        for (int i = 19 + int(c.password.size()); i < 34; ++i)
            EXPECT_EQ(b[std::size_t(i)], 0) << c.why << " byte " << i;
        // Bytes 34 to 39 are skipped here; they carry the channel, encryption and time limit that
        // the next test checks.
        ExpectZerosFrom(b, 40);
    }
}

TEST(ConfigureAp, ChannelEncryptionAndTimeLimit)
{
    using accesspoint::Encryption;
    struct Case {
        Encryption e;
        int channel, minutes;
        std::vector<int> bytes;  // 34..39
    };
    // Byte 34 is the channel, 35 the encryption and 36 to 39 the time limit in milliseconds, low
    // byte first: 2 minutes is 120000, or 0x0001D4C0. Channels are held to 1 to 10 and minutes to
    // 2 to 15, so channel 11 with 16 minutes goes out as 10 and 900000 ms.
    const Case cases[] = {
        {Encryption::Open, 5, 2, {5, 0, 0xC0, 0xD4, 0x01, 0x00}},       // the defaults: 120000 ms
        {Encryption::WpaPsk, 1, 15, {1, 2, 0xA0, 0xBB, 0x0D, 0x00}},    // 900000 ms
        {Encryption::Wpa2Psk, 10, 3, {10, 3, 0x20, 0xBF, 0x02, 0x00}},  // 180000 ms
        {Encryption::WpaWpa2Psk, 7, 2, {7, 4, 0xC0, 0xD4, 0x01, 0x00}},
        {Encryption::Open, 0, 1, {1, 0, 0xC0, 0xD4, 0x01, 0x00}},  // out of range: brought in
        {Encryption::Open, 11, 16, {10, 0, 0xA0, 0xBB, 0x0D, 0x00}},
        {Encryption::Open, -3, -100, {1, 0, 0xC0, 0xD4, 0x01, 0x00}},
    };
    for (const Case& c : cases) {
        const TMessageBuf b = accesspoint::BuildConfigureAp(Ap("X", c.e, "12345678", c.channel, c.minutes));
        EXPECT_EQ(Bytes(b, 34, 40), c.bytes) << "channel " << c.channel << ", " << c.minutes << " min";
    }
}

TEST(ConfigureAp, RefusalsAndSample)
{
    using accesspoint::Encryption;
    using accesspoint::Refusal;
    struct Case {
        accesspoint::Settings s;
        bool usb;
        Refusal refusal;
        const char* why;
    };
    const Case cases[] = {
        {Ap("", Encryption::Wpa2Psk, "1234567"), true, Refusal::PasswordTooShort, "seven characters"},
        {Ap("", Encryption::WpaPsk, ""), true, Refusal::PasswordTooShort, "no password"},
        {Ap("", Encryption::Wpa2Psk, "12345678"), true, Refusal::None, "eight characters"},
        {Ap("", Encryption::Open, "1"), true, Refusal::None, "Open tests no password"},
        {Ap("", Encryption::Wpa2Psk, "12345678"), false, Refusal::NotOverUsb, "not over USB"},
        {Ap("", Encryption::Wpa2Psk, "1"), false, Refusal::NotOverUsb, "the link is judged first"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(accesspoint::Check(c.s, c.usb), c.refusal) << c.why;

    // An empty name falls back to the serial number, the same replacement BuildConfigureAp makes
    // in its name field.
    EXPECT_EQ(accesspoint::SampleSsid("", "45001"), "ZUBO-30WiFi_45001");
    EXPECT_EQ(accesspoint::SampleSsid("Lift_1", "45001"), "ZUBO-30WiFi_Lift_1");
}

// --- factory settings -----------------------------------------------------------------------

TEST(FactoryPointers, DerivedFromTheTotal)
{
    struct Case {
        std::uint32_t total;
        factory::LogPointers p;
    };
    // The total splits three ways: total % 8192 is the ring position, the flag turns 1 once 8192
    // is reached, and the last value counts blocks of 524288. 10000 gives 1808, 1 and 0. The
    // largest 24-bit total holds 31 whole blocks, yet the expected value there is 15.
    const Case cases[] = {
        {0, {0, 0, 0}},         {8191, {8191, 0, 0}}, {8192, {0, 1, 0}},         {10000, {1808, 1, 0}},
        {524287, {8191, 1, 0}}, {524288, {0, 1, 1}},  {16777215, {8191, 1, 15}}, {15 * 524288 + 3, {3, 1, 15}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(factory::DeriveLogPointers(c.total), c.p) << c.total;
}

TEST(FactoryRequests, PointersSerialNumberAndDeviceType)
{
    // 10000 is 0x2710. Byte 2 is the block count from DeriveLogPointers, bytes 3 to 5 are the
    // total with its low byte first, and byte 6 is the flag. The ring position is not sent, as it
    // follows from the total.
    const TMessageBuf pointers = factory::BuildWriteLogPointers(10000);
    EXPECT_EQ(Bytes(pointers, 0, 7), (std::vector<int>{8, 7, 0, 0x10, 0x27, 0x00, 1}));
    ExpectZerosFrom(pointers, 7);
    EXPECT_EQ(Bytes(factory::BuildWriteLogPointers(16777215), 0, 7), (std::vector<int>{8, 7, 15, 0xFF, 0xFF, 0xFF, 1}));
    EXPECT_EQ(Bytes(factory::BuildWriteLogPointers(524288), 0, 7), (std::vector<int>{8, 7, 1, 0, 0, 8, 1}));

    const auto serial = factory::BuildWriteSerialNumber(45001);
    ASSERT_TRUE(serial);
    EXPECT_EQ(Bytes(*serial, 0, 11), (std::vector<int>{7, 11, 5, '4', '5', '0', '0', '1', 0, 0, 0}));
    ExpectZerosFrom(*serial, 8);

    for (int t = 0; t < factory::kDeviceTypeCount; ++t) {
        const TMessageBuf b = factory::BuildWriteDeviceType(t);
        EXPECT_EQ(Bytes(b, 0, 3), (std::vector<int>{230, 3, t}));
        ExpectZerosFrom(b, 3);
    }
    EXPECT_EQ(factory::DeviceTypeName(3), "ZUBO-30ACC");
    EXPECT_EQ(factory::DeviceTypeName(0), "ZUBO-30USB");
    EXPECT_TRUE(factory::DeviceTypeName(4).isEmpty());
}

TEST(FactoryRequests, SerialNumberNeedsFiveDigits)
{
    // The range is 10000 to 99999, tried at both ends and one step past them. A test on the text
    // length alone would let -1234 through.
    const std::pair<int, bool> cases[] = {
        {45000, true}, {47000, true},   {10000, true}, {99999, true},
        {9999, false}, {100000, false}, {0, false},    {-1234, false},  // "-1234" has five characters
    };
    for (const auto& [value, ok] : cases) {
        EXPECT_EQ(factory::FiveDigits(value).has_value(), ok) << value;
        EXPECT_EQ(factory::BuildWriteSerialNumber(value).has_value(), ok) << value;
    }
}
