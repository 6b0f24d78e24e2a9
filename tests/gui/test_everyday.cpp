// Everyday use of the main window: the keyboard, the hints while nothing is shown, the
// unwritten changes.

#include <functional>

#include <gtest/gtest.h>

#include <QAction>
#include <QCloseEvent>
#include <QDir>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QStatusBar>
#include <QTableView>
#include <QTest>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>

#include "AppHarness.h"
#include "keys/forms/KeyIdEdit.h"
#include "keys/forms/TfrmKeyOwner.h"
#include "keys/forms/TfrmModalImportKeys.h"
#include "keys/KeyListFile.h"
#include "MainFormProbe.h"
#include "UiScript.h"

namespace {

// Puts two keys in slots 0 and 1 of the simulated controller. The tests count on exactly two: one
// deletion leaves 1 row, a refused one leaves 2.
void giveKeys(SimController& c)
{
    c.setSlot(0, SimController::idFromText(QStringLiteral("A3-00000123ABCD-01")), "Petar", 12, 0);
    c.setSlot(1, SimController::idFromText(QStringLiteral("AF-000000598E15-01")), "Jovana", 3, 0);
}

// A main window already connected to a controller with two keys. The keys go into the controller
// before the connection is made, so that connecting finds them. Tests build a new one for each
// case, so no edit or queued answer carries over to the next.
struct Connected {
    Connected()
    {
        giveKeys(*h.plug(QStringLiteral("ZUBO-30USB")));
        h.start();
        // EXPECT and not ASSERT, because a fatal assertion returns from its function in a way a
        // constructor does not allow.
        EXPECT_TRUE(h.connect(0));
        grid = h.child<QTableView>("dbgrdKeysTable");
        grid->setFocus();
        // Drops whatever starting and connecting left in the notifier, so the tests see just what
        // their own steps cause.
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
        // Row 1 and not the first row, so a dialog that opened on the first key regardless of the
        // current row would fail the comparison of ids below.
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
        // Must be queued before the key is pressed, since the question is asked while the key
        // press is handled.
        c.h.notifier.answers.push_back(k.yes);
        QTest::keyClick(c.grid, k.key.key(), k.key.keyboardModifiers());
        c.h.settle();
        EXPECT_EQ(c.h.notifier.texts(), QStringList{QStringLiteral("Da li ste sigurni da želite izbrisati ključ?")});
        EXPECT_EQ(c.h.session().keyTable().count(), k.rowsAfter);
        // The write becomes available only if the key really went: after a No the list is
        // unchanged and there is nothing to write.
        EXPECT_EQ(c.h.action("actWriteKeysTable")->isEnabled(), k.yes);
    }
}

TEST(Keyboard, TabLeavesTheGrid)
{
    Connected c;
    c.h.main()->activateWindow();
    c.grid->setFocus();
    ASSERT_TRUE(c.grid->hasFocus());
    // A table view by default uses Tab to step to the next cell. The current cell is remembered to
    // show that the key moved the focus out and did not also move the cell.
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
    // An enabled disconnect action is the sign of a connection; on failure the notifier's messages
    // are printed, as they may tell why it did not come about.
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
    // The list does not have to follow plugging at once, so the test gives it time before it
    // looks. The same goes for unplugging below.
    h.settle(150);
    EXPECT_EQ(list->count(), 1);
    EXPECT_FALSE(hint->isVisible());

    h.hid.unplug(h.hid.pluggedPaths().at(0));
    h.settle(150);
    EXPECT_TRUE(hint->isVisible());
}

namespace {

enum class WayOut { Disconnect, ExitAction, CtrlQ, CloseBox };

// Names the way out in failure messages. The return after the switch covers a value outside the
// enum, which C++ allows.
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

// Takes the given way out and lets the events settle. The answer to the question must already be
// queued in the notifier, because the question comes up during this call.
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
        // Sending the event by hand asks the window whether it may close but does not hide it, as
        // QWidget::close() would. An accepted event is therefore followed by hide(), so that
        // wentOn can judge this way by visibility like the other two that close the window.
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
    // Four ways out times three answers make twelve runs, each with its own connection and one
    // deleted key as the unwritten edit.
    for (WayOut w : {WayOut::Disconnect, WayOut::ExitAction, WayOut::CtrlQ, WayOut::CloseBox}) {
        for (const Case& k : cases) {
            Connected c;
            // Fetched while the device is connected and kept, so that the slots can still be read
            // after the way out has disconnected or closed the window.
            auto controller = c.h.hid.controllerAt(c.h.hid.pluggedPaths().at(0));
            c.h.notifier.answers.push_back(true);  // the delete question
            c.h.trigger("actKeysDeleteOne");
            ASSERT_TRUE(c.h.action("actWriteKeysTable")->isEnabled());
            // Removes the delete question from the record; the checks below count what was asked
            // on the way out and look at the first entry of the log. The choice is queued after
            // this, not before.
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
            // Staying must keep the edit: two keys less the deleted one leave 1 row in the table.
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
    // Used in this order: the first yes goes to the delete, the second to the write.
    d.h.notifier.answers = {true, true};  // the delete question, the write's own question
    d.h.trigger("actKeysDeleteOne");
    d.h.trigger("actWriteKeysTable");
    d.h.settle();
    // Shows that the write went through. If it had not, the exit below would be tested with edits
    // still waiting, which is another case.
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
    // Set after connecting and deleting, so those steps run undisturbed and the fault meets the
    // write that the Save answer starts.
    controller->injectFault({ZB30_WRITE_OWNERS, 3, SimController::FaultKind::NoAnswer, 1});
    c.h.notifier.choices.push_back(Choice::Save);

    c.h.trigger("actFileExit");

    EXPECT_TRUE(c.h.main()->isVisible());  // not closed: the list is in the recovery file instead
    // The failed write also ends the connection, although the window stays open.
    EXPECT_FALSE(c.h.action("actDisconnect")->isEnabled());
    // Exactly one message must name the recovery file, so the operator learns once where the
    // unwritten list went.
    EXPECT_TRUE(c.h.notifier.texts().filter(QStringLiteral("Neupisana_lista_")).size() == 1)
        << c.h.notifier.texts().join('|').toStdString();
}

// Edits that leave the list as the controller holds it enable the write, as every edit does,
// but leave nothing to ask about or keep: neither the question nor a recovery file.
TEST(UnwrittenEdits, NoneLeftWhenTheListIsTheControllersAgain)
{
    // Each edit takes the harness and leaves the list with the same content as the controller but
    // with the write enabled. The test checks the second part itself before it goes on.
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
             // The table's own rows are saved and then imported again, so the file holds no key
             // that is not already in the list.
             const QString path = QDir(h.state.KeyListFolder()).filePath(QStringLiteral("isti.zbk"));
             ASSERT_TRUE(keylist::SaveKeyListFile(path, h.session().keyTable().rows()));
             h.files.nextOpen = path;
             UiScript ui;
             // Registered before the import is triggered, because the trigger opens the modal
             // dialog and the script has to be waiting for it. The final check on done() catches a
             // dialog that never appeared.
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

            // The comparison goes through std::string, since comparing the two char pointers would
            // compare addresses and not text.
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

// --- the keyboard reaches everything ---------------------------------------------------------------

namespace {

// The access key of a caption ('&' before it), lower case; empty when it has none.
QString accessKey(const QString& caption)
{
    // The bound keeps i + 1 inside the caption, so a lone '&' at the end counts as no access key.
    // For "Izm&eni" the loop stops at index 3 and returns "e".
    for (qsizetype i = 0; i + 1 < caption.size(); ++i) {
        if (caption[i] != QLatin1Char('&'))
            continue;
        if (caption[i + 1] != QLatin1Char('&'))
            return caption.mid(i + 1, 1).toLower();
        // Together with the loop's own step this passes both characters of "&&", which Qt shows as
        // a plain ampersand; otherwise the second one would be read as a mark of its own.
        ++i;
    }
    return {};
}

QStringList captions(const QMenu* menu)
{
    QStringList out;
    for (const QAction* a : menu->actions())
        if (!a->isSeparator())
            out << a->text();
    return out;
}

// Every item has an access key and no two share one; the items named come in this order (others
// may stand between them).
void expectAccessKeys(const QStringList& shown, const QStringList& named, const std::string& where)
{
    // Keys are compared in lower case, as accessKey returns them, so "&Izlaz" and a caption with
    // "&i" would count as a clash.
    QStringList keys;
    for (const QString& c : shown) {
        const QString k = accessKey(c);
        EXPECT_FALSE(k.isEmpty()) << where << ": " << c.toStdString() << " has no access key";
        EXPECT_FALSE(keys.contains(k)) << where << ": " << c.toStdString() << " repeats " << k.toStdString();
        keys << k;
    }
    // The search goes on just behind the last match, which is what checks the order. A caption not
    // found leaves the position alone: with A, B, C shown and A, X, C named, X is reported and C
    // is still found.
    qsizetype from = 0;
    for (const QString& c : named) {
        const qsizetype at = shown.indexOf(c, from);
        EXPECT_GE(at, 0) << where << ": " << c.toStdString() << " missing or out of order in "
                         << shown.join(" | ").toStdString();
        from = at < 0 ? from : at + 1;
    }
}

// A controller that keeps a log (so "Dnevnik" is enabled), with two keys.
struct ConnectedLog {
    ConnectedLog()
    {
        auto c = h.plug(QStringLiteral("ZUBO-30LOG"));
        c->setSlot(0, SimController::idFromText(QStringLiteral("F8-00000123ABCD-01")), "Petar", 12, 0);
        c->setSlot(1, SimController::idFromText(QStringLiteral("AF-000000598E15-01")), "Jovana", 3, 0);
        h.start();
        EXPECT_TRUE(h.connect(0));
        grid = h.child<QTableView>("dbgrdKeysTable");
        h.main()->activateWindow();
        // Shortcuts and focus depend on the window being active, which the window system may grant
        // with a delay, so the tests start only after waiting for it.
        EXPECT_TRUE(QTest::qWaitForWindowActive(h.main()));
        h.notifier.clear();
    }
    AppHarness h;
    QTableView* grid = nullptr;
};

}  // namespace

// The captions the Parts give with their access key keep it; the others have one added, and the
// toolbar shows every caption as before.
TEST(Keyboard, EveryMenuAndItemHasAnAccessKeyOfItsOwn)
{
    AppHarness h;
    h.start();
    struct MenuCase {
        const char* title;
        QStringList items;
    };
    // Titles and items are given with their '&', so moving an access key to another letter fails
    // the test even if the keys remain unique. Further items in a menu are allowed but need a free
    // key of their own.
    const MenuCase menus[] = {
        {"&Aplikacija", {"&Izlaz"}},
        {"&Uređaj",
         {"Poveži putem &USB", "Poveži putem &WiFi", "&Oslobodi", "&Identifikacija", "&Podešavanja", "&Masteri",
          "&Lozinka"}},
        {"&Ključevi",
         {"&Dodaj novi", "Izm&eni", "&Izbriši jedan", "Izbriši &sve", "&Promena statusa", "&Uvezi ključeve u listu",
          "Sačuvaj &listu ključeva"}},
        {"&Pomoć", {"&O programu..."}},
    };
    QMenuBar* bar = h.main()->menuBar();
    QStringList titles;
    for (const QAction* a : bar->actions())
        titles << a->text();
    QStringList named;
    for (const MenuCase& m : menus)
        named << QString::fromUtf8(m.title);
    expectAccessKeys(titles, named, "menu bar");
    for (const MenuCase& m : menus) {
        // Stays null if no title matches exactly, and the assertion below then stops before the
        // menu is used.
        const QMenu* menu = nullptr;
        for (const QAction* a : bar->actions())
            if (a->text() == QString::fromUtf8(m.title))
                menu = a->menu();
        ASSERT_NE(menu, nullptr) << m.title;
        expectAccessKeys(captions(menu), m.items, m.title);
    }
    expectAccessKeys(captions(h.main()->popupMenuKeys()),
                     {"&Promena statusa", "Izm&eni (Edit)", "&Izbrisi (Delete)", "Izbrisi &sve (Delete All)"},
                     "popup menu");

    auto* toolBar = h.child<QToolBar>("ToolBar");
    // The same actions without the mark: what the menu shows as "Izm&eni" must read "Izmeni" on
    // its button.
    const std::pair<const char*, const char*> buttons[] = {
        {"actChangeIdentification", "Identifikacija"},
        {"actSettings", "Podešavanja"},
        {"actChangeMasters", "Masteri"},
        {"actChangePassword", "Lozinka"},
        {"actLogs", "Dnevnik"},
        {"actKeysAddNew", "Dodaj novi"},
        {"actKeysEditOwner", "Izmeni"},
        {"actKeysDeleteAll", "Izbriši sve"},
        {"actWriteKeysTable", "Upiši u uređaj"},
    };
    for (const auto& [action, caption] : buttons) {
        // A toolbar makes a tool button for a plain action, and the text is taken from it because
        // that is what the user sees; the action's own text may differ.
        auto* button = qobject_cast<QToolButton*>(toolBar->widgetForAction(h.action(action)));
        ASSERT_NE(button, nullptr) << action;
        EXPECT_EQ(button->text(), QString::fromUtf8(caption)) << action;
    }
}

// One action per key across the window, none of them a key the grid or the search box uses
// itself.
TEST(Keyboard, ShortcutsAreOneEachAcrossTheWindow)
{
    AppHarness h;
    h.start();
    // Groups the action names by key, so two actions on one key give a list of two names and the
    // comparison with the expected map fails.
    std::map<QString, QStringList> byKey;
    for (QAction* a : h.main()->findChildren<QAction*>()) {
        // Shortcuts limited to a widget are left out here: they act while that widget has the
        // focus and are looked at further down.
        if (a->shortcutContext() != Qt::WindowShortcut)
            continue;
        for (const QKeySequence& k : a->shortcuts())
            byKey[k.toString()] << a->objectName();
    }
    const std::map<QString, QStringList> expected = {
        {"Ctrl+L", {"actConnectUSB"}}, {"Ctrl+P", {"mniConnectUSB"}},      {"Ctrl+W", {"mniConnectWiFi"}},
        {"Ctrl+O", {"mniDisconnect"}}, {"Ctrl+Q", {"actFileExit"}},        {"Ctrl+U", {"actWriteKeysTable"}},
        {"Ctrl+D", {"actLogs"}},       {"Ctrl+F", {"shortcutKeysSearch"}}, {"F10", {"shortcutMenuBar"}},
    };
    EXPECT_EQ(byKey, expected);

    // Copy and select all are listed by hand, because Qt's views and line edits handle them as key
    // presses, without an action that the loop below could find.
    QList<QKeySequence> ownKeys = {QKeySequence::Copy, QKeySequence::SelectAll};
    for (QWidget* w :
         {h.child<QWidget>("dbgrdKeysTable"), h.child<QWidget>("edtKeySearch"), h.child<QWidget>("DevListBox")})
        for (QAction* a : w->actions())
            ownKeys << a->shortcuts();
    for (const QKeySequence& k : ownKeys)
        EXPECT_EQ(byKey.count(k.toString()), 0u) << k.toString().toStdString();
}

// Ctrl+U asks the write's question and Ctrl+D opens the log, from the grid and from the search box.
TEST(Keyboard, WriteAndLogShortcutsWorkFromTheGridAndTheSearchBox)
{
    for (const char* from : {"dbgrdKeysTable", "edtKeySearch"}) {
        SCOPED_TRACE(from);
        ConnectedLog c;
        QStringList opened;
        // Collects in the list the names of the windows asked for, which is what the Ctrl+D check
        // reads.
        recordOpeners(c.h, opened);
        // Makes an unwritten edit, so that the write has something to do and its shortcut is
        // available.
        c.h.session().keyTable().remove(1);
        auto* focus = c.h.child<QWidget>(from);
        focus->setFocus();
        // The write's question is answered with No: the test needs the question to be asked, not
        // the write to happen.
        c.h.notifier.defaultAnswer = false;

        QTest::keyClick(focus, Qt::Key_U, Qt::ControlModifier);
        c.h.settle();
        EXPECT_EQ(c.h.notifier.texts(),
                  QStringList{QStringLiteral("Da li želite da listu ključeva upišete u uređaj?")});

        QTest::keyClick(focus, Qt::Key_D, Qt::ControlModifier);
        c.h.settle();
        EXPECT_EQ(opened, QStringList{QStringLiteral("TfrmLogger")});
    }
}

TEST(Keyboard, F10OpensTheFirstMenu)
{
    AppHarness h;
    h.start();
    h.main()->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(h.main()));
    QTest::keyClick(h.main(), Qt::Key_F10);
    QMenuBar* bar = h.main()->menuBar();
    ASSERT_NE(bar->activeAction(), nullptr);
    EXPECT_EQ(bar->activeAction()->text(), QStringLiteral("&Aplikacija"));
    // Waits up to a second, since an active entry in the bar does not by itself mean that its menu
    // is already on screen.
    EXPECT_TRUE(QTest::qWaitFor([&] { return bar->activeAction()->menu()->isVisible(); }, 1000));
    // An open menu holds on to the keyboard and mouse, so it is closed before the test ends.
    bar->activeAction()->menu()->hide();
}

// After a dialog or feature window closes, and after a connect or a write, Enter and F2 go to
// the grid at once: it has the focus, wherever the focus was before.
TEST(Keyboard, TheGridHasTheFocusAfterEachDialog)
{
    // Closes the visible top-level windows apart from the main one, so a case need not know which
    // window its action opened.
    const auto closeOthers = [](AppHarness& h) {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->isVisible() && w != h.main() && w->isWindow())
                w->close();
        h.settle();
    };
    struct Case {
        const char* what;
        std::function<void(AppHarness&)> run;
    };
    // Builds the run step for an action that opens a window: trigger, settle, close. The inner
    // function keeps only the pointer to the action's name, which is fine for the string literals
    // passed here, as they live as long as the program.
    const auto feature = [closeOthers](const char* action) {
        return [closeOthers, action](AppHarness& h) {
            h.trigger(action);
            h.settle();
            closeOthers(h);
        };
    };
    const Case cases[] = {
        {"add dialog", feature("actKeysAddNew")},
        {"edit dialog", feature("actKeysEditOwner")},
        {"settings", feature("actSettings")},
        {"identification", feature("actChangeIdentification")},
        {"masters", feature("actChangeMasters")},
        {"password", feature("actChangePassword")},
        {"log", feature("actLogs")},
        {"about box",
         [](AppHarness& h) {
             // The script lives in this scope until the trigger returns, so it outlasts the modal
             // box it has to dismiss.
             UiScript ui;
             ui.onModal<QDialog>([](QDialog* d) { d->reject(); });
             h.trigger("actHelpAbout");
         }},
        {"import dialog",
         [](AppHarness& h) {
             const QString path = QDir(h.state.KeyListFolder()).filePath(QStringLiteral("lista.zbk"));
             ASSERT_TRUE(keylist::SaveKeyListFile(path, h.session().keyTable().rows()));
             h.files.nextOpen = path;
             UiScript ui;
             ui.onModal<TfrmModalImportKeys>([](TfrmModalImportKeys* d) { d->reject(); });
             h.trigger("actFileImport");
         }},
        {"save dialog",
         [](AppHarness& h) {
             h.files.nextSave = QDir(h.state.KeyListFolder()).filePath(QStringLiteral("sacuvana.zbk"));
             h.trigger("actFileExport");
         }},
        {"write",
         [](AppHarness& h) {
             // Removing a key first gives the write an edit to send; straight after connecting
             // there would be none.
             h.session().keyTable().remove(0);
             h.trigger("actWriteKeysTable");
             h.settle();
         }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        ConnectedLog c;
        EXPECT_EQ(c.h.main()->focusWidget(), c.grid) << "after the connect";
        // Moves the focus away from the grid first. Without this the last check would pass on the
        // focus left over from connecting, even if the dialog never gave it back.
        c.h.child<QTreeWidget>("TreeView")->setFocus();
        k.run(c.h);
        c.h.settle();
        EXPECT_TRUE(c.h.main()->isEnabled());
        // Asks the window which child holds its focus, and not the grid whether it has the focus,
        // because the latter is false whenever the window is not the active one.
        EXPECT_EQ(c.h.main()->focusWidget(), c.grid)
            << (c.h.main()->focusWidget() ? c.h.main()->focusWidget()->objectName().toStdString() : "nothing");
    }
}

// Enter does not delete: the delete questions have No as their default button, the write's
// question keeps Yes.
TEST(Keyboard, DestructiveQuestionsDefaultToNo)
{
    struct Case {
        const char* what;
        std::function<void(AppHarness&)> run;
        QString question;
        DefaultButton enter;
    };
    const Case cases[] = {
        {"delete one", [](AppHarness& h) { h.trigger("actKeysDeleteOne"); },
         QStringLiteral("Da li ste sigurni da želite izbrisati ključ?"), DefaultButton::No},
        {"delete all", [](AppHarness& h) { h.trigger("actKeysDeleteAll"); },
         QStringLiteral("Da li ste sigurni da želite izbrisati sve ključeve?"), DefaultButton::No},
        {"delete all shown",
         [](AppHarness& h) {
             // The search leaves one of the two keys on show, which is where the "1 od 2" in the
             // expected question comes from.
             h.child<QLineEdit>("edtKeySearch")->setText(QStringLiteral("Petar"));
             h.trigger("actKeysDeleteAll");
         },
         QStringLiteral("Da li ste sigurni da želite izbrisati sve prikazane ključeve (1 od 2)?"), DefaultButton::No},
        {"write",
         [](AppHarness& h) {
             h.session().keyTable().remove(0);
             h.trigger("actWriteKeysTable");
         },
         QStringLiteral("Da li želite da listu ključeva upišete u uređaj?"), DefaultButton::Yes},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        ConnectedLog c;
        // Each question is declined, so nothing is deleted or written and the question itself is
        // what gets compared.
        c.h.notifier.defaultAnswer = false;
        k.run(c.h);
        // Text and default button are compared as one list, so a second question or a repeated one
        // fails as well.
        EXPECT_EQ(c.h.notifier.questions, (std::vector<AskedQuestion>{{k.question, k.enter}}));
    }
}

// --- unwritten changes ----------------------------------------------------------------------------

// The status bar counts the changes not yet in the controller, deleted keys included, after each
// edit; the grid marks the rows, through the search too. A write or a disconnect ends the count.
TEST(PendingChanges, CountedAndMarkedUntilWrittenOrDropped)
{
    for (const char* end : {"write", "disconnect"}) {
        SCOPED_TRACE(end);
        ConnectedLog c;
        KeyTable& table = c.h.session().keyTable();
        auto* count = c.h.child<QLabel>("lblUnwrittenChanges");
        ASSERT_NE(count, nullptr);
        EXPECT_FALSE(count->isVisible());
        // Sends a real tooltip event before reading the text, so a tooltip that is put together on
        // demand is up to date. Only its first line, the summary, is returned.
        const auto tooltip = [&] {
            QHelpEvent help(QEvent::ToolTip, QPoint(1, 1), count->mapToGlobal(QPoint(1, 1)));
            QApplication::sendEvent(count, &help);
            return count->toolTip().section(QLatin1Char('\n'), 0, 0);
        };

        // Keys are looked up by id instead of by row number, so the test does not rely on the
        // order in which the table holds them.
        const int petar = table.locateKeyId(QStringLiteral("F8-00000123ABCD-01"));
        table.setCurrentRow(petar);
        c.h.trigger("actKeyChangeStatus");
        EXPECT_TRUE(count->isVisible());
        EXPECT_EQ(count->text(), QStringLiteral("Neupisanih izmena: 1"));
        // With the status change from before, the removal and the new key bring the count to 1 + 1
        // + 1 = 3, the same split the tooltip gives.
        table.remove(table.locateKeyId(QStringLiteral("AF-000000598E15-01")));
        table.append({QStringLiteral("D0-0000010A3F20-01"), QStringLiteral("Ceca"), 3, kStatusActive, 0});
        EXPECT_EQ(count->text(), QStringLiteral("Neupisanih izmena: 3"));
        EXPECT_EQ(tooltip(), QStringLiteral("Novih ključeva: 1, izmenjenih: 1, izbrisanih: 1."));

        // The grid shows the table through the search: the marks go with the rows.
        c.h.child<QLineEdit>("edtKeySearch")->setText(QStringLiteral("Petar"));
        // The model the grid really shows, so the rows are those left by the search. Petar's row
        // number here may differ from the one in the table.
        QAbstractItemModel* shown = c.grid->model();
        ASSERT_EQ(shown->rowCount(), 1);
        EXPECT_EQ(shown->index(0, 1).data().toString(), QStringLiteral("Petar"));
        // The changed row carries its mark in column 1, beside the name, and the changed cell in
        // column 3 has its own background and a tooltip with the old and the new status.
        EXPECT_TRUE(shown->index(0, 1).data(Qt::DecorationRole).isValid());
        EXPECT_TRUE(shown->index(0, 3).data(Qt::BackgroundRole).isValid());
        EXPECT_EQ(shown->index(0, 3).data(Qt::ToolTipRole).toString(),
                  QStringLiteral("Promenjen status: aktivan → neaktivan"));
        c.h.child<QLineEdit>("edtKeySearch")->clear();

        // Covers both endings: the yes is for the write's question, the queued Discard for the
        // question before a disconnect. Each pass needs just one of them.
        c.h.notifier.defaultAnswer = true;
        c.h.notifier.choices.push_back(Choice::Discard);
        c.h.trigger(std::string(end) == "write" ? "actWriteKeysTable" : "actDisconnect");
        c.h.settle();
        EXPECT_FALSE(count->isVisible());
        // After a disconnect the grid may have no rows, so the count is looked at first; after a
        // write the rows stay and the first must have lost its mark.
        EXPECT_FALSE(shown->rowCount() > 0 && shown->index(0, 1).data(Qt::DecorationRole).isValid());
    }
}
