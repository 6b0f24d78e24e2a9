#pragma once
// The feature windows the main window opens, each created by one entry of the opener table
// (AppWindows.cpp) from the feature context.

#include <functional>

#include "session/FeatureContext.h"

class QWidget;

enum class FeatureWindow { Settings, Identification, Masters, Password, Logs, LogArchives };

// What happens to the main window while the feature window is open.
enum class WhileOpen {
    MainDisabled,  // disabled, enabled again when the window closes
    MainHidden,    // hidden and disabled; shown again in the window's state and geometry
};

struct FeatureOpener {
    // A new top-level window (deleted when closed); nullptr: nothing to open.
    std::function<QWidget*(const FeatureContext&)> create;
    WhileOpen whileOpen = WhileOpen::MainDisabled;
    // Opens only while a USB device is selected or the TCP link is up.
    bool needsLink = true;
};
