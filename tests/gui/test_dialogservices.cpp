/*
 * Drives real Qt message boxes, file dialogs and edit menus and checks the texts, buttons and
 * answers an operator would get. A modal box blocks its caller, so the tests of modal dialogs
 * queue a zero-delay timer first; its callback runs inside the dialog's own event loop, reads the
 * dialog into local variables, then closes it so the blocked call can return. The SerbianQt tests
 * install the program's translator around each test and mostly inspect dialogs that are shown
 * without blocking. The MessageBoxNotifier tests run without that translator, so their expected
 * captions must come from the notifier itself.
 */
#include <map>

#include <gtest/gtest.h>
#include <QAbstractButton>
#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTranslator>
#include <QTreeView>
#include <QWidget>

#include "shell/forms/MessageBoxNotifier.h"
#include "shell/forms/QtFilePicker.h"
#include "shell/forms/SerbianTexts.h"

namespace {

// What the box looked like, read while it is open; then it is closed with the given button.
struct SeenBox {
    // Stays false when the timer found no active message box, so a test must check it before it
    // trusts the other fields, which would then hold only their defaults.
    bool seen = false;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
    QString title, text;
    // Compared as an address after the box has closed; the tests never call through it.
    QWidget* parent = nullptr;
    std::map<QMessageBox::StandardButton, QString> captions;
    QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;
};

// press NoButton: the box is closed with Escape.
void answerNextBox(SeenBox& seen, QMessageBox::StandardButton press)
{
    // Must be called before the blocking call that opens the box: the timer cannot fire until an
    // event loop runs, and the first one to run is the box's own. The callback writes through a
    // reference, so the caller's SeenBox has to live until the box has closed.
    QTimer::singleShot(0, [&seen, press] {
        auto* box = qobject_cast<QMessageBox*>(qApp->activeModalWidget());
        if (!box)
            return;
        // The whole struct is replaced, with captions empty and no default button; the statements
        // that follow fill those two in from the live box. The values follow the order of the
        // fields in SeenBox, so a field added or moved there has to be matched here.
        seen = {
            true, box->icon(),          box->standardButtons(), box->windowTitle(), box->text(), box->parentWidget(),
            {},   QMessageBox::NoButton};
        for (QAbstractButton* b : box->buttons())
            seen.captions[box->standardButton(b)] = b->text();
        // A box without a default button gives null here, and the NoButton set above then stands.
        if (QPushButton* d = box->defaultButton())
            seen.defaultButton = box->standardButton(d);
        // The box is closed on each path. If the requested button is not in the box, reject()
        // still ends it, so the test fails on its expectations and does not hang in the modal
        // loop.
        if (press == QMessageBox::NoButton)
            QTest::keyClick(box, Qt::Key_Escape);
        else if (QAbstractButton* b = box->button(press))
            b->click();
        else
            box->reject();
    });
}

using Captions = std::map<QMessageBox::StandardButton, QString>;

}  // namespace

