// The main window's summary tree: drawn from the session's facts, redrawn when they change, and
// its double clicks open the window of the line.
#include <gtest/gtest.h>

#include <QTest>
#include <QTreeWidget>

#include "AppHarness.h"
#include "MainFormProbe.h"
#include "Printers.h"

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
