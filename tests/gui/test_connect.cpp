// Connecting over USB to simulated controllers, and the login password prompt.
#include <deque>
#include <functional>
#include <optional>

#include <QApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <gtest/gtest.h>

#include "AppHarness.h"
#include "keys/KeyTable.h"
#include "shell/forms/TfrmModalGetPassword.h"

namespace {

const QString kEmptyId = QStringLiteral("00-000000000000-00");
const QString kSomeId = QStringLiteral("AF-000000598E15-01");

QString blanks(int n)
{
    return QString(n, QLatin1Char(' '));
}

void collect(QTreeWidgetItem* item, QStringList& out)
{
    out << item->text(0);
    for (int i = 0; i < item->childCount(); ++i)
        collect(item->child(i), out);
}

// All tree lines in display order.
QStringList treeTexts(AppHarness& h)
{
    QStringList out;
    auto* tree = h.child<QTreeWidget>("TreeView");
    for (int i = 0; tree && i < tree->topLevelItemCount(); ++i)
        collect(tree->topLevelItem(i), out);
    return out;
}

bool isIdle(AppHarness& h)
{
    return h.action("actConnectUSB")->isEnabled() && !h.action("actDisconnect")->isEnabled()
        && !h.action("actKeysAddNew")->isEnabled() && h.main()->isEnabled() && h.session().keyTable().isEmpty()
        && treeTexts(h).isEmpty() && h.child<QProgressBar>("Gauge")->value() == 0;
}

// Answers the login prompt each time it comes up: a text is typed and confirmed with Enter,
// nullopt cancels with Esc.
class PromptScript {
public:
    PromptScript(TfrmModalGetPassword* prompt, std::deque<std::optional<QString>> answers)
        : prompt_(prompt), answers_(std::move(answers))
    {
        schedule();
    }
    int shown() const { return shown_; }
    bool boxWasAlwaysEmpty() const { return boxAlwaysEmpty_; }

private:
    void schedule() { QTimer::singleShot(1, &guard_, [this] { poll(); }); }
    void poll()
    {
        if (answers_.empty())
            return;
        if (QApplication::activeModalWidget() != prompt_) {
            schedule();
            return;
        }
        ++shown_;
        auto* edit = prompt_->findChild<QLineEdit*>(QStringLiteral("medtPassword"));
        boxAlwaysEmpty_ = boxAlwaysEmpty_ && edit->text().isEmpty();
        const std::optional<QString> answer = answers_.front();
        answers_.pop_front();
        if (answer) {
            QTest::keyClicks(edit, *answer);
            QTest::keyClick(edit, Qt::Key_Return);
        } else {
            QTest::keyClick(edit, Qt::Key_Escape);
        }
        schedule();
    }

    QObject guard_;
    TfrmModalGetPassword* prompt_;
    std::deque<std::optional<QString>> answers_;
    int shown_ = 0;
    bool boxAlwaysEmpty_ = true;
};

// A harness with one controller, started, its listing queries done and forgotten.
struct Rig {
    explicit Rig(const QString& model = QStringLiteral("ZUBO-30USB"), const QString& product = {})
    {
        c = h.plug(model, product);
        c->state().identification = QStringLiteral("Ulaz A");
        h.start();
        c->clearRequestLog();
        h.notifier.clear();
    }
    AppHarness h;
    std::shared_ptr<SimController> c;
};

}  // namespace