// The box's own captions, with no translation installed: a box is Serbian wherever it is shown.
TEST(MessageBoxNotifier, KindGivesIconButtonsAndAnswer)
{
    const Captions ok{{QMessageBox::Ok, QStringLiteral("U redu")}};
    const Captions yesNo{{QMessageBox::Yes, QStringLiteral("&Da")}, {QMessageBox::No, QStringLiteral("&Ne")}};
    struct Case {
        MsgKind kind;
        QMessageBox::Icon icon;
        Captions captions;
        QMessageBox::StandardButton press;
        bool answer;
    };
    // Confirmation appears three times because its answer depends on how it is closed: Yes gives
    // true, while No and Escape both give false. The one-button kinds are expected to return true
    // once Ok is pressed.
    const Case cases[] = {
        {MsgKind::Plain, QMessageBox::NoIcon, ok, QMessageBox::Ok, true},
        {MsgKind::Error, QMessageBox::Critical, ok, QMessageBox::Ok, true},
        {MsgKind::Warning, QMessageBox::Warning, ok, QMessageBox::Ok, true},
        {MsgKind::Information, QMessageBox::Information, ok, QMessageBox::Ok, true},
        {MsgKind::Confirmation, QMessageBox::Question, yesNo, QMessageBox::Yes, true},
        {MsgKind::Confirmation, QMessageBox::Question, yesNo, QMessageBox::No, false},
        {MsgKind::Confirmation, QMessageBox::Question, yesNo, QMessageBox::NoButton, false},  // Escape
    };
    MessageBoxNotifier notifier;
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.kind));
        SeenBox seen;
        answerNextBox(seen, c.press);
        const QString text = QStringLiteral("Prvi red\nDrugi red");
        EXPECT_EQ(notifier.show(c.kind, text), c.answer);
        // Stops the test here if the box was never read; the comparisons below would otherwise
        // report default values as if they were the box's.
        ASSERT_TRUE(seen.seen);
        EXPECT_EQ(seen.icon, c.icon);
        // Comparing the whole map checks the set of buttons as well as their captions: an extra or
        // a missing button makes the maps differ.
        EXPECT_EQ(seen.captions, c.captions);
        EXPECT_EQ(seen.title, QStringLiteral("ZUBO-30 Device Menagement"));
        EXPECT_EQ(seen.text, text);
    }
}

// Enter presses the default button: Yes unless the caller asks for No (a Yes it cannot undo).
TEST(MessageBoxNotifier, EnterAnswersTheQuestionsDefaultButton)
{
    // The bool is both the expected return value and, further down, the choice of the expected
    // default button: true stands for Yes, false for No.
    const std::pair<DefaultButton, bool> cases[] = {{DefaultButton::Yes, true}, {DefaultButton::No, false}};
    MessageBoxNotifier notifier;
    for (const auto& [asked, answer] : cases) {
        SCOPED_TRACE(answer);
        QMessageBox::StandardButton shownDefault = QMessageBox::NoButton;
        // A callback of its own instead of answerNextBox, because the box must be closed with
        // Return. No button is clicked by name, so the result shows which one the key reached.
        QTimer::singleShot(0, [&shownDefault] {
            auto* box = qobject_cast<QMessageBox*>(qApp->activeModalWidget());
            if (!box)
                return;
            if (QPushButton* d = box->defaultButton())
                shownDefault = box->standardButton(d);
            QTest::keyClick(box, Qt::Key_Return);
        });
        EXPECT_EQ(notifier.confirm(QStringLiteral("Da li ste sigurni?"), asked), answer);
        EXPECT_EQ(shownDefault, answer ? QMessageBox::Yes : QMessageBox::No);
    }
}

TEST(MessageBoxNotifier, ThreeWayQuestionUsesTheCallersCaptions)
{
    // The expected map below is built from these same strings, so a caption that ends up on the
    // wrong button shows as a difference.
    const ChoiceCaptions captions{QStringLiteral("Upiši"), QStringLiteral("Odbaci"), QStringLiteral("Ostani")};
    const Captions shown{{QMessageBox::Save, captions.save},
                         {QMessageBox::Discard, captions.discard},
                         {QMessageBox::Cancel, captions.cancel}};
    struct Case {
        const char* name;
        MsgKind kind;
        QMessageBox::Icon icon;
        QMessageBox::StandardButton press;  // NoButton: Escape
        Choice answer;
    };
    // Cancel and Escape must give the same answer, Choice::Cancel. The last row changes the kind
    // to Warning to show that the icon follows the kind while the three buttons stay as they are.
    const Case cases[] = {
        {"save", MsgKind::Confirmation, QMessageBox::Question, QMessageBox::Save, Choice::Save},
        {"discard", MsgKind::Confirmation, QMessageBox::Question, QMessageBox::Discard, Choice::Discard},
        {"cancel", MsgKind::Confirmation, QMessageBox::Question, QMessageBox::Cancel, Choice::Cancel},
        {"escape", MsgKind::Confirmation, QMessageBox::Question, QMessageBox::NoButton, Choice::Cancel},
        {"warning icon", MsgKind::Warning, QMessageBox::Warning, QMessageBox::Discard, Choice::Discard},
    };
    MessageBoxNotifier notifier;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SeenBox seen;
        answerNextBox(seen, c.press);
        EXPECT_EQ(notifier.choose(c.kind, QStringLiteral("Izmene nisu upisane."), captions), c.answer);
        ASSERT_TRUE(seen.seen);
        EXPECT_EQ(seen.icon, c.icon);
        EXPECT_EQ(seen.buttons, QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel);
        EXPECT_EQ(seen.captions, shown);
        EXPECT_EQ(seen.defaultButton, QMessageBox::Cancel);  // Enter does nothing it cannot undo
        EXPECT_EQ(seen.title, QStringLiteral("ZUBO-30 Device Menagement"));
        EXPECT_EQ(seen.text, QStringLiteral("Izmene nisu upisane."));
    }
}

