#pragma once
// The identification window: writes a new identification name into the connected controller.

#include <memory>

#include <QDialog>

#include "session/ControllerSession.h"
#include "session/FeatureContext.h"

namespace reg {
class ProgramRegister;
}

namespace Ui {
class TfrmNewIdentification;
}

class WindowExchange;

class TfrmNewIdentification : public QDialog {
    Q_OBJECT
public:
    explicit TfrmNewIdentification(const FeatureContext& context, QWidget* parent = nullptr);
    ~TfrmNewIdentification() override;

    // Handlers.
    void bbtnWriteIdentificationClick();
    void btnAbortClick();

protected:
    void reject() override;

private:
    std::unique_ptr<Ui::TfrmNewIdentification> ui;
    ControllerSession& session_;
    reg::ProgramRegister* registry_;  // where the writes are journalled; none in some tests
    Notifier& notifier_;
    WindowExchange* exchange_;
};
