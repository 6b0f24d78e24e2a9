/*
 * Centres windows by their frames, title bar included, and turns a widget's hide events into a
 * callback.
 */
#include "widgets/Placement.h"

#include <QEvent>
#include <QScreen>
#include <QWidget>

void CenterOver(QWidget* window, const QWidget* owner, bool fitToHint)
{
    if (!window)
        return;
    if (fitToHint)
        window->adjustSize();
    QRect over;
    if (owner && owner->isVisible())
        over = owner->frameGeometry();
    else if (const QScreen* screen = window->screen())
        over = screen->availableGeometry();
    // With neither a visible owner nor a screen the window stays where it is.
    if (!over.isValid())
        return;
    QRect mine = window->frameGeometry();
    mine.moveCenter(over.center());
    window->move(mine.topLeft());
}

HideWatcher::HideWatcher(QWidget* watched, std::function<void()> onHide) : QObject(watched), onHide_(std::move(onHide))
{
    // As a child of watched, the filter is deleted with it.
    watched->installEventFilter(this);
}

bool HideWatcher::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Hide && onHide_)
        onHide_();
    return QObject::eventFilter(watched, event);
}
