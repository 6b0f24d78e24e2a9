// The message bar: the strip itself, and what the main window says in it after a failure, after
// the fixed boxes, and how its buttons lead back to work.
#include <functional>
#include <optional>

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QTextLayout>
#include <QToolButton>

#include "AppHarness.h"
#include "keys/KeyListFile.h"
#include "keys/KeyTable.h"
#include "MainFormProbe.h"
#include "SweepWindows.h"
#include "UiScript.h"
#include "widgets/MessageBar.h"

namespace {

QStringList buttonCaptions(const MessageBar& bar)
{
    QStringList out;
    for (const QPushButton* b : bar.findChildren<QPushButton*>())
        if (b->isVisibleTo(&bar))
            out << b->text();
    return out;
}

QPushButton* button(const MessageBar& bar, const QString& caption)
{
    for (QPushButton* b : bar.findChildren<QPushButton*>())
        if (b->isVisibleTo(&bar) && b->text() == caption)
            return b;
    return nullptr;
}

}  // namespace

// --- the strip -------------------------------------------------------------------------------------

TEST(MessageBar, ShowsEachKindWithItsIconAndText)
{
    using Kind = MessageBar::Kind;
    MessageBar bar;
    EXPECT_FALSE(bar.isShown());
    for (Kind kind : {Kind::Information, Kind::Warning, Kind::Error, Kind::Success}) {
        SCOPED_TRACE(int(kind));
        bar.showMessage(kind, QStringLiteral("Prvi red\nDrugi red"));
        EXPECT_TRUE(bar.isShown());
        EXPECT_EQ(bar.kind(), kind);
        EXPECT_EQ(bar.text(), QStringLiteral("Prvi red\nDrugi red"));
        EXPECT_FALSE(bar.findChild<QLabel*>(QStringLiteral("lblMessageBarIcon"))->pixmap().isNull());
        EXPECT_TRUE(buttonCaptions(bar).isEmpty());
        EXPECT_FALSE(bar.grab().isNull());
    }
}

// A word wider than the bar (a long path, a note without blanks) wraps inside itself, so that the
// lines after it stay in the bar; the text the bar gives back is the text as given.
TEST(MessageBar, EveryLineStaysInSightBesideAWordWiderThanTheBar)
{
    const QString path = QStringLiteral("/home/administrator/Dokumenti/ZUBO-30_Device_Menagement/Liste_kljuceva/"
                                        "Neupisana_lista_Zgrada_B_glavni_ulaz_01.01.2027_12-00-00.zbk");
    const struct {
        const char* what;
        QString text;
    } cases[] = {
        {"a long path", QStringLiteral("Lista je sačuvana u datoteci:\n") + path + QStringLiteral("\nPoslednji red.")},
        {"one long word", QString(300, QLatin1Char('x')) + QStringLiteral("\nPoslednji red.")},
        {"short words", QStringLiteral("Kratke reči u jednom redu koje se lome na razmacima.\nPoslednji red.")},
    };
    QWidget window;
    auto* bar = new MessageBar(&window);
    window.resize(420, 400);
    bar->setGeometry(0, 0, 420, 10);
    window.show();
    auto* label = bar->findChild<QLabel*>(QStringLiteral("lblMessageBarText"));
    ASSERT_NE(label, nullptr);
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        bar->showMessage(MessageBar::Kind::Warning, k.text);
        bar->resize(420, bar->heightForWidth(420) > 0 ? bar->heightForWidth(420) : bar->sizeHint().height());
        QApplication::processEvents();
        EXPECT_EQ(bar->text(), k.text);
        // The label's text wrapped as the label wraps it: no line wider than the label, all of
        // them within its height.
        QString shown = label->text();
        shown.replace(QLatin1Char('\n'), QChar::LineSeparator);
        QTextLayout layout(shown, label->font());
        QTextOption option;
        option.setWrapMode(QTextOption::WordWrap);
        layout.setTextOption(option);
        const qreal width = label->contentsRect().width();
        qreal height = 0;
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(width);
            EXPECT_LE(line.naturalTextWidth(), width + 1);
            height += line.height();
        }
        layout.endLayout();
        EXPECT_LE(height, label->contentsRect().height() + 1);
    }
}

