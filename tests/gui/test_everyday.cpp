// Everyday use of the main window: the keyboard, the hints while nothing is shown.

#include <functional>

#include <gtest/gtest.h>

#include <QAction>
#include <QCloseEvent>
#include <QDir>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QTableView>
#include <QTest>

#include "AppHarness.h"
#include "keys/forms/KeyIdEdit.h"
#include "keys/forms/TfrmKeyOwner.h"
#include "keys/forms/TfrmModalImportKeys.h"
#include "keys/KeyListFile.h"
#include "UiScript.h"

namespace {

void giveKeys(SimController& c)
{
    c.setSlot(0, SimController::idFromText(QStringLiteral("A3-00000123ABCD-01")), "Petar", 12, 0);
    c.setSlot(1, SimController::idFromText(QStringLiteral("AF-000000598E15-01")), "Jovana", 3, 0);
}

struct Connected {
    Connected()
    {
        giveKeys(*h.plug(QStringLiteral("ZUBO-30USB")));
        h.start();
        EXPECT_TRUE(h.connect(0));
        grid = h.child<QTableView>("dbgrdKeysTable");
        grid->setFocus();
        h.notifier.clear();
    }
    AppHarness h;
    QTableView* grid = nullptr;
};

}  // namespace

TEST(Keyboard, EnterAndF2EditTheCurrentKey)
{
    for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_F2}) {
        Connected c;
        c.h.session().keyTable().setCurrentRow(1);
        QTest::keyClick(c.grid, key);
        c.h.settle();
        TfrmKeyOwner* dlg = VisibleWindow<TfrmKeyOwner>();
        ASSERT_NE(dlg, nullptr) << QKeySequence(key).toString().toStdString();
        EXPECT_TRUE(dlg->editMode());
        EXPECT_EQ(dlg->keyIdEdit()->text(), c.h.session().keyTable().row(1).KeyID);
        dlg->close();
        c.h.settle();
    }
}

TEST(Keyboard, DeleteAsksAndDeletesTheCurrentKey)
{
    struct Case {
        QKeyCombination key;
        bool yes;
        int rowsAfter;
    };
    const Case cases[] = {
        {QKeyCombination(Qt::Key_Delete), true, 1},
        {QKeyCombination(Qt::Key_Delete), false, 2},
        {QKeyCombination(Qt::ControlModifier, Qt::Key_Delete), true, 1},
    };
    for (const Case& k : cases) {
        Connected c;
        c.h.notifier.answers.push_back(k.yes);
        QTest::keyClick(c.grid, k.key.key(), k.key.keyboardModifiers());
        c.h.settle();
        EXPECT_EQ(c.h.notifier.texts(), QStringList{QStringLiteral("Da li ste sigurni da želite izbrisati ključ?")});
        EXPECT_EQ(c.h.session().keyTable().count(), k.rowsAfter);
        EXPECT_EQ(c.h.action("actWriteKeysTable")->isEnabled(), k.yes);
    }
}

TEST(Keyboard, TabLeavesTheGrid)
{
    Connected c;
    c.h.main()->activateWindow();
    c.grid->setFocus();
    ASSERT_TRUE(c.grid->hasFocus());
    const QModelIndex before = c.grid->currentIndex();
    QTest::keyClick(c.grid, Qt::Key_Tab);
    EXPECT_FALSE(c.grid->hasFocus());
    EXPECT_EQ(c.grid->currentIndex(), before);
}

TEST(Keyboard, EnterOnTheDeviceListConnects)
{
    AppHarness h;
    giveKeys(*h.plug(QStringLiteral("ZUBO-30USB")));
    h.start();
    auto* list = h.child<QListWidget>("DevListBox");
    list->setCurrentRow(0);
    list->setFocus();
    QTest::keyClick(list, Qt::Key_Return);
    h.settle();
    EXPECT_TRUE(h.action("actDisconnect")->isEnabled()) << h.notifier.texts().join('|').toStdString();
    EXPECT_EQ(h.session().keyTable().count(), 2);
}

