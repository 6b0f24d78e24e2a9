#include "widgets/DateBox.h"

#include <QCalendarWidget>
#include <QKeyEvent>
#include <QLineEdit>

DateBox::DateBox(QWidget* parent) : QDateEdit(parent)
{
    setLocale(Serbian());
    setDisplayFormat(QStringLiteral("dd.MM.yyyy"));
    setCalendarPopup(true);
    calendarWidget()->setLocale(Serbian());
    calendarWidget()->setFirstDayOfWeek(Qt::Monday);
}

QLocale DateBox::Serbian()
{
    return QLocale(QLocale::Serbian, QLocale::LatinScript, QLocale::Serbia);
}

void DateBox::keyPressEvent(QKeyEvent* event)
{
    const QString typed = event->text();
    const QLineEdit* edit = lineEdit();
    if (typed.size() == 1 && edit && !event->modifiers().testFlag(Qt::ControlModifier)) {
        const QChar c = typed.front();
        // Typing over the whole text starts with the day.
        if (c.isDigit() && edit->hasSelectedText() && edit->selectedText() == edit->text())
            setSelectedSection(DaySection);
        // A dot right at the start of a part: the box has moved there by itself already.
        const int at = edit->hasSelectedText() ? edit->selectionStart() : edit->cursorPosition();
        if (c == u'.' && at > 0 && at <= edit->text().size() && edit->text().at(at - 1) == u'.') {
            event->accept();
            return;
        }
    }
    QDateEdit::keyPressEvent(event);
}
