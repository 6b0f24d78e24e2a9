#pragma once
// The login password prompt. Created once at start-up and shown modally as often as needed.

#include <memory>

#include <QDialog>
#include <QString>

namespace Ui {
class TfrmModalGetPassword;
}

class TfrmModalGetPassword : public QDialog {
    Q_OBJECT
public:
    static constexpr int kResultOk = 1;
    static constexpr int kResultAbort = 2;
    static constexpr int kMaxPasswordLength = 31;

    explicit TfrmModalGetPassword(QWidget* parent = nullptr);
    ~TfrmModalGetPassword() override;

    // Shows the prompt with an empty box, centred over `over` when given; 1 = confirmed,
    // 2 = aborted or closed.
    int ShowModalPrompt(QWidget* over = nullptr);
    // The entered text; the box is emptied so the prompt keeps no copy.
    QString takePassword();

    void bbtnPasswordOKClick();
    void btnAbortClick();

    // Esc and the title bar's close end the prompt with 2.
    void reject() override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void forget();

    std::unique_ptr<Ui::TfrmModalGetPassword> ui;
};
