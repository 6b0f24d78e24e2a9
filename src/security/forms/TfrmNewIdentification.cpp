/*
 * Sends a new identification name to the controller and, on success, carries it into the session's
 * facts and the journal. Once the exchange has started, one press of the write button runs to the
 * end: the window closes on success and on failure, and a failure also ends the connection.
 * Closing goes through reject(), which may hold the window while the write waits.
 */
#include "security/forms/TfrmNewIdentification.h"

#include <QLayout>

#include "register/ProgramRegister.h"
#include "security/Identification.h"
#include "session/Notifier.h"
#include "ui_TfrmNewIdentification.h"
#include "widgets/WindowExchange.h"

TfrmNewIdentification::TfrmNewIdentification(const FeatureContext& context, QWidget* parent)
    : QDialog(parent),
      ui(std::make_unique<Ui::TfrmNewIdentification>()),
      session_(context.session),
      registry_(context.registry),
      notifier_(context.notifier),
      exchange_(new WindowExchange(this, context.session))
{
    ui->setupUi(this);
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    layout()->setSizeConstraint(QLayout::SetFixedSize);
    ui->edtNewIdentification->setMaxLength(kMaxIdentificationLength);
    connect(ui->bbtnWriteIdentification, &QPushButton::clicked, this,
            &TfrmNewIdentification::bbtnWriteIdentificationClick);
    connect(ui->btnAbort, &QPushButton::clicked, this, &TfrmNewIdentification::btnAbortClick);
    ui->edtNewIdentification->setFocus();
}

TfrmNewIdentification::~TfrmNewIdentification() = default;

void TfrmNewIdentification::reject()
{
    // While the write waits, the window ends with it.
    if (exchange_->holdClose())
        return;
    QDialog::reject();
}

void TfrmNewIdentification::btnAbortClick()
{
    close();
}

void TfrmNewIdentification::bbtnWriteIdentificationClick()
{
    // Held until the function returns; a second press while the write waits gets no work and does
    // nothing.
    const WindowExchange::Work work = exchange_->start();
    if (!work)
        return;
    const QString name = ui->edtNewIdentification->text();
    // A copy, because updateFacts() replaces the name in the session before the journal entry is
    // made, and that entry needs the old name too.
    const TConnectedDevice facts = session_.facts();
    // Taken before the exchange, since the failure text names the link used.
    const LinkKind link = session_.linkFor(ZB30_WRITE_IDENTIFICATION);
    const ExchangeStatus status = SendIdentification(exchange_->exchanger(), name);

    if (status == ExchangeStatus::Ok) {
        // The tree and the device list show what the next connect will read back.
        const QString stored = IdentificationAsStored(name);
        if (exchange_->onItsConnection())
            session_.updateFacts([&stored](TConnectedDevice& d) { d.Identification = stored; });
        if (registry_)
            registry_->record([&](reg::Register& r, const QDateTime& now) {
                // The old name comes from the copy, the new one in its stored form, not as typed.
                return r.recordIdentification(facts, facts.Identification, stored, now);
            });
        notifier_.beep();
    } else {
        notifier_.message(IdentificationFailureText(status, link));
        notifier_.message(IdentificationFailureDialogText());
        notifier_.beep();
        exchange_->endConnection();
    }
    close();
}
