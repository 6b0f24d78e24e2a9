// Where the demo puts its control window: never over the main window's title bar or grid where
// the screen leaves room beside or below it, and always on the screen.
#include <gtest/gtest.h>

#include "demo/DemoPlacement.h"

namespace {

const QSize kMain(1024, 720);        // the main window at its minimum size
const QSize kTwoColumns(788, 706);   // the control window as it opens
constexpr int kColumnWidth = 330;    // one column with its scroll bar
constexpr int kColumnHeight = 1400;  // taller than any screen: it scrolls
constexpr int kChrome = 96;          // title, menu and tool bar of the main window

enum class Where { SideBySide, Beside, Below, Over };

}  // namespace

TEST(DemoPlacement, TheControlWindowLeavesTheMainWindowFreeWhereTheScreenAllows)
{
    struct Case {
        const char* name;
        QRect available;
        QSize margins;  // what the window manager adds around each window
        Where where;
    };
    const Case cases[] = {
        {"1920 x 1080", QRect(0, 0, 1920, 1080), QSize(2, 24), Where::SideBySide},
        {"1920 x 1080 before the frames are known", QRect(0, 0, 1920, 1080), QSize(0, 0), Where::SideBySide},
        {"1366 x 768", QRect(0, 0, 1366, 768), QSize(2, 24), Where::Beside},
        {"1366 x 768 without a window manager", QRect(0, 0, 1366, 768), QSize(0, 0), Where::Beside},
        {"1440 x 900 under a top panel", QRect(0, 27, 1440, 873), QSize(2, 24), Where::Beside},
        {"1280 x 1024", QRect(0, 0, 1280, 1024), QSize(2, 24), Where::Below},
        {"1152 x 864", QRect(0, 0, 1152, 864), QSize(2, 24), Where::Over},
        {"a second screen to the right", QRect(1920, 0, 1366, 768), QSize(2, 24), Where::Beside},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const QSize mainFrame = kMain + k.margins;
        DemoPlacement p;
        if (const auto sideBySide = PlaceSideBySide(k.available, mainFrame, kTwoColumns + k.margins)) {
            EXPECT_EQ(k.where, Where::SideBySide);
            p = *sideBySide;
        } else {
            EXPECT_NE(k.where, Where::SideBySide);
            p = PlaceColumn(k.available, mainFrame, k.margins, kColumnWidth, kColumnHeight, kChrome);
            EXPECT_GE(p.controlSize.width(), k.where == Where::Over ? 1 : kColumnWidth);
        }
        const QRect main(p.mainPos, mainFrame);
        const QRect control(p.controlPos, (p.controlSize.isEmpty() ? kTwoColumns : p.controlSize) + k.margins);
        EXPECT_TRUE(k.available.contains(main)) << main.x() << "," << main.y();
        EXPECT_TRUE(k.available.contains(control))
            << control.x() << "," << control.y() << " " << control.width() << "x" << control.height();
        if (k.where == Where::Over) {
            // No room at all: only the grid's right end is covered, never the bars above it.
            EXPECT_GE(control.top(), main.top() + kChrome);
            EXPECT_EQ(control.right(), k.available.right());
        } else {
            EXPECT_FALSE(control.intersects(main));
        }
        if (k.where == Where::Below) {
            EXPECT_GT(control.top(), main.bottom());
        }
    }
}
