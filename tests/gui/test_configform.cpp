// The settings window on simulated controllers: pages, fields, every write with its texts and
// tree lines, every failure ending, the reconnect of the factory writes, and the clock labels
// driven by a hand-moved clock.

#include <gtest/gtest.h>

#include <functional>

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>

#include "AppHarness.h"
#include "FaultSweep.h"
#include "LocalZone.h"
#include "MainFormProbe.h"
#include "settings/forms/TfrmConfigForm.h"
#include "shell/forms/FeatureWindows.h"
#include "widgets/ClampSpinBox.h"

#include "Printers.h"

namespace {

using Fault = SimController::Fault;
using FaultKind = SimController::FaultKind;

// The captions in the tree are followed by different numbers of blanks: "Nacin rada:" takes 19, so
// its value starts at column 30, while "Zastitna pauza:" takes 13 and its value starts at column
// 28. The caller therefore passes the count for its own caption, and a wrong count fails the exact
// text comparison.
QString Blanks(int n)
{
    return QString(n, QLatin1Char(' '));
}

// What the operator reads after a failed exchange: the link's own text first when no answer came.
QStringList Shown(FaultKind kind, QStringList texts)
{
    // The list is taken by value, so prepending leaves the caller's texts as they were. With
    // NoAnswer, {"USB ConnectError: E96", "Greška..."} becomes three texts with the timeout first;
    // with WrongCode or WrongLength an answer did arrive, and the two texts come back unchanged.
    if (kind == FaultKind::NoAnswer)
        texts.prepend(QStringLiteral("ReceiveError: TimeOut"));
    return texts;
}

const QDateTime kStart(QDate(2025, 3, 14), QTime(10, 0, 0));

// One program with one controller, and the settings window opened on it.
struct Rig {
    // Plugs a controller of the model (serial number 45001), lets `setup` shape it, connects,
    // and makes the settings window read the test's clocks. The controller's clock follows the
    // same hand-moved PC clock.
    void connectTo(const QString& model, const std::function<void(SimController&)>& setup = {}, bool testClock = true)
    {
        // The controller is plugged and shaped before the program starts, so the device list and
        // the connect already see the test's model, serial number and log contents. State changed
        // after this function has connected is not in the facts taken at the connect.
        c = h.plug(model, ListedProduct(model));
        c->state().serialNumber = QStringLiteral("45001");
        // The lambda reads `pc` through `this` at the moment of the call, so moving the rig's
        // clock moves the controller's clock with it. The rig must stay at its address while the
        // controller can still ask for the time. The offset set next is what makes the two clocks
        // differ.
        c->setHostClock([this] { return pc.toMSecsSinceEpoch(); });
        c->setClockOffsetMs(0);
        if (setup)
            setup(*c);
        h.start();
        // A failed ASSERT leaves this function but not the test that called it. The test then goes
        // on without a connection, so the first failure reported here is the one to read.
        ASSERT_TRUE(h.connect());
        if (testClock)
            useTestClock();
        // The connect has its own signals and requests. Dropping them lets a test compare the
        // whole notifier log and count requests from zero.
        h.notifier.clear();
        c->clearRequestLog();
    }
    void useTestClock()
    {
        // Replaces the function that builds the settings window, so it must run before the window
        // is opened. The two lambdas read the rig's fields at each call, so `advance` takes effect
        // the next time the window asks for the time.
        h.main()->setFeatureOpener(
            FeatureWindow::Settings, {[this](const FeatureContext& ctx) -> QWidget* {
                return new TfrmConfigForm(ctx, TimeSource{[this] { return pc; }, [this] { return steady; }});
            }});
    }

    TfrmConfigForm* open()
    {
        // The window is opened through the program's own action, so the main window's part in
        // opening takes place too. If no window appears, the EXPECT records it and null is
        // returned; the test does not stop here.
        h.trigger("actSettings");
        h.settle();
        form = VisibleWindow<TfrmConfigForm>();
        EXPECT_NE(form, nullptr);
        return form;
    }
    bool closed()
    {
        // `form` is a QPointer and turns null when the window is destroyed, so this waits for the
        // deletion and not merely for the window to be hidden. It returns as soon as that happens
        // and gives up after three seconds.
        return QTest::qWaitFor([this] { return form.isNull(); }, 3000);
    }

    template <class T>
    T* w(const char* name) const
    {
        // Finds a control by its object name and type. A missing control, or a window already
        // gone, is recorded as a failure with the name, but the null is still returned, and a
        // caller that uses it directly crashes after that message.
        T* x = form ? form->findChild<T*>(QString::fromLatin1(name)) : nullptr;
        EXPECT_NE(x, nullptr) << name;
        return x;
    }
    // Shows the page holding the control and clicks it as the operator would.
    void click(const char* name)
    {
        auto* b = w<QAbstractButton>(name);
        ASSERT_NE(b, nullptr);
        // Walks from the button up through its parents and brings the page whose name starts with
        // "tsht" to the front. A control on a hidden page has no settled geometry, and a simulated
        // click there would not land as an operator's does.
        for (QWidget* p = b; p; p = p->parentWidget())
            if (p->objectName().startsWith(QLatin1String("tsht")))
                w<QTabWidget>("pgcSettings")->setCurrentWidget(p);
        h.settle();  // the page lays itself out
        // A choice reacts to its indicator and caption, not to the blank its layout adds.
        const bool choice = qobject_cast<QRadioButton*>(b) || qobject_cast<QCheckBox*>(b);
        // Six pixels from the left edge at half height lies on the indicator of a radio button or
        // check box. The centre of such a control may fall on empty space when the layout has
        // stretched it beyond its caption; a push button takes the click at its centre.
        QTest::mouseClick(b, Qt::LeftButton, {}, choice ? QPoint(6, b->height() / 2) : b->rect().center());
        h.settle();
    }
    bool pageShown(const char* page) const
    {
        auto* tabs = w<QTabWidget>("pgcSettings");
        return tabs->isTabVisible(tabs->indexOf(w<QWidget>(page)));
    }
    void advance(qint64 ms)
    {
        // The PC clock and the steady clock move by the same amount, as they do when time simply
        // passes. A test that assigns `pc` directly changes the wall clock alone, as when someone
        // sets the PC's clock.
        pc = pc.addMSecs(ms);
        steady += ms;
    }
    // One clock tick, a little after the next whole second.
    void tick()
    {
        // From 10:00:00.000 the first tick lands on 10:00:01.020, so the labels show second 01.
        // The slot is called directly, which updates the labels at a known time without waiting
        // for the real timer. The window must exist.
        advance(1020);
        form->TimerNowTimer();
    }
    QString label(const char* name) const { return w<QLabel>(name)->text(); }
    QStringList tree() const { return treeTexts(h); }
    // The member hides the free function of the same name. Without the leading colons the call
    // would find this member, which takes no argument, and would not compile.
    bool connected() const { return ::connected(h); }
    // The requests of one command the controller received since the connect.
    std::vector<TMessageBuf> sent(std::uint8_t command) const
    {
        // Byte 0 of a request is its command. The matches are copied in the order they arrived,
        // and an earlier `clearRequestLog` shortens what is found, so a test that clears the log
        // before a click gets that click's requests alone.
        std::vector<TMessageBuf> out;
        for (const auto& rq : c->requestLog())
            if (rq[0] == command)
                out.push_back(rq);
        return out;
    }
    void setSpan(const char* prefix, int d, int hh, int m, int s, int t)
    {
        // The fields are set from days down to tenths of a second, and the form's own rules run
        // after each change. What ends up in the boxes can therefore differ from the arguments:
        // five zeros for "sedtLT_" leave 0,2 s.
        const char* parts[] = {"Days", "Hours", "Min", "Sec", "Sec01"};
        const int values[] = {d, hh, m, s, t};
        for (int i = 0; i < 5; ++i)
            w<QSpinBox>((std::string(prefix) + parts[i]).c_str())->setValue(values[i]);
    }
    std::vector<int> span(const char* prefix) const
    {
        // Returns the five fields in the order that `setSpan` takes them, so a test can compare
        // one vector with the form's values after its corrections.
        std::vector<int> out;
        for (const char* part : {"Days", "Hours", "Min", "Sec", "Sec01"})
            out.push_back(w<QSpinBox>((std::string(prefix) + part).c_str())->value());
        return out;
    }

    // Members are destroyed in reverse order, so the two clocks declared before the harness
    // outlive it. The window and the controller hold lambdas that read them, and moving these
    // fields below `h` would leave those lambdas with dead values during shutdown.
    QDateTime pc = kStart;
    qint64 steady = 0;
    AppHarness h;
    std::shared_ptr<SimController> c;
    QPointer<TfrmConfigForm> form;
};

class ConfigForm : public ::testing::Test, public Rig {};

const QString kConfigDone = QStringLiteral("Podešavanja kontrole pristupa upisana u memoriju uređaja!");

}  // namespace

