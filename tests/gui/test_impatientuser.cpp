// An operator who clicks the next thing the moment it is enabled, or unplugs in the middle.

#include <gtest/gtest.h>

#include <functional>

#include <QAction>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTableView>
#include <QTest>
#include <QTimer>

#include "AppHarness.h"
#include "eventlog/forms/TfrmLogger.h"
#include "keys/forms/TfrmKeyOwner.h"
#include "MainFormProbe.h"
#include "security/forms/TfrmChangeMaster.h"
#include "security/forms/TfrmChangePassword.h"
#include "security/forms/TfrmNewIdentification.h"
#include "settings/forms/TfrmConfigForm.h"
#include "shell/forms/TfrmModalGetPassword.h"
#include "UiScript.h"

namespace {

std::shared_ptr<SimController> plugWithKey(AppHarness& h, const QString& model, const QString& serial)
{
    auto c = plugNamed(h, model, serial, QStringLiteral("Ulaz ") + serial);
    giveKey(*c);
    return c;
}

void clickIn(QWidget* window, const char* name)
{
    auto* b = window->findChild<QAbstractButton*>(QString::fromLatin1(name));
    ASSERT_NE(b, nullptr) << name;
    b->click();
}

template <class T>
std::function<QWidget*()> find()
{
    return [] { return VisibleWindow<T>(); };
}

}  // namespace

// "Poveži" is enabled halfway through the disconnect (before its refresh and its pause); a click
// then waits for the disconnect's last step instead of running inside it.
TEST(ImpatientUser, ConnectClickedDuringTheDisconnectRunsAfterIt)
{
    AppHarness h;
    plugWithKey(h, QStringLiteral("ZUBO-30USB"), QStringLiteral("11111111"));
    h.start();
    ASSERT_TRUE(h.connect(0));
    QAction* connectAction = h.action("actConnectUSB");
    ASSERT_FALSE(connectAction->isEnabled());

    UiScript click;
    click.when([&] { return connectAction->isEnabled(); }, [&] { connectAction->trigger(); });
    h.trigger("actDisconnect");
    ASSERT_TRUE(click.done());

    ASSERT_TRUE(QTest::qWaitFor([&] { return h.action("actDisconnect")->isEnabled(); }, 5000))
        << h.notifier.texts().join('|').toStdString();
    h.settle(50);
    EXPECT_TRUE(h.child<QTableView>("dbgrdKeysTable")->isVisible());
    EXPECT_FALSE(h.child<QPlainTextEdit>("Memo1")->isVisible());
    EXPECT_EQ(h.session().keyTable().count(), 1);
    EXPECT_TRUE(h.main()->isEnabled());
    EXPECT_TRUE(h.notifier.texts().isEmpty()) << h.notifier.texts().join('|').toStdString();
}

// The key dialog polls the reader every 300 ms. When its controller is unplugged, the refresh
// queries the other controller with that one briefly current; a poll then must not start inside
// the listing's wait.
TEST(ImpatientUser, UnpluggingWhileTheKeyDialogPollsNeverPollsAnotherController)
{
    AppHarness h;
    plugWithKey(h, QStringLiteral("ZUBO-30LOG"), QStringLiteral("11111111"));
    auto other = plugWithKey(h, QStringLiteral("ZUBO-30USB"), QStringLiteral("22222222"));
    h.start();
    ASSERT_TRUE(h.connect(0));
    h.trigger("actKeysAddNew");
    ASSERT_NE(VisibleWindow<TfrmKeyOwner>(), nullptr);
    h.settle(350);  // a first poll has run
    h.notifier.clear();
    const int otherPollsBefore = other->requestCount(ZB30_GET_PRESENT_KEY);

    // Slow answers: the listing's exchanges with the other controller overlap the poll's timer.
    h.hid.setReportLatencyUs(150000);
    h.hid.unplug(h.hid.pluggedPaths().at(0));
    ASSERT_TRUE(QTest::qWaitFor([&] { return h.child<QListWidget>("DevListBox")->currentRow() == 0; }, 10000));
    h.hid.setReportLatencyUs(0);
    h.settle(400);

    EXPECT_EQ(other->requestCount(ZB30_GET_PRESENT_KEY), otherPollsBefore);
    EXPECT_FALSE(h.notifier.texts().contains(QStringLiteral("ConnectError: E67")))
        << h.notifier.texts().join('|').toStdString();
    EXPECT_EQ(VisibleWindow<TfrmKeyOwner>(), nullptr);  // its key table went with the connection
    EXPECT_TRUE(h.action("actConnectUSB")->isEnabled());
    EXPECT_FALSE(h.action("actWriteKeysTable")->isEnabled());
    EXPECT_TRUE(h.main()->isEnabled());
}

