#include "security/forms/TfrmChangePassword.h"

#include <QLayout>

#include "protocol/Secrets.h"
#include "register/ProgramRegister.h"
#include "security/DevicePassword.h"
#include "session/Notifier.h"
#include "ui_TfrmChangePassword.h"
#include "widgets/WindowExchange.h"

TfrmChangePassword::TfrmChangePassword(const FeatureContext& context, QWidget* parent)
    : QDialog(parent),
      ui(std::make_unique<Ui::TfrmChangePassword>()),
      session_(context.session),
      registry_(context.registry),
      notifier_(context.notifier),
      exchange_(new WindowExchange(this, context.session))
{
    ui->setupUi(this);
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    layout()->setSizeConstraint(QLayout::SetFixedSize);
    for (QLineEdit* box : {ui->ledtPassword1, ui->ledtPassword2}) {
        box->setMaxLength(kMaxPasswordLength);
        box->setEchoMode(QLineEdit::Password);
        // Nothing typed here may leave through the clipboard or a drag.
        box->setContextMenuPolicy(Qt::NoContextMenu);
        box->setDragEnabled(false);
    }
    connect(ui->btnSavePassword, &QPushButton::clicked, this, &TfrmChangePassword::btnSavePasswordClick);
    connect(ui->btnCancel, &QPushButton::clicked, this, &TfrmChangePassword::btnCancelClick);
    ui->ledtPassword1->setFocus();
}

TfrmChangePassword::~TfrmChangePassword()
{
    emptyBoxes();
}

void TfrmChangePassword::emptyBoxes()
{
    // clear() keeps the removed characters in the box's undo history; setText() drops the history.
    ui->ledtPassword1->setText(QString());
    ui->ledtPassword2->setText(QString());
}

void TfrmChangePassword::reject()
{
    // The change request still waits; the window ends once it has returned.
    if (exchange_->holdClose())
        return;
    emptyBoxes();
    QDialog::reject();
}

void TfrmChangePassword::btnCancelClick()
{
    // close() ends up in reject() while the dialog is visible, so this button, Esc and the title
    // bar share the same wiping and the same refusal during an exchange.
    close();
}

void TfrmChangePassword::btnSavePasswordClick()
{
    // Set before the exchange starts and never cleared: one change per opening.
    if (committed_)
        return;
    const WindowExchange::Work work = exchange_->start();
    if (!work)
        return;
    switch (CheckNewPassword(ui->ledtPassword1->text(), ui->ledtPassword2->text())) {
    case NewPasswordCheck::Mismatch:
        notifier_.message(PasswordMismatchText());
        return;
    case NewPasswordCheck::BadLength:
        notifier_.message(PasswordLengthText());
        return;
    case NewPasswordCheck::Removal:
        if (!notifier_.confirm(PasswordRemovalQuestion()))
            return;
        break;
    case NewPasswordCheck::Ok:
        break;
    }

    committed_ = true;
    ui->btnSavePassword->hide();
    ui->btnCancel->hide();

    if (!notifier_.confirm(PasswordLastWarningText())) {
        emptyBoxes();
        exchange_->endConnection();
        close();
        return;
    }

    // Empty the boxes first, so that this copy is the only one left and can be wiped.
    QString password = ui->ledtPassword1->text();
    emptyBoxes();
    const bool removal = password.isEmpty();
    const TConnectedDevice facts = session_.facts();
    const LinkKind link = session_.linkFor(ZB30_CHANGE_PASSWORD);
    const ExchangeStatus status = SendNewPassword(exchange_->exchanger(), password);
    WipeText(password);

    if (status == ExchangeStatus::Ok) {
        if (exchange_->onItsConnection())
            session_.updateFacts([removal](TConnectedDevice& d) { d.PasswordSet = !removal; });
        // Only that it changed: the journal never sees the password.
        if (registry_)
            registry_->record([&](reg::Register& r, const QDateTime& now) {
                return r.recordPassword(facts, removal ? reg::PasswordChange::Removed : reg::PasswordChange::Set, now);
            });
        notifier_.beep();
    } else {
        notifier_.message(PasswordFailureText(status, link));
        notifier_.message(PasswordFailureDialogText());
        exchange_->endConnection();
    }
    close();
}