// --- the window as a whole -----------------------------------------------------------------

TEST_F(ConfigForm, PagesFollowTheModelAndFactoryMode)
{
    // Every combination of three models and two modes is opened once. The WiFi page depends on the
    // model, the log page on a model that keeps a log, and the factory page on the mode alone.
    struct Case {
        const char* model;
        bool factoryMode;
        bool wifi, logger;
    };
    const Case cases[] = {
        {"ZUBO-30USB", false, false, false}, {"ZUBO-30LOG", false, false, true}, {"ZUBO-30WiFi", false, true, true},
        {"ZUBO-30USB", true, false, false},  {"ZUBO-30LOG", true, false, true},  {"ZUBO-30WiFi", true, true, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.model) + (k.factoryMode ? " factory" : ""));
        // The plain harness is used here instead of the rig, so the window comes from the
        // program's own opener and runs on the real clocks. A new one per case keeps the mode and
        // model of one case out of the next.
        AppHarness fresh;
        auto ctl = fresh.plug(QString::fromLatin1(k.model), ListedProduct(QString::fromLatin1(k.model)));
        ctl->state().serialNumber = QStringLiteral("45001");
        // The mode is set before the program starts and stays as it is while the window is built.
        fresh.state.FactoryMode = k.factoryMode;
        fresh.start();
        ASSERT_TRUE(fresh.connect());
        ctl->clearRequestLog();
        fresh.notifier.clear();
        fresh.trigger("actSettings");
        fresh.settle();
        QPointer<TfrmConfigForm> f = VisibleWindow<TfrmConfigForm>();
        ASSERT_NE(f, nullptr);
        auto* tabs = f->findChild<QTabWidget*>(QStringLiteral("pgcSettings"));
        auto shown = [&](const char* page) {
            return tabs->isTabVisible(tabs->indexOf(f->findChild<QWidget*>(QString::fromLatin1(page))));
        };
        EXPECT_TRUE(shown("tshtAccess"));
        EXPECT_EQ(tabs->currentWidget()->objectName(), "tshtAccess");
        EXPECT_EQ(shown("tshtWiFi"), k.wifi);
        EXPECT_EQ(shown("tshtLogger"), k.logger);
        EXPECT_EQ(shown("tshtFactorySettings"), k.factoryMode);
        // The clock is read only where there is one.
        EXPECT_EQ(ctl->requestCount(ZB30_GET_LOG_STATUS), k.logger ? 1 : 0);
        // The sample name joins model and serial number with an underscore while no name has been
        // typed, giving "ZUBO-30WiFi_45001". On a model without WiFi the box stays empty.
        EXPECT_EQ(f->findChild<QLineEdit*>(QStringLiteral("ledtSampleSSID"))->text(),
                  k.wifi ? QStringLiteral("ZUBO-30WiFi_45001") : QString());
        if (!k.logger) {
            EXPECT_TRUE(f->findChild<QLabel*>(QStringLiteral("lblDeviceTime"))->text().isEmpty());
        }
        EXPECT_TRUE(fresh.notifier.texts().isEmpty()) << fresh.notifier.texts().join('|').toStdString();

        // The window is not modal; the main window is disabled for as long as it is open instead.
        // Closing must enable it again, or the operator is left with a program that takes no
        // input, hence the check after the window is gone.
        EXPECT_FALSE(fresh.main()->isEnabled());
        EXPECT_TRUE(f->isEnabled());
        EXPECT_FALSE(f->isModal());
        EXPECT_TRUE(f->findChild<QTimer*>(QStringLiteral("TimerNow"))->isActive());
        f->close();
        EXPECT_TRUE(QTest::qWaitFor([&] { return f.isNull(); }, 3000));
        EXPECT_TRUE(fresh.main()->isEnabled());
        EXPECT_TRUE(fresh.action("actDisconnect")->isEnabled());
    }
}

TEST_F(ConfigForm, CaptionsComeFromTheForm)
{
    connectTo("ZUBO-30WiFi");
    open();
    // One caption stands for all: the page titles carry their blanks.
    auto* tabs = w<QTabWidget>("pgcSettings");
    EXPECT_EQ(tabs->tabText(tabs->indexOf(w<QWidget>("tshtAccess"))), "  Kontrola pristupa    ");
    EXPECT_TRUE(w<QPlainTextEdit>("Memo1")->isReadOnly());
    form->close();
}

TEST_F(ConfigForm, TreeLinesOpenTheWindow)
{
    connectTo("ZUBO-30USB", {}, false);  // the program's own opener
    auto* t = h.child<QTreeWidget>("TreeView");
    // The double click works on the tree's current item, so the line is made current first. The
    // window of one line must be destroyed before the next line is tried, or the search for a
    // visible window could find the old one.
    for (int line : {11, 12, 13, 14}) {
        QTreeWidgetItem* item = h.main()->treeLine(line);
        ASSERT_NE(item, nullptr);
        t->setCurrentItem(item);
        h.main()->TreeViewDblClick();
        h.settle();
        form = VisibleWindow<TfrmConfigForm>();
        ASSERT_NE(form, nullptr) << line;
        form->close();
        ASSERT_TRUE(closed()) << line;
    }
}

// --- access control ------------------------------------------------------------------------

TEST_F(ConfigForm, OpensWithTheStoredSettings)
{
    struct Case {
        int mode;
        std::uint32_t lock, pause;
        bool pulse, cancel;
        std::vector<int> lockFields, pauseFields;
    };
    // Stored times count tenths of a second: 50 is 5 s, and 864000 + 36000 + 5 is one day, one
    // hour and five tenths. 13000000 lies above fifteen days, which are 12960000, and is shown as
    // fifteen days. Mode 1 is pulse, mode 2 is pulse with cancel, and 5 is shown like 2.
    const Case cases[] = {
        {0, 50, 10, false, false, {0, 0, 0, 5, 0}, {0, 0, 0, 1, 0}},
        {1, 1, 5, true, false, {0, 0, 0, 0, 2}, {0, 0, 0, 1, 0}},  // 0,2 s and 1,0 s at least
        {2, 864000 + 36000 + 5, 72000, true, true, {1, 1, 0, 0, 5}, {0, 2, 0, 0, 0}},
        {5, 13000000, 0, true, true, {15, 0, 0, 0, 0}, {0, 0, 0, 0, 0}},  // a stored 0 stays 0
    };
    connectTo("ZUBO-30USB");
    for (const Case& k : cases) {
        SCOPED_TRACE(k.mode);
        // The facts in the session are changed, not the controller's memory. The window fills its
        // fields from these facts when it opens, so one connection serves all the cases as long as
        // the change comes before `open`.
        h.session().updateFacts([&](TConnectedDevice& d) {
            d.OperatingMode = k.mode;
            d.LockOnTime = k.lock;
            d.ProtectivePause = k.pause;
        });
        open();
        EXPECT_EQ(w<QRadioButton>("rgrpNacinRada_1")->isChecked(), k.pulse);
        EXPECT_EQ(w<QRadioButton>("rgrpNacinRada_0")->isChecked(), !k.pulse);
        EXPECT_EQ(w<QCheckBox>("cbxEnableCancel")->isChecked(), k.cancel);
        EXPECT_EQ(w<QGroupBox>("gbxVUB")->isVisible(), k.pulse);
        EXPECT_EQ(span("sedtLT_"), k.lockFields);
        EXPECT_EQ(span("sedtLP_"), k.pauseFields);
        form->close();
        ASSERT_TRUE(closed());
    }
}

TEST_F(ConfigForm, FieldRulesAndLimits)
{
    connectTo("ZUBO-30USB");
    open();
    // The limits come from the form; one stands for all.
    EXPECT_EQ(w<QSpinBox>("sedtLT_Days")->maximum(), 15);

    // Fifteen days is the longest on-time, so reaching it clears the smaller fields: 1 day
    // 2:03:04.5 becomes exactly 15 days. At the other end, an on-time of zero is raised to two
    // tenths.
    setSpan("sedtLT_", 1, 2, 3, 4, 5);
    w<QSpinBox>("sedtLT_Days")->setValue(15);
    EXPECT_EQ(span("sedtLT_"), (std::vector<int>{15, 0, 0, 0, 0}));
    setSpan("sedtLT_", 0, 0, 0, 0, 0);
    EXPECT_EQ(span("sedtLT_"), (std::vector<int>{0, 0, 0, 0, 2}));

    // The pause has a floor of one second. Taking the seconds of 3,7 s to 0 would leave 0,7 s, and
    // the form answers with 1,0 s, clearing the tenths as well.
    setSpan("sedtLP_", 0, 0, 0, 3, 7);
    w<QSpinBox>("sedtLP_Sec")->setValue(0);
    EXPECT_EQ(span("sedtLP_"), (std::vector<int>{0, 0, 0, 1, 0}));

    // Typed past the top: taken as the top when written.
    setSpan("sedtLP_", 0, 1, 0, 0, 0);
    auto* minutes = w<QSpinBox>("sedtLP_Min");
    minutes->setFocus();
    // Selecting the old value makes the typed digits replace it; otherwise "75" would be added to
    // the digits already there. The keys go through the box's editor, which `setValue` would
    // bypass.
    minutes->selectAll();
    QTest::keyClicks(minutes, "75");
    click("btnConfOK");
    EXPECT_EQ(minutes->value(), 59);
    // One hour is 36000 tenths and 59 minutes are 59 times 600, so the controller must hold 71400.
    // This shows that the clamped value was sent and not merely displayed.
    EXPECT_EQ(c->state().protectivePause, 36000u + 59 * 600);

    // Mode: the on-time group only for pulse; it is still written.
    click("rgrpNacinRada_0");
    EXPECT_FALSE(w<QGroupBox>("gbxVUB")->isVisible());
    click("rgrpNacinRada_1");
    EXPECT_TRUE(w<QGroupBox>("gbxVUB")->isVisible());
    form->close();
}

