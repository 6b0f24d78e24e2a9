// The connect job over the controller session on simulated controllers, without a window: the
// facts, the login and its password loop, the key read, the numbered failure texts and the
// order in which the window is told.
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <optional>

#include <QTimer>

#include "keys/KeyTable.h"
#include "Printers.h"
#include "SessionRig.h"

namespace {

const QString kSomeId = QStringLiteral("AF-000000598E15-01");
const QString kOtherId = QStringLiteral("0A-000000000001-01");
const QString kEmptyId = QStringLiteral("00-000000000000-00");
// The test notifier logs a beep as a Plain entry with this text; texts() leaves it out and onShow
// is not called for it.
const QString kBeep = QStringLiteral("<beep>");
const QString kNeedMaster =
    QStringLiteral("Učitavanje obustavljeno!\nPrislonite na čitač MASTER ključ zbog autorizacije pristupa!");
const QString kWrongPassword = QStringLiteral("Netačna lozinka!");

// One controller, listed, its listing queries done and forgotten.
struct Rig : SessionRig {
    // Plugs the controller in, lists it and then clears both logs, so the exact request counts and
    // messages in the tests cover the connect alone. The product string is given apart from the
    // model because the two may differ, which FactsOfEachModel and RefusedModels rely on.
    explicit Rig(const QString& model = QStringLiteral("ZUBO-30USB"), const QString& product = {})
    {
        c = plug(model, QStringLiteral("00000001"), QStringLiteral("Ulaz A"), product);
        start();
        c->clearRequestLog();
        notifier.clear();
    }
    // Makes the next login ask for a password and sets the one the controller accepts. A test may
    // set another loginState afterwards and keep the password.
    void needPassword(const QString& password = QStringLiteral("1234"))
    {
        c->state().loginState = LOGIN_RESULT_NEED_PASSWORD;
        c->state().password = password;
    }
    std::shared_ptr<SimController> c;
};

// A view that writes down what the job tells the window, with the messages and prompts in
// between, and answers the prompts from a list (nullopt: the operator gives up).
struct Recorder {
    // Everything goes into one list, so a test can check the order between view calls, messages
    // and prompts. The callbacks capture this and, for the read, the rig, so neither may move or
    // go away while a connect uses the view. The view's failed callback is left unset for the
    // tests that want it.
    explicit Recorder(SessionRig& r, std::deque<std::optional<QString>> passwords = {})
        : passwords_(std::move(passwords))
    {
        r.notifier.onShow = [this](MsgKind, const QString& text) { events << u"message "_qs + text; };
        view.begin = [this] { events << u"begin"_qs; };
        view.treeUpTo = [this](int line) { events << QStringLiteral("tree %1").arg(line); };
        view.loggedIn = [this] { events << u"logged in"_qs; };
        view.keyReadBegins = [this, &r] {
            events << u"read begins"_qs;
            // Sampled at the moment of the call: the table's controls have to be off before the
            // window hears that the read begins.
            suspendedDuringRead = r.session.keyTable().controlsDisabled();
        };
        view.pageRead = [this](int page) { events << QStringLiteral("page %1").arg(page); };
        view.keyReadEnds = [this] { events << u"read ends"_qs; };
        view.askPassword = [this]() -> std::optional<QString> {
            events << u"prompt"_qs;
            ++prompts;
            // An exhausted list counts as giving up, so a job that prompts once too often ends the
            // connect instead of looping, and prompts then shows the extra call.
            if (passwords_.empty())
                return std::nullopt;
            std::optional<QString> answer = passwords_.front();
            passwords_.pop_front();
            return answer;
        };
    }
    // The events with the 64 page reports left out.
    QStringList withoutPages() const
    {
        QStringList out;
        for (const QString& e : events)
            if (!e.startsWith(u"page "_qs))
                out << e;
        return out;
    }

    ConnectView view;
    QStringList events;
    int prompts = 0;
    bool suspendedDuringRead = false;

private:
    std::deque<std::optional<QString>> passwords_;
};

// One report for each page of 16 slots: 64 * 16 covers the 1024 slots, with the pages in rising
// order.
QStringList pages()
{
    QStringList out;
    for (int p = 0; p < 64; ++p)
        out << QStringLiteral("page %1").arg(p);
    return out;
}

// The state every failure ends in: the disconnect has run, nothing of the connection is left.
void expectDisconnected(SessionRig& r)
{
    // The facts are not part of this list: they outlive the disconnect, and LoginStates reads
    // LoginState after it.
    EXPECT_FALSE(r.session.connected());
    EXPECT_EQ(r.session.currentDevice(), nullptr);
    EXPECT_TRUE(r.session.currentDevicePath().isEmpty());
    EXPECT_TRUE(r.session.keyTable().isEmpty());
    EXPECT_FALSE(r.session.keyTable().controlsDisabled());
    EXPECT_FALSE(r.session.busy());
}

}  // namespace

