#pragma once
// The settings window: access control, the clock and event-log option, the WiFi access point
// and, in factory mode, the factory settings, on pages shown for the connected model. Opened on
// one connection, and on the one its own factory write reconnects to; a write after that
// connection has ended otherwise takes its failure ending and reaches no other controller.

#include <functional>
#include <memory>

#include <QDialog>
#include <QString>

#include "protocol/Exchange.h"
#include "protocol/MessageBuf.h"
#include "session/ControllerSession.h"
#include "session/FeatureContext.h"
#include "settings/AccessControl.h"
#include "settings/ClockEstimate.h"

namespace reg {
class ProgramRegister;
class Register;
struct FactoryWrite;
}  // namespace reg

namespace Ui {
class TfrmConfigForm;
}

class ClampSpinBox;
class Notifier;
class QTimer;
class WindowExchange;
struct AppState;

class TfrmConfigForm : public QDialog {
    Q_OBJECT
public:
    explicit TfrmConfigForm(const FeatureContext& context, QWidget* parent = nullptr);
    // The same, with the clocks the page reads (tests drive them by hand).
    TfrmConfigForm(const FeatureContext& context, TimeSource time, QWidget* parent = nullptr);
    ~TfrmConfigForm() override;

    const ClockEstimate& clockEstimate() const { return clock_; }
    // An exchange of this window, or the ending after one, still runs.
    bool exchanging() const;

    // Handlers.
    void FormShow();
    void rgrpNacinRadaClick();
    void btnConfOKClick();
    void TimerNowTimer();
    void bbtnSyncDateTimeClick();
    void bbtnWriteLoggConfFlagsClick();
    void ledtSSIDChange();
    void rgrpEcryptionClick();
    void btnShowAPpasswordClick();
    void bbtnDefaultAPClick();
    void bbtnConfigureAPClick();
    void sedtTotalLogsChange();
    void btnWriteDeviceTypeClick();
    void bbtnWriteSNClick();
    void bbtnWritePointersClick();

    QTimer* TimerNow = nullptr;

public slots:
    void reject() override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void fillAccessPage();
    void setPageVisibility();
    void readLogStatusAtOpening();
    void showClockLabels();

    // The field rules of one span, run after any of its fields changed.
    void spanFieldChanged(accesscontrol::Span span);
    std::array<ClampSpinBox*, 5> spanFields(accesscontrol::Span span) const;
    TimeSpanParts spanParts(accesscontrol::Span span) const;
    void setSpanParts(accesscontrol::Span span, const TimeSpanParts& parts);
    void commitNumberBoxes();

    // Beep, the connection ended, the error box (when given), the window closed.
    void failureEnding(const QString& errorBox);
    // The clock page's ending: beep, no controller time, the connection ended, the window closed.
    void clockFailureEnding();
    // The factory writes go over USB only: without a USB device, the failure ending at once.
    bool factoryWriteOverUsb(const QString& errorBox);
    // A log status answer into the clock, the option box and the labels.
    LogStatusAnswer takeOverLogStatus(const TMessageBuf& answer);
    // Success reconnects to the controller that was written.
    void factoryWrite(const TMessageBuf& request, const reg::FactoryWrite& written, const QString& kind,
                      const QString& errorBox);
    // A write into the controller, into the register's journal.
    void journal(const std::function<bool(reg::Register&, const QDateTime&)>& write);
    void factoryFailure(ExchangeStatus status, const QString& kind, const QString& errorBox);
    // The access point's password leaves no trace in its box (nor in its undo history).
    void forgetApPassword();

    std::unique_ptr<Ui::TfrmConfigForm> ui;
    ControllerSession& session_;
    reg::ProgramRegister* registry_;  // where the writes are journalled; none in some tests
    Notifier& notifier_;
    AppState& app_;
    WindowExchange* exchange_;
    const QString openedPath_;  // the device path at opening: the reconnect goes back to it
    ClockEstimate clock_;
    bool shown_ = false;
    bool applyingRules_ = false;
};
