#pragma once
// A closable strip above a window's content that says what happened and what to do next,
// without a box that has to be clicked away: an icon by kind, the text, and buttons for the next
// steps. The window that owns it sets its text; the bar only shows it.

#include <functional>
#include <vector>

#include <QFrame>
#include <QString>

class QHBoxLayout;
class QLabel;
class QToolButton;

class MessageBar : public QFrame {
    Q_OBJECT
public:
    enum class Kind { Information, Warning, Error, Success };

    struct Action {
        QString caption;
        std::function<void()> run;
        bool closesBar = true;  // the bar goes away before run is called
    };

    explicit MessageBar(QWidget* parent = nullptr);

    // Shows the message in place of any other; one button per action, in order.
    void showMessage(Kind kind, const QString& text, std::vector<Action> actions = {});
    // Hides the bar and drops its actions (also the close button's work).
    void dismiss();

    bool isShown() const { return !isHidden(); }
    Kind kind() const { return kind_; }
    QString text() const;
    QStringList actionCaptions() const;

signals:
    // The operator closed the bar with its close button.
    void closedByUser();

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void applyKind();
    void clearButtons();

    Kind kind_ = Kind::Information;
    QLabel* icon_ = nullptr;
    QLabel* text_ = nullptr;
    QString shown_;  // as given; the label's copy has its break points
    QToolButton* close_ = nullptr;
    QWidget* buttonRow_ = nullptr;
    QHBoxLayout* buttons_ = nullptr;
    std::vector<Action> actions_;
};
