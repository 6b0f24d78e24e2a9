/*
 * Centres one window over another and reports when a watched widget is hidden.
 */
#include "shell/forms/Placement.h"

#include <QEvent>
#include <QWidget>

void CenterOver(QWidget* window, const QWidget* owner)
{
    if (!window || !owner)
        return;
    window->adjustSize();
    const QRect over = owner->frameGeometry();
    // With a 400 by 300 window and an owner centred at (500, 400), the corner goes to (300, 250).
    window->move(over.center() - QPoint(window->width() / 2, window->height() / 2));
}

HideWatcher::HideWatcher(QWidget* watched, std::function<void()> onHide)
    : QObject(watched), onHide_(std::move(onHide))
{
    // The watched widget is also the parent, so it deletes the watcher with itself.
    watched->installEventFilter(this);
}

bool HideWatcher::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Hide && onHide_)
        onHide_();
    return QObject::eventFilter(watched, event);
}
