// The shared register as the operator sees it in the main window: the status bar's line, what
// stands in the way said once in the message bar and never in a box, and the register window
// following another PC's entries. Without a service, the window looks as it always did.
#include <gtest/gtest.h>

#include <QLabel>
#include <QTableWidget>
#include <QTest>

#include "AppHarness.h"
#include "PgTestCluster.h"
#include "register/forms/TfrmRegister.h"
#include "register/ProgramRegister.h"
#include "register/SharedRegister.h"
#include "RegisterPcs.h"
#include "widgets/MessageBar.h"

using namespace reg;
using namespace pgtest;

namespace {

using MainWindowOnServer = PreparedServerTest;

}  // namespace

TEST_F(MainWindowOnServer, TheStatusBarSaysWhichRegisterAndARoleThatOnlyReadsIsToldOnceInTheBar)
{
    const struct {
        const char* what;
        QString service;
        bool shown;
        QString line;
        QString barHas;  // empty: the bar stays closed
    } cases[] = {
        {"no service defined", QStringLiteral("zubo30-nije-definisan"), false, {}, {}},
        {"a writer", QStringLiteral("zubo30"), true, QStringLiteral("Registar: zajednički (server)"), {}},
        {"a reader", QStringLiteral("zubo30-readonly"), true, QStringLiteral("Registar: zajednički (samo za čitanje)"),
         QStringLiteral("samo za čitanje")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        AppHarness h;
        h.start();
        SharedRegister shared(h.windows->registry->path(), c.service, kHeartbeatMs);
        h.main()->attachSharedRegister(&shared);
        auto* line = h.child<QLabel>("lblRegister");
        ASSERT_NE(line, nullptr);
        if (c.shown) {
            ASSERT_TRUE(QTest::qWaitFor([&] { return line->text() == c.line; }, kWaitMs)) << line->text().toStdString();
        }
        h.settle();
        EXPECT_EQ(line->isVisible(), c.shown);
        MessageBar* bar = h.main()->messageBar();
        EXPECT_EQ(bar->isShown(), !c.barHas.isEmpty());
        if (!c.barHas.isEmpty()) {
            EXPECT_TRUE(bar->text().contains(c.barHas)) << bar->text().toStdString();
            // Closed by the operator, it stays closed through the next attempts.
            bar->hide();
            shared.retryNow();
            h.settle(50);
            EXPECT_FALSE(bar->isShown());
        }
        EXPECT_TRUE(h.notifier.log.empty()) << h.notifier.texts().join(QLatin1Char('|')).toStdString();
    }
}

TEST_F(MainWindowOnServer, AnOpenRegisterWindowShowsAnotherPcsControllerAsItArrives)
{
    AppHarness h;
    h.start();
    SharedRegister shared(h.windows->registry->path(), store::kRegisterService, kHeartbeatMs);
    h.main()->attachSharedRegister(&shared);
    ASSERT_TRUE(QTest::qWaitFor([&] { return shared.status().state == SyncState::Ready; }, kWaitMs));
    h.trigger("actRegister");
    h.settle();
    auto* window = VisibleWindow<TfrmRegister>();
    ASSERT_NE(window, nullptr);
    auto* controllers = window->findChild<QTableWidget*>(QStringLiteral("grdControllers"));
    ASSERT_NE(controllers, nullptr);
    ASSERT_EQ(controllers->rowCount(), 0);

    Pc other(dir, QStringLiteral("drugi"));
    const std::vector<KeyRow> list = {Key(5, QStringLiteral("Zoran"))};
    ASSERT_TRUE(other.reg.recordConnect(Controller(QStringLiteral("00000009"), QStringLiteral("Lift")), At(0), &list));
    ASSERT_EQ(other.sync(), SyncState::Ready);
    EXPECT_TRUE(QTest::qWaitFor([&] { return controllers->rowCount() == 1; }, kWaitMs));
}