// Connects to each accepted model with distinctive values in the controller, then checks the
// facts, the exact requests and the session state. The models differ in the log status query,
// which runs for ZUBO-30LOG and ZUBO-30WiFi, and in the WiFi masters, which are reset for
// ZUBO-30WiFi alone.
TEST(ConnectJob, FactsOfEachModel)
{
    struct Case {
        const char* model;
        const char* product;
        bool logs;
        bool wifi;
    };
    const Case cases[] = {
        {"ZUBO-30USB", "ZUBO-30USB", false, false},
        {"ZUBO-30LOG", "ZUBO-30LOG", true, false},
        {"ZUBO-30WiFi", "ZUBO-30LOG", true, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.model);
        Rig r(QString::fromLatin1(k.model), QString::fromLatin1(k.product));
        SimController::State& st = r.c->state();
        st.serialNumber = QStringLiteral("87654321");
        st.versionByte = 0x2A;
        st.maxKeys = 512;
        st.identification = QStringLiteral("Garaža");
        st.masters[1] = SimController::idFromText(kSomeId);
        st.password = QStringLiteral("x");  // set, though no login asks for it
        st.operatingMode = 2;
        st.lockOnTime = 35;
        st.protectivePause = 0xABCDEF;
        st.totalActivations = 10000;
        // Slot 3 is the one occupied slot, yet it becomes row 0 below: rows count the occupied
        // slots and do not carry the slot number.
        r.c->setSlot(3, SimController::idFromText(kSomeId), "Petar", 12, 0);
        // Left by the last connection: a new connect starts from fresh facts, but the WiFi
        // masters (which no connect reads) stay unless the model has WiFi.
        r.session.updateFacts([](TConnectedDevice& d) {
            d.WifiMasterKeyIds[0] = kOtherId;
            d.TotalActivations = 5;
            d.ConfigRewritten = d.MastersRewritten = d.WifiMastersRewritten = true;
        });

        ASSERT_TRUE(r.connect());
        EXPECT_TRUE(r.notifier.log.empty()) << r.notifier.texts().join(" | ").toStdString();

        const TConnectedDevice& d = r.session.facts();
        EXPECT_EQ(d.ModelName, QString::fromLatin1(k.model));
        EXPECT_EQ(d.SerialNumber, u"87654321"_qs);
        EXPECT_EQ(d.VersionByte, 0x2A);
        EXPECT_EQ(d.VersionText, u"v2.10"_qs);
        EXPECT_EQ(d.MaxKeys, u"512"_qs);
        EXPECT_EQ(d.Identification, u"Garaža"_qs);
        EXPECT_EQ(d.LoginState, 0);
        EXPECT_EQ(d.MasterKeyIds, (std::array<QString, 3>{kEmptyId, kSomeId, kEmptyId}));
        EXPECT_TRUE(d.PasswordSet);
        EXPECT_EQ(d.OperatingMode, 2);
        EXPECT_EQ(d.LockOnTime, 35u);
        EXPECT_EQ(d.ProtectivePause, 0xABCDEFu);
        EXPECT_EQ(d.TotalActivations, k.logs ? 10000u : 0u);
        // For WiFi the stale id gives way to the all-zero one without a query; the request total
        // below has no room for one.
        EXPECT_EQ(d.WifiMasterKeyIds[0], k.wifi ? kEmptyId : kOtherId);
        EXPECT_FALSE(d.ConfigRewritten || d.MastersRewritten || d.WifiMastersRewritten);

        // The whole key table is read, whatever capacity the controller reports.
        EXPECT_EQ(r.c->requestCount(ZB30_LOGIN), 1);
        EXPECT_EQ(r.c->requestCount(ZB30_GET_CONFIG_0_MESSAGE), 1);
        EXPECT_EQ(r.c->requestCount(ZB30_LOGIN_PASSWORD), 0);
        EXPECT_EQ(r.c->requestCount(ZB30_GET_CONFIG_1_MESSAGE), 1);
        // Keys come 8 to a block, owners 2 and timers 16, so 1024 slots take 128, 512 and 64
        // requests.
        EXPECT_EQ(r.c->requestCount(ZB30_READ_KEYS), 128);
        EXPECT_EQ(r.c->requestCount(ZB30_READ_OWNERS), 512);
        EXPECT_EQ(r.c->requestCount(ZB30_READ_TIMERS), 64);
        EXPECT_EQ(r.c->requestCount(ZB30_GET_LOG_STATUS), k.logs ? 1 : 0);
        // 128 + 512 + 64 block reads plus login, config 0 and config 1 make 707, and the log
        // status query makes 708. The total catches a request that none of the counts above names.
        EXPECT_EQ(r.c->requestLog().size(), k.logs ? 708u : 707u);

        ASSERT_EQ(r.session.keyTable().count(), 1);
        EXPECT_EQ(r.session.keyTable().row(0).KeyID, kSomeId);
        EXPECT_TRUE(r.session.connected());
        // The current device is the very object in the list, not a second one opened for the
        // connection, so the pointers have to match.
        EXPECT_EQ(r.session.currentDevice(), r.session.listedDevice(0).device.get());
        EXPECT_EQ(r.session.currentDevicePath(), r.paths[0]);
        EXPECT_FALSE(r.session.busy());
        EXPECT_FALSE(r.session.keyTable().controlsDisabled());
    }
}

