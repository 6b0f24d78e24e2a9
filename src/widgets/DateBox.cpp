/*
 * Collects typed digits in typed_ and shows them in the line edit, bypassing the section editing
 * of QDateEdit until the date is finished. keyPressEvent starts this when startsTyping agrees, and
 * type appends each character. finishTyping alone ends it and sets the date, on the fourth year
 * digit, Escape, focus loss or a key that type refuses.
 */
#include "widgets/DateBox.h"

#include <QCalendarWidget>
#include <QKeyEvent>
#include <QLineEdit>

namespace {

constexpr int kPartDigits[] = {2, 2, 4};

}  // namespace

DateBox::DateBox(QWidget* parent) : QDateEdit(parent)
{
    setLocale(Serbian());
    setDisplayFormat(QStringLiteral("dd.MM.yyyy"));
    // Comes before the calls below: calendarWidget() is null while the popup is off.
    setCalendarPopup(true);
    calendarWidget()->setLocale(Serbian());
    calendarWidget()->setFirstDayOfWeek(Qt::Monday);
}

QLocale DateBox::Serbian()
{
    return QLocale(QLocale::Serbian, QLocale::LatinScript, QLocale::Serbia);
}

bool DateBox::startsTyping(const QString& typed) const
{
    const QLineEdit* edit = lineEdit();
    if (typed.size() != 1 || !typed.front().isDigit() || !edit)
        return false;
    // Over the whole text, or over the day with the cursor at its start or the day selected.
    if (edit->hasSelectedText() && edit->selectedText() == edit->text())
        return true;
    // Without the whole text selected, a digit typed in the month or year goes to QDateEdit.
    return currentSection() == DaySection &&
        ((edit->hasSelectedText() && edit->selectionStart() == 0) || edit->cursorPosition() == 0);
}

bool DateBox::type(QChar c)
{
    const QStringList parts = typed_.split(u'.');
    const int part = int(parts.size()) - 1;
    if (c == u'.') {
        // A dot after a complete part was put there already.
        if (!typed_.isEmpty() && !typed_.endsWith(u'.') && part < 2)
            typed_ += u'.';
        return true;
    }
    if (!c.isDigit())
        return false;
    // A full part gets its dot here: after "31", typing 1 gives "31.1".
    if (parts.back().size() >= kPartDigits[part]) {
        if (part == 2)
            return true;
        typed_ += u'.';
    }
    typed_ += c;
    return true;
}

void DateBox::finishTyping(bool take)
{
    if (!typing_)
        return;
    typing_ = false;
    const QStringList parts = typed_.split(u'.', Qt::SkipEmptyParts);
    QDate date = before_;
    if (take && !parts.isEmpty()) {
        // A year of one or two digits counts from 2000, so "24" gives 2024; a missing one comes
        // from before_.
        const int year =
            parts.size() > 2 ? (parts[2].size() <= 2 ? 2000 + parts[2].toInt() : parts[2].toInt()) : before_.year();
        const int month = std::clamp(parts.size() > 1 ? parts[1].toInt() : before_.month(), 1, 12);
        const QDate first(year, month, 1);
        // The day is cut to the month's length: "31.9" gives 30 September, and day 0 gives the
        // 1st.
        if (first.isValid())
            date = first.addDays(std::clamp(parts[0].toInt(), 1, first.daysInMonth()) - 1);
    }
    typed_.clear();
    // The text is rewritten even when the date stays.
    setDate(date);
    if (date == before_ && lineEdit())
        lineEdit()->setText(textFromDateTime(QDateTime(date, QTime())));
}

void DateBox::keyPressEvent(QKeyEvent* event)
{
    const QString typed = event->text();
    // Keypad digits carry KeypadModifier, and some layouts need Shift for digits.
    const bool plain = !(event->modifiers() & ~(Qt::ShiftModifier | Qt::KeypadModifier));
    if (!typing_ && plain && startsTyping(typed)) {
        typing_ = true;
        before_ = date();
    }
    if (typing_) {
        const int key = event->key();
        if (key == Qt::Key_Escape) {
            finishTyping(false);
            event->accept();
            return;
        }
        if (key == Qt::Key_Backspace) {
            // Emptying the text keeps typing on; finishing then restores before_.
            typed_.chop(1);
            lineEdit()->setText(typed_);
            event->accept();
            return;
        }
        if (plain && typed.size() == 1 && type(typed.front())) {
            lineEdit()->setText(typed_);
            if (typed_.split(u'.').size() == 3 && typed_.split(u'.').back().size() == 4)
                finishTyping(true);
            event->accept();
            return;
        }
        // Enter, Tab, arrows: the date as typed so far, then the key does what it does.
        finishTyping(true);
    }
    QDateEdit::keyPressEvent(event);
}

void DateBox::focusOutEvent(QFocusEvent* event)
{
    // Runs first, so the base class sees a whole date, not "31.1".
    finishTyping(true);
    QDateEdit::focusOutEvent(event);
}
