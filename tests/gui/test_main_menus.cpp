// The main window's menus, shortcuts, tool tips and the hints in the status bar.
#include <gtest/gtest.h>

#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QStatusBar>
#include <QTest>
#include <QToolBar>

#include "AppHarness.h"
#include "MainFormProbe.h"
#include "Printers.h"

// These tests drive the toolbar, menus and shortcuts with simulated input and compare what the
// operator would see. The first two walk tables of cases, hover each button or item and read the
// status bar's current message. The last sends one key combination per parameter and checks the
// connection state and whether the window is still open. Expected texts must match exactly,
// because the same command can have different wording on a button, in the main menu and in the
// popup.
TEST(MainStatusBar, PanelsShowVersionAndTheHintUnderTheMouse)
{
    AppHarness h;
    plugNamed(h, "ZUBO-30USB", "11111111", "Prvi");
    h.start();
    auto* version = h.child<QLabel>("StatusPanel1");
    ASSERT_NE(version, nullptr);
    EXPECT_EQ(version->text(), "   v1.03");
    EXPECT_EQ(version->width(), 100);

    struct Case {
        const char* action;
        const char* toolTip;
        const char* status;
    };
    // The two connect buttons share a tool tip and differ only in the status text. Disconnect is
    // disabled by the time it is hovered, and its hint is still expected.
    const Case cases[] = {
        {"actConnectUSB", "Povezivanje", "Povezivanje sa uređajem (uređaj mora biti povezan USB kablom na računar)"},
        {"actConnectWiFi", "Povezivanje", "Povezivanje sa uređajem (na uređaju mora biti aktivan WiFi)"},
        {"actSettings", "Podešavanja", "Podešavanje parametara rada uređaja"},
        {"actKeysAddNew", "Dodaj novi", "Dodaj novi ključ"},
        {"actDisconnect", "Oslobodi", "Prekini vezu sa uređajem"},
        {"actKeysDeleteOne", "Izbrisi jedan", "Izbrisi oznaceni kljuc"},
    };
    auto* toolBar = h.child<QToolBar>("ToolBar");
    auto* statusBar = h.child<QStatusBar>("StatusBar1");
    // Moving to the device list first takes the mouse off the previous button, so each button is
    // entered afresh and has to set its own message.
    auto hover = [&](QWidget* w) {
        QTest::mouseMove(h.child<QWidget>("DevListBox"));
        QTest::mouseMove(w);
        h.settle();
    };

    // A connect and a disconnect change every action's enabled state on the way.
    ASSERT_TRUE(h.connect(0));
    h.trigger("actDisconnect");
    h.settle();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.action);
        QWidget* button = toolBar->widgetForAction(h.action(c.action));
        // widgetForAction() gives null for an action that is not on the toolbar.
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(button->toolTip(), c.toolTip);
        hover(button);
        EXPECT_EQ(statusBar->currentMessage(), c.status);
    }
}