TEST(EmptyStates, HintsShowOnlyWhileThereIsNothingElse)
{
    AppHarness h;
    h.start();
    auto* list = h.child<QListWidget>("DevListBox");
    auto* hint = h.child<QLabel>("lblEmptyDeviceList");
    auto* memo = h.child<QPlainTextEdit>("Memo1");
    ASSERT_NE(hint, nullptr);
    EXPECT_EQ(list->count(), 0);  // a hint, not an item
    EXPECT_TRUE(hint->isVisible());
    EXPECT_TRUE(hint->text().contains(QStringLiteral("USB")));
    EXPECT_TRUE(hint->text().contains(QStringLiteral("udev")));
    EXPECT_TRUE(memo->toPlainText().isEmpty());
    EXPECT_FALSE(memo->placeholderText().isEmpty());

    giveKeys(*h.plug(QStringLiteral("ZUBO-30USB")));
    h.settle(150);
    EXPECT_EQ(list->count(), 1);
    EXPECT_FALSE(hint->isVisible());

    h.hid.unplug(h.hid.pluggedPaths().at(0));
    h.settle(150);
    EXPECT_TRUE(hint->isVisible());
}

namespace {

enum class WayOut { Disconnect, ExitAction, CtrlQ, CloseBox };

const char* name(WayOut w)
{
    switch (w) {
    case WayOut::Disconnect:
        return "Oslobodi";
    case WayOut::ExitAction:
        return "Izlaz";
    case WayOut::CtrlQ:
        return "Ctrl+Q";
    case WayOut::CloseBox:
        return "close box";
    }
    return "";
}

void leave(AppHarness& h, WayOut w)
{
    switch (w) {
    case WayOut::Disconnect:
        h.trigger("actDisconnect");
        break;
    case WayOut::ExitAction:
        h.trigger("actFileExit");
        break;
    case WayOut::CtrlQ:
        QTest::keyClick(h.main(), Qt::Key_Q, Qt::ControlModifier);
        break;
    case WayOut::CloseBox: {
        QCloseEvent close;
        QApplication::sendEvent(h.main(), &close);
        if (close.isAccepted())
            h.main()->hide();
        break;
    }
    }
    h.settle();
}

// Where each way out ends when it goes on: disconnected, or the window closed.
bool wentOn(const AppHarness& h, WayOut w)
{
    return w == WayOut::Disconnect ? !h.action("actDisconnect")->isEnabled() : !h.main()->isVisible();
}

}  // namespace

TEST(UnwrittenEdits, EveryWayOutAsksFirst)
{
    struct Case {
        Choice answer;
        bool goesOn;
        bool written;
    };
    const Case cases[] = {
        {Choice::Cancel, false, false},
        {Choice::Discard, true, false},
        {Choice::Save, true, true},
    };
    for (WayOut w : {WayOut::Disconnect, WayOut::ExitAction, WayOut::CtrlQ, WayOut::CloseBox}) {
        for (const Case& k : cases) {
            Connected c;
            auto controller = c.h.hid.controllerAt(c.h.hid.pluggedPaths().at(0));
            c.h.notifier.answers.push_back(true);  // the delete question
            c.h.trigger("actKeysDeleteOne");
            ASSERT_TRUE(c.h.action("actWriteKeysTable")->isEnabled());
            c.h.notifier.clear();
            c.h.notifier.choices.push_back(k.answer);

            leave(c.h, w);

            const std::string what = std::string(name(w)) + " answered " + std::to_string(int(k.answer));
            ASSERT_EQ(c.h.notifier.asked.size(), 1u) << what;
            EXPECT_EQ(c.h.notifier.asked[0].save, QStringLiteral("Upiši u uređaj")) << what;
            EXPECT_EQ(c.h.notifier.asked[0].discard, QStringLiteral("Odbaci izmene")) << what;
            EXPECT_EQ(c.h.notifier.asked[0].cancel, QStringLiteral("Ostani")) << what;
            EXPECT_EQ(c.h.notifier.log.front().kind, MsgKind::Confirmation) << what;
            EXPECT_EQ(wentOn(c.h, w), k.goesOn) << what;
            // One key left in slot 0, the second slot empty, only when written.
            const bool secondSlotEmpty = controller->state().keySlots[1].id == SimController::Id{};
            EXPECT_EQ(secondSlotEmpty, k.written) << what;
            if (!k.goesOn) {
                EXPECT_EQ(c.h.session().keyTable().count(), 1) << what;
            }
            // Written, dropped on purpose, or kept by staying: nothing for a recovery file.
            EXPECT_TRUE(QDir(c.h.state.KeyListFolder()).entryList({QStringLiteral("Neupisana_lista_*")}).isEmpty())
                << what;
        }
    }
}

