/*
 * Fills a small dialog with a key ID, its owner and today's date, and on OK writes the lost mark
 * through ProgramRegister::record(). The outcome of that write decides what follows: a malformed
 * ID keeps the dialog open for correction, while the other results close it. The signal marked
 * goes out only for a mark newly made, and before the dialog closes.
 */
#include "register/forms/TfrmLostKey.h"

#include <QLayout>

#include "register/ProgramRegister.h"
#include "session/Notifier.h"
#include "ui_TfrmLostKey.h"

TfrmLostKey::TfrmLostKey(reg::ProgramRegister& registry, Notifier& notifier, const QString& keyId, const QString& owner,
                         QWidget* parent)
    : QDialog(parent),
      ui(std::make_unique<Ui::TfrmLostKey>()),
      registry_(registry),
      notifier_(notifier)
{
    ui->setupUi(this);
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    layout()->setSizeConstraint(QLayout::SetFixedSize);
    const QLocale serbian(QLocale::Serbian, QLocale::LatinScript, QLocale::Serbia);
    ui->dtpLostDate->setLocale(serbian);
    ui->dtpLostDate->setDate(registry_.now().toLocalTime().date());
    // The limit is read back from the date just set, so this order matters; it keeps days after
    // today from being chosen.
    ui->dtpLostDate->setMaximumDate(ui->dtpLostDate->date());
    ui->ledtLostKeyId->setText(keyId);
    // A key of the grid is marked as it is; only the register window's own mark is typed.
    ui->ledtLostKeyId->setReadOnly(!keyId.isEmpty());
    ui->lblLostOwner->setText(owner.isEmpty() ? QStringLiteral("—") : owner);
    connect(ui->btnLostOK, &QPushButton::clicked, this, &TfrmLostKey::btnLostOKClick);
    connect(ui->btnLostCancel, &QPushButton::clicked, this, &QDialog::reject);
    (keyId.isEmpty() ? ui->ledtLostKeyId : ui->ledtLostNote)->setFocus();
}

TfrmLostKey::~TfrmLostKey() = default;

void TfrmLostKey::btnLostOKClick()
{
    const QString id = ui->ledtLostKeyId->text().trimmed().toUpper();
    const QString note = ui->ledtLostNote->text().trimmed();
    // The day chosen; today's mark carries the time of day as well.
    const QDate day = ui->dtpLostDate->date();
    const QDateTime now = registry_.now();
    // An earlier day is stored as its local midnight in UTC: 5 March at UTC+1 becomes 4 March
    // 23:00 UTC, and shows as 5 March again once converted back to local time.
    const QDateTime when = day == now.toLocalTime().date() ? now : QDateTime(day, QTime(0, 0)).toUTC();
    // Stays Failed if record() never gets to run the function.
    reg::MarkResult result = reg::MarkResult::Failed;
    registry_.record([&](reg::Register& r, const QDateTime&) {
        result = r.markLost(id, note, when);
        // A key already marked and a malformed ID are answers, not faults of the register, so true
        // is returned for them as well; only Failed is passed on as a failure.
        return result == reg::MarkResult::Marked || result == reg::MarkResult::AlreadyLost ||
            result == reg::MarkResult::NotAKeyId;
    });
    switch (result) {
    case reg::MarkResult::NotAKeyId:
        notifier_.warning(QStringLiteral("„%1“ nije ispravan ID ključa (oblik CC-SSSSSSSSSSSS-FF).").arg(id));
        ui->ledtLostKeyId->setFocus();
        return;
    case reg::MarkResult::AlreadyLost:
        notifier_.information(QStringLiteral("Ključ %1 je već označen kao izgubljen.").arg(id));
        break;
    case reg::MarkResult::Marked:
        emit marked(id);
        break;
    case reg::MarkResult::Failed:
        // The register has said why, in the main window's bar.
        break;
    }
    accept();
}