TEST_F(ConfigForm, WritingTheAccessSettings)
{
    struct Case {
        const char* what;
        int mode;  // 0, 1 or 2 chosen by radio and check box
        std::vector<int> lock, pause;
        std::vector<int> bytes;  // request bytes 2..9
        QString line13, line14, line15;
    };
    const QString mode = QStringLiteral("Nacin rada:") + Blanks(19);
    const QString onTime = QStringLiteral("Vreme ukljucenosti:") + Blanks(7);
    const QString pause = QStringLiteral("Zastitna pauza:") + Blanks(13);
    // Byte 2 is the mode, followed by two times in tenths of a second, three bytes each with the
    // lowest first. Fifteen days are 12960000, or 0xC5C100, sent as 00 C1 C5; two hours are 72000,
    // or 0x011940, sent as 40 19 01. One minute is 600, or 0x0258, sent as 58 02 00.
    const Case cases[] = {
        {"largest",
         2,
         {15, 0, 0, 0, 0},
         {0, 2, 0, 0, 0},
         {2, 0x00, 0xC1, 0xC5, 0x40, 0x19, 0x01, 0},
         mode + "Impulsni sa prekidom",
         onTime + "15dana  00:00:00.000",
         pause + "02:00:00.000"},
        {"pulse",
         1,
         {0, 0, 0, 3, 5},
         {0, 0, 0, 1, 0},
         {1, 35, 0, 0, 10, 0, 0, 0},
         mode + "Impulsni",
         onTime + "00:00:03.500",
         pause + "00:00:01.000"},
        // On/Off hides the on-time, but the request carries what its fields hold.
        {"on/off",
         0,
         {0, 0, 0, 7, 0},
         {0, 0, 1, 0, 0},
         {0, 70, 0, 0, 0x58, 0x02, 0, 0},
         mode + "On/Off",
         onTime,
         pause + "00:01:00.000"},
    };
    connectTo("ZUBO-30LOG");
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        open();
        h.notifier.clear();
        // The two radio buttons and the check box together give the mode: the first radio is 0,
        // the second is 1, and the second with the box checked is 2. The controls are set directly
        // because this test is about the write, not about clicking them.
        w<QRadioButton>(k.mode == 0 ? "rgrpNacinRada_0" : "rgrpNacinRada_1")->setChecked(true);
        w<QCheckBox>("cbxEnableCancel")->setChecked(k.mode == 2);
        setSpan("sedtLT_", k.lock[0], k.lock[1], k.lock[2], k.lock[3], k.lock[4]);
        setSpan("sedtLP_", k.pause[0], k.pause[1], k.pause[2], k.pause[3], k.pause[4]);
        c->clearRequestLog();
        click("btnConfOK");

        const auto rq = sent(ZB30_WRITE_CONFIG);
        ASSERT_EQ(rq.size(), 1u);
        EXPECT_EQ(rq[0][1], 10);
        EXPECT_EQ(std::vector<int>(rq[0].begin() + 2, rq[0].begin() + 10), k.bytes);
        // The whole log is compared, so the order counts as well: the beep comes before the
        // message, and nothing else may be shown between or after them.
        EXPECT_EQ(h.notifier.log,
                  (std::vector<ShownMessage>{{MsgKind::Plain, "<beep>"}, {MsgKind::Plain, kConfigDone}}));
        EXPECT_EQ(h.session().facts().OperatingMode, k.mode);
        EXPECT_TRUE(h.session().facts().ConfigRewritten);
        const QStringList lines = tree();
        ASSERT_GT(lines.size(), 15);
        EXPECT_EQ(lines[13], k.line13);
        EXPECT_EQ(lines[14], k.line14);
        EXPECT_EQ(lines[15], k.line15);
        EXPECT_TRUE(form && form->isVisible());  // the window stays open
        EXPECT_TRUE(connected());
        form->close();
        ASSERT_TRUE(closed());
    }
}

TEST_F(ConfigForm, AStoredModeOfFiveIsWrittenBackAsTwo)
{
    // The mode is in the controller before the connect, so the window learns it the normal way.
    // The form's controls can express 0, 1 and 2; a stored 5 appears as pulse with cancel and goes
    // back as 2, even though the operator changed nothing.
    connectTo("ZUBO-30USB", [](SimController& s) { s.state().operatingMode = 5; });
    open();
    click("btnConfOK");
    ASSERT_EQ(sent(ZB30_WRITE_CONFIG).size(), 1u);
    EXPECT_EQ(sent(ZB30_WRITE_CONFIG)[0][2], 2);
    EXPECT_EQ(c->state().operatingMode, 2);
    form->close();
}

TEST_F(ConfigForm, AccessWriteFailures)
{
    // Silence gives E96, while an answer that came but does not fit gives E97, whether its code,
    // its length or the data ahead of it is wrong. A new kind of bad answer belongs to the second
    // group.
    const std::pair<FaultKind, const char*> cases[] = {
        {FaultKind::NoAnswer, "USB ConnectError: E96"},
        {FaultKind::WrongCode, "USB ConnectError: E97"},
        {FaultKind::WrongLength, "USB ConnectError: E97"},
        {FaultKind::EspDataFirst, "USB ConnectError: E97"},
    };
    for (const auto& [kind, text] : cases) {
        SCOPED_TRACE(text);
        Rig t;  // a fresh program each time: the failure ends the connection
        t.connectTo("ZUBO-30USB", [](SimController& s) { s.state().operatingMode = 1; });
        t.open();
        // A copy, not a reference, so it still holds the values from before the failed write. The
        // controller starts in mode 1 and the form asks for 0; finding 1 afterwards shows that the
        // facts change after a confirmed write and not before it.
        const TConnectedDevice before = t.h.session().facts();
        t.c->injectFault({ZB30_WRITE_CONFIG, 0, kind, 1});
        t.w<QRadioButton>("rgrpNacinRada_0")->setChecked(true);
        t.click("btnConfOK");
        EXPECT_EQ(t.h.notifier.texts(), Shown(kind, {text, "Greška pri upisu podešavanja!"}));
        ASSERT_GE(t.h.notifier.log.size(), 3u);
        EXPECT_EQ(t.h.notifier.log.back().kind, MsgKind::Error);
        EXPECT_GE(t.h.notifier.beeps, 1);
        EXPECT_TRUE(t.closed());
        EXPECT_FALSE(t.connected());
        EXPECT_EQ(t.h.session().facts().OperatingMode, before.OperatingMode);
        EXPECT_FALSE(t.h.session().facts().ConfigRewritten);
        EXPECT_TRUE(t.h.main()->isEnabled());
    }
}

// --- clock and event log ------------------------------------------------------------------