// A button runs its action once; by default the bar goes first, so the action may say something
// new in it, and the old buttons go with the old message.
TEST(MessageBar, ButtonsRunTheirActions)
{
    MessageBar bar;
    bar.show();
    QStringList ran;
    const auto show = [&] {
        bar.showMessage(MessageBar::Kind::Warning, QStringLiteral("Šta dalje?"),
                        {{QStringLiteral("Zatvori i uradi"),
                          [&] { ran << (bar.isShown() ? QStringLiteral("shown") : QStringLiteral("closed")); }},
                         {QStringLiteral("Uradi"), [&] { ran << QStringLiteral("kept"); }, false},
                         {QStringLiteral("Dalje"),
                          [&] { bar.showMessage(MessageBar::Kind::Success, QStringLiteral("Gotovo.")); }}});
    };
    show();
    EXPECT_EQ(buttonCaptions(bar), (QStringList{"Zatvori i uradi", "Uradi", "Dalje"}));
    EXPECT_EQ(bar.actionCaptions(), buttonCaptions(bar));

    QTest::mouseClick(button(bar, QStringLiteral("Zatvori i uradi")), Qt::LeftButton);
    EXPECT_EQ(ran, QStringList{"closed"});
    EXPECT_FALSE(bar.isShown());

    show();
    QTest::mouseClick(button(bar, QStringLiteral("Uradi")), Qt::LeftButton);
    EXPECT_EQ(ran, (QStringList{"closed", "kept"}));
    EXPECT_TRUE(bar.isShown());

    QTest::mouseClick(button(bar, QStringLiteral("Dalje")), Qt::LeftButton);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(bar.text(), QStringLiteral("Gotovo."));
    EXPECT_EQ(bar.kind(), MessageBar::Kind::Success);
    EXPECT_TRUE(buttonCaptions(bar).isEmpty());
    EXPECT_TRUE(bar.findChildren<QPushButton*>().isEmpty());
}

TEST(MessageBar, TheCloseButtonHidesItAndSaysSo)
{
    MessageBar bar;
    bar.show();
    int closed = 0;
    QObject::connect(&bar, &MessageBar::closedByUser, [&] { ++closed; });
    bar.showMessage(MessageBar::Kind::Information, QStringLiteral("Tekst"), {{QStringLiteral("Dugme"), [] {}}});
    bar.dismiss();  // the window's own, not the operator's
    EXPECT_FALSE(bar.isShown());
    EXPECT_EQ(closed, 0);

    bar.showMessage(MessageBar::Kind::Information, QStringLiteral("Tekst"));
    QTest::mouseClick(bar.findChild<QToolButton*>(QStringLiteral("btnMessageBarClose")), Qt::LeftButton);
    EXPECT_FALSE(bar.isShown());
    EXPECT_TRUE(bar.text().isEmpty());
    EXPECT_EQ(closed, 1);
}

// --- what the main window says ----------------------------------------------------------------------

namespace {

using Kind = MessageBar::Kind;
using F = SimController::FaultKind;

const QString kConnectAgain = QStringLiteral("Poveži ponovo");
const QString kLoadKept = QStringLiteral("Učitaj sačuvanu listu");

// One controller with two keys, listed. While watchBoxes is set, a bar up under a box fails the
// test: after a failed job the bar comes after the job's boxes.
struct Rig {
    explicit Rig(const QString& model = QStringLiteral("ZUBO-30USB"), const QString& product = {})
    {
        c = h.plug(model, product);
        c->state().serialNumber = QStringLiteral("45001");
        c->state().identification = QStringLiteral("Ulaz A");
        c->setSlot(0, SimController::idFromText(QStringLiteral("F8-00000123ABCD-01")), "Petar", 12, 0);
        c->setSlot(1, SimController::idFromText(QStringLiteral("AF-000000598E15-01")), "Jovana", 3, 0);
        h.start();
        path = h.hid.pluggedPaths().at(0);
        h.notifier.onShow = [this](MsgKind, const QString& text) {
            if (watchBoxes && bar()->isShown())
                ADD_FAILURE() << "the bar is up under the box " << text.toStdString();
        };
    }
    MessageBar* bar() const { return h.main()->messageBar(); }
    KeyTable& table() const { return h.session().keyTable(); }
    void click(const QString& caption)
    {
        QPushButton* b = button(*bar(), caption);
        ASSERT_NE(b, nullptr) << caption.toStdString() << " in " << buttonCaptions(*bar()).join('|').toStdString();
        QTest::mouseClick(b, Qt::LeftButton);
        h.settle();
    }
    // Unplugs the controller once the connection's request number skip + 1 has been taken.
    void unplugAt(int skip)
    {
        h.hid.onRequest(path, skip, SimHidController::HookPoint::WhileWaiting, [this] { h.hid.unplug(path); });
    }
    void plugBackIn()
    {
        path = h.hid.plug(c);
        h.settle(150);
    }

