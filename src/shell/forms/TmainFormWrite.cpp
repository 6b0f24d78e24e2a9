// actWriteKeysTable: the whole key table into the controller's 1024 slots.
#include "shell/forms/TmainForm.h"

#include <QAction>
#include <QCoreApplication>
#include <QDir>
#include <QProgressBar>

#include "keys/KeyFilter.h"
#include "keys/KeyListWriter.h"
#include "keys/KeyTable.h"
#include "session/ControllerSession.h"
#include "session/Notifier.h"
#include "ui_TmainForm.h"

namespace {

const char* const kPartlyWritten = "Tabela je samo delimično upisana u memoriju uređaja!";

struct FailureTexts {
    const char* exchangeFailed;
    const char* answerRefused;
    const char* firstLine;
};

FailureTexts failureTexts(keylist::WriteTable table)
{
    switch (table) {
    case keylist::WriteTable::Keys:
        return {"USB ConnectionError: E31", "USB ConnectionError: E32", "Greška pri upisu tabele ključeva!!!"};
    case keylist::WriteTable::Owners:
        return {"USB ConnectionError: E35", "USB ConnectionError: E36", "Greška pri upisu tabele vlasnika!!!"};
    case keylist::WriteTable::Timers:
        break;
    }
    return {"USB ConnectionError: E37", "USB ConnectionError: E38", "Greška pri upisu tabele tajmera!!!"};
}

}  // namespace

void TmainForm::actWriteKeysTableExecute()
{
    writeKeysTable(true);
}

bool TmainForm::writeKeysTable(bool confirm)
{
    if (!session_.currentDevice())
        return false;

    // Rows the controller cannot hold in full are refused before anything is sent: a partial
    // write would otherwise be reported as a success.
    const int rowCount = cdsKeysTable->count();
    if (rowCount > keylist::kSlots) {
        notifier().error(
            QStringLiteral("Lista sadrži %1 ključeva, a uređaj može da primi najviše %2.\rUpis nije započet.")
                .arg(rowCount)
                .arg(keylist::kSlots));
        return false;
    }
    const int bad = keylist::FirstUnwireableRow(cdsKeysTable->rows());
    if (bad >= 0) {
        const QString id = cdsKeysTable->row(bad).KeyID;
        // The operator is shown the row, even one the search hides.
        if (keyFilter_ && keyFilter_->shownRow(bad) < 0)
            form()->edtKeySearch->clear();
        cdsKeysTable->setCurrentRow(bad);
        notifier().error(
            QStringLiteral("Ključ \"%1\" nema ispravan ID (oblik CC-SSSSSSSSSSSS-FF).\rUpis nije započet.").arg(id));
        return false;
    }

    if (confirm && !notifier().confirm(QStringLiteral("Da li želite da listu ključeva upišete u uređaj?")))
        return false;
    const SessionTicket ticket = session_.ticket();
    if (!session_.currentDevice() || !session_.isCurrent(ticket))
        return false;

    auto busy = session_.busyGuard();
    setEnabled(false);
    QCoreApplication::processEvents();
    cdsKeysTable->disableControls();
    cdsKeysTable->first();

    // The rows are copied: the exchange pumps events, and nothing may change them underneath.
    const std::vector<KeyRow> rows = cdsKeysTable->rows();
    const keylist::WriteOutcome outcome =
        keylist::WriteKeyList(rows, session_.facts().hasKeyTimers(), session_.jobRunner(ticket), [this](int page) {
            form()->Gauge->setValue(page * 100 / keylist::kPages);
            QCoreApplication::processEvents();
        });

    if (outcome.ok()) {
        form()->actWriteKeysTable->setEnabled(false);
        form()->Gauge->setValue(0);
        cdsKeysTable->first();
        cdsKeysTable->enableControls();
        QCoreApplication::processEvents();
        notifier().beep();
        notifier().information(QStringLiteral("Lista ključeva uspešno upisana u uređaj!"));
        setEnabled(true);
        return true;
    }

    const FailureTexts texts = failureTexts(outcome.table);
    notifier().message(QString::fromUtf8(
        outcome.status == keylist::WriteOutcome::Status::ExchangeFailed ? texts.exchangeFailed : texts.answerRefused));
    cdsKeysTable->enableControls();
    // The disconnect empties the key table; keep the operator's edits in a file first (once).
    const QString saved = SaveRecoveryKeyList();
    form()->actWriteKeysTable->setEnabled(false);
    QString second = QString::fromUtf8(texts.firstLine) + QLatin1Char('\r') + QString::fromUtf8(kPartlyWritten);
    if (!saved.isEmpty())
        second += QStringLiteral("\rLista ključeva je sačuvana u datoteci: ") + QDir::toNativeSeparators(saved);
    notifier().message(second);
    cdsKeysTable->first();
    busy.release();
    session_.disconnectFor(ticket);
    setEnabled(true);
    QCoreApplication::processEvents();
    notifier().beep();
    return false;
}
