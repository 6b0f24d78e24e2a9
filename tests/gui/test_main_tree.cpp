// The main window's summary tree: drawn from the session's facts, redrawn when they change, and
// its double clicks open the window of the line.
#include <gtest/gtest.h>

#include <QHeaderView>
#include <QScrollBar>
#include <QTest>
#include <QTreeWidget>

#include "AppHarness.h"
#include "MainFormProbe.h"
#include "Printers.h"
#include "shell/forms/SummaryTreeDelegate.h"
#include "shell/SummaryTree.h"

TEST(MainTree, ShowsTheSummaryOfTheFactsAndFollowsThem)
{
    AppHarness h;
    auto c = plugNamed(h, "ZUBO-30LOG", "22222222", "Drugi");
    c->state().totalActivations = 10000;
    h.start();
    ASSERT_TRUE(h.connect(0));

    auto blanks = [](int n) { return QString(n, u' '); };
    QStringList expected{
        "ZUBO",
        "Uređaj:",
        "Model:" + blanks(27) + "ZUBO-30LOG",
        "Max. ključeva:" + blanks(15) + "1024",
        "Verzija:" + blanks(26) + "v1.03",
        "SN:" + blanks(31) + "22222222",
        "Identifikacija:",
        "[Drugi]",
        "Bezbednost:",
        "Aktivnih master ključeva:" + blanks(13) + "0",
        "Aktivna lozinka:" + blanks(27) + "NE",
        "Aktivno povezivanje:" + blanks(19) + "USB",
        "Podešavanja:",
        "Nacin rada:" + blanks(19) + "Impulsni",
        "Vreme uključenosti:" + blanks(7) + "00:00:05.000",
        "Zaštitna pauza:" + blanks(13) + "00:00:00.000",
        "Ključevi i vlasnici:",
        "Ključeva u listi:" + blanks(14) + "0",
        "Dnevnik događaja",
        "Ukupno aktivacija:" + blanks(7) + "10000",
        "Dostupno upisa:" + blanks(11) + "8192",
    };
    EXPECT_EQ(treeTexts(h), expected);

    // A window's write changes the facts: the lines showing them are redrawn, nothing else.
    h.session().updateFacts([](TConnectedDevice& d) {
        d.TotalActivations = 12;
        d.Identification = QStringLiteral("Novo");
        d.MastersRewritten = true;
    });
    // The masters window's own form of line 9 (one blank fewer).
    expected[7] = "[Novo]";
    expected[9] = "Aktivnih master ključeva:" + blanks(12) + "0";
    expected[19] = "Ukupno aktivacija:" + blanks(7) + "12";
    expected[20] = "Dostupno upisa:" + blanks(11) + "12";
    EXPECT_EQ(treeTexts(h), expected);
}

TEST(MainTree, DoubleClickOpensTheWindowOfTheLine)
{
    AppHarness h;
    plugNamed(h, "ZUBO-30USB", "11111111", "Prvi");
    h.start();
    ASSERT_TRUE(h.connect(0));
    auto* tree = h.child<QTreeWidget>("TreeView");
    QStringList opened;
    recordOpeners(h, opened);

    QStringList got;
    for (int n = 0; QTreeWidgetItem* item = h.main()->treeLine(n); ++n) {
        tree->scrollToItem(item);
        // A real double click: the first press selects, the second one is the double click.
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualItemRect(item).center());
        QTest::mouseDClick(tree->viewport(), Qt::LeftButton, {}, tree->visualItemRect(item).center());
        got << (opened.isEmpty() ? QString() : opened.takeFirst());
    }
    const QString id = "TfrmNewIdentification", masters = "TfrmChangeMaster", config = "TfrmConfigForm";
    // Lines 0..17 of a ZUBO-30USB connect.
    EXPECT_EQ(
        got,
        (QStringList{"", "", "", "", "", "", id, id, "", masters, "", config, config, config, config, "", "", ""}));
}

TEST(MainTree, DoubleClickOpensNothingWithoutDeviceOrSelection)
{
    AppHarness h;
    h.start();
    auto* tree = h.child<QTreeWidget>("TreeView");
    QStringList opened;
    recordOpeners(h, opened);

    h.main()->TreeViewDblClick();  // empty tree

    // A tree as after a connect, but no controller selected.
    for (int n = 0; n < 18; ++n)
        new QTreeWidgetItem(tree, QStringList{QString::number(n)});
    h.main()->TreeViewDblClick();  // no selection
    tree->setCurrentItem(h.main()->treeLine(11));
    h.main()->TreeViewDblClick();
    EXPECT_TRUE(opened.isEmpty());
}

