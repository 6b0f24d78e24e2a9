#pragma once
// Where the program's windows open.

#include <functional>

#include <QObject>

class QWidget;

// Moves window so that its frame is centred over owner's frame (sized to its hint first).
void CenterOver(QWidget* window, const QWidget* owner);

// Calls onHide each time `watched` is hidden (also when it closes), while both live.
class HideWatcher : public QObject {
public:
    HideWatcher(QWidget* watched, std::function<void()> onHide);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::function<void()> onHide_;
};