TEST(MessageBoxNotifier, SitsOverTheActiveWindowOnlyWhileItIsEnabled)
{
    QWidget window;
    window.show();
    MessageBoxNotifier notifier;
    // The same window is used for both passes: enabled first, when the box must have it as parent,
    // then disabled, when the box must have no parent although the window is still the active one.
    for (const bool enabled : {true, false}) {
        SCOPED_TRACE(enabled);
        window.setEnabled(enabled);
        QApplication::setActiveWindow(&window);
        // The precondition for both passes. Without an active window a null parent in the second
        // pass would prove nothing about the disabled state.
        ASSERT_EQ(QApplication::activeWindow(), &window);
        SeenBox seen;
        answerNextBox(seen, QMessageBox::Ok);
        notifier.error(QStringLiteral("x"));
        ASSERT_TRUE(seen.seen);
        EXPECT_EQ(seen.parent, enabled ? &window : nullptr);
    }
}

TEST(QtFilePicker, DialogGetsTheRequest)
{
    QTemporaryDir dir;
    struct Case {
        bool save;
        bool confirmOverwrite;
    };
    // Overwrite confirmation is varied for saving only; the open case carries a value for it that
    // no expectation reads.
    for (const Case c : {Case{true, true}, Case{true, false}, Case{false, true}}) {
        SCOPED_TRACE(c.save);
        const FileDialogRequest request{QStringLiteral("Sačuvaj listu"), dir.path(),
                                        c.save ? QStringLiteral("lista.zbk") : QString(),
                                        QStringLiteral("ZUBO Key files (*.zbk);;All files (*)"), c.confirmOverwrite};
        bool seen = false;
        // Queued before the picker is called, since that call blocks until the dialog closes.
        // Capturing by reference is sound here because the picker call returns within the same
        // loop pass, while the request and the flag still exist.
        QTimer::singleShot(0, [&] {
            auto* dialog = qobject_cast<QFileDialog*>(qApp->activeModalWidget());
            if (!dialog)
                return;
            seen = true;
            EXPECT_EQ(dialog->windowTitle(), request.title);
            // Both sides are made canonical because the temporary directory may be reached through
            // a symbolic link, and the same folder could then be spelled in two ways.
            EXPECT_EQ(QDir(dialog->directory()).canonicalPath(), QDir(dir.path()).canonicalPath());
            // The request holds its filters in one string joined by ";;", so "ZUBO Key files
            // (*.zbk);;All files (*)" must show up in the dialog as two entries.
            EXPECT_EQ(dialog->nameFilters(), request.filter.split(QStringLiteral(";;")));
            if (c.save) {
                EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptSave);
                // Qt's option is the negative of the request's flag: confirmOverwrite true means
                // DontConfirmOverwrite must be off.
                EXPECT_EQ(dialog->testOption(QFileDialog::DontConfirmOverwrite), !c.confirmOverwrite);
                ASSERT_FALSE(dialog->selectedFiles().isEmpty());
                EXPECT_EQ(QFileInfo(dialog->selectedFiles().first()).fileName(), QStringLiteral("lista.zbk"));
            }
            // Ends the modal loop as a cancel, which the picker must report as an empty name.
            dialog->reject();
        });
        QtFilePicker picker;
        const QString chosen = c.save ? picker.getSaveFileName(request) : picker.getOpenFileName(request);
        EXPECT_TRUE(seen);
        EXPECT_TRUE(chosen.isEmpty());  // cancelled
    }
}