    AppHarness h;
    std::shared_ptr<SimController> c;
    QString path;
    bool watchBoxes = true;
};

// Petar's key renamed and made inactive, Jovana's key deleted: what the recovery file keeps.
std::vector<KeyRow> editList(KeyTable& table)
{
    table.setCurrentRow(table.locateKeyId(QStringLiteral("F8-00000123ABCD-01")));
    KeyRow petar = table.row(table.currentRow());
    petar.Owner = QStringLiteral("Petar Perić");
    petar.Status.clear();
    table.update(table.currentRow(), petar);
    table.remove(table.locateKeyId(QStringLiteral("AF-000000598E15-01")));
    return table.rows();
}

}  // namespace

// After the connect's own texts, the bar says what happened by the family of the failure and
// what to do; "Poveži ponovo" connects again once the cause is gone. A bar from before is gone
// at the connect's start.
TEST(Guidance, AfterAFailedConnect)
{
    struct Case {
        const char* what;
        std::function<void(Rig&)> arrange;
        std::optional<Kind> kind;  // nullopt: no bar
        const char* says;
        QStringList actions;
        std::function<void(Rig&)> fix;  // before "Poveži ponovo"
    };
    const Case cases[] = {
        {"no answer",
         [](Rig& r) {
             r.c->injectFault({ZB30_GET_CONFIG_1_MESSAGE, 0, F::NoAnswer, 1});
         },
         Kind::Error,
         "kontroler ne odgovara",
         {kConnectAgain},
         [](Rig&) {}},
        {"no answer in the key read",
         [](Rig& r) {
             r.c->injectFault({ZB30_READ_OWNERS, 5, F::NoAnswer, 1});
         },
         Kind::Error,
         "kontroler ne odgovara",
         {kConnectAgain},
         [](Rig&) {}},
        {"an answer it cannot take",
         [](Rig& r) {
             r.c->injectFault({ZB30_LOGIN, 0, F::WrongLength, 1});
         },
         Kind::Error,
         "neočekivan odgovor",
         {kConnectAgain},
         [](Rig&) {}},
        {"another model",
         [](Rig& r) { r.c->state().model = QStringLiteral("ZUBO-30ACC"); },
         Kind::Error,
         "nije kontroler koji ovaj program podržava",
         {},
         {}},
        {"MASTER key needed",
         [](Rig& r) { r.c->state().loginState = LOGIN_RESULT_NEED_MASTER; },
         Kind::Warning,
         "Prislonite MASTER ključ na čitač",
         {kConnectAgain},
         [](Rig& r) { r.c->state().loginState = LOGIN_RESULT_ACCESS_GRANTED; }},
        {"unplugged", [](Rig& r) { r.unplugAt(5); }, Kind::Warning, "isključen tokom povezivanja", {}, {}},
        {"password prompt given up",
         [](Rig& r) { r.c->state().loginState = LOGIN_RESULT_NEED_PASSWORD; },
         std::nullopt,
         "",
         {},
         {}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Rig r;
        r.c->clearRequestLog();
        k.arrange(r);
        r.h.main()->messageBar()->showMessage(Kind::Success, QStringLiteral("od ranije"));
        UiScript ui;
        ui.answerPassword(std::nullopt);
        r.h.connect(0);
        r.h.settle();

        ASSERT_FALSE(r.h.session().connected());
        ASSERT_EQ(r.bar()->isShown(), k.kind.has_value()) << r.bar()->text().toStdString();
        if (!k.kind)
            continue;
        EXPECT_EQ(r.bar()->kind(), *k.kind);
        EXPECT_TRUE(r.bar()->text().contains(QString::fromUtf8(k.says))) << r.bar()->text().toStdString();
        EXPECT_EQ(buttonCaptions(*r.bar()), k.actions);
        if (k.actions.isEmpty())
            continue;
        k.fix(r);
        r.c->clearFaults();
        r.click(kConnectAgain);
        EXPECT_TRUE(r.h.session().connected()) << r.h.notifier.texts().join('|').toStdString();
        EXPECT_FALSE(r.bar()->isShown());
    }
}

// A write that stops short says why, where the operator's list went and how to get it back; at
// the next connect to that controller the bar offers the list, which becomes the table as
// unwritten edits, and the write that follows ends the matter.
TEST(Guidance, AFailedWriteLeadsBackToTheList)
{
    struct Case {
        const char* what;
        std::function<void(Rig&)> arrange;
        const char* says;
        bool unplugged;
    };
    // Each stops before Petar's new name is in: the controller holds part of the new list.
    const Case cases[] = {
        {"no answer",
         [](Rig& r) {
             r.c->injectFault({ZB30_WRITE_OWNERS, 0, F::NoAnswer, 1});
         },
         "prestao da odgovara", false},
        {"refused",
         [](Rig& r) {
             r.c->injectFault({ZB30_WRITE_KEYS, 2, F::ResultZero, 1});
         },
         "odbio deo upisa", false},
        {"unplugged", [](Rig& r) { r.unplugAt(1); }, "isključen tokom upisa", true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Rig r;
        ASSERT_TRUE(r.h.connect(0));
        const std::vector<KeyRow> mine = editList(r.table());
        k.arrange(r);
        r.h.trigger("actWriteKeysTable");
        r.h.settle(150);

        ASSERT_FALSE(r.h.session().connected());
        const QStringList kept = sweep::RecoveryFiles(r.h);
        ASSERT_EQ(kept.size(), 1);
        EXPECT_EQ(r.bar()->kind(), Kind::Warning);
        const QString text = r.bar()->text();
        EXPECT_TRUE(text.contains(QString::fromUtf8(k.says))) << text.toStdString();
        EXPECT_TRUE(text.contains("\n" + QDir::toNativeSeparators(kept[0]) + "\n")) << text.toStdString();
        EXPECT_TRUE(text.contains(kLoadKept)) << text.toStdString();
        EXPECT_EQ(text.contains(QStringLiteral("USB kablom")), k.unplugged) << text.toStdString();

        r.watchBoxes = false;  // the bars from here on stand while the operator works
        if (k.unplugged)
            r.plugBackIn();
        r.c->clearFaults();
        ASSERT_TRUE(r.h.connect(0));
        EXPECT_NE(r.table().rows(), mine);
        EXPECT_EQ(r.bar()->kind(), Kind::Information);
        EXPECT_TRUE(r.bar()->text().contains(QDir::toNativeSeparators(kept[0]))) << r.bar()->text().toStdString();
        r.click(kLoadKept);
        EXPECT_EQ(r.table().rows(), mine);
        EXPECT_TRUE(r.table().modified());
        EXPECT_TRUE(r.h.action("actWriteKeysTable")->isEnabled());
        EXPECT_TRUE(r.bar()->text().contains(QStringLiteral("Upiši u uređaj"))) << r.bar()->text().toStdString();

        r.h.trigger("actWriteKeysTable");
        r.h.settle();
        EXPECT_FALSE(r.bar()->isShown());
        EXPECT_FALSE(r.table().modified());
        EXPECT_EQ(SimController::idToText(r.c->state().keySlots[1].id), QStringLiteral("00-000000000000-00"));
        // Written: no offer at the next connect.
        r.h.trigger("actDisconnect");
        ASSERT_TRUE(r.h.connect(0));
        EXPECT_FALSE(r.bar()->isShown());
    }
}

// An empty list leaves no file: the way back is to empty the table again.
TEST(Guidance, AFailedWriteOfAnEmptyList)
{
    Rig r;
    ASSERT_TRUE(r.h.connect(0));
    r.table().clear();
    r.c->injectFault({ZB30_WRITE_KEYS, 1, F::NoAnswer, 1});
    r.h.trigger("actWriteKeysTable");
    r.h.settle();
    EXPECT_TRUE(sweep::RecoveryFiles(r.h).isEmpty());
    EXPECT_EQ(r.bar()->kind(), Kind::Warning);
    EXPECT_TRUE(r.bar()->text().contains(QStringLiteral("„Izbriši sve“"))) << r.bar()->text().toStdString();
    EXPECT_FALSE(r.bar()->text().contains(kLoadKept));
}

// Edits kept when the controller went away are offered at the next connect to that controller
// only; the offer closed is declined.
TEST(Guidance, AKeptListIsOfferedToItsControllerOnly)
{
    Rig r;
    auto other = r.h.plug(QStringLiteral("ZUBO-30USB"));
    other->state().serialNumber = QStringLiteral("45099");
    r.h.settle(150);
    ASSERT_TRUE(r.h.connect(0));
    editList(r.table());

    r.h.hid.unplug(r.path);
    r.h.settle(200);
    const QStringList kept = sweep::RecoveryFiles(r.h);
    ASSERT_EQ(kept.size(), 1);
    // Said in the bar, not in a box.
    EXPECT_TRUE(r.h.notifier.texts().filter(QStringLiteral("Veza sa uređajem je prekinuta")).isEmpty());
    EXPECT_EQ(r.bar()->kind(), Kind::Warning);
    EXPECT_TRUE(r.bar()->text().startsWith(QStringLiteral("Kontroler je isključen, pa je veza prekinuta.")));
    EXPECT_TRUE(r.bar()->text().contains(QDir::toNativeSeparators(kept[0])));

    ASSERT_TRUE(r.h.connect(0));  // the other controller, the only one listed now
    EXPECT_EQ(r.h.session().facts().SerialNumber, QStringLiteral("45099"));
    EXPECT_FALSE(r.bar()->isShown());
    r.h.trigger("actDisconnect");

    r.plugBackIn();
    const int mine = listTexts(r.h).indexOf(QRegularExpression(QStringLiteral(".*SN: 45001.*")));
    ASSERT_GE(mine, 0);
    ASSERT_TRUE(r.h.connect(mine));
    EXPECT_EQ(buttonCaptions(*r.bar()), QStringList{kLoadKept});
    QTest::mouseClick(r.bar()->findChild<QToolButton*>(QStringLiteral("btnMessageBarClose")), Qt::LeftButton);
    r.h.trigger("actDisconnect");
    ASSERT_TRUE(r.h.connect(mine));
    EXPECT_FALSE(r.bar()->isShown());
}

// A connection that ends outside a connect or a write: an unplug, a window's failure ending, or
// an end the operator or a window chose, which has nothing to explain and clears the bar.
TEST(Guidance, AConnectionThatEnds)
{
    struct Case {
        const char* what;
        std::function<void(Rig&)> end;
        std::optional<Kind> kind;
        const char* says;
        QStringList actions;
    };
    const Case cases[] = {
        {"unplugged",
         [](Rig& r) { r.h.hid.unplug(r.path); },
         Kind::Information,
         "Kontroler je isključen, pa je veza prekinuta.",
         {}},
        {"a failure ending",
         [](Rig& r) { r.h.session().disconnect(); },
         Kind::Information,
         "posle greške",
         {kConnectAgain}},
        {"Oslobodi", [](Rig& r) { r.h.trigger("actDisconnect"); }, std::nullopt, "", {}},
        // As a factory write does before it connects again.
        {"ended on purpose by a window",
         [](Rig& r) {
             if (r.h.session().mayEndConnection())
                 r.h.session().disconnect();
         },
         std::nullopt,
         "",
         {}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Rig r;
        r.watchBoxes = false;  // the link's own texts come before anyone knows the connection ends
        ASSERT_TRUE(r.h.connect(0));
        r.bar()->showMessage(Kind::Success, QStringLiteral("od ranije"));
        k.end(r);
        r.h.settle(200);
        ASSERT_FALSE(r.h.session().connected());
        ASSERT_EQ(r.bar()->isShown(), k.kind.has_value()) << r.bar()->text().toStdString();
        if (!k.kind)
            continue;
        EXPECT_EQ(r.bar()->kind(), *k.kind);
        EXPECT_TRUE(r.bar()->text().contains(QString::fromUtf8(k.says))) << r.bar()->text().toStdString();
        EXPECT_EQ(buttonCaptions(*r.bar()), k.actions);
        if (!k.actions.isEmpty()) {
            r.click(kConnectAgain);
            EXPECT_TRUE(r.h.session().connected());
        }
    }
}

TEST(Guidance, ASavedListSaysWhereItWent)
{
    Rig r;
    ASSERT_TRUE(r.h.connect(0));
    const QString path = QDir(r.h.state.KeyListFolder()).filePath(QStringLiteral("ulaz.zbk"));
    r.h.files.nextSave = path;
    r.h.trigger("actFileExport");
    EXPECT_TRUE(r.h.notifier.texts().isEmpty());
    EXPECT_EQ(r.bar()->kind(), Kind::Success);
    EXPECT_EQ(r.bar()->text(), "Lista ključeva je sačuvana u datoteci:\n" + QDir::toNativeSeparators(path));
    EXPECT_EQ(keylist::LoadKeyListFile(path).rows, r.table().rows());
}
