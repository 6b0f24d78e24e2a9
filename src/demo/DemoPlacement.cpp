/*
 * Works out window positions by plain rectangle arithmetic and touches no window itself.
 * PlaceSideBySide gives nullopt when the frames do not fit, while PlaceColumn ends with a
 * placement in every case: it tries beside the main window, then below it, and at last overlaps
 * it.
 */
#include "demo/DemoPlacement.h"

#include <algorithm>

namespace {

constexpr int kGap = 8;
constexpr int kNarrowGap = 2;  // beside the main window on a small screen every pixel counts
constexpr int kMinBelowHeight = 200;

}  // namespace

std::optional<DemoPlacement> PlaceSideBySide(const QRect& available, const QSize& mainFrame, const QSize& controlFrame)
{
    // Frames 1000 and 400 wide need 1408 pixels of width; the taller of the two decides about the
    // height.
    if (mainFrame.width() + kGap + controlFrame.width() > available.width() ||
        std::max(mainFrame.height(), controlFrame.height()) > available.height())
        return std::nullopt;
    const int left = available.left() + (available.width() - mainFrame.width() - kGap - controlFrame.width()) / 2;
    const int top = available.top() + (available.height() - std::max(mainFrame.height(), controlFrame.height())) / 2;
    return DemoPlacement{{left, top}, {left + mainFrame.width() + kGap, top}, {}};
}

DemoPlacement PlaceColumn(const QRect& available, const QSize& mainFrame, const QSize& controlMargins, int columnWidth,
                          int columnHeight, int chromeHeight)
{
    DemoPlacement p;
    p.mainPos = available.topLeft();
    const int besideLeft = available.left() + mainFrame.width() + kNarrowGap;
    // QRect::right() is the last pixel inside, hence the + 1. The margins come off because
    // controlSize leaves out the frame.
    const int besideWidth = available.right() + 1 - besideLeft - controlMargins.width();
    if (besideWidth >= columnWidth) {
        p.controlPos = {besideLeft, available.top()};
        p.controlSize = {besideWidth, std::min(columnHeight, available.height() - controlMargins.height())};
        return p;
    }
    const int belowTop = available.top() + mainFrame.height() + kNarrowGap;
    const int belowHeight = available.bottom() + 1 - belowTop - controlMargins.height();
    // A column shorter than kMinBelowHeight needs just its own height here, so a small one is not
    // turned away for lack of 200 pixels.
    if (belowHeight >= std::min(kMinBelowHeight, columnHeight)) {
        p.controlPos = {available.left(), belowTop};
        p.controlSize = {std::min(columnWidth, available.width() - controlMargins.width()),
                         std::min(columnHeight, belowHeight)};
        return p;
    }
    // No room anywhere: cover the least of the main window.
    const int top = available.top() + chromeHeight;
    const int width = std::min(columnWidth, available.width() - controlMargins.width());
    p.controlPos = {available.right() + 1 - width - controlMargins.width(), top};
    p.controlSize = {width, std::min(columnHeight, available.bottom() + 1 - top - controlMargins.height())};
    return p;
}