TEST(Connect, EachModel)
{
    struct Case {
        const char* model;
        const char* product;
        int treeLines;
        bool logs;
    };
    const Case cases[] = {
        {"ZUBO-30USB", "ZUBO-30USB", 18, false},
        {"ZUBO-30LOG", "ZUBO-30LOG", 21, true},
        {"ZUBO-30WiFi", "ZUBO-30LOG", 23, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.model);
        Rig r(QString::fromLatin1(k.model), QString::fromLatin1(k.product));
        r.c->setSlot(3, SimController::idFromText(kSomeId), "Petar", 12, 0);
        r.h.session().updateFacts([&](TConnectedDevice& d) { d.WifiMasterKeyIds[0] = kSomeId; });
        QSignalSpy gauge(r.h.child<QProgressBar>("Gauge"), &QProgressBar::valueChanged);

        ASSERT_TRUE(r.h.connect());
        // The gauge climbs page by page and is back at 0 when the read is over.
        ASSERT_GE(gauge.size(), 2);
        EXPECT_EQ(gauge.at(gauge.size() - 2).at(0).toInt(), 100 * 63 / 64);
        EXPECT_EQ(r.h.child<QProgressBar>("Gauge")->value(), 0);
        EXPECT_TRUE(r.h.notifier.texts().isEmpty()) << r.h.notifier.texts().join(" | ").toStdString();
        EXPECT_EQ(r.h.notifier.beeps, 1);

        const QStringList tree = treeTexts(r.h);
        ASSERT_EQ(tree.size(), k.treeLines);
        EXPECT_EQ(tree[2], u"Model:"_qs + blanks(27) + QString::fromLatin1(k.model));
        EXPECT_EQ(tree[17], u"Ključeva u listi:"_qs + blanks(14) + u"1"_qs);

        const TConnectedDevice& dev = r.h.session().facts();
        EXPECT_EQ(dev.ModelName, QString::fromLatin1(k.model));
        EXPECT_EQ(dev.SerialNumber, u"00000001"_qs);
        EXPECT_EQ(dev.VersionText, u"v1.03"_qs);
        EXPECT_EQ(dev.MaxKeys, u"1024"_qs);
        EXPECT_EQ(dev.Identification, u"Ulaz A"_qs);
        EXPECT_EQ(dev.WifiMasterKeyIds[0], k.treeLines == 23 ? kEmptyId : kSomeId);

        // The whole key table is read, whatever capacity the controller reports.
        EXPECT_EQ(r.c->requestCount(ZB30_READ_KEYS), 128);
        EXPECT_EQ(r.c->requestCount(ZB30_READ_OWNERS), 512);
        EXPECT_EQ(r.c->requestCount(ZB30_READ_TIMERS), 64);
        EXPECT_EQ(r.c->requestCount(ZB30_GET_LOG_STATUS), k.logs ? 1 : 0);

        for (const char* a : {"actDisconnect", "actSettings", "actChangeIdentification", "actChangeMasters",
                              "actChangePassword", "actKeysAddNew", "actKeysEditOwner", "actKeysDeleteOne",
                              "actKeysDeleteAll", "actKeyChangeStatus", "actFileImport", "actFileExport"})
            EXPECT_TRUE(r.h.action(a)->isEnabled()) << a;
        for (const char* a : {"actConnectUSB", "actConnectWiFi", "actWriteKeysTable"})
            EXPECT_FALSE(r.h.action(a)->isEnabled()) << a;
        EXPECT_EQ(r.h.action("actLogs")->isEnabled(), k.logs);
        EXPECT_FALSE(r.h.child<QToolButton>("bbtnRefresh")->isEnabled());
        EXPECT_TRUE(r.h.main()->isEnabled());
        EXPECT_EQ(r.h.session().keyTable().currentRow(), 0);
    }
}

TEST(Connect, EmptyKeyListLeavesRowActionsDisabled)
{
    Rig r;
    ASSERT_TRUE(r.h.connect());
    EXPECT_TRUE(r.h.action("actKeysAddNew")->isEnabled());
    for (const char* a : {"actKeysEditOwner", "actKeysDeleteOne", "actKeysDeleteAll", "actKeyChangeStatus"})
        EXPECT_FALSE(r.h.action(a)->isEnabled()) << a;
}