TEST(UnwrittenEdits, NoQuestionWithoutEditsOrAfterTheWrite)
{
    Connected c;
    c.h.trigger("actDisconnect");
    EXPECT_TRUE(c.h.notifier.asked.empty());
    EXPECT_FALSE(c.h.action("actDisconnect")->isEnabled());

    Connected d;
    d.h.notifier.answers = {true, true};  // the delete question, the write's own question
    d.h.trigger("actKeysDeleteOne");
    d.h.trigger("actWriteKeysTable");
    d.h.settle();
    ASSERT_FALSE(d.h.action("actWriteKeysTable")->isEnabled());
    d.h.trigger("actFileExit");
    EXPECT_TRUE(d.h.notifier.asked.empty());
    EXPECT_FALSE(d.h.main()->isVisible());
}

TEST(UnwrittenEdits, AFailedWriteKeepsTheOperatorWhereHeWas)
{
    Connected c;
    auto controller = c.h.hid.controllerAt(c.h.hid.pluggedPaths().at(0));
    c.h.notifier.answers.push_back(true);
    c.h.trigger("actKeysDeleteOne");
    controller->injectFault({ZB30_WRITE_OWNERS, 3, SimController::FaultKind::NoAnswer, 1});
    c.h.notifier.choices.push_back(Choice::Save);

    c.h.trigger("actFileExit");

    EXPECT_TRUE(c.h.main()->isVisible());  // not closed: the list is in the recovery file instead
    EXPECT_FALSE(c.h.action("actDisconnect")->isEnabled());
    EXPECT_TRUE(c.h.notifier.texts().filter(QStringLiteral("Neupisana_lista_")).size() == 1)
        << c.h.notifier.texts().join('|').toStdString();
}

// Edits that leave the list as the controller holds it enable the write, as every edit does,
// but leave nothing to ask about or keep: neither the question nor a recovery file.
TEST(UnwrittenEdits, NoneLeftWhenTheListIsTheControllersAgain)
{
    struct Case {
        const char* what;
        std::function<void(AppHarness&)> edit;
    };
    const Case cases[] = {
        {"status changed and back",
         [](AppHarness& h) {
             h.trigger("actKeyChangeStatus");
             h.trigger("actKeyChangeStatus");
         }},
        {"an import of keys already there",
         [](AppHarness& h) {
             const QString path = QDir(h.state.KeyListFolder()).filePath(QStringLiteral("isti.zbk"));
             ASSERT_TRUE(keylist::SaveKeyListFile(path, h.session().keyTable().rows()));
             h.files.nextOpen = path;
             UiScript ui;
             ui.onModal<TfrmModalImportKeys>([](TfrmModalImportKeys* dialog) {
                 dialog->bbtnImportAllClick();
                 dialog->reject();
             });
             h.trigger("actFileImport");
             h.settle();
             EXPECT_TRUE(ui.done());
         }},
    };
    for (const char* end : {"Oslobodi", "unplugged"}) {
        for (const Case& k : cases) {
            SCOPED_TRACE(std::string(k.what) + ", " + end);
            Connected c;
            k.edit(c.h);
            ASSERT_TRUE(c.h.action("actWriteKeysTable")->isEnabled());
            c.h.notifier.clear();

            if (std::string(end) == "unplugged")
                c.h.hid.unplug(c.h.hid.pluggedPaths().at(0));
            else
                c.h.trigger("actDisconnect");
            c.h.settle(200);

            EXPECT_TRUE(c.h.notifier.asked.empty());
            EXPECT_FALSE(c.h.session().connected());
            EXPECT_TRUE(QDir(c.h.state.KeyListFolder()).entryList({QStringLiteral("Neupisana_lista_*")}).isEmpty());
        }
    }
}
