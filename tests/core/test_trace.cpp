// The diagnostic trace: frames as text with their passwords hidden, categories that stay silent
// until the user's rule switches them on, and what a listing, a connect and its failures leave
// in the trace on the simulated controllers.

#include <functional>
#include <optional>

#include <QRegularExpression>

#include <gtest/gtest.h>

#include "Printers.h"
#include "protocol/Codecs.h"
#include "protocol/Trace.h"
#include "security/DevicePassword.h"
#include "security/Identification.h"
#include "SessionRig.h"
#include "settings/AccessPoint.h"
#include "sim/SimController.h"
#include "TraceCapture.h"

namespace {

QByteArrayView View(const TMessageBuf& b, int n = kMessageSize)
{
    return QByteArrayView(reinterpret_cast<const char*>(b.data()), n);
}

TMessageBuf AccessPointRequest()
{
    accesspoint::Settings s;
    s.ssid = QStringLiteral("Lift_1");
    s.encryption = accesspoint::Encryption::Wpa2Psk;
    s.password = QStringLiteral("lozinka123");
    return accesspoint::BuildConfigureAp(s);
}

// A controller that builds its answer in the buffer the request came in leaves the password
// behind the answer's two or three bytes.
TMessageBuf AnswerOverRequest(TMessageBuf request, std::uint8_t length)
{
    request[1] = length;
    request[2] = 0;
    return request;
}

TMessageBuf EspReport(const QByteArray& text)
{
    return SimController().espDataReport(text);
}

// Table data of a block read that happens to begin like a secret-carrying request.
TMessageBuf RawLike(std::initializer_list<std::uint8_t> head)
{
    TMessageBuf b{};
    std::copy(head.begin(), head.end(), b.begin());
    return b;
}

TEST(TraceFrame, PasswordsAreHiddenInEitherDirectionAndNothingElseIs)
{
    struct Case {
        const char* name;
        trace::Dir dir;
        TMessageBuf frame;
        int length;  // bytes given
        int answering;
        const char* hex;
    };
    const QString longest(31, QLatin1Char('x'));
    const Case cases[] = {
        // The length byte stays: it tells a removal from a change, and an empty login from one
        // that was typed; the field is hidden whole, so its stars tell nothing more.
        {"login", trace::Dir::Out, BuildLoginPassword(QStringLiteral("tajna")), 64, trace::kUnasked,
         "02 22 05 **{31} 00{30}"},
        {"login, the longest", trace::Dir::Out, BuildLoginPassword(longest), 64, trace::kUnasked,
         "02 22 1f **{31} 00{30}"},
        {"password change", trace::Dir::Out, BuildChangePassword(QStringLiteral("abc")), 64, trace::kUnasked,
         "0c 22 03 **{31} 00{30}"},
        {"password removal", trace::Dir::Out, BuildChangePassword(QString()), 64, trace::kUnasked,
         "0c 22 00 **{31} 00{30}"},
        // The network name, channel, encryption and time limit are what a WiFi problem needs.
        {"access point", trace::Dir::Out, AccessPointRequest(), 64, trace::kUnasked,
         "17 28 06 4c 69 66 74 5f 31 00{9} 0a **{15} 05 03 c0 d4 01 00{25}"},
        {"identification, no secret", trace::Dir::Out, BuildWriteIdentification(QStringLiteral("Ulaz A")), 64,
         trace::kUnasked, "05 22 06 55 6c 61 7a 20 41 00{55}"},
        {"block read request", trace::Dir::Out, BuildBlockRead(ZB30_READ_KEYS, 1000), 64, trace::kUnasked,
         "0d 04 e8 03 00{60}"},
        {"answer built over the login request", trace::Dir::In,
         AnswerOverRequest(BuildLoginPassword(QStringLiteral("tajna")), 3), 64, ZB30_LOGIN_PASSWORD,
         "02 03 00 **{31} 00{30}"},
        {"change request echoed", trace::Dir::In, BuildChangePassword(QStringLiteral("abc")), 64, ZB30_CHANGE_PASSWORD,
         "0c 22 03 **{31} 00{30}"},
        {"access point request echoed, unasked", trace::Dir::In, AccessPointRequest(), 64, trace::kUnasked,
         "17 28 06 4c 69 66 74 5f 31 00{9} 0a **{15} 05 03 c0 d4 01 00{25}"},
        // The module's output can echo its access-point command.
        {"WiFi module report", trace::Dir::In, EspReport("AT+CWSAP=\"Lift_1\",\"lozinka123\",5,3"), 64, trace::kUnasked,
         "ca 24 **{62}"},
        {"WiFi module report taken as an answer", trace::Dir::In, EspReport("+IPD"), 64, ZB30_GET_CONFIG_1_MESSAGE,
         "ca 06 **{62}"},
        // Table data is never a header, whatever its first byte.
        {"timers beginning with the module's code", trace::Dir::In, RawLike({0xca, 0x01}), 64, ZB30_READ_TIMERS,
         "ca 01 00{62}"},
        {"keys beginning like a login", trace::Dir::In, RawLike({0x02, 0x22, 0x05, 0x74, 0x61, 0x6a, 0x6e, 0x61}), 64,
         ZB30_READ_KEYS, "02 22 05 74 61 6a 6e 61 00{56}"},
        // A short read or a cut frame: what there is, hidden where it falls in the field.
        {"cut inside the password", trace::Dir::Out, BuildLoginPassword(QStringLiteral("tajna")), 10, trace::kUnasked,
         "02 22 05 **{7}"},
        {"cut before the password", trace::Dir::In, BuildLoginPassword(QStringLiteral("tajna")), 3, trace::kUnasked,
         "02 22 05"},
        {"nothing", trace::Dir::In, TMessageBuf{}, 0, trace::kUnasked, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(QString::fromLatin1(trace::FrameHex(c.dir, View(c.frame, c.length), c.answering)),
                  QString::fromLatin1(c.hex));
    }
}

QString WithoutStamp(const QByteArray& line)
{
    static const QRegularExpression stamp(QStringLiteral("^\\d+\\.\\d{3} ms "));
    QString s = QString::fromUtf8(line);
    EXPECT_TRUE(stamp.match(s).hasMatch()) << line.toStdString();
    return s.remove(stamp);
}

TEST(TraceFrame, ALineNamesTheRequestAFrameBelongsTo)
{
    TMessageBuf unknown{};
    unknown[0] = 0x11;
    unknown[1] = 2;
    TMessageBuf keys = RawLike({0x01, 0x5a});
    struct Case {
        const char* name;
        trace::Dir dir;
        TMessageBuf frame;
        int length;
        int answering;
        const char* note;
        const char* line;
    };
    const Case cases[] = {
        {"request", trace::Dir::Out, BuildRequest(ZB30_LOGIN), 64, trace::kUnasked, "",
         "hid0 -> ZB30_LOGIN 01 02 00{62}"},
        {"block read answer, by its request", trace::Dir::In, keys, 64, ZB30_READ_KEYS, "after 2.041 ms",
         "hid0 <- ZB30_READ_KEYS 01 5a 00{62} after 2.041 ms"},
        {"unasked report, by its own code", trace::Dir::In, EspReport("ok"), 64, trace::kUnasked, "",
         "hid0 <- unasked ZB30_ESP_DATA ca 04 **{62}"},
        {"code not in the table, short", trace::Dir::Out, unknown, 2, trace::kUnasked, "",
         "hid0 -> code 0x11 11 02 [2 bytes]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(WithoutStamp(trace::FrameLine(c.dir, "hid0", View(c.frame, c.length), c.answering, c.note)),
                  QString::fromLatin1(c.line));
    }
    EXPECT_EQ(QString::fromLatin1(trace::StampMs(8123456789012)), QStringLiteral("8123456.789 ms"));
    EXPECT_EQ(QString::fromLatin1(trace::StampMs(5000)), QStringLiteral("0.005 ms"));
}

const QLoggingCategory* const kCategories[] = {&lcUsb(), &lcTcp(), &lcDevices(), &lcSession()};

TEST(TraceCategories, SilentUntilTheUsersRuleSwitchesThemOn)
{
    if (TraceCapture::RulesFromEnvironment())
        GTEST_SKIP() << "QT_LOGGING_RULES or QT_LOGGING_CONF is set for this run";
    for (const QLoggingCategory* c : kCategories) {
        SCOPED_TRACE(c->categoryName());
        EXPECT_TRUE(QByteArray(c->categoryName()).startsWith("zubo30."));
        EXPECT_FALSE(c->isDebugEnabled());
        EXPECT_FALSE(c->isInfoEnabled());
    }
    {
        TraceCapture on;
        for (const QLoggingCategory* c : kCategories)
            EXPECT_TRUE(c->isDebugEnabled()) << c->categoryName();
    }
    for (const QLoggingCategory* c : kCategories)
        EXPECT_FALSE(c->isDebugEnabled()) << c->categoryName() << " stayed on";
}

// --- On the simulated controllers ----------------------------------------------------------

constexpr char kPassword[] = "tajna";

// A ZUBO-30LOG and a HID device that is no controller.
struct Rig : SessionRig {
    explicit Rig(bool withPassword = true)
    {
        controller = plug(QStringLiteral("ZUBO-30LOG"));
        if (withPassword) {
            controller->state().password = QString::fromLatin1(kPassword);
            controller->state().loginState = LOGIN_RESULT_NEED_PASSWORD;
        }
        hid.plugDecoy(QStringLiteral("USB Keyboard"));
    }
    bool connectWithPassword()
    {
        ConnectView view;
        view.askPassword = []() -> std::optional<QString> { return QString::fromLatin1(kPassword); };
        return connect(0, view);
    }
    std::shared_ptr<SimController> controller;
};

TEST(TraceOverTheSimulator, NothingIsWrittenWithoutTheRule)
{
    if (TraceCapture::RulesFromEnvironment())
        GTEST_SKIP() << "QT_LOGGING_RULES or QT_LOGGING_CONF is set for this run";
    TraceCapture quiet{QString()};
    Rig r;
    r.start();
    ASSERT_TRUE(r.connectWithPassword());
    r.session.disconnect();
    EXPECT_TRUE(quiet.lines().isEmpty()) << quiet.joined().toStdString();
}

TEST(TraceOverTheSimulator, AListingAndAPasswordLoginAreTracedWithoutThePassword)
{
    TraceCapture capture;
    Rig r;
    r.start();
    ASSERT_TRUE(r.connectWithPassword());
    r.session.disconnect();
    const QString all = capture.joined();

    for (const char* expected : {
             "zubo30.devices: arrival: sim-hidraw-0001 \"ZUBO-30LOG\"",
             "zubo30.devices:   sim-hidraw-0001 \"ZUBO-30LOG\": listed, opened",
             "zubo30.devices:   sim-hidraw-0002 \"USB Keyboard\": passed over",
             "zubo30.devices:   sim-hidraw-0001: SN \"00000001\", ID \"Ulaz A\"",
             "zubo30.session: connection 1 begins: sim-hidraw-0001",
             "zubo30.usb: sim-hidraw-0001 -> ZB30_LOGIN_PASSWORD 02 22 05 **{31} 00{30}",
             "zubo30.usb: sim-hidraw-0001 <- ZB30_LOGIN_PASSWORD 02 03 00 **{31} 00{30} after ",
             "zubo30.usb: sim-hidraw-0001 <- ZB30_READ_TIMERS ",
             "zubo30.session: job ended done at ",
             "zubo30.session: disconnect: connection 1 ends (sim-hidraw-0001)",
             "zubo30.session: disconnect finished",
         })
        EXPECT_TRUE(all.contains(QString::fromLatin1(expected))) << expected;
    // Neither as text nor as bytes.
    EXPECT_FALSE(all.contains(QString::fromLatin1(kPassword)));
    EXPECT_FALSE(all.contains(QStringLiteral("74 61 6a 6e 61")));
    // Each request written shows, and each answer taken.
    const int requests = int(r.controller->requestLog().size());
    EXPECT_EQ(capture.containing(QStringLiteral("sim-hidraw-0001 -> ")).size(), requests);
    EXPECT_EQ(capture.containing(QStringLiteral("sim-hidraw-0001 <- ")).size(), requests);
}

// Each failure leaves a line that says what happened, beside the texts the operator sees.
TEST(TraceOverTheSimulator, FailuresSayWhatHappened)
{
    using Fault = SimController::Fault;
    using Kind = SimController::FaultKind;
    struct Case {
        const char* name;
        std::function<void(Rig&)> arrange;  // after the listing
        std::vector<const char*> lines;
    };
    const Case cases[] = {
        {"no answer to a single exchange",
         [](Rig& r) {
             r.controller->injectFault(Fault{ZB30_GET_CONFIG_1_MESSAGE, 0, Kind::NoAnswer});
         },
         {"zubo30.usb: sim-hidraw-0001 no answer to ZB30_GET_CONFIG_1_MESSAGE within 200 ms",
          "zubo30.session: disconnect: connection 1 ends"}},
        {"no answer inside the key read",
         [](Rig& r) {
             r.controller->injectFault(Fault{ZB30_READ_OWNERS, 10, Kind::NoAnswer});
         },
         {"zubo30.usb: sim-hidraw-0001 no answer to ZB30_READ_OWNERS within 200 ms",
          "zubo30.session: job ended lost at 15 of 704"}},
        {"a report of the WiFi module ahead of the answer",
         [](Rig& r) {
             r.controller->injectFault(Fault{ZB30_GET_CONFIG_1_MESSAGE, 0, Kind::EspDataFirst});
         },
         {"zubo30.usb: sim-hidraw-0001 <- ZB30_GET_CONFIG_1_MESSAGE ca ",
          "zubo30.usb: sim-hidraw-0001 <- unasked ZB30_GET_CONFIG_1_MESSAGE 09 40 ",
          "dropped: a second report for one exchange"}},
        {"a write that does not get out whole",
         [](Rig& r) { r.hid.setShortWrite(r.paths.front(), true); },
         {"zubo30.usb: sim-hidraw-0001 -> ZB30_LOGIN 01 02 00{62} write length error: 64 of 65 bytes written",
          "zubo30.usb: sim-hidraw-0001 ZB30_LOGIN: 64 of 65 bytes written"}},
        {"unplugged while a request waits",
         [](Rig& r) {
             const QString path = r.paths.front();
             r.hid.onRequest(path, 2, SimHidController::HookPoint::WhileWaiting, [&r, path] { r.hid.unplug(path); });
         },
         {"zubo30.usb: sim-hidraw-0001 read error: No such device; the device is not used again",
          "zubo30.devices: removal: sim-hidraw-0001", "zubo30.devices:   sim-hidraw-0001 released",
          "zubo30.usb: sim-hidraw-0001 no answer to ZB30_GET_CONFIG_1_MESSAGE within 200 ms",
          "zubo30.session: disconnect: connection 1 ends"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TraceCapture capture;
        Rig r(false);
        r.start();
        c.arrange(r);
        EXPECT_FALSE(r.connect());
        Rig::settle();
        const QString all = capture.joined();
        for (const char* line : c.lines)
            EXPECT_TRUE(all.contains(QString::fromLatin1(line))) << line << "\n" << all.toStdString();
    }
}

TEST(TraceOverTheSimulator, ARequestForTheTcpLinkSaysItWasNotSent)
{
    TraceCapture capture;
    SessionRig r;
    TMessageBuf answer{};
    EXPECT_EQ(r.session.exchange(BuildChangePassword(QStringLiteral("abc")), answer), ExchangeStatus::Lost);
    EXPECT_EQ(capture.lines(),
              QStringList{QStringLiteral("zubo30.tcp: ZB30_CHANGE_PASSWORD not sent: the link is not open")});
}

}  // namespace
