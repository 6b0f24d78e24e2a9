#pragma once
// The password change window: the new password typed twice, written into the controller, or the
// password removed when both boxes are left empty. What is typed is wiped on every way out.

#include <memory>

#include <QDialog>

#include "session/ControllerSession.h"
#include "session/FeatureContext.h"

namespace reg {
class ProgramRegister;
}

namespace Ui {
class TfrmChangePassword;
}

class WindowExchange;

class TfrmChangePassword : public QDialog {
    Q_OBJECT
public:
    explicit TfrmChangePassword(const FeatureContext& context, QWidget* parent = nullptr);
    ~TfrmChangePassword() override;

    // Handlers.
    void btnSavePasswordClick();
    void btnCancelClick();

protected:
    void reject() override;

private:
    // Empties both boxes so that nothing typed stays behind, not even in their undo history.
    void emptyBoxes();

    std::unique_ptr<Ui::TfrmChangePassword> ui;
    ControllerSession& session_;
    reg::ProgramRegister* registry_;  // where the writes are journalled; none in some tests
    Notifier& notifier_;
    WindowExchange* exchange_;
    bool committed_ = false;  // past the checks: the window can only end
};
