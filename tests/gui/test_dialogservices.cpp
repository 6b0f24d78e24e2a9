#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>
#include <gtest/gtest.h>

#include "shell/forms/MessageBoxNotifier.h"
#include "shell/forms/QtFilePicker.h"

namespace {

// What the box looked like, read while it is open; then it is closed with the given button.
struct SeenBox {
    bool seen = false;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
    QString title, text;
    QWidget* parent = nullptr;
};

void answerNextBox(SeenBox& seen, QMessageBox::StandardButton press)
{
    QTimer::singleShot(0, [&seen, press] {
        auto* box = qobject_cast<QMessageBox*>(qApp->activeModalWidget());
        if (!box)
            return;
        seen = {true, box->icon(), box->standardButtons(), box->windowTitle(), box->text(), box->parentWidget()};
        if (QAbstractButton* b = box->button(press))
            b->click();
        else
            box->reject();
    });
}

}  // namespace

TEST(MessageBoxNotifier, KindGivesIconButtonsAndAnswer)
{
    struct Case {
        MsgKind kind;
        QMessageBox::Icon icon;
        QMessageBox::StandardButtons buttons;
        QMessageBox::StandardButton press;
        bool answer;
    };
    const Case cases[] = {
        {MsgKind::Plain, QMessageBox::NoIcon, QMessageBox::Ok, QMessageBox::Ok, true},
        {MsgKind::Error, QMessageBox::Critical, QMessageBox::Ok, QMessageBox::Ok, true},
        {MsgKind::Warning, QMessageBox::Warning, QMessageBox::Ok, QMessageBox::Ok, true},
        {MsgKind::Information, QMessageBox::Information, QMessageBox::Ok, QMessageBox::Ok, true},
        {MsgKind::Confirmation, QMessageBox::Question, QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes, true},
        {MsgKind::Confirmation, QMessageBox::Question, QMessageBox::Yes | QMessageBox::No, QMessageBox::No, false},
    };
    MessageBoxNotifier notifier;
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.kind));
        SeenBox seen;
        answerNextBox(seen, c.press);
        const QString text = QStringLiteral("Prvi red\nDrugi red");
        EXPECT_EQ(notifier.show(c.kind, text), c.answer);
        ASSERT_TRUE(seen.seen);
        EXPECT_EQ(seen.icon, c.icon);
        EXPECT_EQ(seen.buttons, c.buttons);
        EXPECT_EQ(seen.title, QStringLiteral("ZUBO-30 Device Menagement"));
        EXPECT_EQ(seen.text, text);
    }
}

TEST(MessageBoxNotifier, SitsOverTheActiveWindowOnlyWhileItIsEnabled)
{
    QWidget window;
    window.show();
    MessageBoxNotifier notifier;
    for (const bool enabled : {true, false}) {
        SCOPED_TRACE(enabled);
        window.setEnabled(enabled);
        QApplication::setActiveWindow(&window);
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
    for (const Case c : {Case{true, true}, Case{true, false}, Case{false, true}}) {
        SCOPED_TRACE(c.save);
        const FileDialogRequest request{QStringLiteral("Sačuvaj listu"), dir.path(),
                                        c.save ? QStringLiteral("lista.zbk") : QString(),
                                        QStringLiteral("ZUBO Key files (*.zbk);;All files (*)"), c.confirmOverwrite};
        bool seen = false;
        QTimer::singleShot(0, [&] {
            auto* dialog = qobject_cast<QFileDialog*>(qApp->activeModalWidget());
            if (!dialog)
                return;
            seen = true;
            EXPECT_EQ(dialog->windowTitle(), request.title);
            EXPECT_EQ(QDir(dialog->directory()).canonicalPath(), QDir(dir.path()).canonicalPath());
            EXPECT_EQ(dialog->nameFilters(), request.filter.split(QStringLiteral(";;")));
            if (c.save) {
                EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptSave);
                EXPECT_EQ(dialog->testOption(QFileDialog::DontConfirmOverwrite), !c.confirmOverwrite);
                ASSERT_FALSE(dialog->selectedFiles().isEmpty());
                EXPECT_EQ(QFileInfo(dialog->selectedFiles().first()).fileName(), QStringLiteral("lista.zbk"));
            }
            dialog->reject();
        });
        QtFilePicker picker;
        const QString chosen = c.save ? picker.getSaveFileName(request) : picker.getOpenFileName(request);
        EXPECT_TRUE(seen);
        EXPECT_TRUE(chosen.isEmpty());  // cancelled
    }
}