TEST(MainStatusBar, MenuItemsShowTheLongHint)
{
    AppHarness h;
    giveKey(*plugNamed(h, "ZUBO-30USB", "11111111", "Prvi"));
    h.start();
    ASSERT_TRUE(h.connect(0));
    auto* statusBar = h.child<QStatusBar>("StatusBar1");
    auto* popup = h.child<QMenu>("PopupMenuKeys");
    ASSERT_NE(popup, nullptr);
    // Hovering shows the hint of enabled items; the connected state leaves these two off.
    h.action("actKeysAddNew")->setEnabled(true);
    h.action("actConnectUSB")->setEnabled(true);

    struct Case {
        QMenu* menu;  // nullptr: the main menu's item of this text
        const char* item;
        const char* status;
    };
    // Popup texts are compared with QAction::text(), which keeps the "&" mnemonic, so it has to
    // stand in the table too. The delete hints differ only in diacritics between main menu and
    // popup.
    const Case cases[] = {
        {nullptr, "Izlaz", "Izlaz iz programa"},
        {nullptr, "Poveži putem USB", "Povezivanje sa uredjajem (uredjaj mora biti povezan USB kablom na racunar)"},
        {nullptr, "Oslobodi", "Prekini vezu sa uređajem"},
        {nullptr, "Podešavanja", "Podesavanje načina rada uredjaja"},
        // The menu item carries its own hint, with the diacritic the action's lacks.
        {nullptr, "&Dodaj novi", "Dodaj novi ključ"},
        {nullptr, "&Izbriši jedan", "Izbriši označeni ključ"},
        {nullptr, "Sačuvaj listu ključeva", "Sačuvaj listu ključeva"},
        {popup, "Izm&eni (Edit)", "Izmeni podatke o vlasniku"},
        {popup, "&Izbrisi (Delete)", "Izbrisi oznaceni kljuc"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.item);
        QAction* item = nullptr;
        QMenu* menu = c.menu;
        if (menu) {
            for (QAction* a : menu->actions())
                if (a->text() == QString::fromUtf8(c.item))
                    item = a;
        } else {
            item = menuItem(h, QString::fromUtf8(c.item));
            // actions() lists only a menu's direct items, while findChildren() also reaches
            // submenus, so this finds the very menu that has to be open for the item to be
            // hovered.
            for (QMenu* m : h.main()->menuBar()->findChildren<QMenu*>())
                if (m->actions().contains(item))
                    menu = m;
        }
        ASSERT_NE(item, nullptr);
        ASSERT_NE(menu, nullptr);
        // A disabled item would show no hint, so this stops the test here instead of failing later
        // on an empty message.
        ASSERT_TRUE(item->isEnabled());
        // Clearing first keeps a message left by the previous case from passing for this one.
        statusBar->clearMessage();
        if (c.menu) {
            // popup() returns at once, where exec() would block the test until the menu closed.
            menu->popup(h.main()->geometry().center());
        } else {
            // Opened from the menu bar, as a click on its title does.
            h.main()->menuBar()->setActiveAction(menu->menuAction());
        }
        ASSERT_TRUE(QTest::qWaitFor([menu] { return menu->isVisible(); }, 1000));
        menu->setActiveAction(item);  // what hovering the item does
        EXPECT_EQ(statusBar->currentMessage(), QString::fromUtf8(c.status));
        // Both the menu and the bar's active title are reset, so the next case opens its menu from
        // a closed state.
        menu->hide();
        h.main()->menuBar()->setActiveAction(nullptr);
        h.settle();
    }
}

// One key press with the connection state before and after it; stillOpen tells whether the main
// window stays visible.
struct ShortcutCase {
    const char* name;
    const char* keys;
    bool connectedBefore;
    bool connectedAfter;
    bool stillOpen;
};
// GoogleTest finds this by argument type and prints, say, "Ctrl+L" for a failing case instead of
// the struct's raw bytes.
void PrintTo(const ShortcutCase& c, std::ostream* os)
{
    *os << c.keys;
}

class MainShortcut : public ::testing::TestWithParam<ShortcutCase> {};

TEST_P(MainShortcut, RunsItsAction)
{
    const ShortcutCase& c = GetParam();
    AppHarness h;
    plugNamed(h, "ZUBO-30USB", "11111111", "Prvi");
    h.start();
    if (c.connectedBefore) {
        ASSERT_TRUE(h.connect(0));
    }
    // Qt delivers window shortcuts only in the active window, so the key press has to wait for
    // activation.
    h.main()->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(h.main()));
    // Drops what the connect above left behind; the Ctrl+O case starts connected and still expects
    // 0 beeps.
    h.notifier.clear();

    const QKeySequence seq(QString::fromLatin1(c.keys));
    // The sequence's first combination is split into key and modifiers, so "Ctrl+L" is sent as L
    // with Control held. Further combinations in a sequence would be ignored.
    QTest::keyClick(h.main(), Qt::Key(seq[0].key()), seq[0].keyboardModifiers());
    h.settle();

    EXPECT_EQ(h.action("actDisconnect")->isEnabled(), c.connectedAfter);
    EXPECT_EQ(h.main()->isVisible(), c.stillOpen);
    if (!c.connectedAfter) {
        EXPECT_EQ(h.notifier.beeps, 0);  // a connect ends with its own beep
    }
    EXPECT_TRUE(h.notifier.texts().isEmpty()) << h.notifier.texts().join('|').toStdString();
}

INSTANTIATE_TEST_SUITE_P(MainWindow, MainShortcut,
                         ::testing::Values(ShortcutCase{"CtrlL_Connects", "Ctrl+L", false, true, true},
                                           ShortcutCase{"CtrlP_Connects", "Ctrl+P", false, true, true},
                                           ShortcutCase{"CtrlO_Disconnects", "Ctrl+O", true, false, true},
                                           ShortcutCase{"CtrlW_DoesNothing", "Ctrl+W", false, false, true},
                                           ShortcutCase{"CtrlQ_Exits", "Ctrl+Q", false, false, false}),
                         [](const ::testing::TestParamInfo<ShortcutCase>& info) {
                             // GoogleTest allows only letters, digits and underscores in these
                             // names, and they must be unique, so "Ctrl+L" itself could not serve.
                             return std::string(info.param.name);
                         });