TEST_F(ConfigForm, ClockLabelsAheadBehindInSyncAndNoDate)
{
    struct Case {
        const char* what;
        std::function<void(SimController&)> clock;
        QString deviceAtOpening;     // before the first tick
        QString device, difference;  // after it; "=" is the PC's own text
        QString lastSync;
    };
    const QString noSync = QStringLiteral("??:??:??   ??.??.????");
    // The first tick is at 10:00:01.020. Twelve seconds ahead gives 10:00:13 and twelve behind
    // gives 09:59:49. One second ahead would read 10:00:02, yet the page shows the PC's own text
    // and "0 sec", so a difference that small counts as in sync.
    const Case cases[] = {
        {"ahead", [](SimController& s) { s.setClockOffsetMs(12000); }, "", "10:00:13   14.03.2025", "+12 sec", noSync},
        {"behind", [](SimController& s) { s.setClockOffsetMs(-12000); }, "", "09:59:49   14.03.2025", "-12 sec",
         noSync},
        {"in sync", [](SimController& s) { s.state().lastSync = QDateTime(QDate(2025, 1, 2), QTime(3, 4, 5)); }, "",
         "=", "0 sec", "03:04:05   02.01.2025"},
        {"a second ahead is in sync", [](SimController& s) { s.setClockOffsetMs(1000); }, "", "=", "0 sec", noSync},
        {"no date",
         [](SimController& s) {
             // The sixth byte is the month in BCD, and 0x13 is no month. The page asks for a
             // synchronisation when it opens, and the first tick leaves both the device time and
             // the difference empty.
             s.state().rawClock = std::array<std::uint8_t, 7>{0x00, 0x00, 0x10, 0x01, 0x01, 0x13, 0x25};
         },
         "Sinhronizuj!!!", "", "", noSync},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Rig t;
        t.connectTo("ZUBO-30LOG", k.clock);
        t.open();
        EXPECT_EQ(t.label("lblDeviceTime"), k.deviceAtOpening);
        EXPECT_EQ(t.label("lblLastSync"), k.lastSync);
        t.tick();
        EXPECT_EQ(t.label("lblSystemTime"), "10:00:01   14.03.2025");
        EXPECT_EQ(t.label("lblDeviceTime"), k.device == "=" ? t.label("lblSystemTime") : k.device);
        EXPECT_EQ(t.label("lblRazlika"), k.difference);
        // Later ticks keep the estimate where it belongs, however late they come.
        t.advance(2500);
        t.tick();
        EXPECT_EQ(t.label("lblRazlika"), k.difference);
        EXPECT_TRUE(t.h.notifier.texts().isEmpty()) << t.h.notifier.texts().join('|').toStdString();
        t.form->close();
        EXPECT_TRUE(t.closed());
    }
}