namespace {

// The program's translation of Qt's own texts, installed for one test.
class SerbianQt : public ::testing::Test {
protected:
    // The pointer is kept because TearDown has to take out this very translator, so that later
    // tests run without Serbian texts.
    void SetUp() override { translator = InstallSerbianTexts(*qApp); }
    void TearDown() override
    {
        // Taken out of the application first and deleted after, so the application is not left
        // with a pointer to a destroyed translator.
        QCoreApplication::removeTranslator(translator);
        delete translator;
    }
    QTranslator* translator = nullptr;
};

// The file dialog's accept button (its standard button is Save or Open, by mode) and its cancel
// button.
QAbstractButton* DialogButton(QFileDialog& dialog, QDialogButtonBox::ButtonRole role)
{
    // Found by the object name Qt gives it inside its own dialog. A native dialog has no such
    // child, and the result is then null, which callers must check.
    auto* box = dialog.findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
    if (!box)
        return nullptr;
    for (QAbstractButton* b : box->buttons())
        if (box->buttonRole(b) == role)
            return b;
    return nullptr;
}

// Separators are left out, and each text is cut at the first tab: an entry "&Kopiraj\tCtrl+C" is
// returned as "&Kopiraj", so the expected lists do not depend on the shortcuts of the platform.
// The access key mark stays.
QStringList MenuTexts(QMenu* menu)
{
    QStringList out;
    for (QAction* a : menu->actions())
        if (!a->isSeparator())
            out << a->text().section(QLatin1Char('\t'), 0, 0);  // without the shortcut
    return out;
}

}  // namespace