// The window learns each step in the order it draws it; every tree line it is told about has
// its facts in place by then.
TEST(ConnectJob, TellsTheWindowStepByStep)
{
    struct Case {
        const char* what;
        const char* model;
        bool password;
        bool identification;
        QStringList before;  // events before the key read
        QStringList after;   // events after it
    };
    const QString noIdentification = QStringLiteral(
        "message Ne postoji IDENTIFIKACIJA uredjaja!!!\n\nPreporucujemo Vam da odmah upisete u uredjaj "
        "identifikaciono\nime. To moze biti npr. naziv lokacije gde je instaliran, ili slican\nnaziv koji bi "
        "asocirao o kojem je uredjaju rec.\n\nNedostatak identifikacije nece uticati na ispravan rad uredjaja,\n"
        "ali je dobra praksa imati ga...");
    const Case cases[] = {
        {"ZUBO-30USB",
         "ZUBO-30USB",
         false,
         true,
         {"begin", "tree 2", "tree 7", "logged in", "tree 11", "tree 16", "read begins"},
         {"read ends", "tree 17"}},
        {"ZUBO-30LOG with a password",
         "ZUBO-30LOG",
         true,
         true,
         {"begin", "tree 2", "tree 7", "prompt", "logged in", "tree 11", "tree 16", "read begins"},
         {"read ends", "tree 17", "tree 18", "tree 20"}},
        {"ZUBO-30WiFi without identification",
         "ZUBO-30WiFi",
         false,
         false,
         {"begin", "tree 2", "tree 7", "logged in", "tree 11", noIdentification, "tree 16", "read begins"},
         {"read ends", "tree 17", "tree 18", "tree 20", "tree 22"}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Rig r(QString::fromLatin1(k.model), u"ZUBO-30LOG"_qs);
        if (!k.identification)
            r.c->state().identification.clear();
        if (k.password)
            r.needPassword();
        r.c->state().totalActivations = 7;
        r.c->state().masters[0] = SimController::idFromText(kSomeId);
        Recorder rec(r, {u"1234"_qs});

        // What the lines shown so far need is known when the window is told.
        const ConnectView inner = rec.view;
        rec.view.treeUpTo = [&](int line) {
            const TConnectedDevice& d = r.session.facts();
            if (line >= 2) {
                EXPECT_EQ(d.ModelName, QString::fromLatin1(k.model)) << line;
            }
            if (line >= 11) {
                EXPECT_EQ(d.MasterKeyIds[0], kSomeId) << line;
            }
            if (line >= 20) {
                EXPECT_EQ(d.TotalActivations, 7u) << line;
            }
            if (line >= 22) {
                EXPECT_EQ(d.WifiMasterKeyIds[0], kEmptyId) << line;
            }
            inner.treeUpTo(line);
        };
        r.session.updateFacts([](TConnectedDevice& d) { d.WifiMasterKeyIds[0] = kOtherId; });

        ASSERT_TRUE(r.connect(0, rec.view));
        EXPECT_EQ(rec.events, k.before + pages() + k.after);
        EXPECT_TRUE(rec.suspendedDuringRead);
        EXPECT_FALSE(r.session.keyTable().controlsDisabled());
    }
}

// Covers the login states that need no prompt. State 0 goes on, 1 shows the MASTER warning, and
// the unknown values 3 and 255 end with just the beep. State 2, the password, is left to
// PasswordLoop.
TEST(ConnectJob, LoginStates)
{
    struct Case {
        const char* what;
        std::uint8_t loginState;
        bool connected;
        std::vector<ShownMessage> log;
    };
    const Case cases[] = {
        {"logged in", 0, true, {}},
        {"master key needed", 1, false, {{MsgKind::Warning, kNeedMaster}, {MsgKind::Plain, kBeep}}},
        // No state of the three: refused without a word.
        {"state 3", 3, false, {{MsgKind::Plain, kBeep}}},
        {"state 255", 255, false, {{MsgKind::Plain, kBeep}}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Rig r;
        r.c->state().loginState = k.loginState;
        Recorder rec(r);
        EXPECT_EQ(r.connect(0, rec.view), k.connected);
        EXPECT_EQ(r.notifier.log, k.log);
        EXPECT_EQ(rec.prompts, 0);
        EXPECT_EQ(r.session.facts().LoginState, k.loginState);
        if (!k.connected) {
            EXPECT_FALSE(rec.events.contains(u"logged in"_qs));
            EXPECT_EQ(r.c->requestCount(ZB30_GET_CONFIG_1_MESSAGE), 0);
            EXPECT_EQ(r.c->requestCount(ZB30_READ_KEYS), 0);
            expectDisconnected(r);
        }
    }
}

// The way out that the warning and the prompt's note name: the master at the reader, then
// "Poveži" again, which logs in without a password.
TEST(ConnectJob, AMasterAtTheReaderLetsTheNextConnectIn)
{
    struct Case {
        const char* what;
        std::uint8_t loginState;
        std::vector<ShownMessage> firstLog;
    };
    const Case cases[] = {
        {"master key needed", 1, {{MsgKind::Warning, kNeedMaster}, {MsgKind::Plain, kBeep}}},
        {"password prompt given up", 2, {{MsgKind::Plain, kBeep}}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Rig r;
        r.needPassword();
        r.c->state().loginState = k.loginState;
        r.c->state().masters[1] = SimController::idFromText(kOtherId);
        r.c->setSlot(0, SimController::idFromText(kSomeId), "Petar", 12, 0);
        Recorder first(r, {std::nullopt});
        ASSERT_FALSE(r.connect(0, first.view));
        EXPECT_EQ(r.notifier.log, k.firstLog);

        // The key is held at the reader and taken away again before the connect, so the controller
        // has to remember the authorisation rather than see the key during the login.
        ASSERT_TRUE(r.c->holdMasterAtReader(2));
        r.c->holdAtReader(std::nullopt);
        r.notifier.clear();
        Recorder second(r);
        ASSERT_TRUE(r.connect(0, second.view));
        EXPECT_EQ(second.prompts, 0);
        // The request log still holds the first attempt as well, so this covers both: giving up
        // the prompt sends no password.
        EXPECT_EQ(r.c->requestCount(ZB30_LOGIN_PASSWORD), 0);
        EXPECT_EQ(r.session.facts().LoginState, LOGIN_RESULT_ACCESS_GRANTED);
        EXPECT_EQ(r.session.keyTable().count(), 1);
        EXPECT_EQ(r.c->state().loginState, k.loginState);  // the next connect asks again later
    }
}

// Each row gives the prompt answers in order, how many of them are sent and the resulting log. A
// wrong password beeps, warns and prompts again; giving up sends nothing and ends with one more
// beep. The last row runs like this: prompt, send "1", beep and warning, prompt, send "2", beep
// and warning, prompt, give up, beep. That makes 3 prompts, 2 requests and 5 log entries.
TEST(ConnectJob, PasswordLoop)
{
    struct Case {
        const char* what;
        QString password;
        std::deque<std::optional<QString>> answers;
        bool connected;
        int sent;
        std::vector<ShownMessage> log;
    };
    const ShownMessage beep{MsgKind::Plain, kBeep};
    const ShownMessage wrong{MsgKind::Warning, kWrongPassword};
    const Case cases[] = {
        {"right at once", u"1234"_qs, {u"1234"_qs}, true, 1, {}},
        {"wrong, then right", u"1234"_qs, {u"0000"_qs, u"1234"_qs}, true, 2, {beep, wrong}},
        {"Serbian letters", u"šifra"_qs, {u"šifra"_qs}, true, 1, {}},
        {"given up at once", u"1234"_qs, {std::nullopt}, false, 0, {beep}},
        {"wrong twice, then given up",
         u"1234"_qs,
         {u"1"_qs, u"2"_qs, std::nullopt},
         false,
         2,
         {beep, wrong, beep, wrong, beep}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Rig r;
        r.needPassword(k.password);
        Recorder rec(r, k.answers);
        EXPECT_EQ(r.connect(0, rec.view), k.connected);
        EXPECT_EQ(rec.prompts, int(k.answers.size()));
        EXPECT_EQ(r.c->requestCount(ZB30_LOGIN_PASSWORD), k.sent);
        EXPECT_EQ(r.notifier.log, k.log);
        EXPECT_EQ(r.c->requestCount(ZB30_READ_KEYS), k.connected ? 128 : 0);
        if (!k.connected)
            expectDisconnected(r);
    }
}

// The login answer's result byte is 0 (logged in) or 2 (wrong password); anything else ends
// the connect without a message.
TEST(ConnectJob, LoginAnswerOfAnotherResultEndsWithoutAWord)
{
    Rig r;
    r.needPassword();
    // The controller's answer to the password is a report of our own making, sent while the
    // request waits.
    r.c->injectFault({ZB30_LOGIN_PASSWORD, 0, SimController::FaultKind::NoAnswer, 1});
    TMessageBuf odd{};
    odd[0] = ZB30_LOGIN_PASSWORD;
    odd[1] = 3;
    // Code and length are those of a proper answer, so the report passes as one; only the result
    // byte, 1, is neither 0 nor 2.
    odd[2] = 1;
    ConnectView view;
    int prompts = 0;
    view.askPassword = [&]() -> std::optional<QString> {
        ++prompts;
        // The timer fires when the event loop runs next, which is after this callback has returned
        // and the password request waits for its answer. Sent directly from here, the report would
        // be under way before the request exists. The captured references stay valid because the
        // connect ends before they go out of scope.
        QTimer::singleShot(0, [&] { r.hid.sendUnsolicited(r.paths[0], odd); });
        return u"1234"_qs;
    };

    EXPECT_FALSE(r.connect(0, view));
    EXPECT_EQ(prompts, 1);
    EXPECT_EQ(r.notifier.log, (std::vector<ShownMessage>{{MsgKind::Plain, kBeep}}));
    // One request and one prompt: the odd result is not treated as a wrong password, which would
    // prompt again.
    EXPECT_EQ(r.c->requestCount(ZB30_LOGIN_PASSWORD), 1);
    EXPECT_EQ(r.c->requestCount(ZB30_GET_CONFIG_1_MESSAGE), 0);
    expectDisconnected(r);
}

// The connection ended while the prompt was open: the password goes nowhere.
TEST(ConnectJob, ConnectionEndedWhileThePromptIsOpen)
{
    Rig r;
    r.needPassword();
    ConnectView view;
    view.askPassword = [&]() -> std::optional<QString> {
        // The connection can end while the prompt is open, so the job has to look at it again
        // after askPassword returns and before it sends the text it got.
        r.session.disconnect();
        return u"1234"_qs;
    };
    std::optional<ConnectFailureKind> why;
    view.failed = [&](ConnectFailureKind kind) { why = kind; };
    EXPECT_FALSE(r.connect(0, view));
    EXPECT_EQ(why, ConnectFailureKind::NoAnswer);  // as if unplugged: no controller to answer
    EXPECT_EQ(r.c->requestCount(ZB30_LOGIN_PASSWORD), 0);
    EXPECT_EQ(r.notifier.texts(), QStringList{});
    EXPECT_EQ(r.notifier.beeps, 1);
    expectDisconnected(r);
}

TEST(ConnectJob, RefusedModels)
{
    const QString refused = QStringLiteral("Ovaj program isključivo radi administraciju uređaja ZUBO-30USB, "
                                           "ZUBO-30LOG\n   i ne može se primenjivati na drugim uređajima !!!");
    // The name has to match exactly: another suffix, lower case, a trailing space and an empty
    // name are each refused.
    for (const char* model : {"ZUBO-30ACC", "ZUBO-30usb", "ZUBO-30USB ", ""}) {
        SCOPED_TRACE(model);
        // The product string is an accepted name, so the refusal has to come from the model the
        // controller reports.
        Rig r(QString::fromLatin1(model), u"ZUBO-30USB"_qs);
        Recorder rec(r);
        EXPECT_FALSE(r.connect(0, rec.view));
        EXPECT_EQ(r.notifier.log, (std::vector<ShownMessage>{{MsgKind::Plain, refused}, {MsgKind::Plain, kBeep}}));
        EXPECT_EQ(rec.events, (QStringList{u"begin"_qs, u"tree 2"_qs, u"message "_qs + refused}));
        EXPECT_EQ(r.c->requestCount(ZB30_GET_CONFIG_1_MESSAGE), 0);
        expectDisconnected(r);
    }
}

TEST(ConnectJob, NothingSelectedEndsWithoutAWord)
{
    Rig r;
    r.session.selectRow(-1);
    Recorder rec(r);
    // Called directly, so the selection of -1 made above is the one the job meets.
    EXPECT_FALSE(RunConnect(r.session, rec.view));
    EXPECT_EQ(rec.events, QStringList{u"begin"_qs});
    EXPECT_EQ(r.notifier.texts(), QStringList{});
    EXPECT_EQ(r.notifier.beeps, 1);
    EXPECT_EQ(r.c->requestCount(ZB30_LOGIN), 1);  // by the disconnect's listing only
    expectDisconnected(r);
}

// Each failure shows the link's text where the exchange failed, then the numbered text, beeps
// and runs the disconnect, which drops the rows read so far.
struct FailureCase {
    const char* name;
    SimController::Fault fault;
    bool password;
    // What the notifier shows, without the beep; a leading timeout text also decides the expected
    // failure kind.
    QStringList texts;
    bool loggedIn;  // the key grid was shown before the failure
    // Stays false for the log status failures, as the key read is complete by then.
    bool keyRead;   // the failure came during the key read
};
// GoogleTest finds this by argument-dependent lookup, so it belongs in the namespace of
// FailureCase; without it a failed case would be printed as raw bytes.
void PrintTo(const FailureCase& c, std::ostream* os)
{
    *os << c.name;
}

class ConnectFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(ConnectFailure, ShowsItsNumberedTextAndDisconnects)
{
    const FailureCase& k = GetParam();
    Rig r(QStringLiteral("ZUBO-30LOG"));
    // Slot 0 is in page 0 and slot 1000 in page 62, so a fault at page 30 strikes with one row
    // already read, which expectDisconnected then has to find gone.
    r.c->setSlot(0, SimController::idFromText(kSomeId), "Petar", 12, 0);
    r.c->setSlot(1000, SimController::idFromText(kOtherId), "Mika", 1, 0);
    if (k.password)
        r.needPassword();
    r.c->injectFault(k.fault);
    Recorder rec(r, {u"1234"_qs});
    std::optional<ConnectFailureKind> why;
    rec.view.failed = [&](ConnectFailureKind kind) {
        why = kind;
        EXPECT_TRUE(r.session.connected()) << "told before the disconnect";
    };
    int listingsAfter = 0;
    QObject::connect(&r.session, &ControllerSession::deviceListChanged, [&] { ++listingsAfter; });

    EXPECT_FALSE(r.connect(0, rec.view));
    EXPECT_EQ(r.notifier.texts(), k.texts);
    // No answer after the link's own text, else an answer that was refused.
    EXPECT_EQ(why,
              k.texts.front() == u"ReceiveError: TimeOut"_qs ? ConnectFailureKind::NoAnswer
                                                             : ConnectFailureKind::Refused);
    for (const ShownMessage& m : r.notifier.log)
        EXPECT_EQ(m.kind, MsgKind::Plain) << m.text.toStdString();
    EXPECT_EQ(r.notifier.beeps, 1);
    ASSERT_FALSE(r.notifier.log.empty());
    EXPECT_EQ(r.notifier.log.back().text, kBeep);
    EXPECT_EQ(rec.events.contains(u"logged in"_qs), k.loggedIn);
    if (k.keyRead) {
        EXPECT_TRUE(rec.events.contains(u"read begins"_qs));
        EXPECT_FALSE(rec.events.contains(u"read ends"_qs));
    }
    // Shows that the fault was really met; one still pending would mean that the connect failed
    // for another reason.
    EXPECT_EQ(r.c->pendingFaults(), 0);
    expectDisconnected(r);
    // The disconnect's own listing has run, with its queries.
    EXPECT_EQ(listingsAfter, 1);
    // Serial number and identification are in the label only once the controller has been queried,
    // so this shows that it answers again after the failure.
    EXPECT_EQ(r.session.listedDevice(0).text, u"ZUBO-30LOG   [SN: 00000001]   [ID: Ulaz A]"_qs);
    EXPECT_EQ(r.session.selectedRow(), 0);
}

using K = SimController::FaultKind;
const QString kTimeOut = QStringLiteral("ReceiveError: TimeOut");
// A fault's second field is the number of requests of that command that go through first. A page
// takes 2 key blocks of 8 slots and 8 owner blocks of 2, so 60 and 240 let pages 0 to 29 pass and
// hit the first block of page 30. Timers take one block a page, so there the page number itself
// serves.
constexpr int kPage30Keys = 30 * 2;
constexpr int kPage30Owners = 30 * 8;

// A request without an answer gives the link's timeout text and then the numbered one; an answer
// that is refused gives the numbered text alone. The number names the step. Up to config 1 it also
// tells lost from refused, as with E05-1 and E06-1. The key read uses E07 for keys, E08 for owners
// and E09 for timers, whatever the page, and the log status has E33-1 for both. The case names
// become part of the test names, so they must be unique and hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    ConnectJob, ConnectFailure,
    ::testing::Values(
        FailureCase{
            "LoginLost", {ZB30_LOGIN, 0, K::NoAnswer}, false, {kTimeOut, u"USB ConnectionError: E01"_qs}, false, false},
        FailureCase{
            "LoginRefused", {ZB30_LOGIN, 0, K::WrongLength}, false, {u"USB ConnectionError: E02"_qs}, false, false},
        FailureCase{"LoginAnsweredByAnother",
                    {ZB30_LOGIN, 0, K::WrongCode},
                    false,
                    {u"USB ConnectionError: E02"_qs},
                    false,
                    false},
        FailureCase{"Config0Lost",
                    {ZB30_GET_CONFIG_0_MESSAGE, 0, K::NoAnswer},
                    false,
                    {kTimeOut, u"USB ConnectError: E03-0"_qs},
                    false,
                    false},
        FailureCase{"Config0Refused",
                    {ZB30_GET_CONFIG_0_MESSAGE, 0, K::WrongCode},
                    false,
                    {u"USB ConnectError: E04-0"_qs},
                    false,
                    false},
        FailureCase{"PasswordLost",
                    {ZB30_LOGIN_PASSWORD, 0, K::NoAnswer},
                    true,
                    {kTimeOut, u"USB ConnectError: E91"_qs},
                    false,
                    false},
        FailureCase{"PasswordRefused",
                    {ZB30_LOGIN_PASSWORD, 0, K::WrongLength},
                    true,
                    {u"USB ConnectError: E92"_qs},
                    false,
                    false},
        FailureCase{"Config1Lost",
                    {ZB30_GET_CONFIG_1_MESSAGE, 0, K::NoAnswer},
                    false,
                    {kTimeOut, u"USB ConnectError: E05-1"_qs},
                    true,
                    false},
        FailureCase{"Config1Refused",
                    {ZB30_GET_CONFIG_1_MESSAGE, 0, K::WrongLength},
                    false,
                    {u"USB ConnectError: E06-1"_qs},
                    true,
                    false},
        FailureCase{"FirstKeysRead",
                    {ZB30_READ_KEYS, 0, K::NoAnswer},
                    false,
                    {kTimeOut, u"USB ConnectError: E07"_qs},
                    true,
                    true},
        FailureCase{"KeysAtPage30",
                    {ZB30_READ_KEYS, kPage30Keys, K::NoAnswer},
                    false,
                    {kTimeOut, u"USB ConnectError: E07"_qs},
                    true,
                    true},
        FailureCase{"OwnersAtPage30",
                    {ZB30_READ_OWNERS, kPage30Owners, K::NoAnswer},
                    false,
                    {kTimeOut, u"USB ConnectError: E08"_qs},
                    true,
                    true},
        FailureCase{"TimersAtPage30",
                    {ZB30_READ_TIMERS, 30, K::NoAnswer},
                    false,
                    {kTimeOut, u"USB ConnectError: E09"_qs},
                    true,
                    true},
        FailureCase{"LastTimersRead",
                    {ZB30_READ_TIMERS, 63, K::NoAnswer},
                    false,
                    {kTimeOut, u"USB ConnectError: E09"_qs},
                    true,
                    true},
        FailureCase{"LogStatusLost",
                    {ZB30_GET_LOG_STATUS, 0, K::NoAnswer},
                    false,
                    {kTimeOut, u"USB ConnectError: E33-1"_qs},
                    true,
                    false},
        FailureCase{"LogStatusRefused",
                    {ZB30_GET_LOG_STATUS, 0, K::WrongLength},
                    false,
                    {u"USB ConnectError: E33-1"_qs},
                    true,
                    false},
        FailureCase{"WiFiDataAheadOfTheLogStatus",
                    {ZB30_GET_LOG_STATUS, 0, K::EspDataFirst},
                    false,
                    {u"USB ConnectError: E33-1"_qs},
                    true,
                    false}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

// The failures that no exchange explains: what the window is told, for its next step.
TEST(ConnectJob, TellsWhyItFailed)
{
    struct Case {
        const char* what;
        std::function<void(Rig&)> arrange;
        std::deque<std::optional<QString>> passwords;
        ConnectFailureKind why;
    };
    const Case cases[] = {
        {"nothing selected", [](Rig& r) { r.session.selectRow(-1); }, {}, ConnectFailureKind::NothingSelected},
        {"another model", [](Rig& r) { r.c->state().model = u"ZUBO-30ACC"_qs; }, {}, ConnectFailureKind::WrongModel},
        {"a MASTER key needed",
         [](Rig& r) { r.c->state().loginState = LOGIN_RESULT_NEED_MASTER; },
         {},
         ConnectFailureKind::NeedMaster},
        {"prompt given up", [](Rig& r) { r.needPassword(); }, {std::nullopt}, ConnectFailureKind::GaveUp},
        {"unknown login state", [](Rig& r) { r.c->state().loginState = 7; }, {}, ConnectFailureKind::Refused},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Rig r;
        r.session.selectRow(0);
        k.arrange(r);
        Recorder rec(r, k.passwords);
        std::vector<ConnectFailureKind> told;
        // A list instead of a single value shows that failed is called exactly once.
        rec.view.failed = [&](ConnectFailureKind why) { told.push_back(why); };
        EXPECT_FALSE(RunConnect(r.session, rec.view));
        EXPECT_EQ(told, std::vector<ConnectFailureKind>{k.why});
        expectDisconnected(r);
    }
}

// Fills slots with borderline contents and compares the rows the connect makes of them. Rows come
// in slot order and empty slots give none, so the eight slots filled here, from 0 to 1023, become
// rows 0 to 7.
TEST(ConnectJob, RowsReadFromTheSlots)
{
    Rig r;
    SimController& c = *r.c;
    auto id = [](const char* text) { return SimController::idFromText(QString::fromLatin1(text)); };
    c.setSlot(0, id("AF-000000598E15-01"), "Petar", 12, 0);
    // A first serial digit of 9 is ordinary: the id is kept and the key is active. The inactive
    // mark is the digit 8 itself, as in slot 9, whose row shows a 0 in its place and an empty
    // status. Testing the digit's top bit would be wrong, since 9 has it too.
    c.setSlot(5, id("33-9000000000AA-01"), "Ana", 0, 36000);
    // Stored inactive: "8" as the first serial digit; the check byte stays as stored.
    c.setSlot(9, id("12-8ABCDEF01234-01"), "Mara", 3, 0);
    // Groups end at 250: 251 is read as 0, while 250 in the next slot is kept.
    c.setSlot(17, id("01-000000000017-01"), "Flat 251", 251, 0);
    c.setSlot(18, id("01-000000000018-01"), "Flat 250", 250, 0);
    c.setSlot(31, id("01-000000000031-01"), "", 7, 0);
    // Written straight into the stored record, where owner[0] is the length byte. The name comes
    // out empty rather than cut to 30, while group 7 survives; the X would show up if the length
    // were clipped instead.
    c.state().keySlots[31].owner[0] = 31;  // length above the field's 30 characters
    c.state().keySlots[31].owner[1] = 'X';
    // All ones in the 32-bit timer come out as -1, the same bits read as a signed number.
    c.setSlot(40, id("01-000000000040-01"), "Stari", 1, 0xFFFFFFFFu);
    // The last slot, with the longest name that fits, checks the end of the final key, owner and
    // timer blocks.
    c.setSlot(1023, id("01-000000001023-01"), QByteArray(30, 'Z'), 250, 2);

    ASSERT_TRUE(r.connect());
    const KeyRow expected[] = {
        {u"AF-000000598E15-01"_qs, u"Petar"_qs, 12, kStatusActive, 0},
        {u"33-9000000000AA-01"_qs, u"Ana"_qs, 0, kStatusActive, 36000},
        {u"12-0ABCDEF01234-01"_qs, u"Mara"_qs, 3, QString(), 0},
        {u"01-000000000017-01"_qs, u"Flat 251"_qs, 0, kStatusActive, 0},
        {u"01-000000000018-01"_qs, u"Flat 250"_qs, 250, kStatusActive, 0},
        {u"01-000000000031-01"_qs, QString(), 7, kStatusActive, 0},
        {u"01-000000000040-01"_qs, u"Stari"_qs, 1, kStatusActive, -1},
        {u"01-000000001023-01"_qs, QString(30, QLatin1Char('Z')), 250, kStatusActive, 2},
    };
    const KeyTable& t = r.session.keyTable();
    ASSERT_EQ(t.count(), int(std::size(expected)));
    for (int i = 0; i < t.count(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(t.row(i), expected[i]);
    }
}

TEST(ConnectJob, EmptyIdentificationWarnsAndConnects)
{
    Rig r;
    r.c->state().identification.clear();
    ASSERT_TRUE(r.connect());
    // The warning is the single log entry: no beep follows, because the connect goes on and
    // succeeds.
    ASSERT_EQ(r.notifier.log.size(), 1u);
    EXPECT_EQ(r.notifier.log[0].kind, MsgKind::Warning);
    EXPECT_TRUE(r.notifier.log[0].text.startsWith(u"Ne postoji IDENTIFIKACIJA uredjaja!!!\n"_qs));
    EXPECT_TRUE(r.session.facts().Identification.isEmpty());
}

// A controller plugged in while the connect runs is listed once the connect is over; the
// connected one keeps its item, labelled from the facts.
TEST(ConnectJob, ControllerPluggedInDuringTheConnectWaitsForItsEnd)
{
    // A plain SessionRig, since Rig gives its controller an identification, and the warning used
    // below as the moment to plug in would not come.
    SessionRig r;
    auto first = r.plug(u"ZUBO-30USB"_qs, u"11111111"_qs, QString());  // no identification: a warning mid-connect
    first->setSlot(0, SimController::idFromText(kSomeId), "Petar", 12, 0);
    r.start();
    bool plugged = false;
    r.notifier.onShow = [&](MsgKind kind, const QString&) {
        // The flag is set before the second controller goes in, so the hook acts once even if
        // another warning comes while settle runs.
        if (kind == MsgKind::Warning && !plugged) {
            plugged = true;
            r.plug(u"ZUBO-30LOG"_qs, u"22222222"_qs, u"Drugi"_qs);
            r.settle(150);  // the notice arrives while the connect still runs
            EXPECT_EQ(r.session.deviceCount(), 1);
        }
    };

    ASSERT_TRUE(r.connect(0)) << r.notifier.texts().join('|').toStdString();
    r.settle(150);
    ASSERT_TRUE(plugged);
    EXPECT_EQ(r.session.keyTable().count(), 1);
    ASSERT_EQ(r.session.deviceCount(), 2);
    EXPECT_EQ(r.session.listedDevice(0).text, u"ZUBO-30USB   [SN: 11111111]   [ID: ]"_qs);
    EXPECT_EQ(r.session.listedDevice(1).text, u"ZUBO-30LOG"_qs);  // not queried while connected
    EXPECT_EQ(r.session.selectedRow(), 0);
    EXPECT_EQ(r.session.currentDevice(), r.session.listedDevice(0).device.get());
}

// Unplugged halfway through the key read: the next request cannot be written.
TEST(ConnectJob, UnpluggedDuringTheKeyRead)
{
    Rig r;
    Recorder rec(r);
    // Gone just before the first read of page 11 (after the login, the facts and the settings).
    r.hid.onRequest(r.paths[0], 3 + 11 * 11, SimHidController::HookPoint::BeforeWrite,
                    [&r] { r.hid.unplug(r.paths[0]); });
    // The hook lets 3 + 11 * 11 = 124 requests through: login, config 0 and config 1, then pages 0
    // to 10 at 2 key, 8 owner and 1 timer block each. The next request is the first key block of
    // page 11, which is why the number below is E07. A change in the requests before the key read
    // or in the block sizes moves this point.
    EXPECT_FALSE(r.connect(0, rec.view));
    EXPECT_TRUE(rec.events.contains(u"page 10"_qs));
    EXPECT_FALSE(rec.events.contains(u"page 11"_qs));
    // The failed write gives the link's send error where a lost answer would give the timeout
    // text, and the job's own number follows it.
    EXPECT_EQ(
        r.notifier.texts(),
        (QStringList{u"SendError: LengthError"_qs, u"USB ConnectError: E07"_qs, u"READ ERROR: No such device"_qs}));
    EXPECT_EQ(r.notifier.beeps, 1);
    expectDisconnected(r);
    EXPECT_EQ(r.session.deviceCount(), 0);
}
