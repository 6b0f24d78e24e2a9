/*
 * Reads the device list, summary tree, menu and actions straight from the widgets of an
 * AppHarness, and prepares simulated controllers for the tests. Whatever reads or changes the main
 * window needs start() to have run; plugNamed() and giveKey() touch only the bus and the
 * controller.
 */
#include "MainFormProbe.h"

#include <gtest/gtest.h>
#include <QMenu>
#include <QMenuBar>
#include <QTreeWidget>

#include "SweepWindows.h"

namespace {

// Goes depth first, each parent ahead of its children, which is the order of a fully expanded
// tree. Only column 0 is taken.
void collect(QTreeWidgetItem* item, QStringList& out)
{
    out << item->text(0);
    for (int i = 0; i < item->childCount(); ++i)
        collect(item->child(i), out);
}

}  // namespace

QListWidget* devList(const AppHarness& h)
{
    return h.child<QListWidget>("DevListBox");
}

QStringList listTexts(const AppHarness& h)
{
    QStringList out;
    for (int i = 0; i < devList(h)->count(); ++i)
        out << devList(h)->item(i)->text();
    return out;
}

QStringList treeTexts(const AppHarness& h)
{
    QStringList out;
    auto* tree = h.child<QTreeWidget>("TreeView");
    // A missing tree gives an empty list, the same as an empty tree.
    for (int i = 0; tree && i < tree->topLevelItemCount(); ++i)
        collect(tree->topLevelItem(i), out);
    return out;
}

bool connected(const AppHarness& h)
{
    const bool shown = h.action("actDisconnect")->isEnabled();
    // A disagreement is recorded without ending the test, and the caller still gets what the
    // window shows.
    EXPECT_EQ(h.session().connected(), shown) << "the session and the main window disagree";
    return shown;
}

QString withoutAccessKey(const QString& caption)
{
    QString out;
    for (qsizetype i = 0; i < caption.size(); ++i) {
        // "S&ave" becomes "Save" and "A && B" becomes "A & B": the character after the ampersand
        // is copied unseen, so a second one survives. A single ampersand at the very end is kept.
        if (caption[i] == QLatin1Char('&') && i + 1 < caption.size())
            ++i;  // "&&" stands for one ampersand
        out += caption[i];
    }
    return out;
}

QAction* menuItem(const AppHarness& h, const QString& text)
{
    // The search is recursive, so submenus count, and the first match wins. Both captions are
    // stripped, so text may come with or without its access key, but a literal ampersand in it
    // must be doubled.
    for (QMenu* m : h.main()->menuBar()->findChildren<QMenu*>())
        for (QAction* a : m->actions())
            if (withoutAccessKey(a->text()) == withoutAccessKey(text))
                return a;
    return nullptr;
}

std::shared_ptr<SimController> plugNamed(AppHarness& h, const QString& model, const QString& serial,
                                         const QString& identification)
{
    auto c = h.plug(model);
    c->state().serialNumber = serial;
    c->state().identification = identification;
    return c;
}

void giveKey(SimController& c)
{
    c.setSlot(0, SimController::idFromText(QStringLiteral("A3-00000123ABCD-01")), "Petar", 12, 0);
}

void recordOpeners(AppHarness& h, QStringList& opened)
{
    const std::pair<FeatureWindow, const char*> windows[] = {
        {FeatureWindow::Settings, "TfrmConfigForm"},  {FeatureWindow::Identification, "TfrmNewIdentification"},
        {FeatureWindow::Masters, "TfrmChangeMaster"}, {FeatureWindow::Password, "TfrmChangePassword"},
        {FeatureWindow::Logs, "TfrmLogger"},
    };
    for (const auto& [window, name] : windows) {
        const QString n = QString::fromLatin1(name);
        // opened is held by reference and must outlive every opening; n is copied because it ends
        // with this turn of the loop. Returning nullptr means no window is made.
        h.main()->setFeatureOpener(window, {[&opened, n](const FeatureContext&) -> QWidget* {
                                       opened << n;
                                       return nullptr;
                                   }});
    }
}

void expectIdle(const AppHarness& h)
{
    for (const std::string& problem : sweep::IdleProblems(h))
        ADD_FAILURE() << problem;
}
