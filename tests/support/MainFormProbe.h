#pragma once
// What the main window shows, read as the operator sees it, and the assertions the main-window
// tests share.

#include <memory>

#include <QAction>
#include <QListWidget>
#include <QString>
#include <QStringList>

#include "AppHarness.h"

QListWidget* devList(const AppHarness& h);
// The device list's item texts, top to bottom.
QStringList listTexts(const AppHarness& h);
// The summary tree's lines in display order.
QStringList treeTexts(const AppHarness& h);
// Whether the main window shows a connection (actDisconnect enabled); fails the test when the
// session does not agree.
bool connected(const AppHarness& h);
// The caption as it is shown: the access key's "&" left out.
QString withoutAccessKey(const QString& caption);
// The main menu's item of this caption as shown (any submenu), or nullptr.
QAction* menuItem(const AppHarness& h, const QString& text);

// Plugs a controller that reports this serial number and identification.
std::shared_ptr<SimController> plugNamed(AppHarness& h, const QString& model, const QString& serial,
                                         const QString& identification);
// A key in slot 0, so that a connect has something to put in the table.
void giveKey(SimController& c);

// Replaces the feature windows by recorders: each opening appends the window's class name.
void recordOpeners(AppHarness& h, QStringList& opened);

// The Idle state as the sweeps check it (sweep::IdleProblems, without the device list): only
// connect, exit and about enabled, the memo shown, the grid hidden, tree and gauge empty, no
// device in use and an empty key table.
void expectIdle(const AppHarness& h);
