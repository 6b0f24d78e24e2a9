// The main window's states: start-up, the disconnect back to Idle, and the WiFi actions that
// only beep.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QDir>
#include <QFile>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTreeWidget>

#include "AppHarness.h"
#include "keys/KeyTable.h"
#include "MainFormProbe.h"
#include "Printers.h"

TEST(MainStart, PreparesTheDocumentsFolder)
{
    QTemporaryDir scratch;
    // A regular file standing where the documents folder should be: no directory can be made
    // beneath it, whatever the user's rights.
    QFile blocker(scratch.filePath("file"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const QString readOnlyDocs = scratch.filePath("ro");
    QDir().mkpath(readOnlyDocs + "/ZUBO-30 Device Menagement");
    // The device folder already exists but lacks write permission, so the failure comes one level
    // deeper, at the key list subfolder.
    QFile::setPermissions(readOnlyDocs + "/ZUBO-30 Device Menagement", QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    // Tries the permission out instead of asking for the user: if this mkdir succeeds, the
    // read-only case cannot fail as expected and is left out.
    const bool canWriteAnyway = QDir().mkdir(readOnlyDocs + "/ZUBO-30 Device Menagement/probe");

    struct Case {
        const char* name;
        QString docs;
        QStringList texts;
    };
    const QString plain = scratch.filePath("docs");
    // The order matters: the first case creates the folders under plain, and the second finds them
    // there because both share the path and the scratch directory outlives the loop.
    QList<Case> cases{
        {"created", plain, {}},
        {"already there", plain, {}},
        {"no documents folder", QString(), {"Could not find MyDocuments folder location."}},
        {"folder not creatable",
         blocker.fileName(),
         {"Neuspelo pravljenje direktorijuma: " + blocker.fileName() + "/ZUBO-30 Device Menagement"}},
    };
    if (!canWriteAnyway)  // running as root ignores the permission
        cases.append(
            {"subfolder not creatable",
             readOnlyDocs,
             {"Neuspelo pravljenje direktorijuma: " + readOnlyDocs + "/ZUBO-30 Device Menagement/Liste kljuceva"}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AppHarness h;
        const QString docs = c.docs;
        h.services.documentsLocation = [docs] { return docs; };
        h.start();
        EXPECT_EQ(h.notifier.texts(), c.texts);
        // A folder that cannot be made is reported, but the window stays usable in every case.
        EXPECT_TRUE(h.main()->isEnabled());
        EXPECT_EQ(h.state.StartDirectory, QDir::currentPath());
        // No message means the folders were prepared, so only those cases check the stored path
        // and the subfolder on disk.
        if (c.texts.isEmpty()) {
            EXPECT_EQ(h.state.DocumentsFolder, c.docs + "/ZUBO-30 Device Menagement");
            EXPECT_TRUE(QDir(h.state.DocumentsFolder + "/Liste kljuceva").exists());
        }
    }
}

TEST(MainDisconnect, ReturnsToIdleAndRelistsTheControllers)
{
    AppHarness h;
    giveKey(*plugNamed(h, "ZUBO-30LOG", "22222222", "Drugi"));
    h.start();
    ASSERT_TRUE(h.connect(0));
    ASSERT_GT(h.child<QTreeWidget>("TreeView")->topLevelItemCount(), 0);
    EXPECT_FALSE(h.child<QAbstractButton>("bbtnRefresh")->isEnabled());
    // Plants a wrong identification in the session's facts. The list checked after the disconnect
    // must read Drugi, so a row built from these leftover facts would show up as stale.
    h.session().updateFacts([&](TConnectedDevice& d) { d.Identification = QStringLiteral("stale"); });

    h.trigger("actDisconnect");
    h.settle();

    expectIdle(h);
    EXPECT_EQ(listTexts(h), QStringList{"ZUBO-30LOG   [SN: 22222222]   [ID: Drugi]"});
    EXPECT_EQ(devList(h)->currentRow(), 0);
}

TEST(MainDisconnect, MenuItemFollowsTheActionAndRunsIt)
{
    AppHarness h;
    plugNamed(h, "ZUBO-30USB", "11111111", "Prvi");
    h.start();
    QAction* item = menuItem(h, "Oslobodi");
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->shortcut(), QKeySequence("Ctrl+O"));
    EXPECT_FALSE(item->isEnabled());

    ASSERT_TRUE(h.connect(0));
    EXPECT_TRUE(item->isEnabled());
    // Triggers the menu item, not the action behind it, so the link between the two is tested as
    // well. A disabled QAction ignores trigger, which is why the item must be enabled first.
    item->trigger();
    h.settle();
    expectIdle(h);
    EXPECT_FALSE(item->isEnabled());
}

TEST(MainWiFi, ConnectButtonOnlyBeepsAndMenuItemDoesNothing)
{
    AppHarness h;
    h.start();
    // Drops what start-up recorded, so the checks below count only what the WiFi actions do.
    h.notifier.clear();

    h.trigger("actConnectWiFi");
    EXPECT_EQ(h.notifier.beeps, 1);

    QAction* menuWifi = menuItem(h, "Poveži putem WiFi");
    ASSERT_NE(menuWifi, nullptr);
    EXPECT_EQ(menuWifi->shortcut(), QKeySequence("Ctrl+W"));
    menuWifi->trigger();
    h.settle();
    // The count runs on from the button's beep: still 1 means the menu item added none.
    EXPECT_EQ(h.notifier.beeps, 1);
    EXPECT_TRUE(h.notifier.texts().isEmpty());
    expectIdle(h);
}

TEST(MainWiFi, TcpStatusGoesToMemoAndCaption)
{
    AppHarness h;
    h.start();
    h.main()->IdTCPClient1Status(QStringLiteral("Povezivanje..."));
    // The memo holds nothing else, so the leading line break belongs to the status entry itself,
    // even when it is the first one.
    EXPECT_EQ(h.child<QPlainTextEdit>("Memo1")->toPlainText(), "\n>>>>> TCP Status: Povezivanje...");
    EXPECT_EQ(h.main()->windowTitle(), "ZUBO-30WiFi Device Menagement  -  WiFi: Povezivanje...");
}
