/*
 * Compares the main window with its idle state and finds the lists saved by failed writes. The
 * checks gather a readable line for each difference instead of stopping at the first, so one run
 * shows everything that was left wrong; an empty result means the window is idle. The overload
 * with a device text runs the general checks first and adds those of the device list.
 */
#include "SweepWindows.h"

#include <set>

#include <QAction>
#include <QDir>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QTableView>
#include <QToolButton>
#include <QTreeWidget>

#include "AppHarness.h"

namespace sweep {

namespace {

// IdleProblems looks up each name and also compares the size of this list with the number of
// actions found, so an action added to the window must be added here too.
const char* const kAllActions[] = {
    "actConnectUSB",      "actConnectWiFi",    "actDisconnect",     "actChangeIdentification",
    "actSettings",        "actChangeMasters",  "actChangePassword", "actLogs",
    "actKeysAddNew",      "actKeysEditOwner",  "actKeysDeleteOne",  "actKeysDeleteAll",
    "actKeyChangeStatus", "actWriteKeysTable", "actFileImport",     "actFileExport",
    "actFileExit",        "actHelpAbout",      "actRegister",       "actKeyMarkLost",
};

}  // namespace

std::vector<std::string> IdleProblems(const AppHarness& h)
{
    std::vector<std::string> out;
    auto check = [&out](bool ok, const std::string& what) {
        if (!ok)
            out.push_back(what);
    };
    TmainForm* main = h.main();
    // The register works without a controller.
    const std::set<QString> idle = {QStringLiteral("actConnectUSB"), QStringLiteral("actConnectWiFi"),
                                    QStringLiteral("actFileExit"), QStringLiteral("actHelpAbout"),
                                    QStringLiteral("actRegister")};
    for (const char* name : kAllActions)
        check(h.action(name) != nullptr, std::string(name) + " is missing");
    int actions = 0;
    for (QAction* a : main->findChildren<QAction*>()) {
        // Actions without the prefix are skipped, so that they neither count nor need an entry in
        // the list.
        if (!a->objectName().startsWith(QLatin1String("act")))
            continue;
        ++actions;
        const bool wanted = idle.count(a->objectName()) > 0;
        check(a->isEnabled() == wanted, a->objectName().toStdString() + (wanted ? " is disabled" : " is enabled"));
    }
    check(actions == int(std::size(kAllActions)), "the main window has " + std::to_string(actions) + " actions");
    check(main->isEnabled(), "the main window is disabled");
    check(main->isVisible(), "the main window is hidden");
    // isVisibleTo ignores whether the main window itself is shown, so a hidden window is reported
    // once above and not again for the memo.
    check(h.child<QPlainTextEdit>("Memo1")->isVisibleTo(main), "the memo is hidden");
    check(!h.child<QTableView>("dbgrdKeysTable")->isVisibleTo(main), "the key grid is shown");
    check(h.child<QTreeWidget>("TreeView")->topLevelItemCount() == 0, "the tree is not empty");
    check(h.child<QProgressBar>("Gauge")->value() == 0, "the gauge is not at 0");
    check(h.session().keyTable().isEmpty(), "the key table is not empty");
    check(!h.session().connected(), "the session is still connected");
    check(h.session().currentDevice() == nullptr, "a device is still in use");
    check(h.session().currentDevicePath().isEmpty(),
          "a device path is still in use: " + h.session().currentDevicePath().toStdString());
    check(h.child<QToolButton>("bbtnRefresh")->isEnabled(), "the refresh button is disabled");
    check(h.child<QListWidget>("DevListBox")->isEnabled(), "the device list is disabled");
    return out;
}

std::vector<std::string> IdleProblems(const AppHarness& h, const QString& listed)
{
    std::vector<std::string> out = IdleProblems(h);
    auto check = [&out](bool ok, const std::string& what) {
        if (!ok)
            out.push_back(what);
    };
    auto* list = h.child<QListWidget>("DevListBox");
    if (listed.isEmpty()) {
        check(list->count() == 0, "the device list is not empty");
    } else {
        // One item must be present, hold the text and be the current row. The message is built
        // even when the check passes or the list is empty, hence its own count test before item(0)
        // is read.
        check(list->count() == 1 && list->item(0)->text() == listed && list->currentRow() == 0,
              "the device list was not queried again: " +
                  (list->count() > 0 ? list->item(0)->text().toStdString() : std::string("empty")));
    }
    return out;
}

// Returns full paths, because entryList gives bare names. Matching is by name alone, so files from
// earlier failures in the same folder are returned as well; no match gives an empty list.
QStringList RecoveryFiles(const AppHarness& h)
{
    const QDir folder(h.state.KeyListFolder());
    QStringList out;
    for (const QString& name : folder.entryList({QStringLiteral("Neupisana_lista_*.zbk")}, QDir::Files))
        out << folder.filePath(name);
    return out;
}

}  // namespace sweep
