// The feature windows' exchanges failed in every way the simulator can fail them: the settings
// (access control, the clock read at opening, the clock setting and its read, the log option, the
// access point, the three factory writes), the master keys (the reader poll, the write, its
// read-back, the WiFi masters' read, write and read-back), the password, the identification and
// the event log (the status and each read of a small ring, sampled reads of a wrapped one). Each
// time: the texts shown, what reached the controller, and the main window Idle once the
// feature window has gone.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include <QCheckBox>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTest>

#include "AppHarness.h"
#include "eventlog/forms/TfrmLogger.h"
#include "eventlog/LogTable.h"
#include "FaultSweep.h"
#include "security/forms/TfrmChangeMaster.h"
#include "security/forms/TfrmChangePassword.h"
#include "security/forms/TfrmNewIdentification.h"
#include "settings/forms/TfrmConfigForm.h"
#include "SweepWindows.h"

using namespace sweep;

namespace {

const QString kLastWarning =
    QStringLiteral("Poslednje upozorenje pre početka upisa!\n\nDa li ste sigurni da želite nastaviti sa upisom?");
const QDateTime kWhen(QDate(2024, 3, 7), QTime(13, 5, 9));

SimController::Id Key(std::uint64_t serial)
{
    return SimController::makeKeyId(0x01, serial);
}

// One exchange of a feature window and the ending its failure takes.
struct Step {
    const char* name;
    QString model;
    bool factoryMode = false;
    std::function<void(SimController&)> setup;  // shapes the controller before the connect
    const char* action;                         // the main window's action that opens the window
    std::function<QWidget*()> find;             // the window once open
    std::function<void(QWidget*)> prepare;      // the operator's part before the exchange is armed
    std::function<void(QWidget*)> act;          // the operator's part; none: the opening's exchange
    std::vector<std::uint8_t> codes;            // the requests up to the failing one, which is last
    int timeoutMs = 200;
    QStringList before;  // the questions answered Yes on the way
    QString lost, refused;
    QStringList after;  // what the ending shows and sounds (kBeep) after the numbered text
    MsgKind afterKind = MsgKind::Plain;
    bool stays = false;                                // the window stays open after the failure
    std::function<bool(const SimController&)> landed;  // a write's effect is in the controller
    QString resultRefused;                             // the clock: the text of a result other than "set"
    std::function<void(QWidget*, Findings&)> check;    // what the window shows after the failure
};

QPushButton* Button(QWidget* w, const char* name)
{
    return w ? w->findChild<QPushButton*>(QString::fromLatin1(name)) : nullptr;
}

void Click(QWidget* w, const char* name)
{
    if (QPushButton* b = Button(w, name))
        b->click();
    else
        ADD_FAILURE() << "no button " << name;
}

template <class T>
T* Child(QWidget* w, const char* name)
{
    T* x = w ? w->findChild<T*>(QString::fromLatin1(name)) : nullptr;
    if (!x)
        ADD_FAILURE() << "no control " << name;
    return x;
}

std::vector<std::uint8_t> Codes(std::uint8_t first, int reads, std::uint8_t read)
{
    std::vector<std::uint8_t> out{first};
    out.insert(out.end(), std::size_t(reads), read);
    return out;
}

// --- the steps ----------------------------------------------------------------------------------

Step Settings(const char* name, const QString& model, std::function<void(QWidget*)> act,
              std::vector<std::uint8_t> codes, int timeoutMs, QString lost, QString refused, QStringList after = {},
              bool factory = false)
{
    Step s;
    s.name = name;
    s.model = model;
    s.factoryMode = factory;
    s.action = "actSettings";
    s.find = [] { return VisibleWindow<TfrmConfigForm>(); };
    s.act = std::move(act);
    s.codes = std::move(codes);
    s.timeoutMs = timeoutMs;
    s.lost = std::move(lost);
    s.refused = std::move(refused);
    // Every failure ending of the window beeps first.
    s.after = QStringList{kBeep} + after;
    s.afterKind = MsgKind::Error;
    return s;
}

std::vector<Step> SettingsSteps()
{
    std::vector<Step> out;
    Step s = Settings("access control", "ZUBO-30USB",
                      [](QWidget* w) {
                          Child<QRadioButton>(w, "rgrpNacinRada_0")->setChecked(true);
                          Click(w, "btnConfOK");
                      },
                      {ZB30_WRITE_CONFIG}, 300, "USB ConnectError: E96", "USB ConnectError: E97",
                      {"Greška pri upisu podešavanja!"});
    s.landed = [](const SimController& c) { return c.state().operatingMode == 0; };
    out.push_back(s);

    s = Settings("clock read at opening", "ZUBO-30LOG", {}, {ZB30_GET_LOG_STATUS}, 200, "USB ConnectError: E05-3",
                 "USB ConnectError: E06-3");
    s.stays = true;
    out.push_back(s);

    s = Settings(
        "clock setting", "ZUBO-30LOG", [](QWidget* w) { Click(w, "bbtnSyncDateTime"); }, {ZB30_SET_CLOCK}, 200,
        "WrTimeError: E01", "WrTimeError: E02");
    s.before = {"Želite nastaviti sa sinhronizacijom?"};
    s.landed = [](const SimController& c) { return c.state().lastSync.isValid(); };
    s.resultRefused = "Greška pri sinhronizaciji časovnika u uređaju!";
    out.push_back(s);

    s = Settings(
        "clock read after the setting", "ZUBO-30LOG", [](QWidget* w) { Click(w, "bbtnSyncDateTime"); },
        {ZB30_SET_CLOCK, ZB30_GET_LOG_STATUS}, 200, "USB ConnectError: E05-4", "USB ConnectError: E06-4");
    s.before = {"Želite nastaviti sa sinhronizacijom?"};
    out.push_back(s);

    s = Settings(
        "log option", "ZUBO-30LOG",
        [](QWidget* w) {
            Child<QCheckBox>(w, "cbxAvoidLoggsIfError")->setChecked(true);
            Click(w, "bbtnWriteLoggConfFlags");
        },
        {ZB30_WRITE_LOG_FLAGS}, 300, "USB ConnectError: E72", "USB ConnectError: E73");
    s.landed = [](const SimController& c) { return c.state().logFlags == 1; };
    out.push_back(s);

    s = Settings("access point", "ZUBO-30WiFi",
                 [](QWidget* w) {
                     Child<QLineEdit>(w, "ledtSSID")->setText(QStringLiteral("Lift_1"));
                     Click(w, "bbtnConfigureAP");
                 },
                 {ZB30_CONFIGURE_AP}, 5000, "WrAPconfError: E01", "WrAPconfError: E02",
                 {"Greška pri inicijalizaciji pristupne tačke!"});
    s.landed = [](const SimController& c) { return c.state().apSsid == QLatin1String("Lift_1"); };
    out.push_back(s);

    s = Settings(
        "device type", "ZUBO-30USB",
        [](QWidget* w) {
            Child<QRadioButton>(w, "rgrpDeviceType_1")->setChecked(true);
            Click(w, "btnWriteDeviceType");
        },
        {ZB30_WRITE_DEVICE_TYPE}, 300, "WrDevTypeError: E01", "WrDevTypeError: E02", {"Greška pri upisu tipa uređaja!"},
        true);
    s.landed = [](const SimController& c) { return c.state().model == QLatin1String("ZUBO-30LOG"); };
    out.push_back(s);

    s = Settings(
        "serial number", "ZUBO-30USB",
        [](QWidget* w) {
            Child<QSpinBox>(w, "sedtSN")->setValue(45001);
            Click(w, "bbtnWriteSN");
        },
        {ZB30_WRITE_SERIAL_NUMBER}, 300, "WrSNError: E01", "WrSNError: E02", {"Greška pri upisu serijskog broja!"},
        true);
    s.landed = [](const SimController& c) { return c.state().serialNumber == QLatin1String("45001"); };
    out.push_back(s);

    s = Settings(
        "log pointers", "ZUBO-30USB",
        [](QWidget* w) {
            Child<QSpinBox>(w, "sedtTotalLogs")->setValue(10000);
            Click(w, "bbtnWritePointers");
        },
        {ZB30_WRITE_LOG_POINTERS}, 300, "WrPointersError: E01", "WrPointersError: E02", {"Greška pri upisu pointera!"},
        true);
    s.landed = [](const SimController& c) { return c.state().totalActivations == 10000; };
    out.push_back(s);
    return out;
}

Step Masters(const char* name, const QString& model, std::function<void(QWidget*)> act, std::vector<std::uint8_t> codes,
             int timeoutMs, QString lost, QString refused, QStringList after = {})
{
    Step s;
    s.name = name;
    s.model = model;
    s.action = "actChangeMasters";
    s.find = [] { return VisibleWindow<TfrmChangeMaster>(); };
    s.act = std::move(act);
    s.codes = std::move(codes);
    s.timeoutMs = timeoutMs;
    s.lost = std::move(lost);
    s.refused = std::move(refused);
    // A failed poll or read closes the window without a beep; a failed write beeps first.
    if (!after.isEmpty()) {
        s.before = {kLastWarning};
        s.after = QStringList{kBeep} + after;
    }
    s.afterKind = MsgKind::Error;
    return s;
}

void ShowWifiPage(QWidget* w)
{
    Child<QTabWidget>(w, "pgcMasters")->setCurrentWidget(Child<QWidget>(w, "tshtWifiMaster"));
}

std::vector<Step> SecuritySteps()
{
    std::vector<Step> out;
    out.push_back(Masters("key at the reader", "ZUBO-30USB", {}, {ZB30_GET_PRESENT_KEY}, 200, "ConnectError: E67",
                          "ConnectError: E68"));

    auto clearThird = [](QWidget* w) {
        Click(w, "bbtnClr3");
        Click(w, "bbtnSaveMasters");
    };
    Step s = Masters("masters write", "ZUBO-30USB", clearThird, {ZB30_WRITE_MASTERS}, 300, "USB ConnectError: E71",
                     "USB ConnectError: E72", {"Greška pri upisu MASTER-a!"});
    s.landed = [](const SimController& c) { return c.state().masters[2] == SimController::Id{}; };
    out.push_back(s);
    out.push_back(Masters("masters read-back", "ZUBO-30USB", clearThird,
                          {ZB30_WRITE_MASTERS, ZB30_GET_CONFIG_1_MESSAGE}, 200, "USB ConnectError: E05",
                          "USB ConnectError: E06", {"Greška pri upisu MASTER-a!"}));

    out.push_back(Masters("WiFi masters read", "ZUBO-30WiFi", ShowWifiPage, {ZB30_GET_CONFIG_2_MESSAGE}, 200,
                          "USB ConnectError: E75", "USB ConnectError: E76"));
    // The WiFi rows are written only over what was read: the page is read first, then armed.
    auto clearSecondWifi = [](QWidget* w) {
        Click(w, "bbtnWifiClr2");
        Click(w, "bbtnWifiSaveMasters");
    };
    s = Masters("WiFi masters write", "ZUBO-30WiFi", clearSecondWifi, {ZB30_WRITE_WIFI_MASTERS}, 300,
                "USB ConnectError: E73", "USB ConnectError: E74", {"Greška pri upisu WiFi MASTER-a!"});
    s.prepare = ShowWifiPage;
    s.landed = [](const SimController& c) { return c.state().wifiMasters[1] == SimController::Id{}; };
    out.push_back(s);
    s = Masters("WiFi masters read-back", "ZUBO-30WiFi", clearSecondWifi,
                {ZB30_WRITE_WIFI_MASTERS, ZB30_GET_CONFIG_2_MESSAGE}, 200, "USB ConnectError: E05",
                "USB ConnectError: E06", {"Greška pri upisu WiFi MASTER-a!"});
    s.prepare = ShowWifiPage;
    out.push_back(s);

    s = Step{};
    s.name = "password";
    s.model = "ZUBO-30USB";
    s.action = "actChangePassword";
    s.find = [] { return VisibleWindow<TfrmChangePassword>(); };
    s.act = [](QWidget* w) {
        Child<QLineEdit>(w, "ledtPassword1")->setText(QStringLiteral("abcd"));
        Child<QLineEdit>(w, "ledtPassword2")->setText(QStringLiteral("abcd"));
        Click(w, "btnSavePassword");
    };
    s.codes = {ZB30_CHANGE_PASSWORD};
    s.before = {kLastWarning};
    s.lost = "USB ConnectionError: E51";
    s.refused = "USB ConnectionError: E52";
    s.after = {"Greška pri upisu nove lozinke!!!"};
    s.landed = [](const SimController& c) { return c.state().password == QLatin1String("abcd"); };
    out.push_back(s);

    s = Step{};
    s.name = "identification";
    s.model = "ZUBO-30USB";
    s.action = "actChangeIdentification";
    s.find = [] { return VisibleWindow<TfrmNewIdentification>(); };
    s.act = [](QWidget* w) {
        Child<QLineEdit>(w, "edtNewIdentification")->setText(QStringLiteral("Novo ime"));
        Click(w, "bbtnWriteIdentification");
    };
    s.codes = {ZB30_WRITE_IDENTIFICATION};
    s.lost = "ConnectionError: E41";
    s.refused = "ConnectionError: E42";
    s.after = {"Greska pri upisu Identifikacije!!!", kBeep};
    s.landed = [](const SimController& c) { return c.state().identification == QLatin1String("Novo ime"); };
    out.push_back(s);
    return out;
}

// The log's read fails at read `read` (-1: the status): the rows before it stay, the counters show
// the ring.
Step LogRead(const char* name, int events, int read)
{
    Step s;
    s.name = name;
    s.model = "ZUBO-30LOG";
    s.setup = [events](SimController& c) {
        for (int r = 1; r <= events; ++r)
            c.addEvent(SimController::makeEvent(Key(0xC0FFEE + std::uint64_t(r % 4)), kWhen.addSecs(r), r % 2 ? 2 : 1));
    };
    s.action = "actLogs";
    s.find = [] { return VisibleWindow<TfrmLogger>(); };
    s.codes = read < 0 ? std::vector<std::uint8_t>{ZB30_GET_LOG_STATUS}
                       : Codes(ZB30_GET_LOG_STATUS, read + 1, ZB30_READ_EVENTS);
    s.lost = read < 0 ? "USB ConnectError: E05-3" : "USB ConnectError: E47-1";
    s.refused = read < 0 ? "USB ConnectError: E06-3" : "USB ConnectError: E47-2";
    s.after = {kBeep};
    s.stays = true;
    s.check = [events, read](QWidget* w, Findings& out) {
        auto* logger = qobject_cast<TfrmLogger*>(w);
        if (!logger)
            return;
        auto* rows = logger->findChild<LogTable*>(QStringLiteral("cdsLogs"));
        const int kept = read < 0 ? 0 : 3 * read;
        out.check(rows && rows->count() == kept,
                  "rows " + std::to_string(rows ? rows->count() : -1) + ", expected " + std::to_string(kept));
        const QString total = read < 0 ? QString() : QString::number(events);
        out.check(Child<QLineEdit>(w, "ledtTotal")->text() == total, "another total shown");
        out.check(logger->isEnabled() && Child<QWidget>(w, "pnlLog")->isEnabled(), "the log window stays disabled");
    };
    return s;
}

std::vector<Step> EventLogSteps()
{
    std::vector<Step> out;
    out.push_back(LogRead("status of a ring of 10", 10, -1));
    // Ten events: reads of 3, 3, 3 and 1.
    for (int read = 0; read < 4; ++read)
        out.push_back(LogRead("read of a ring of 10", 10, read));
    // 8195 events, from slot 3 on: the first read, one in the middle, the one at slot 8190 that
    // runs past the ring's end, and the last (slot 1, two records).
    for (int read : {0, 1365, 2729, 2730})
        out.push_back(LogRead("read of a wrapped ring of 8195", 8195, read));
    return out;
}

// --- running one step with one failure -----------------------------------------------------------

std::shared_ptr<SimController> MakeController(const QString& model)
{
    auto c = std::make_shared<SimController>(model);
    SimController::State& st = c->state();
    st.serialNumber = QStringLiteral("45002");
    st.identification = QStringLiteral("Ulaz C");
    st.masters = {Key(0x598E15), SimController::Id{}, Key(0x4C1E07)};
    st.wifiMasters = {Key(0x000001), Key(0x000002), SimController::Id{}};
    for (int s = 0; s < 3; ++s)
        c->setSlot(s, Key(0xC0FFEE + std::uint64_t(s)), "Stanar " + QByteArray::number(s), std::uint8_t(s + 1), 0);
    return c;
}

bool WaitFor(const std::function<bool()>& done, int ms = 8000)
{
    return QTest::qWaitFor(done, ms);
}

void RunStep(const Step& step, Failure f, Findings& out)
{
    const Effect e = EffectOf(f, step.codes.back());
    const int skip = int(step.codes.size()) - 1;

    AppHarness h;
    h.state.FactoryMode = step.factoryMode;
    auto c = MakeController(step.model);
    if (step.setup)
        step.setup(*c);
    const QString path = h.hid.plug(c, ListedProduct(step.model));
    h.start();
    ReleaseLateAnswersAtTimeOut(h.hid, h.session().usb());
    if (!h.connect()) {
        out.check(false, "no connection");
        return;
    }
    h.notifier.clear();
    c->clearRequestLog();
    // A box runs the events that are due while it is open, as a modal box does.
    h.notifier.onShow = [&h](MsgKind, const QString&) { h.settle(); };

    QPointer<QWidget> window;
    if (!step.act) {
        // The window's opening sends the exchange.
        Arm(h.hid, path, *c, f, skip);
        h.trigger(step.action);
        window = step.find();
        h.settle();
        if (!step.stays)
            WaitFor([&] { return window.isNull(); });
    } else {
        h.trigger(step.action);
        h.settle();
        window = step.find();
        if (!window) {
            out.check(false, "the window did not open");
            return;
        }
        if (step.prepare) {
            step.prepare(window);
            h.settle();
        }
        h.notifier.clear();
        c->clearRequestLog();
        Arm(h.hid, path, *c, f, skip);
        step.act(window);
        h.settle();
    }

    // What reached the controller: the step's requests up to the failing one, then only the
    // device list's queries.
    std::vector<std::uint8_t> expectedCodes(step.codes.begin(), step.codes.end() - (e.received ? 0 : 1));
    if (!e.unplugs && !e.resultRefused) {
        expectedCodes.push_back(ZB30_LOGIN);
        expectedCodes.push_back(ZB30_GET_CONFIG_0_MESSAGE);
    }
    if (step.landed)
        out.check(step.landed(*c) == e.carriedOut, e.carriedOut ? "the write did not land" : "the write landed");

    QStringList expected = step.before;
    if (e.resultRefused) {
        // The clock was not set: said so, then read again, and the window goes on.
        expected << step.resultRefused << kBeep;
        expectedCodes = {ZB30_SET_CLOCK, ZB30_GET_LOG_STATUS};
        const std::string texts = CompareShown(h.notifier.log, expected, f);
        out.check(texts.empty(), texts);
        out.check(h.session().connected() && window && window->isVisible(), "the setting ended the window");
    } else {
        expected << e.linkTexts << (e.status == ExchangeStatus::Lost ? step.lost : step.refused) << step.after;
        const std::string texts = CompareShown(h.notifier.log, expected, f);
        out.check(texts.empty(), texts);
        for (const ShownMessage& m : h.notifier.log) {
            if (m.text == kBeep)
                continue;
            const MsgKind kind = step.after.contains(m.text) ? step.afterKind
                : step.before.contains(m.text)               ? MsgKind::Confirmation
                                                             : MsgKind::Plain;
            out.check(m.kind == kind, "another kind of box for " + m.text.toStdString());
        }
        out.check(!h.session().connected(), "still connected");
        if (step.stays) {
            out.check(window && window->isVisible(), "the window closed");
            if (step.check)
                step.check(window, out);
            if (window)
                window->close();
        }
        out.check(WaitFor([&] { return window.isNull(); }), "the window did not close");
        h.settle();
        const QString listed = e.unplugs
            ? QString()
            : ControllerSession::DisplayText(ListedProduct(step.model), c->state().serialNumber,
                                             c->state().identification);
        for (const std::string& p : IdleProblems(h, listed))
            out.check(false, p);
    }

    std::vector<std::uint8_t> got;
    for (const TMessageBuf& rq : c->requestLog())
        got.push_back(rq[0]);
    std::string codes;
    for (std::uint8_t g : got)
        codes += std::to_string(g) + " ";
    out.check(got == expectedCodes, "requests " + codes);

    if (window)
        window->close();
    h.settle();
}

void RunSteps(const std::vector<Step>& steps, Failure f)
{
    for (const Step& step : steps) {
        if (!EffectOf(f, step.codes.back()).applies)
            continue;
        Findings out;
        out.name = std::string(FailureName(f)) + ", " + step.name + " (" + std::to_string(step.codes.size() - 1) + ")";
        RunStep(step, f, out);
        Report(out);
    }
}

// No feature window sends a key-list write, so a wrong unit fails none of their exchanges; a
// result 0 fails only the clock setting (for the key at the reader it means "no key").
const Failure kSettingsFailures[] = {Failure::NoAnswer,    Failure::Late,       Failure::WrongCode,
                                     Failure::WrongLength, Failure::ResultZero, Failure::EspDataFirst,
                                     Failure::ShortWrite,  Failure::Unplugged,  Failure::UnpluggedWaiting};

class SettingsSweep : public ::testing::TestWithParam<Failure> {};
TEST_P(SettingsSweep, EveryExchange)
{
    RunSteps(SettingsSteps(), GetParam());
}
INSTANTIATE_TEST_SUITE_P(Failures, SettingsSweep, ::testing::ValuesIn(kSettingsFailures), FailureParamName);

class SecuritySweep : public ::testing::TestWithParam<Failure> {};
TEST_P(SecuritySweep, EveryExchange)
{
    RunSteps(SecuritySteps(), GetParam());
}
INSTANTIATE_TEST_SUITE_P(Failures, SecuritySweep, ::testing::ValuesIn(kEveryFailureButResultAndUnit), FailureParamName);

class EventLogSweep : public ::testing::TestWithParam<Failure> {};
TEST_P(EventLogSweep, StatusAndReads)
{
    RunSteps(EventLogSteps(), GetParam());
}
INSTANTIATE_TEST_SUITE_P(Failures, EventLogSweep, ::testing::ValuesIn(kEveryFailureButResultAndUnit), FailureParamName);

}  // namespace
