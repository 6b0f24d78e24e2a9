#pragma once
// The password change window: the new password typed twice, written into the controller, or the
// password removed when both boxes are left empty. What is typed is wiped on every way out.

#include <memory>

#include <QDialog>

#include "session/ControllerSession.h"
#include "session/FeatureContext.h"

namespace Ui {
class TfrmChangePassword;
}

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
    void emptyBoxes();

    std::unique_ptr<Ui::TfrmChangePassword> ui;
    ControllerSession& session_;
    Notifier& notifier_;
    const SessionTicket ticket_;
    bool committed_ = false;  // past the checks: the window can only end
    bool exchanging_ = false;
};