// A prompt given up keeps nothing of what was typed; it lives for the whole run.
TEST(ImpatientUser, PasswordPromptForgetsWhatWasTypedWhenGivenUp)
{
    AppHarness h;
    auto c = h.plug(QStringLiteral("ZUBO-30LOG"));
    c->state().password = QStringLiteral("1234");
    c->state().loginState = LOGIN_RESULT_NEED_PASSWORD;
    h.start();
    TfrmModalGetPassword* prompt = h.windows->frmModalGetPassword.get();
    auto* box = prompt->findChild<QLineEdit*>(QStringLiteral("medtPassword"));
    ASSERT_NE(box, nullptr);

    UiScript giveUp;
    giveUp.when([&] { return prompt->isVisible(); },
                [&] {
                    QTest::keyClicks(box, QStringLiteral("tajna"));
                    QTest::keyClick(prompt, Qt::Key_Escape);
                });
    EXPECT_FALSE(h.connect(0));
    ASSERT_TRUE(giveUp.done());
    EXPECT_TRUE(box->text().isEmpty());
    EXPECT_FALSE(box->isUndoAvailable());
}

// The operator closes a feature window while its exchange waits and pulls the cable before the
// answer comes. The close waits for the exchange, the failure ending runs on a window that is
// still there, and the program ends Idle.
TEST(ImpatientUser, ClosingAWindowAndUnpluggingInsideItsExchange)
{
    struct Case {
        const char* what;
        const char* model;
        const char* action;
        std::function<QWidget*()> find;
        std::function<void(QWidget*)> send;  // none: the window's own exchange (its opening, its poll)
        const char* text;                    // the window's text for the lost exchange
    };
    const Case cases[] = {
        {"settings, a write", "ZUBO-30USB", "actSettings", find<TfrmConfigForm>(),
         [](QWidget* w) { clickIn(w, "btnConfOK"); }, "USB ConnectError: E96"},
        {"settings, the clock read at opening",
         "ZUBO-30LOG",
         "actSettings",
         find<TfrmConfigForm>(),
         {},
         "USB ConnectError: E05-3"},
        {"master keys, the reader's poll",
         "ZUBO-30USB",
         "actChangeMasters",
         find<TfrmChangeMaster>(),
         {},
         "ConnectError: E67"},
        {"key dialog, the reader's poll", "ZUBO-30USB", "actKeysAddNew", find<TfrmKeyOwner>(), {}, "ConnectError: E67"},
        {"password", "ZUBO-30USB", "actChangePassword", find<TfrmChangePassword>(),
         [](QWidget* w) {
             for (const char* box : {"ledtPassword1", "ledtPassword2"})
                 w->findChild<QLineEdit*>(QString::fromLatin1(box))->setText(QStringLiteral("tajna"));
             clickIn(w, "btnSavePassword");
         },
         "USB ConnectionError: E51"},
        {"identification", "ZUBO-30USB", "actChangeIdentification", find<TfrmNewIdentification>(),
         [](QWidget* w) { clickIn(w, "bbtnWriteIdentification"); }, "ConnectionError: E41"},
        {"event log, the status read", "ZUBO-30LOG", "actLogs", find<TfrmLogger>(), {}, "USB ConnectError: E05-3"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        AppHarness h;
        plugWithKey(h, QString::fromLatin1(k.model), QStringLiteral("11111111"));
        h.start();
        ASSERT_TRUE(h.connect(0));
        h.notifier.clear();
        const QString path = h.hid.pluggedPaths().at(0);

        h.hid.setReportLatencyUs(60000);  // an exchange of about 120 ms
        QPointer<QWidget> window;
        bool heldOpen = false;
        UiScript pull;
        pull.when([&] { return window && h.session().exchangeWaiting(); },
                  [&] {
                      window->close();
                      heldOpen = window && window->isVisible();
                      h.hid.unplug(path);
                  });
        h.trigger(k.action);
        window = k.find();
        ASSERT_NE(window, nullptr);
        if (k.send)
            k.send(window);
        EXPECT_TRUE(QTest::qWaitFor([&] { return window.isNull(); }, 5000));
        h.hid.setReportLatencyUs(0);
        h.settle(50);

        EXPECT_TRUE(pull.done());
        EXPECT_TRUE(heldOpen);
        EXPECT_EQ(h.notifier.texts().count(QString::fromLatin1(k.text)), 1)
            << h.notifier.texts().join('|').toStdString();
        expectIdle(h);
    }
}

// A technician clicks the next factory write while the reconnect of the last one still reads
// the controller: the button is not enabled then; clicked the moment it is, it writes.
TEST(ImpatientUser, AFactoryWriteClickedDuringTheReconnectOfThePreviousOne)
{
    AppHarness h;
    h.state.FactoryMode = true;
    auto c = plugWithKey(h, QStringLiteral("ZUBO-30LOG"), QStringLiteral("45001"));
    h.start();
    ASSERT_TRUE(h.connect(0));
    h.trigger("actSettings");
    h.settle();
    QPointer<TfrmConfigForm> form = VisibleWindow<TfrmConfigForm>();
    ASSERT_NE(form, nullptr);
    h.notifier.clear();
    form->findChild<QRadioButton*>(QStringLiteral("rgrpDeviceType_2"))->setChecked(true);
    form->findChild<QSpinBox*>(QStringLiteral("sedtSN"))->setValue(46999);
    const int connects = c->requestCount(ZB30_GET_CONFIG_1_MESSAGE);

    h.hid.setReportLatencyUs(1000);
    auto* writeSn = form->findChild<QPushButton*>(QStringLiteral("bbtnWriteSN"));
    bool enabledInside = true;
    int snWritesInside = -1;
    UiScript impatient;
    impatient
        .when([&] { return c->requestCount(ZB30_GET_CONFIG_1_MESSAGE) > connects && h.session().exchangeWaiting(); },
              [&] {
                  enabledInside = writeSn->isEnabled();
                  QTest::mouseClick(writeSn, Qt::LeftButton);
                  snWritesInside = c->requestCount(ZB30_WRITE_SERIAL_NUMBER);
              })
        .when([&] { return writeSn->isEnabled(); }, [&] { QTest::mouseClick(writeSn, Qt::LeftButton); });
    clickIn(form, "btnWriteDeviceType");
    ASSERT_TRUE(QTest::qWaitFor([&] { return impatient.done() && !form->exchanging(); }, 20000));
    h.hid.setReportLatencyUs(0);
    h.settle();

    EXPECT_FALSE(enabledInside);
    EXPECT_EQ(snWritesInside, 0);
    EXPECT_EQ(c->requestCount(ZB30_WRITE_DEVICE_TYPE), 1);
    EXPECT_EQ(c->requestCount(ZB30_WRITE_SERIAL_NUMBER), 1);
    EXPECT_EQ(c->state().model, "ZUBO-30WiFi");
    EXPECT_EQ(c->state().serialNumber, "46999");
    EXPECT_EQ(h.session().facts().SerialNumber, "46999");
    EXPECT_TRUE(h.notifier.texts().isEmpty()) << h.notifier.texts().join('|').toStdString();
    ASSERT_TRUE(form && form->isVisible());
    EXPECT_TRUE(connected(h));
    form->close();
}
