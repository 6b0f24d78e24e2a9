#pragma once
// The checks the window sweeps make after each failure: the main window's Idle state and the
// recovery file of a failed key-list write.

#include <string>
#include <vector>

#include <QString>
#include <QStringList>

struct AppHarness;

namespace sweep {

// Everything that differs from the main window's Idle state: all eighteen actions there and only
// the Idle ones enabled, the window enabled and shown, the memo shown and the key grid hidden,
// tree, gauge and key table empty, the session disconnected with no device in use, the refresh
// button and the device list enabled.
std::vector<std::string> IdleProblems(const AppHarness& h);
// The same, and the list as the refresh left it: `listed` is the one item's text (selected), or
// empty when no controller is listed.
std::vector<std::string> IdleProblems(const AppHarness& h, const QString& listed);

// The files a failed write saved the operator's list in ("Neupisana_lista_*.zbk").
QStringList RecoveryFiles(const AppHarness& h);

}  // namespace sweep