TEST(Connect, LoginStates)
{
    struct Case {
        std::uint8_t loginState;
        QStringList texts;
        bool connected;
    };
    const Case cases[] = {
        {0, {}, true},
        {1, {u"Učitavanje obustavljeno!\nPrislonite na čitač MASTER ključ zbog autorizacije pristupa!"_qs}, false},
        {3, {}, false},
        {255, {}, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(int(k.loginState));
        Rig r;
        r.c->state().loginState = k.loginState;
        EXPECT_EQ(r.h.connect(), k.connected);
        EXPECT_EQ(r.h.notifier.texts(), k.texts);
        if (!k.texts.isEmpty()) {
            EXPECT_EQ(r.h.notifier.log.front().kind, MsgKind::Warning);
        }
        if (!k.connected) {
            EXPECT_EQ(r.h.notifier.beeps, 1);
            EXPECT_EQ(r.c->requestCount(ZB30_GET_CONFIG_1_MESSAGE), 0);
            EXPECT_EQ(r.c->requestCount(ZB30_READ_KEYS), 0);
            EXPECT_TRUE(isIdle(r.h));
        }
    }
}

TEST(Connect, WrongPasswordThenRight)
{
    Rig r;
    r.c->state().loginState = 2;
    r.c->state().password = QStringLiteral("1234");
    PromptScript prompt(r.h.windows->frmModalGetPassword.get(), {u"0000"_qs, u"1234"_qs});

    ASSERT_TRUE(r.h.connect());
    EXPECT_EQ(prompt.shown(), 2);
    EXPECT_TRUE(prompt.boxWasAlwaysEmpty());
    EXPECT_EQ(r.h.notifier.texts(), QStringList{u"Netačna lozinka!"_qs});
    // Beep before the warning, then the connect's own beep.
    ASSERT_EQ(r.h.notifier.log.size(), 3u);
    EXPECT_EQ(r.h.notifier.log[0].text, u"<beep>"_qs);
    EXPECT_EQ(r.h.notifier.log[1].kind, MsgKind::Warning);
    EXPECT_EQ(r.c->requestCount(ZB30_LOGIN_PASSWORD), 2);
    EXPECT_EQ(r.c->requestCount(ZB30_READ_KEYS), 128);
    // The prompt keeps no copy of what was typed.
    EXPECT_TRUE(r.h.windows->frmModalGetPassword.get()->takePassword().isEmpty());
}

TEST(Connect, CancelledPasswordPrompt)
{
    Rig r;
    r.c->state().loginState = 2;
    r.c->state().password = QStringLiteral("1234");
    PromptScript prompt(r.h.windows->frmModalGetPassword.get(), {std::nullopt});

    EXPECT_FALSE(r.h.connect());
    EXPECT_EQ(prompt.shown(), 1);
    EXPECT_TRUE(r.h.notifier.texts().isEmpty());
    EXPECT_EQ(r.h.notifier.beeps, 1);
    EXPECT_EQ(r.c->requestCount(ZB30_LOGIN_PASSWORD), 0);
    EXPECT_TRUE(isIdle(r.h));
}

// The failed ending's disconnect refreshes the device list itself, before the window is
// handed back: the listing queries have run by the time the action returns.
TEST(Connect, FailedConnectRefreshesTheListInItsDisconnect)
{
    Rig r;
    r.c->state().loginState = 1;
    auto* list = r.h.child<QListWidget>("DevListBox");
    list->setCurrentRow(0);
    r.h.trigger("actConnectUSB");
    EXPECT_EQ(r.c->requestCount(ZB30_GET_CONFIG_0_MESSAGE), 2);
    ASSERT_EQ(list->count(), 1);
    EXPECT_TRUE(list->item(0)->text().contains(u"[ID: Ulaz A]"_qs)) << list->item(0)->text().toStdString();
    EXPECT_TRUE(isIdle(r.h));
}

TEST(Connect, UnacceptedModel)
{
    Rig r(QStringLiteral("ZUBO-30ACC"), QStringLiteral("ZUBO-30USB"));
    EXPECT_FALSE(r.h.connect());
    EXPECT_EQ(r.h.notifier.texts(),
              QStringList{u"Ovaj program isključivo radi administraciju uređaja ZUBO-30USB, ZUBO-30LOG\n"
                          u"   i ne može se primenjivati na drugim uređajima !!!"_qs});
    EXPECT_EQ(r.c->requestCount(ZB30_GET_CONFIG_1_MESSAGE), 0);
    EXPECT_TRUE(isIdle(r.h));
}

// Each failure shows the link's text where the exchange failed, then the numbered text, beeps
// and ends Idle with the rows read so far dropped.
TEST(Connect, FailureTexts)
{
    using K = SimController::FaultKind;
    const QString timeout = QStringLiteral("ReceiveError: TimeOut");
    const int page30Keys = 30 * 2;
    const int page30Owners = 30 * 8;
    struct Case {
        const char* name;
        SimController::Fault fault;
        bool password;
        QStringList texts;
    };
    const Case cases[] = {
        {"login lost", {ZB30_LOGIN, 0, K::NoAnswer}, false, {timeout, u"USB ConnectionError: E01"_qs}},
        {"login refused", {ZB30_LOGIN, 0, K::WrongLength}, false, {u"USB ConnectionError: E02"_qs}},
        {"config 0 lost", {ZB30_GET_CONFIG_0_MESSAGE, 0, K::NoAnswer}, false, {timeout, u"USB ConnectError: E03-0"_qs}},
        {"config 0 refused", {ZB30_GET_CONFIG_0_MESSAGE, 0, K::WrongCode}, false, {u"USB ConnectError: E04-0"_qs}},
        {"password lost", {ZB30_LOGIN_PASSWORD, 0, K::NoAnswer}, true, {timeout, u"USB ConnectError: E91"_qs}},
        {"password refused", {ZB30_LOGIN_PASSWORD, 0, K::WrongLength}, true, {u"USB ConnectError: E92"_qs}},
        {"config 1 lost", {ZB30_GET_CONFIG_1_MESSAGE, 0, K::NoAnswer}, false, {timeout, u"USB ConnectError: E05-1"_qs}},
        {"config 1 refused", {ZB30_GET_CONFIG_1_MESSAGE, 0, K::WrongLength}, false, {u"USB ConnectError: E06-1"_qs}},
        {"keys at page 30", {ZB30_READ_KEYS, page30Keys, K::NoAnswer}, false, {timeout, u"USB ConnectError: E07"_qs}},
        {"owners at page 30", {ZB30_READ_OWNERS, page30Owners, K::NoAnswer}, false, {timeout, u"USB ConnectError: E08"_qs}},
        {"timers at page 30", {ZB30_READ_TIMERS, 30, K::NoAnswer}, false, {timeout, u"USB ConnectError: E09"_qs}},
        {"log status lost", {ZB30_GET_LOG_STATUS, 0, K::NoAnswer}, false, {timeout, u"USB ConnectError: E33-1"_qs}},
        {"log status refused", {ZB30_GET_LOG_STATUS, 0, K::WrongLength}, false, {u"USB ConnectError: E33-1"_qs}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Rig r(QStringLiteral("ZUBO-30LOG"));
        r.c->setSlot(0, SimController::idFromText(kSomeId), "Petar", 12, 0);
        std::optional<PromptScript> prompt;
        if (k.password) {
            r.c->state().loginState = 2;
            r.c->state().password = QStringLiteral("1234");
            prompt.emplace(r.h.windows->frmModalGetPassword.get(), std::deque<std::optional<QString>>{u"1234"_qs});
        }
        r.c->injectFault(k.fault);

        EXPECT_FALSE(r.h.connect());
        EXPECT_EQ(r.h.notifier.texts(), k.texts);
        for (const ShownMessage& m : r.h.notifier.log)
            EXPECT_EQ(m.kind, MsgKind::Plain) << m.text.toStdString();
        ASSERT_FALSE(r.h.notifier.log.empty());
        EXPECT_EQ(r.h.notifier.log.back().text, u"<beep>"_qs);
        EXPECT_TRUE(isIdle(r.h));
    }
}

TEST(Connect, RowsReadFromTheSlots)
{
    Rig r;
    SimController& c = *r.c;
    auto id = [](const char* text) { return SimController::idFromText(QString::fromLatin1(text)); };
    c.setSlot(0, id("AF-000000598E15-01"), "Petar", 12, 0);
    c.setSlot(5, id("33-9000000000AA-01"), "Ana", 0, 36000);
    // Stored inactive: "8" as the first serial digit; the check byte stays as stored.
    c.setSlot(9, id("12-8ABCDEF01234-01"), "Mara", 3, 0);
    c.setSlot(17, id("01-000000000017-01"), "Flat 251", 251, 0);
    c.setSlot(18, id("01-000000000018-01"), "Flat 250", 250, 0);
    c.setSlot(31, id("01-000000000031-01"), "", 7, 0);
    c.state().keySlots[31].owner[0] = 31;  // length above the field's 30 characters
    c.state().keySlots[31].owner[1] = 'X';
    c.setSlot(40, id("01-000000000040-01"), "Stari", 1, 0xFFFFFFFFu);
    c.setSlot(1023, id("01-000000001023-01"), QByteArray(30, 'Z'), 250, 2);

    ASSERT_TRUE(r.h.connect());
    struct Row {
        QString keyId, owner;
        int group;
        QString status;
        qint32 timer;
    };
    const Row expected[] = {
        {u"AF-000000598E15-01"_qs, u"Petar"_qs, 12, u"Aktivan"_qs, 0},
        {u"33-9000000000AA-01"_qs, u"Ana"_qs, 0, u"Aktivan"_qs, 36000},
        {u"12-0ABCDEF01234-01"_qs, u"Mara"_qs, 3, QString(), 0},
        {u"01-000000000017-01"_qs, u"Flat 251"_qs, 0, u"Aktivan"_qs, 0},
        {u"01-000000000018-01"_qs, u"Flat 250"_qs, 250, u"Aktivan"_qs, 0},
        {u"01-000000000031-01"_qs, QString(), 7, u"Aktivan"_qs, 0},
        {u"01-000000000040-01"_qs, u"Stari"_qs, 1, u"Aktivan"_qs, -1},
        {u"01-000000001023-01"_qs, QString(30, QLatin1Char('Z')), 250, u"Aktivan"_qs, 2},
    };
    const KeyTable& t = r.h.session().keyTable();
    ASSERT_EQ(t.count(), int(std::size(expected)));
    for (int i = 0; i < t.count(); ++i) {
        SCOPED_TRACE(i);
        const KeyRow& got = t.row(i);
        EXPECT_EQ(got.KeyID, expected[i].keyId);
        EXPECT_EQ(got.Owner, expected[i].owner);
        EXPECT_EQ(got.Group.value_or(-99), expected[i].group);
        EXPECT_EQ(got.Status, expected[i].status);
        EXPECT_EQ(got.Timer.value_or(-99), expected[i].timer);
    }
    EXPECT_EQ(treeTexts(r.h)[17], u"Ključeva u listi:"_qs + blanks(14) + u"8"_qs);
}

TEST(Connect, LockOnTimeLineByMode)
{
    const QString label = u"Vreme uključenosti:"_qs;
    struct Case {
        std::uint8_t mode;
        QString line14;
    };
    const Case cases[] = {
        {0, label + blanks(7)},
        {1, label + blanks(7) + u"00:00:05.000"_qs},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(int(k.mode));
        Rig r;
        r.c->state().operatingMode = k.mode;
        r.c->state().lockOnTime = 50;
        ASSERT_TRUE(r.h.connect());
        EXPECT_EQ(treeTexts(r.h)[14], k.line14);
        EXPECT_EQ(r.h.session().facts().LockOnTime, 50u);
        EXPECT_EQ(r.h.session().facts().OperatingMode, int(k.mode));
    }
}

TEST(Connect, LogModelWithManyActivations)
{
    Rig r(QStringLiteral("ZUBO-30LOG"));
    r.c->state().totalActivations = 10000;
    ASSERT_TRUE(r.h.connect());
    const QStringList tree = treeTexts(r.h);
    ASSERT_EQ(tree.size(), 21);
    EXPECT_EQ(tree[18], u"Dnevnik događaja"_qs);
    EXPECT_EQ(tree[19], u"Ukupno aktivacija:"_qs + blanks(7) + u"10000"_qs);
    EXPECT_EQ(tree[20], u"Dostupno upisa:"_qs + blanks(11) + u"8192"_qs);
}

TEST(Connect, EmptyIdentificationWarnsAndConnects)
{
    Rig r;
    r.c->state().identification.clear();
    ASSERT_TRUE(r.h.connect());
    EXPECT_EQ(r.h.notifier.texts(),
              QStringList{u"Ne postoji IDENTIFIKACIJA uredjaja!!!\n"
                          u"\n"
                          u"Preporucujemo Vam da odmah upisete u uredjaj identifikaciono\n"
                          u"ime. To moze biti npr. naziv lokacije gde je instaliran, ili slican\n"
                          u"naziv koji bi asocirao o kojem je uredjaju rec.\n"
                          u"\n"
                          u"Nedostatak identifikacije nece uticati na ispravan rad uredjaja,\n"
                          u"ali je dobra praksa imati ga..."_qs});
    EXPECT_EQ(r.h.notifier.log.front().kind, MsgKind::Warning);
    const QStringList tree = treeTexts(r.h);
    EXPECT_EQ(tree.size(), 18);
    EXPECT_EQ(tree[7], u"[]"_qs);
    EXPECT_FALSE(r.h.action("actLogs")->isEnabled());
}

// --- the login password prompt on its own ---

TEST(PasswordPrompt, WaysToEndIt)
{
    struct Case {
        const char* name;
        std::function<void(TfrmModalGetPassword&)> end;
        int result;
    };
    auto button = [](TfrmModalGetPassword& p, const char* name) {
        return p.findChild<QPushButton*>(QString::fromLatin1(name));
    };
    const Case cases[] = {
        {"Enter", [](TfrmModalGetPassword& p) { QTest::keyClick(p.focusWidget(), Qt::Key_Return); }, 1},
        {"Potvrdi", [&](TfrmModalGetPassword& p) { QTest::mouseClick(button(p, "bbtnPasswordOK"), Qt::LeftButton); }, 1},
        {"Esc", [](TfrmModalGetPassword& p) { QTest::keyClick(p.focusWidget(), Qt::Key_Escape); }, 2},
        {"Odustani", [&](TfrmModalGetPassword& p) { QTest::mouseClick(button(p, "btnAbort"), Qt::LeftButton); }, 2},
        {"title bar", [](TfrmModalGetPassword& p) { p.close(); }, 2},
    };
    TfrmModalGetPassword prompt;
    EXPECT_EQ(prompt.windowTitle(), u"Unesite lozinku za pristup uređaju:"_qs);
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        QTimer::singleShot(0, &prompt, [&] {
            ASSERT_EQ(QApplication::activeModalWidget(), &prompt);
            QTest::keyClicks(prompt.focusWidget(), u"tajna"_qs);
            k.end(prompt);
        });
        EXPECT_EQ(prompt.ShowModalPrompt(), k.result);
        if (k.result == 1) {
            EXPECT_EQ(prompt.takePassword(), u"tajna"_qs);
            EXPECT_TRUE(prompt.takePassword().isEmpty());
        }
    }
}

TEST(PasswordPrompt, MasksWithHashAndLimitsLength)
{
    TfrmModalGetPassword prompt;
    auto* edit = prompt.findChild<QLineEdit*>(QStringLiteral("medtPassword"));
    ASSERT_NE(edit, nullptr);
    prompt.show();
    EXPECT_EQ(prompt.focusWidget(), edit);

    QTest::keyClicks(edit, u"Sifra1"_qs);
    EXPECT_EQ(edit->text(), u"Sifra1"_qs);
    EXPECT_EQ(edit->displayText(), u"######"_qs);

    QTest::keyClicks(edit, QString(40, QLatin1Char('x')));
    EXPECT_EQ(edit->text().size(), 31);
    EXPECT_EQ(edit->displayText(), QString(31, QLatin1Char('#')));

    // Taking the text leaves nothing behind, not even in the box's undo history.
    EXPECT_EQ(prompt.takePassword().size(), 31);
    edit->setEchoMode(QLineEdit::Normal);
    edit->undo();
    EXPECT_TRUE(edit->text().isEmpty());
    edit->setEchoMode(QLineEdit::Password);
    QTest::keyClicks(edit, u"abc"_qs);

    // Showing again starts with an empty box.
    prompt.hide();
    prompt.show();
    EXPECT_TRUE(edit->text().isEmpty());
    EXPECT_EQ(prompt.focusWidget(), edit);
    prompt.hide();
}