// The controller's clock knows no daylight saving; on the days the PC's clock changes, the page
// compares what the two clocks show.
TEST(ConfigFormClockChange, TheLabelsOnTheDaysTheClocksChange)
{
    // The zone must be set before the cases are built, since `pcAtUtc` converts to local time at
    // once. It also stays in force until the last rig is gone, because it is declared ahead of
    // them.
    const LocalZone zone("Europe/Belgrade");
    auto pcAtUtc = [](int month, int day, int h, int m, int s) {
        return QDateTime(QDate(2025, month, day), QTime(h, m, s), Qt::UTC).toLocalTime();
    };
    using Stamp = std::array<std::uint8_t, 7>;  // seconds .. year, BCD
    struct Case {
        const char* what;
        QDateTime pc;
        std::optional<Stamp> clock;  // none: in step with the PC
        qint64 openFor;              // ms from the opening to the last tick
        QString systemTime, deviceTime, difference;
    };
    // Belgrade leaves winter time on 30 March at 01:00 UTC and returns to it on 26 October at
    // 01:00 UTC. In the third case the PC goes from 01:59:55 to 03:00:06 in 11 seconds, while the
    // controller counts on to 02:00:06. The page must report that hour as -3600.
    const Case cases[] = {
        {"a controller left on winter time, 30 March", pcAtUtc(3, 30, 1, 0, 10),
         Stamp{0x10, 0x00, 0x02, 0x07, 0x30, 0x03, 0x25}, 1020, "03:00:11   30.03.2025", "02:00:11   30.03.2025",
         "-3600 sec"},
        {"a controller left on summer time, 26 October", pcAtUtc(10, 26, 1, 30, 0),
         Stamp{0x00, 0x30, 0x03, 0x07, 0x26, 0x10, 0x25}, 1020, "02:30:01   26.10.2025", "03:30:01   26.10.2025",
         "+3600 sec"},
        {"in step, left open across the spring change", pcAtUtc(3, 30, 0, 59, 55), std::nullopt, 11040,
         "03:00:06   30.03.2025", "02:00:06   30.03.2025", "-3600 sec"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Rig t;
        t.pc = k.pc;
        t.connectTo("ZUBO-30LOG", [&k](SimController& s) {
            s.state().rawClock = k.clock;
            // The last synchronisation fell in the hour that 30 March skips.
            s.state().rawLastSync = Stamp{0x00, 0x30, 0x02, 0x07, 0x30, 0x03, 0x25};
        });
        t.open();
        // Local time on that day jumps from 02:00 to 03:00, so 02:30 does not exist on the PC. The
        // label must show the digits the controller stored; passing them through a local time
        // could move them by an hour.
        EXPECT_EQ(t.label("lblLastSync"), "02:30:00   30.03.2025");
        t.tick();
        if (!k.clock) {
            EXPECT_EQ(t.label("lblRazlika"), "0 sec");
        }
        // The two ticks take 2040 ms, and this step makes up the rest of `openFor`. For 11040 it
        // adds 9000. For 1020 it is -1020, which takes both clocks back to the opening, so the
        // second tick shows the same moment as the first.
        t.advance(k.openFor - 2040);
        t.tick();
        EXPECT_EQ(t.label("lblSystemTime"), k.systemTime);
        EXPECT_EQ(t.label("lblDeviceTime"), k.deviceTime);
        EXPECT_EQ(t.label("lblRazlika"), k.difference);
        EXPECT_EQ(t.label("lblLastSync"), "02:30:00   30.03.2025");
        t.form->close();
        EXPECT_TRUE(t.closed());
    }
}

TEST_F(ConfigForm, TheOptionBoxFollowsTheController)
{
    // Bit 0 alone decides the box. 0xFE has all the other bits set and must still leave it
    // unchecked, which a plain test for a value other than zero would get wrong.
    for (std::uint8_t flags : {0x01, 0x00, 0xFE}) {
        Rig t;
        t.connectTo("ZUBO-30WiFi", [flags](SimController& s) { s.state().logFlags = flags; });
        t.open();
        EXPECT_EQ(t.w<QCheckBox>("cbxAvoidLoggsIfError")->isChecked(), flags == 0x01) << int(flags);
        t.form->close();
        EXPECT_TRUE(t.closed());
    }
}

TEST_F(ConfigForm, ReadFailureAtOpeningLeavesTheWindowOpenButItWritesNothing)
{
    const std::pair<FaultKind, const char*> cases[] = {
        {FaultKind::NoAnswer, "USB ConnectError: E05-3"},
        {FaultKind::WrongLength, "USB ConnectError: E06-3"},
    };
    for (const auto& [kind, text] : cases) {
        SCOPED_TRACE(text);
        Rig t;
        t.connectTo("ZUBO-30LOG");
        t.c->injectFault({ZB30_GET_LOG_STATUS, 0, kind, 1});
        t.open();
        EXPECT_EQ(t.h.notifier.texts(), Shown(kind, {text}));
        EXPECT_GE(t.h.notifier.beeps, 1);
        EXPECT_FALSE(t.connected());
        ASSERT_TRUE(t.form && t.form->isVisible());
        // A tick after the failed read must cope with having no device time: the PC's time keeps
        // running while the device label stays empty.
        t.tick();
        EXPECT_TRUE(t.label("lblDeviceTime").isEmpty());
        EXPECT_FALSE(t.label("lblSystemTime").isEmpty());

        // The connection is gone: the write takes its failure ending and sends nothing.
        t.h.notifier.clear();
        t.c->clearRequestLog();
        t.click("btnConfOK");
        // With no connection left, the text begins with "TCP", although the controller had been on
        // USB. No timeout text comes first, because nothing was sent and so no answer was awaited.
        EXPECT_EQ(t.h.notifier.texts(), (QStringList{"TCP ConnectError: E96", "Greška pri upisu podešavanja!"}));
        EXPECT_TRUE(t.closed());
        EXPECT_EQ(t.c->requestCount(ZB30_WRITE_CONFIG), 0);
    }
}

TEST_F(ConfigForm, SynchronisingTheClock)
{
    connectTo("ZUBO-30LOG", [](SimController& s) {
        s.setClockOffsetMs(-47000);
        s.state().totalActivations = 9000;
    });
    pc = QDateTime(QDate(2025, 12, 31), QTime(23, 59, 58));
    open();
    tick();
    EXPECT_EQ(label("lblRazlika"), "-47 sec");

    // "No" sends nothing.
    h.notifier.answers = {false};
    c->clearRequestLog();
    click("bbtnSyncDateTime");
    EXPECT_EQ(c->requestLog().size(), 0u);

    // The PC clock is set back to 400 ms past the second while the steady clock stays where the
    // tick left it. The request must carry second 58, so the fraction is dropped and not rounded
    // up into the next year.
    pc = QDateTime(QDate(2025, 12, 31), QTime(23, 59, 58, 400));
    h.notifier.clear();
    click("bbtnSyncDateTime");
    const auto rq = sent(ZB30_SET_CLOCK);
    ASSERT_EQ(rq.size(), 1u);
    // The date and time travel in BCD, seconds first, so 23:59:58 is sent as 58 59 23 in
    // hexadecimal digits. The last day of the year puts large values in the day and month bytes,
    // where swapped fields would show.
    EXPECT_EQ(std::vector<int>(rq[0].begin(), rq[0].begin() + 10),
              (std::vector<int>{6, 10, 0x58, 0x59, 0x23, 0x01, 0x31, 0x12, 0x25, 0}));
    // A set is followed by one fresh read of the log status. The last synchronisation and the
    // number of events shown below come from that answer and not from the PC's own values.
    EXPECT_EQ(sent(ZB30_GET_LOG_STATUS).size(), 1u);
    EXPECT_EQ(h.notifier.log,
              (std::vector<ShownMessage>{{MsgKind::Confirmation, "Želite nastaviti sa sinhronizacijom?"},
                                         {MsgKind::Plain, "<beep>"}}));
    EXPECT_EQ(label("lblLastSync"), "23:59:58   31.12.2025");
    tick();
    EXPECT_EQ(label("lblRazlika"), "0 sec");
    EXPECT_EQ(label("lblDeviceTime"), label("lblSystemTime"));

    // The setting is an event of its own: 9001 recorded, 8192 kept.
    EXPECT_EQ(h.session().facts().TotalActivations, 9001u);
    const QStringList lines = tree();
    ASSERT_GT(lines.size(), 20);
    EXPECT_EQ(lines[19], "Ukupno aktivacija:" + Blanks(7) + "9001");
    EXPECT_EQ(lines[20], "Dostupno upisa:" + Blanks(11) + "8192");
    EXPECT_TRUE(form && form->isVisible());
    EXPECT_TRUE(connected());
    form->close();
}

TEST_F(ConfigForm, AClockTheControllerRefusesToSetIsReportedAndReadAgain)
{
    connectTo("ZUBO-30LOG", [](SimController& s) { s.setClockOffsetMs(30000); });
    open();
    // The controller answers properly but reports that it did not set the clock. That is not a
    // broken link, so the connection and the window stay, and the second read brings back the true
    // difference of 30 seconds.
    c->injectFault({ZB30_SET_CLOCK, 0, FaultKind::ResultZero, 1});
    click("bbtnSyncDateTime");
    EXPECT_EQ(h.notifier.texts(),
              (QStringList{"Želite nastaviti sa sinhronizacijom?", "Greška pri sinhronizaciji časovnika u uređaju!"}));
    EXPECT_EQ(sent(ZB30_GET_LOG_STATUS).size(), 2u);  // the opening's read and the one after
    tick();
    EXPECT_EQ(label("lblRazlika"), "+30 sec");
    EXPECT_TRUE(form && form->isVisible());
    form->close();
}

TEST_F(ConfigForm, ClockAndOptionFailuresCloseTheWindow)
{
    struct Case {
        const char* button;
        std::uint8_t command;
        FaultKind kind;
        const char* text;
    };
    // The synchronisation has two exchanges that can fail: the set itself gives E01 or E02, and
    // the read that follows gives E05-4 or E06-4. The same read at the opening ends in -3, so the
    // suffix tells where it failed.
    const Case cases[] = {
        {"bbtnSyncDateTime", ZB30_SET_CLOCK, FaultKind::NoAnswer, "WrTimeError: E01"},
        {"bbtnSyncDateTime", ZB30_SET_CLOCK, FaultKind::WrongLength, "WrTimeError: E02"},
        {"bbtnSyncDateTime", ZB30_GET_LOG_STATUS, FaultKind::NoAnswer, "USB ConnectError: E05-4"},
        {"bbtnSyncDateTime", ZB30_GET_LOG_STATUS, FaultKind::WrongCode, "USB ConnectError: E06-4"},
        {"bbtnWriteLoggConfFlags", ZB30_WRITE_LOG_FLAGS, FaultKind::NoAnswer, "USB ConnectError: E72"},
        {"bbtnWriteLoggConfFlags", ZB30_WRITE_LOG_FLAGS, FaultKind::WrongCode, "USB ConnectError: E73"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.text);
        Rig t;
        t.connectTo("ZUBO-30LOG");
        t.open();
        t.c->injectFault({k.command, 0, k.kind, 1});
        t.click(k.button);
        // The texts are built from the back: the code, then the timeout text before it when no
        // answer came, then the question that the synchronisation asks first. The log option asks
        // no question.
        QStringList expected = Shown(k.kind, {k.text});
        if (std::string(k.button) == "bbtnSyncDateTime")
            expected.prepend("Želite nastaviti sa sinhronizacijom?");
        EXPECT_EQ(t.h.notifier.texts(), expected);
        EXPECT_GE(t.h.notifier.beeps, 1);
        // The window may already be destroyed here, so the pointer is tested before the estimate.
        // If it still exists, it must have given up the device time together with the connection.
        EXPECT_FALSE(t.form && t.form->clockEstimate().holdsDeviceTime());
        EXPECT_TRUE(t.closed());
        EXPECT_FALSE(t.connected());
        EXPECT_TRUE(t.h.main()->isEnabled());
    }
}

TEST_F(ConfigForm, WritingTheLogOption)
{
    connectTo("ZUBO-30LOG");
    open();
    // The option is switched on before it is switched off, so the second write has a set flag to
    // clear. Starting with off could pass on a controller that never took the value.
    for (bool on : {true, false}) {
        h.notifier.clear();
        w<QCheckBox>("cbxAvoidLoggsIfError")->setChecked(on);
        click("bbtnWriteLoggConfFlags");
        EXPECT_EQ(c->state().logFlags, on ? 1 : 0);
        EXPECT_EQ(
            h.notifier.log,
            (std::vector<ShownMessage>{{MsgKind::Plain, "<beep>"},
                                       {MsgKind::Plain, "Podešavanja dnevnika događaja upisani u memoriju uređaja!"}}));
    }
    EXPECT_TRUE(form && form->isVisible());
    form->close();
}

// --- access point ----------------------------------------------------------------------------

TEST_F(ConfigForm, AccessPointControls)
{
    connectTo("ZUBO-30WiFi");
    open();
    auto* ssid = w<QLineEdit>("ledtSSID");
    auto* sample = w<QLineEdit>("ledtSampleSSID");
    auto* password = w<QLineEdit>("ledtAPpassword");
    EXPECT_EQ(ssid->maxLength(), 15);
    EXPECT_EQ(password->maxLength(), 15);
    EXPECT_TRUE(sample->isReadOnly());
    EXPECT_TRUE(w<QRadioButton>("rgrpEcryption_0")->isChecked());
    EXPECT_EQ(w<QSpinBox>("sedtChannel")->value(), 5);
    EXPECT_EQ(w<QSpinBox>("sedtTimeLimit")->value(), 2);
    EXPECT_EQ(w<QProgressBar>("ggeAPconfigure")->value(), 0);

    w<QTabWidget>("pgcSettings")->setCurrentWidget(w<QWidget>("tshtWiFi"));
    EXPECT_FALSE(password->isVisible());
    // The sample follows the typing at once. An emptied box brings the serial number back, which
    // is also what gets sent as the name when the box is empty.
    QTest::keyClicks(ssid, "Lift_1");
    EXPECT_EQ(sample->text(), "ZUBO-30WiFi_Lift_1");
    ssid->clear();
    EXPECT_EQ(sample->text(), "ZUBO-30WiFi_45001");

    // A secret: dots, unless the operator asks to see it while typing.
    click("rgrpEcryption_2");
    EXPECT_TRUE(password->isVisible());
    EXPECT_EQ(password->echoMode(), QLineEdit::Password);
    click("btnShowAPpassword");
    EXPECT_EQ(password->echoMode(), QLineEdit::Normal);
    click("btnShowAPpassword");
    EXPECT_EQ(password->echoMode(), QLineEdit::Password);
    for (const char* choice : {"rgrpEcryption_1", "rgrpEcryption_3"}) {
        click(choice);
        EXPECT_TRUE(password->isVisible()) << choice;
    }

    QTest::keyClicks(ssid, "Magacin");
    QTest::keyClicks(password, "tajna123");
    w<QSpinBox>("sedtChannel")->setValue(9);
    w<QSpinBox>("sedtTimeLimit")->setValue(15);
    // The default button restores the name, the channel, the time limit and the open network.
    // Choosing the open network hides the password box, but its text is kept, so whatever reads
    // the box must check the encryption first.
    click("bbtnDefaultAP");
    EXPECT_TRUE(ssid->text().isEmpty());
    EXPECT_EQ(sample->text(), "ZUBO-30WiFi_45001");
    EXPECT_EQ(w<QSpinBox>("sedtChannel")->value(), 5);
    EXPECT_EQ(w<QSpinBox>("sedtTimeLimit")->value(), 2);
    EXPECT_TRUE(w<QRadioButton>("rgrpEcryption_0")->isChecked());
    EXPECT_FALSE(password->isVisible());
    EXPECT_EQ(password->text(), "tajna123");  // the text itself stays
    form->close();
}

TEST_F(ConfigForm, ConfiguringTheAccessPoint)
{
    connectTo("ZUBO-30WiFi");
    open();
    std::vector<int> progress;
    // Notes the progress bar's position each time a text is shown. The beep adds no entry, so a
    // successful run leaves one value, 100, taken before the bar returns to 0.
    h.notifier.onShow = [&](MsgKind, const QString&) {
        progress.push_back(w<QProgressBar>("ggeAPconfigure")->value());
    };

    // Refused before anything is sent: seven characters with WPA2.
    click("rgrpEcryption_2");
    QTest::keyClicks(w<QLineEdit>("ledtAPpassword"), "1234567");
    click("bbtnConfigureAP");
    EXPECT_EQ(h.notifier.texts(), QStringList{"Lozinka mora biti dugačka minimalno 8 slova!"});
    EXPECT_EQ(c->requestCount(ZB30_CONFIGURE_AP), 0);

    h.notifier.clear();
    progress.clear();
    // The refused attempt left the seven characters in the box, so one more key makes "12345678",
    // the shortest password accepted.
    QTest::keyClicks(w<QLineEdit>("ledtAPpassword"), "8");
    QTest::keyClicks(w<QLineEdit>("ledtSSID"), "Lift_1");
    w<QSpinBox>("sedtChannel")->setValue(10);
    auto* limit = w<QSpinBox>("sedtTimeLimit");
    limit->setFocus();
    limit->selectAll();
    QTest::keyClicks(limit, "40");  // past the top: 15 minutes
    click("bbtnConfigureAP");
    const auto& st = c->state();
    EXPECT_EQ(st.apSsid, "Lift_1");
    EXPECT_EQ(st.apPassword, "12345678");
    EXPECT_EQ(st.apChannel, 10);
    // The third choice is stored as 3, although its button is numbered 2, so a button's number
    // cannot be used as the encryption value. The limit is clamped to 15 minutes and stored in
    // milliseconds, 15 times 60000.
    EXPECT_EQ(st.apEncryption, 3);
    EXPECT_EQ(st.apTimeLimitMs, 900000u);
    EXPECT_EQ(h.notifier.log,
              (std::vector<ShownMessage>{{MsgKind::Plain, "<beep>"},
                                         {MsgKind::Information, "Inicijalizacija pristupne tačke je izvršena!"}}));
    EXPECT_EQ(progress, std::vector<int>{100});
    EXPECT_EQ(w<QProgressBar>("ggeAPconfigure")->value(), 0);
    for (const QString& text : h.notifier.texts())
        EXPECT_FALSE(text.contains("12345678"));

    // Open: the password in the hidden field is neither tested nor sent.
    click("rgrpEcryption_0");
    w<QLineEdit>("ledtSSID")->clear();
    click("bbtnConfigureAP");
    // Byte 2 holds the length of the name, and fifteen bytes for the name start at 3. Byte 18
    // holds the length of the password, with its fifteen bytes at 19 to 33. The loop covers the
    // whole password field, so leftovers behind a zero length would be found too.
    const auto rq = sent(ZB30_CONFIGURE_AP);
    ASSERT_EQ(rq.size(), 2u);
    EXPECT_EQ(rq[1][2], 5);  // the serial number stands in for the name
    EXPECT_EQ(std::string(rq[1].begin() + 3, rq[1].begin() + 8), "45001");
    EXPECT_EQ(rq[1][18], 0);
    for (int i = 19; i < 34; ++i)
        EXPECT_EQ(rq[1][std::size_t(i)], 0) << i;
    EXPECT_TRUE(form && form->isVisible());
    form->close();
}

// The access point's password, shown with "Prikaži" while typed, is gone once written and on
// every way out: from the box and from its undo history.
TEST_F(ConfigForm, TheAccessPointPasswordLeavesNothingBehind)
{
    struct Case {
        const char* what;
        std::function<void(Rig&)> act;
        bool stays;
    };
    const Case cases[] = {
        {"written", [](Rig& t) { t.click("bbtnConfigureAP"); }, true},
        {"close box", [](Rig& t) { t.form->close(); }, false},
        {"Escape", [](Rig& t) { QTest::keyClick(t.form, Qt::Key_Escape); }, false},
        {"failure ending",
         [](Rig& t) {
             t.c->injectFault({ZB30_CONFIGURE_AP, 0, FaultKind::WrongCode, 1});
             t.click("bbtnConfigureAP");
         },
         false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Rig t;
        t.connectTo("ZUBO-30WiFi");
        t.open();
        auto* password = t.w<QLineEdit>("ledtAPpassword");
        t.click("rgrpEcryption_2");
        // Showing the text puts the box in normal echo mode. A QLineEdit limits undo while it
        // hides its text, so without this step the undo check below would prove much less.
        t.click("btnShowAPpassword");
        QTest::keyClicks(password, "tajna123");
        // What the box, and then its undo history, holds when the window is done.
        QStringList left;
        // When the window closes, the box is destroyed with it, so its contents are read as the
        // dialog reports that it has finished. The undo after the first reading brings back a text
        // that was cleared but left in the history.
        QObject::connect(t.form.data(), &QDialog::finished, password, [&left, password] {
            left << password->text();
            password->undo();
            left << password->text();
        });
        k.act(t);
        if (k.stays) {
            ASSERT_TRUE(t.form && t.form->isVisible());
            EXPECT_EQ(t.c->state().apPassword, "tajna123");
            left << password->text();
            password->undo();
            left << password->text();
        } else {
            EXPECT_TRUE(t.closed());
        }
        EXPECT_EQ(left, (QStringList{"", ""}));
        // The handler above writes to `left`, which is destroyed before `t`. Closing the window
        // here lets the handler run while the list still exists.
        if (t.form)
            t.form->close();
    }
}

TEST_F(ConfigForm, AccessPointFailures)
{
    const std::pair<FaultKind, const char*> cases[] = {
        {FaultKind::WrongCode, "WrAPconfError: E02"},
        {FaultKind::NoAnswer, "WrAPconfError: E01"},  // waits out the five seconds
    };
    for (const auto& [kind, text] : cases) {
        SCOPED_TRACE(text);
        Rig t;
        t.connectTo("ZUBO-30WiFi");
        t.open();
        std::vector<int> progress;
        // A message may appear after the window has been destroyed, so the bar is read only while
        // the window is there. The first entry is the one that matters, and it belongs to the
        // moment the failure is first reported.
        t.h.notifier.onShow = [&](MsgKind, const QString&) {
            if (t.form)
                progress.push_back(t.w<QProgressBar>("ggeAPconfigure")->value());
        };
        t.c->injectFault({ZB30_CONFIGURE_AP, 0, kind, 1});
        t.click("bbtnConfigureAP");
        EXPECT_EQ(t.h.notifier.texts(), Shown(kind, {text, "Greška pri inicijalizaciji pristupne tačke!"}));
        EXPECT_EQ(t.h.notifier.log.back().kind, MsgKind::Error);
        EXPECT_EQ(progress.front(), 50);  // it stood at 50 while the answer was awaited
        EXPECT_TRUE(t.closed());
        EXPECT_FALSE(t.connected());
    }
}

TEST_F(ConfigForm, AccessPointNeedsTheUsbLink)
{
    connectTo("ZUBO-30WiFi");
    c->injectFault({ZB30_GET_LOG_STATUS, 0, FaultKind::WrongCode, 1});
    open();  // the read fails and the connection ends; the window stays
    h.notifier.clear();
    c->clearRequestLog();
    // Unlike the other writes, this one answers a missing connection with a plain refusal: no
    // error ending, no request, and the window stays open.
    click("bbtnConfigureAP");
    EXPECT_EQ(h.notifier.texts(), QStringList{"Ovo podešavanje možete raditi samo preko USB povezivanja!"});
    EXPECT_EQ(c->requestLog().size(), 0u);
    EXPECT_TRUE(form && form->isVisible());
    form->close();
}

// --- factory settings -------------------------------------------------------------------------

TEST_F(ConfigForm, DerivedLogPointers)
{
    h.state.FactoryMode = true;
    connectTo("ZUBO-30LOG");
    open();
    for (const char* box : {"sedtNextLoggPointer", "sedtLoggCircularFlag", "sedtLoggLoPointer"}) {
        EXPECT_FALSE(w<QSpinBox>(box)->isEnabled()) << box;
        EXPECT_TRUE(w<QSpinBox>(box)->isReadOnly()) << box;
    }
    // The table of derived pointers is the core's; here only that the boxes follow the total.
    w<QSpinBox>("sedtTotalLogs")->setValue(16777215);
    EXPECT_EQ(w<QSpinBox>("sedtNextLoggPointer")->value(), 8191);
    EXPECT_EQ(w<QSpinBox>("sedtLoggCircularFlag")->value(), 1);
    EXPECT_EQ(w<QSpinBox>("sedtLoggLoPointer")->value(), 15);
    EXPECT_EQ(w<QSpinBox>("sedtSN")->value(), 45001);
    // No type is chosen beforehand, not even that of the connected controller, so the operator has
    // to pick one before the write is allowed.
    for (const char* type : {"rgrpDeviceType_0", "rgrpDeviceType_1", "rgrpDeviceType_2", "rgrpDeviceType_3"})
        EXPECT_FALSE(w<QRadioButton>(type)->isChecked()) << type;
    form->close();
}

TEST_F(ConfigForm, FactoryWritesReconnectToTheWrittenController)
{
    struct Case {
        const char* what;
        std::function<void(Rig&)> fill;
        const char* button;
        std::function<void(Rig&)> check;
    };
    // `fill` changes one field, the button writes it, and `check` looks at facts and tree lines
    // that were read again at the reconnect. The pointer request carries 10000, or 0x2710, as 10
    // 27 00, lowest byte first.
    const Case cases[] = {
        {"serial number", [](Rig& t) { t.w<QSpinBox>("sedtSN")->setValue(46999); }, "bbtnWriteSN",
         [](Rig& t) {
             EXPECT_EQ(t.h.session().facts().SerialNumber, "46999");
             EXPECT_EQ(t.tree()[5], "SN:" + Blanks(31) + "46999");
         }},
        {"log pointers", [](Rig& t) { t.w<QSpinBox>("sedtTotalLogs")->setValue(10000); }, "bbtnWritePointers",
         [](Rig& t) {
             const auto rq = t.sent(ZB30_WRITE_LOG_POINTERS);
             ASSERT_EQ(rq.size(), 1u);
             EXPECT_EQ(std::vector<int>(rq[0].begin(), rq[0].begin() + 7),
                       (std::vector<int>{8, 7, 0, 0x10, 0x27, 0x00, 1}));
             EXPECT_EQ(t.tree()[19], "Ukupno aktivacija:" + Blanks(7) + "10000");
         }},
        {"device type", [](Rig& t) { t.w<QRadioButton>("rgrpDeviceType_2")->setChecked(true); }, "btnWriteDeviceType",
         [](Rig& t) {
             EXPECT_EQ(t.h.session().facts().ModelName, "ZUBO-30WiFi");
             EXPECT_EQ(t.tree().size(), 23);
         }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Rig t;
        t.h.state.FactoryMode = true;
        // Two controllers; the written one is the second in the list.
        auto other = t.h.plug(QStringLiteral("ZUBO-30USB"));
        other->state().serialNumber = QStringLiteral("11111");
        t.c = t.h.plug(QStringLiteral("ZUBO-30LOG"));
        t.c->state().serialNumber = QStringLiteral("45001");
        t.c->state().identification = QStringLiteral("Radionica");
        t.h.start();
        ASSERT_TRUE(t.h.connect(1));
        t.useTestClock();
        t.open();
        t.h.notifier.clear();
        t.c->clearRequestLog();
        other->clearRequestLog();
        k.fill(t);
        t.click(k.button);
        t.h.settle();
        EXPECT_TRUE(t.connected());
        // The written controller was second in the list and must be chosen again there. A
        // reconnect that simply took the first row would end up on the other one, whose count of
        // config reads is not looked at but whose login count is.
        EXPECT_EQ(t.h.child<QListWidget>("DevListBox")->currentRow(), 1);
        EXPECT_EQ(other->requestCount(ZB30_LOGIN), 1);  // listed again, never connected
        EXPECT_EQ(t.c->requestCount(ZB30_GET_CONFIG_1_MESSAGE), 1);
        EXPECT_GE(t.h.notifier.beeps, 2);  // the write's and the connect's
        EXPECT_TRUE(t.h.notifier.texts().isEmpty()) << t.h.notifier.texts().join('|').toStdString();
        // This must come before the request log is cleared below, because the check for the log
        // pointers reads the request from that log.
        k.check(t);
        ASSERT_TRUE(t.form && t.form->isVisible());  // the window stays, with its values

        // The window goes on with the connection its own write began.
        t.h.notifier.clear();
        t.c->clearRequestLog();
        other->clearRequestLog();
        t.click("btnConfOK");
        EXPECT_EQ(t.h.notifier.texts(), QStringList{kConfigDone});
        EXPECT_EQ(t.c->requestCount(ZB30_WRITE_CONFIG), 1);
        EXPECT_EQ(other->requestLog().size(), 0u);
        EXPECT_TRUE(t.form && t.form->isVisible());
        EXPECT_TRUE(t.connected());
        t.form->close();
    }
}

// A technician writes the device type, the serial number and the log pointers one after the
// other; each write reconnects, and the window goes on as if nothing had ended.
TEST_F(ConfigForm, FactoryWritesOneAfterAnotherInOneOpening)
{
    h.state.FactoryMode = true;
    connectTo("ZUBO-30LOG", [](SimController& s) { s.state().identification = QStringLiteral("Radionica"); });
    open();
    const int connectsBefore = c->requestCount(ZB30_GET_CONFIG_1_MESSAGE);

    // The serial number and the pointers go out over connections made by the write before them.
    // The model has already changed by then, so the window must find the controller again by what
    // was written and not by what it was opened with.
    w<QRadioButton>("rgrpDeviceType_2")->setChecked(true);
    click("btnWriteDeviceType");
    EXPECT_EQ(c->state().model, "ZUBO-30WiFi");
    w<QSpinBox>("sedtSN")->setValue(46999);
    click("bbtnWriteSN");
    EXPECT_EQ(c->state().serialNumber, "46999");
    w<QSpinBox>("sedtTotalLogs")->setValue(10000);
    click("bbtnWritePointers");
    EXPECT_EQ(c->state().totalActivations, 10000u);

    // One connect for each of the three writes. A larger number would mean a repeated reconnect, a
    // smaller one a write that went on with an old connection.
    EXPECT_EQ(c->requestCount(ZB30_GET_CONFIG_1_MESSAGE), connectsBefore + 3);
    EXPECT_EQ(h.session().facts().ModelName, "ZUBO-30WiFi");
    EXPECT_EQ(h.session().facts().SerialNumber, "46999");
    EXPECT_TRUE(h.notifier.texts().isEmpty()) << h.notifier.texts().join('|').toStdString();
    ASSERT_TRUE(form && form->isVisible());
    // It keeps showing what it had.
    EXPECT_TRUE(w<QRadioButton>("rgrpDeviceType_2")->isChecked());
    EXPECT_EQ(w<QSpinBox>("sedtSN")->value(), 46999);

    // The other pages' writes reach the controller too.
    h.notifier.clear();
    // The synchronisation succeeds with a beep and no closing message, so its question is the one
    // text it adds to the list compared below.
    click("bbtnSyncDateTime");
    w<QCheckBox>("cbxAvoidLoggsIfError")->setChecked(true);
    click("bbtnWriteLoggConfFlags");
    click("btnConfOK");
    EXPECT_EQ(h.notifier.texts(),
              (QStringList{"Želite nastaviti sa sinhronizacijom?",
                           "Podešavanja dnevnika događaja upisani u memoriju uređaja!", kConfigDone}));
    EXPECT_EQ(c->requestCount(ZB30_SET_CLOCK), 1);
    EXPECT_EQ(c->state().logFlags, 1);
    EXPECT_EQ(c->requestCount(ZB30_WRITE_CONFIG), 1);
    EXPECT_TRUE(connected());
    EXPECT_TRUE(form && form->isVisible());
    form->close();
}

// Only the window's own reconnect hands it a connection: once the operator has ended that one
// and connected again, even to the same controller, the window writes nothing.
TEST_F(ConfigForm, AfterAConnectOfTheOperatorsOwnTheWindowWritesNothing)
{
    struct Case {
        const char* button;
        QStringList texts;
        std::uint8_t command;
    };
    const Case cases[] = {
        {"btnConfOK", {"USB ConnectError: E96", "Greška pri upisu podešavanja!"}, ZB30_WRITE_CONFIG},
        {"bbtnWriteSN", {"WrSNError: E01", "Greška pri upisu serijskog broja!"}, ZB30_WRITE_SERIAL_NUMBER},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.button);
        Rig t;
        t.h.state.FactoryMode = true;
        t.connectTo("ZUBO-30LOG");
        t.open();
        // The pointers are written without editing them, just to make the window reconnect and
        // take over the new connection. The operator's disconnect and connect that follow must
        // then cut the window off from it.
        t.click("bbtnWritePointers");
        ASSERT_TRUE(t.connected());
        ASSERT_TRUE(t.h.main()->isEnabled());  // the reconnect enables it
        t.h.trigger("actDisconnect");
        t.h.settle();
        ASSERT_TRUE(t.h.connect());
        t.h.notifier.clear();
        t.c->clearRequestLog();

        t.click(k.button);
        EXPECT_EQ(t.h.notifier.texts(), k.texts);
        EXPECT_EQ(t.c->requestCount(k.command), 0);
        EXPECT_TRUE(t.closed());
        // The window's failure ending must leave alone a connection that is not its own. If it
        // disconnected as it does after a failed exchange, it would end the one the operator has
        // just made.
        EXPECT_TRUE(t.connected());
    }
}

TEST_F(ConfigForm, TheAccTypeIsRefusedAtTheReconnect)
{
    h.state.FactoryMode = true;
    connectTo("ZUBO-30LOG");
    open();
    click("btnWriteDeviceType");
    EXPECT_EQ(h.notifier.texts(), QStringList{"Greška! Morate odabrati tip uređaja!"});
    EXPECT_EQ(c->requestCount(ZB30_WRITE_DEVICE_TYPE), 0);
    EXPECT_TRUE(connected());

    h.notifier.clear();
    w<QRadioButton>("rgrpDeviceType_3")->setChecked(true);
    click("btnWriteDeviceType");
    h.settle();
    // The write itself succeeds and the controller changes its model. The refusal comes when the
    // program connects again and meets a model it does not handle, so the connection is lost but
    // the window stays open.
    ASSERT_EQ(sent(ZB30_WRITE_DEVICE_TYPE).size(), 1u);
    EXPECT_EQ(sent(ZB30_WRITE_DEVICE_TYPE)[0][2], 3);
    EXPECT_EQ(c->state().model, "ZUBO-30ACC");
    EXPECT_EQ(h.notifier.texts(),
              QStringList{"Ovaj program isključivo radi administraciju uređaja ZUBO-30USB, ZUBO-30LOG\n"
                          "   i ne može se primenjivati na drugim uređajima !!!"});
    EXPECT_FALSE(connected());
    EXPECT_TRUE(form && form->isVisible());
    form->close();
}

TEST_F(ConfigForm, FactoryWriteFailures)
{
    struct Case {
        const char* button;
        std::uint8_t command;
        FaultKind kind;
        QStringList texts;
    };
    const Case cases[] = {
        {"btnWriteDeviceType",
         ZB30_WRITE_DEVICE_TYPE,
         FaultKind::NoAnswer,
         {"WrDevTypeError: E01", "Greška pri upisu tipa uređaja!"}},
        {"btnWriteDeviceType",
         ZB30_WRITE_DEVICE_TYPE,
         FaultKind::WrongCode,
         {"WrDevTypeError: E02", "Greška pri upisu tipa uređaja!"}},
        {"bbtnWriteSN",
         ZB30_WRITE_SERIAL_NUMBER,
         FaultKind::NoAnswer,
         {"WrSNError: E01", "Greška pri upisu serijskog broja!"}},
        {"bbtnWriteSN",
         ZB30_WRITE_SERIAL_NUMBER,
         FaultKind::WrongLength,
         {"WrSNError: E02", "Greška pri upisu serijskog broja!"}},
        {"bbtnWritePointers",
         ZB30_WRITE_LOG_POINTERS,
         FaultKind::NoAnswer,
         {"WrPointersError: E01", "Greška pri upisu pointera!"}},
        {"bbtnWritePointers",
         ZB30_WRITE_LOG_POINTERS,
         FaultKind::WrongCode,
         {"WrPointersError: E02", "Greška pri upisu pointera!"}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.texts.front().toStdString());
        Rig t;
        t.h.state.FactoryMode = true;
        t.connectTo("ZUBO-30USB");
        t.open();
        // Without a chosen type, the first two cases would stop at the request to choose one and
        // the injected fault would never be reached. The other buttons do not depend on it.
        t.w<QRadioButton>("rgrpDeviceType_1")->setChecked(true);
        t.c->injectFault({k.command, 0, k.kind, 1});
        t.click(k.button);
        EXPECT_EQ(t.h.notifier.texts(), Shown(k.kind, k.texts));
        EXPECT_EQ(t.h.notifier.log.back().kind, MsgKind::Error);
        EXPECT_TRUE(t.closed());
        EXPECT_FALSE(t.connected());
        EXPECT_EQ(t.c->requestCount(ZB30_LOGIN), 1);  // the device list's query, no reconnect
    }
}

TEST_F(ConfigForm, FactoryWritesWithoutAConnectionEndAtOnce)
{
    for (const char* button : {"btnWriteDeviceType", "bbtnWriteSN", "bbtnWritePointers"}) {
        SCOPED_TRACE(button);
        Rig t;
        t.h.state.FactoryMode = true;
        t.connectTo("ZUBO-30LOG");
        t.c->injectFault({ZB30_GET_LOG_STATUS, 0, FaultKind::NoAnswer, 1});
        t.open();  // the connection ends here
        t.h.notifier.clear();
        t.c->clearRequestLog();
        t.click(button);
        // The messages of the failed read were cleared before the click, so this one belongs to
        // the button. There is no error code ahead of it, because no exchange was started.
        ASSERT_EQ(t.h.notifier.texts().size(), 1);  // only the error box of the ending
        EXPECT_EQ(t.h.notifier.log.back().kind, MsgKind::Error);
        EXPECT_TRUE(t.closed());
        // Counts cannot be negative, so a sum of zero shows that none of the three writes was
        // sent, whichever button was pressed.
        EXPECT_EQ(t.c->requestCount(ZB30_WRITE_DEVICE_TYPE) + t.c->requestCount(ZB30_WRITE_SERIAL_NUMBER) +
                      t.c->requestCount(ZB30_WRITE_LOG_POINTERS),
                  0);
    }
}

// --- one exchange at a time ---------------------------------------------------------------------

TEST_F(ConfigForm, ButtonsWaitAndCloseWaitsWhileAnExchangeRuns)
{
    connectTo("ZUBO-30WiFi");
    open();
    bool closeRefused = false;
    // The callback is set up before the click and runs while the program waits for the
    // controller's answer, which puts the operator's clicks in the middle of the exchange.
    sweep::InsideNextWait(h.hid, h.hid.pluggedPaths().front(), [this, &closeRefused] {
        // The write waits: every button does nothing, the close box waits for it.
        EXPECT_TRUE(form->exchanging());
        // `click()` is called on the buttons directly, since the rig's own version changes pages
        // and lets events settle, which would disturb the wait being tested.
        for (const char* b : {"btnConfOK", "bbtnSyncDateTime", "bbtnWriteLoggConfFlags", "bbtnConfigureAP"})
            w<QAbstractButton>(b)->click();
        form->close();
        // Still visible right after `close()` means that the request was put off. The window then
        // goes once the write has finished, which `closed` confirms after the outer click returns.
        closeRefused = form && form->isVisible();
        QTest::keyClick(form, Qt::Key_Escape);
    });
    w<QAbstractButton>("btnConfOK")->click();
    EXPECT_TRUE(closeRefused);
    EXPECT_TRUE(closed());
    EXPECT_EQ(c->requestCount(ZB30_WRITE_CONFIG), 1);
    EXPECT_EQ(c->requestCount(ZB30_SET_CLOCK), 0);
    EXPECT_EQ(c->requestCount(ZB30_CONFIGURE_AP), 0);
    EXPECT_EQ(c->requestCount(ZB30_WRITE_LOG_FLAGS), 0);
    // The write itself went through and was reported.
    EXPECT_EQ(h.notifier.texts(), QStringList{kConfigDone});
    EXPECT_TRUE(h.session().facts().ConfigRewritten);
    EXPECT_TRUE(h.main()->isEnabled());
    EXPECT_TRUE(connected());
}

// A factory write reconnects, which empties the key list: unwritten edits are settled first.
TEST_F(ConfigForm, AFactoryWriteAsksAboutUnwrittenKeyEditsFirst)
{
    for (const Choice answer : {Choice::Cancel, Choice::Discard}) {
        Rig t;
        t.h.state.FactoryMode = true;
        t.connectTo("ZUBO-30LOG", [](SimController& c) {
            c.setSlot(0, SimController::idFromText(QStringLiteral("A3-00000123ABCD-01")), "Petar", 12, 0);
        });
        // The queued answer accepts the question about deleting the key. The deletion changes the
        // list in the program and not yet the controller, and the enabled write action confirms
        // that there is an unwritten edit.
        t.h.notifier.answers.push_back(true);
        t.h.trigger("actKeysDeleteOne");
        ASSERT_TRUE(t.h.action("actWriteKeysTable")->isEnabled());
        t.open();
        t.h.notifier.clear();
        t.h.notifier.choices.push_back(answer);
        t.w<QSpinBox>("sedtSN")->setValue(46999);
        t.click("bbtnWriteSN");
        t.h.settle();

        EXPECT_EQ(t.h.notifier.asked.size(), 1u);
        // Cancel must stop the factory write before it is sent, leaving the old serial number and
        // the connection. Discard gives up the key edits and lets it continue to 46999. In both
        // cases the operator is asked exactly once.
        const bool written = answer != Choice::Cancel;
        EXPECT_EQ(t.sent(ZB30_WRITE_SERIAL_NUMBER).size(), written ? 1u : 0u);
        EXPECT_EQ(t.c->state().serialNumber, written ? "46999" : "45001");
        EXPECT_TRUE(t.connected());
        ASSERT_TRUE(t.form && t.form->isVisible());
        t.form->close();
        t.h.settle();
    }
}
