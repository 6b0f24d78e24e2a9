/*
 * Shows the program's modal message boxes and turns the button pressed into a bool or a Choice.
 * Both show and choose build a Box, which sets title, icon, parent and Serbian captions, then
 * adjust its default button and run it. The box lives on the stack, so it is gone when the call
 * returns.
 */
#include "shell/forms/MessageBoxNotifier.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>

#include "shell/forms/SerbianTexts.h"
#include "shell/Version.h"

QWidget* DialogParent()
{
    // There may be no active window at all; the box then opens without a parent.
    QWidget* active = QApplication::activeWindow();
    return active && active->isEnabled() ? active : nullptr;
}

namespace {

QMessageBox::Icon IconOf(MsgKind kind)
{
    switch (kind) {
    case MsgKind::Plain:
        return QMessageBox::NoIcon;
    case MsgKind::Error:
        return QMessageBox::Critical;
    case MsgKind::Warning:
        return QMessageBox::Warning;
    case MsgKind::Information:
        return QMessageBox::Information;
    case MsgKind::Confirmation:
        return QMessageBox::Question;
    }
    // Reached only by a value outside the enumerators; the switch has no default, so a compiler
    // can warn when a new kind is not handled.
    return QMessageBox::NoIcon;
}

// The program's box: its title, the kind's icon and the given buttons. Captions are set here
// rather than left to the installed translation, so a box is Serbian wherever it is shown.
struct Box {
    Box(MsgKind kind, const QString& text, QMessageBox::StandardButtons buttons)
        : box(IconOf(kind), kProgramName, text, buttons, DialogParent())
    {
        box.setObjectName(QStringLiteral("MessageBox"));
        // The cast relies on both Qt classes giving their standard buttons the same values. A
        // button without a row in the SerbianTexts table would get an empty caption here.
        for (QAbstractButton* b : box.buttons())
            b->setText(SerbianButtonText(QDialogButtonBox::StandardButton(box.standardButton(b))));
    }
    // Replaces the caption set by the constructor; a button the box does not have is ignored.
    void caption(QMessageBox::StandardButton which, const QString& text)
    {
        if (QAbstractButton* b = box.button(which))
            b->setText(text);
    }
    QMessageBox box;
};

}  // namespace

bool MessageBoxNotifier::show(MsgKind kind, const QString& text, DefaultButton defaultButton)
{
    const bool question = kind == MsgKind::Confirmation;
    Box b(kind, text, question ? QMessageBox::Yes | QMessageBox::No : QMessageBox::Ok);
    if (question)
        b.box.setDefaultButton(defaultButton == DefaultButton::No ? QMessageBox::No : QMessageBox::Yes);
    const int result = b.box.exec();
    // A box with just OK returns true however it is closed; a question returns true for Yes alone.
    return !question || result == QMessageBox::Yes;
}

Choice MessageBoxNotifier::choose(MsgKind kind, const QString& text, const ChoiceCaptions& captions)
{
    Box b(kind, text, QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel);
    b.caption(QMessageBox::Save, captions.save);
    b.caption(QMessageBox::Discard, captions.discard);
    b.caption(QMessageBox::Cancel, captions.cancel);
    // Enter and Escape both lead to Cancel, so a hasty key press neither saves nor discards.
    b.box.setDefaultButton(QMessageBox::Cancel);
    b.box.setEscapeButton(QMessageBox::Cancel);
    switch (b.box.exec()) {
    case QMessageBox::Save:
        return Choice::Save;
    case QMessageBox::Discard:
        return Choice::Discard;
    default:
        return Choice::Cancel;
    }
}

void MessageBoxNotifier::beep()
{
    QApplication::beep();
}
