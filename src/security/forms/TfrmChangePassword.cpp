#include "security/forms/TfrmChangePassword.h"

#include <QLayout>
#include <QPointer>

#include "protocol/Secrets.h"
#include "security/DevicePassword.h"
#include "session/Notifier.h"
#include "ui_TfrmChangePassword.h"

TfrmChangePassword::TfrmChangePassword(const FeatureContext& context, QWidget* parent)
    : QDialog(parent),
      ui(std::make_unique<Ui::TfrmChangePassword>()),
      session_(context.session),
      notifier_(context.notifier),
      ticket_(context.session.ticket())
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
    ui->ledtPassword1->clear();
    ui->ledtPassword2->clear();
}

void TfrmChangePassword::reject()
{
    // The change request still waits on this stack; the window ends once it has returned.
    if (exchanging_)
        return;
    emptyBoxes();
    QDialog::reject();
}

void TfrmChangePassword::btnCancelClick()
{
    close();
}

void TfrmChangePassword::btnSavePasswordClick()
{
    // Set before the exchange starts and never cleared, so it covers exchanging_ too.
    if (committed_)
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

    QPointer<TfrmChangePassword> self(this);
    if (!notifier_.confirm(PasswordLastWarningText())) {
        if (!self)
            return;
        emptyBoxes();
        session_.disconnectFor(ticket_);
        if (self)
            close();
        return;
    }
    if (!self)
        return;

    // Empty the boxes first, so that this copy is the only one left and can be wiped.
    QString password = ui->ledtPassword1->text();
    emptyBoxes();
    const bool removal = password.isEmpty();
    const LinkKind link = session_.linkFor(ZB30_CHANGE_PASSWORD);
    exchanging_ = true;
    const ExchangeStatus status = SendNewPassword(session_.exchanger(ticket_), password);
    WipeText(password);
    if (!self)
        return;
    exchanging_ = false;

    if (status == ExchangeStatus::Ok) {
        if (session_.isCurrent(ticket_))
            session_.updateFacts([removal](TConnectedDevice& d) { d.PasswordSet = !removal; });
        notifier_.beep();
    } else {
        notifier_.message(PasswordFailureText(status, link));
        notifier_.message(PasswordFailureDialogText());
        session_.disconnectFor(ticket_);
    }
    if (self)
        close();
}
