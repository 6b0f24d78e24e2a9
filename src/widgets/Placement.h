#pragma once
// Where the program's windows open: shared by every window, whatever subsystem it serves.

#include <functional>

#include <QObject>

class QWidget;

// Moves window so that its frame is centred over owner's frame (sized to its hint first unless
// fitToHint is false: a window the operator may resize keeps its size), or
// over the screen while owner is null or hidden.
void CenterOver(QWidget* window, const QWidget* owner, bool fitToHint = true);

// Calls onHide each time `watched` is hidden (also when it closes), while both live.
class HideWatcher : public QObject {
public:
    HideWatcher(QWidget* watched, std::function<void()> onHide);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::function<void()> onHide_;
};
