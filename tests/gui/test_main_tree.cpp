// The main window's summary tree: drawn from the session's facts, redrawn when they change, and
// its double clicks open the window of the line.
#include <gtest/gtest.h>

#include <QTest>
#include <QTreeWidget>

#include "AppHarness.h"
#include "MainFormProbe.h"
#include "Printers.h"
#include "shell/SummaryTree.h"

TEST(MainTree, ShowsTheSummaryOfTheFactsAndFollowsThem)
{
    AppHarness h;
    auto c = plugNamed(h, "ZUBO-30LOG", "22222222", "Drugi");
    c->state().totalActivations = 10000;
    h.start();
    ASSERT_TRUE(h.connect(0));

    QStringList expected;
    for (int line = 0; line <= 20; ++line)
        expected << SummaryTree::LineText(line, h.session().facts(), h.session().keyTable().count());
    EXPECT_EQ(treeTexts(h), expected);
    EXPECT_EQ(treeTexts(h).at(20), "Dostupno upisa:" + QString(11, ' ') + "8192");

    // A window's write changes the facts: the lines showing them are redrawn, nothing else.
    h.session().updateFacts([](TConnectedDevice& d) {
        d.TotalActivations = 12;
        d.Identification = QStringLiteral("Novo");
        d.MastersRewritten = true;
    });
    expected[7] = "[Novo]";
    expected[9] = SummaryTree::LineText(9, h.session().facts(), 0);
    expected[19] = "Ukupno aktivacija:" + QString(7, ' ') + "12";
    expected[20] = "Dostupno upisa:" + QString(11, ' ') + "12";
    EXPECT_EQ(treeTexts(h), expected);
    EXPECT_EQ(expected[9], "Aktivnih master ključeva:" + QString(12, ' ') + "0");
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
