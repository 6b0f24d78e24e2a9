#pragma once
// Where the demo's two windows go on one screen, so that the control window leaves the main
// window's title bar, tool bar and grid free. Pure geometry: frame sizes include what the window
// manager adds around a window.

#include <optional>

#include <QPoint>
#include <QRect>
#include <QSize>

struct DemoPlacement {
    QPoint mainPos;     // top left of the main window's frame
    QPoint controlPos;  // top left of the control window's frame
    QSize controlSize;  // the control window without its frame; empty: it keeps its size
};

// Both windows side by side, centred on the screen, the control window as it is; nullopt when
// they do not fit.
std::optional<DemoPlacement> PlaceSideBySide(const QRect& available, const QSize& mainFrame, const QSize& controlFrame);

// The control window as one scrolling column of columnWidth (its scroll bar included) and at
// most columnHeight: beside the main window at the left edge where the column fits, else below
// it where there is room, else over the right end of the main window's grid, chromeHeight below
// the top of its frame (its title, menu and tool bars stay free).
DemoPlacement PlaceColumn(const QRect& available, const QSize& mainFrame, const QSize& controlMargins, int columnWidth,
                          int columnHeight, int chromeHeight);