TEST_F(SerbianQt, FileDialogIsQtsOwnInSerbian)
{
    QTemporaryDir dir;
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("arhiva")));
    struct Case {
        const char* name;
        QFileDialog::AcceptMode mode;
        QString accept;
    };
    for (const Case& c : {Case{"save", QFileDialog::AcceptSave, QStringLiteral("&Sačuvaj")},
                          Case{"open", QFileDialog::AcceptOpen, QStringLiteral("&Otvori")}}) {
        SCOPED_TRACE(c.name);
        const FileDialogRequest request{QStringLiteral("Naslov"), dir.path(), QString(),
                                        QStringLiteral("ZUBO Key files (*.zbk);;All files (*.*)")};
        // Shown with show() and not exec(), so no nested event loop starts and the checks below
        // can run in a straight line. The unique_ptr destroys the dialog even when an ASSERT
        // leaves the test early.
        const std::unique_ptr<QFileDialog> dialog = CreateFileDialog(request, c.mode);
        dialog->show();
        // The rest of the test depends on this: the labels, buttons and actions are looked up as
        // child widgets, which exist in Qt's own dialog and not in a native one.
        EXPECT_TRUE(dialog->testOption(QFileDialog::DontUseNativeDialog));
        EXPECT_EQ(dialog->windowTitle(), request.title);
        EXPECT_EQ(dialog->nameFilters(), request.filter.split(QStringLiteral(";;")));

        const auto label = [&](const char* name) {
            auto* l = dialog->findChild<QLabel*>(QString::fromLatin1(name));
            return l ? l->text() : QStringLiteral("<none>");
        };
        EXPECT_EQ(label("lookInLabel"), QStringLiteral("Traži u:"));
        EXPECT_EQ(label("fileNameLabel"), QStringLiteral("&Naziv datoteke:"));
        EXPECT_EQ(label("fileTypeLabel"), QStringLiteral("Tip datoteke:"));

        QAbstractButton* accept = DialogButton(*dialog, QDialogButtonBox::AcceptRole);
        QAbstractButton* reject = DialogButton(*dialog, QDialogButtonBox::RejectRole);
        ASSERT_NE(accept, nullptr);
        ASSERT_NE(reject, nullptr);
        EXPECT_EQ(accept->text(), c.accept);
        EXPECT_EQ(reject->text(), QStringLiteral("Otkaži"));

        const std::pair<const char*, const char16_t*> toolTips[] = {
            {"backButton", u"Nazad"},
            {"forwardButton", u"Napred"},
            {"toParentButton", u"Nadređeni direktorijum"},
            {"newFolderButton", u"Napravi novi direktorijum"},
            {"listModeButton", u"Prikaz liste"},
            {"detailModeButton", u"Detaljan prikaz"},
        };
        for (const auto& [name, tip] : toolTips) {
            auto* b = dialog->findChild<QToolButton*>(QString::fromLatin1(name));
            ASSERT_NE(b, nullptr) << name;
            EXPECT_EQ(b->toolTip(), QString::fromUtf16(tip)) << name;
        }

        auto* tree = dialog->findChild<QTreeView*>(QStringLiteral("treeView"));
        ASSERT_NE(tree, nullptr);
        // The headers are read from the model, not from the header view, and compared as one list,
        // so an extra column or a changed order fails too.
        QStringList columns;
        for (int i = 0; i < tree->model()->columnCount(); ++i)
            columns << tree->model()->headerData(i, Qt::Horizontal).toString();
        EXPECT_EQ(columns,
                  (QStringList{QStringLiteral("Naziv"), QString::fromUtf16(u"Veličina"), QStringLiteral("Tip"),
                               QStringLiteral("Datum izmene")}));

        // The file list's context menu.
        const std::pair<const char*, const char16_t*> actions[] = {
            {"qt_rename_action", u"&Preimenuj"},
            {"qt_delete_action", u"&Obriši"},
            {"qt_show_hidden_action", u"Prikaži &skrivene datoteke"},
            {"qt_new_folder_action", u"&Novi direktorijum"},
        };
        for (const auto& [name, text] : actions) {
            auto* a = dialog->findChild<QAction*>(QString::fromLatin1(name));
            ASSERT_NE(a, nullptr) << name;
            EXPECT_EQ(a->text(), QString::fromUtf16(text)) << name;
        }
        dialog->close();
    }
}

TEST_F(SerbianQt, SavingOverAFolderOffersToOpenIt)
{
    // Qt's own dialog renames the accept button while the typed name is a folder.
    QTemporaryDir dir;
    // The folder must exist before the dialog opens on its parent, as the typed name is meant to
    // match it.
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("arhiva")));
    const FileDialogRequest request{QStringLiteral("Naslov"), dir.path(), QString(),
                                    QStringLiteral("ZUBO Key files (*.zbk)")};
    const std::unique_ptr<QFileDialog> dialog = CreateFileDialog(request, QFileDialog::AcceptSave);
    dialog->show();
    QApplication::setActiveWindow(dialog.get());
    auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    QAbstractButton* accept = DialogButton(*dialog, QDialogButtonBox::AcceptRole);
    ASSERT_NE(name, nullptr);
    ASSERT_NE(accept, nullptr);
    name->setFocus();
    // The typed keys below should reach a focused field, as they do in real use, so the test waits
    // up to two seconds for the focus and stops if it does not come.
    ASSERT_TRUE(QTest::qWaitFor([&] { return name->hasFocus(); }, 2000));
    EXPECT_EQ(accept->text(), QStringLiteral("&Sačuvaj"));
    QTest::keyClicks(name, QStringLiteral("arhiva"));
    // Polled because Qt's file system model reads folders in the background, so the caption need
    // not change at the moment the last letter is typed.
    EXPECT_TRUE(QTest::qWaitFor([&] { return accept->text() == QStringLiteral("&Otvori"); }, 2000));
    // The field now reads "arhiva.zbk", which names no folder, so the accept button must go back
    // to saving.
    QTest::keyClicks(name, QStringLiteral(".zbk"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return accept->text() == QStringLiteral("&Sačuvaj"); }, 2000));
    dialog->close();
}

