// An operator who clicks the next thing the moment it is enabled, or unplugs in the middle.

#include <gtest/gtest.h>

#include <QAction>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QTableView>
#include <QTest>
#include <QTimer>

#include "AppHarness.h"
#include "keys/forms/TfrmKeyOwner.h"
#include "MainFormProbe.h"
#include "shell/forms/TfrmModalGetPassword.h"
#include "UiScript.h"

namespace {

std::shared_ptr<SimController> plugWithKey(AppHarness& h, const QString& model, const QString& serial)
{
    auto c = plugNamed(h, model, serial, QStringLiteral("Ulaz ") + serial);
    giveKey(*c);
    return c;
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