TEST(MainTree, LinesCountInDisplayOrderAndClickExpandsAll)
{
    AppHarness h;
    h.start();
    auto* tree = h.child<QTreeWidget>("TreeView");
    auto* a = new QTreeWidgetItem(tree, QStringList{"a"});
    auto* a1 = new QTreeWidgetItem(a, QStringList{"a1"});
    auto* a1x = new QTreeWidgetItem(a1, QStringList{"a1x"});
    auto* b = new QTreeWidgetItem(tree, QStringList{"b"});
    auto* b1 = new QTreeWidgetItem(b, QStringList{"b1"});
    const QList<QTreeWidgetItem*> order{a, a1, a1x, b, b1};
    for (int n = 0; n < order.size(); ++n)
        EXPECT_EQ(h.main()->treeLine(n), order[n]) << n;
    EXPECT_EQ(h.main()->treeLine(5), nullptr);
    EXPECT_EQ(h.main()->treeLine(-1), nullptr);

    tree->collapseAll();
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualItemRect(b).center());
    EXPECT_TRUE(a->isExpanded() && a1->isExpanded() && b->isExpanded());
}

namespace {

// Where the tree's delegate draws each line, as the view would lay it out.
struct DrawnLine {
    int depth;
    QString text;
    SummaryTreeDelegate::Layout at;
};

QList<DrawnLine> drawnLines(QTreeWidget* tree)
{
    auto* delegate = dynamic_cast<SummaryTreeDelegate*>(tree->itemDelegate());
    EXPECT_NE(delegate, nullptr);
    QList<DrawnLine> out;
    // In display order, depth first.
    std::vector<std::pair<QModelIndex, int>> stack;
    for (int row = tree->model()->rowCount() - 1; row >= 0; --row)
        stack.push_back({tree->model()->index(row, 0), 0});
    while (delegate && !stack.empty()) {
        const auto [index, depth] = stack.back();
        stack.pop_back();
        QStyleOptionViewItem option;
        option.initFrom(tree->viewport());
        option.font = tree->font();
        option.widget = tree;
        option.rect = tree->visualRect(index);
        out << DrawnLine{depth, index.data().toString(), delegate->layout(option, index)};
        for (int row = tree->model()->rowCount(index) - 1; row >= 0; --row)
            stack.push_back({tree->model()->index(row, 0, index), depth + 1});
    }
    return out;
}

}  // namespace

// The values stand in one column, each whole inside the tree at the window's minimum size,
// while the items keep the lines' own texts.
TEST(MainTree, ValuesLineUpInAColumnAndNothingIsCut)
{
    AppHarness h;
    auto c = h.plug("ZUBO-30WiFi", ListedProduct("ZUBO-30WiFi"));
    c->state().identification = "Zgrada B - glavni ulaz, stan 12";  // 31 characters, the most there is
    // The widest values there are: the longest mode, 24-bit times, a password.
    c->state().operatingMode = 2;
    c->state().lockOnTime = 0xFFFFFF;
    c->state().protectivePause = 864000 + 72000;
    c->state().password = "1234";
    h.start();
    h.main()->resize(h.main()->minimumSize());
    ASSERT_TRUE(h.connect(0));
    auto* tree = h.child<QTreeWidget>("TreeView");

    // Checks the drawing of every line; returns the values' common column.
    auto check = [&](const char* when) {
        SCOPED_TRACE(when);
        h.settle();
        QStringList expected;
        for (int line : SummaryTree::LinesForModel(h.session().facts().ModelName))
            expected << SummaryTree::LineText(line, h.session().facts(), h.session().keyTable().count());
        EXPECT_EQ(treeTexts(h), expected);

        const QList<DrawnLine> lines = drawnLines(tree);
        EXPECT_EQ(lines.size(), expected.size());
        int column = -1;
        int split = 0;
        for (const DrawnLine& l : lines) {
            SCOPED_TRACE(l.text.toStdString());
            const bool valueLine = SummaryTree::SplitLine(l.text).split;
            EXPECT_EQ(!l.at.label.isNull(), valueLine);
            if (!valueLine)
                continue;
            ++split;
            EXPECT_EQ(l.depth, 2);
            EXPECT_GT(l.at.value.left(), l.at.label.right());
            // Whole inside the view, with no scrolling.
            EXPECT_LE(l.at.value.right(), tree->viewport()->width());
            EXPECT_LE(l.at.value.right(), tree->header()->sectionSize(0));
            // One column for all but a label too long for it, which pushes its own value on.
            const bool pushed =
                l.at.value.left() - l.at.label.right() < tree->fontMetrics().horizontalAdvance(u"  "_qs);
            if (!pushed) {
                if (column < 0)
                    column = l.at.value.left();
                EXPECT_EQ(l.at.value.left(), column);
            }
        }
        EXPECT_EQ(split, expected.size() - 9);  // all but the eight headings and the identification
        EXPECT_FALSE(tree->horizontalScrollBar()->isVisible());
        return column;
    };
    check("at the minimum window size");
    EXPECT_EQ(treeTexts(h).value(14), "Vreme uključenosti:" + QString(7, ' ') + "19dana  10:02:01.500");

    // Less room than the labels and the widest value need: the column gives way.
    tree->setFixedWidth(320);
    const int narrow = check("in a narrow tree");

    // Shorter values need less room: the column moves back towards the labels' end.
    h.session().updateFacts([](TConnectedDevice& d) {
        d.OperatingMode = 1;
        d.LockOnTime = 50;
        d.ProtectivePause = 10;
        d.ConfigRewritten = true;
    });
    EXPECT_GT(check("with shorter values"), narrow);
}