TEST_F(SerbianQt, StandardButtonsOfOtherDialogs)
{
    // A box or button box that sets no captions of its own, such as the file dialog's question
    // before a file is replaced.
    const std::pair<QDialogButtonBox::StandardButton, const char16_t*> cases[] = {
        {QDialogButtonBox::Ok, u"U redu"},     {QDialogButtonBox::Cancel, u"Otkaži"},
        {QDialogButtonBox::Yes, u"&Da"},       {QDialogButtonBox::No, u"&Ne"},
        {QDialogButtonBox::Save, u"Sačuvaj"},  {QDialogButtonBox::Discard, u"Odbaci"},
        {QDialogButtonBox::Close, u"Zatvori"}, {QDialogButtonBox::Open, u"Otvori"},
        {QDialogButtonBox::Apply, u"Primeni"}, {QDialogButtonBox::Help, u"Pomoć"},
    };
    // Both are reused for all the cases; setStandardButtons replaces the previous button, so the
    // box holds just the one under test.
    QDialogButtonBox box;
    QMessageBox message;
    for (const auto& [button, text] : cases) {
        SCOPED_TRACE(QString::fromUtf16(text).toStdString());
        EXPECT_EQ(SerbianButtonText(button), QString::fromUtf16(text));
        box.setStandardButtons(button);
        ASSERT_NE(box.button(button), nullptr);
        EXPECT_EQ(box.button(button)->text(), QString::fromUtf16(text));
        // The cast works because QMessageBox and QDialogButtonBox give their standard buttons the
        // same values.
        message.setStandardButtons(QMessageBox::StandardButton(button));
        ASSERT_NE(message.button(QMessageBox::StandardButton(button)), nullptr);
        EXPECT_EQ(message.button(QMessageBox::StandardButton(button))->text(), QString::fromUtf16(text));
    }
    // A GNOME desktop's theme asks for a few captions under its own name.
    const std::pair<const char*, const char16_t*> gnome[] = {
        {"&OK", u"&U redu"}, {"&Cancel", u"&Otkaži"}, {"&Save", u"&Sačuvaj"}, {"&Close", u"&Zatvori"}};
    for (const auto& [source, text] : gnome)
        EXPECT_EQ(QCoreApplication::translate("QGnomeTheme", source), QString::fromUtf16(text)) << source;
}

TEST_F(SerbianQt, EditContextMenus)
{
    QLineEdit line(QStringLiteral("tekst"));
    // createStandardContextMenu hands the menu over to the caller, hence the unique_ptr.
    std::unique_ptr<QMenu> lineMenu(line.createStandardContextMenu());
    const QStringList lineTexts = MenuTexts(lineMenu.get());
    // Checked with contains and not as an exact list, so further entries in the menu do no harm.
    for (const char16_t* text :
         {u"&Opozovi", u"&Ponovi", u"&Iseci", u"&Kopiraj", u"&Nalepi", u"Obriši", u"Izaberi sve"})
        EXPECT_TRUE(lineTexts.contains(QString::fromUtf16(text))) << lineTexts.join(QLatin1Char('|')).toStdString();

    QPlainTextEdit memo(QStringLiteral("tekst"));
    // Read-only leaves just copying and selecting, so this menu can be compared exactly, order
    // included.
    memo.setReadOnly(true);
    std::unique_ptr<QMenu> memoMenu(memo.createStandardContextMenu());
    EXPECT_EQ(MenuTexts(memoMenu.get()), (QStringList{QStringLiteral("&Kopiraj"), QStringLiteral("Izaberi sve")}));
}
