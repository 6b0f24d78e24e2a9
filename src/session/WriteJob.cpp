#include "session/WriteJob.h"

#include <QCoreApplication>

#include "keys/KeyListWriter.h"
#include "keys/KeyTable.h"
#include "session/ControllerSession.h"
#include "session/Notifier.h"

namespace {

template <class F, class... A>
void call(const F& f, A&&... args)
{
    if (f)
        f(std::forward<A>(args)...);
}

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

// Rows the controller cannot hold in full are refused before anything is sent: a partial write
// would otherwise be reported as a success.
bool refusedBeforeStart(ControllerSession& s, const WriteView& view)
{
    KeyTable& table = s.keyTable();
    Notifier& notifier = s.notifier();
    const int rowCount = table.count();
    if (rowCount > KeyTable::kControllerSlots) {
        notifier.error(
            QStringLiteral("Lista sadrži %1 ključeva, a uređaj može da primi najviše %2.\rUpis nije započet.")
                .arg(rowCount)
                .arg(KeyTable::kControllerSlots));
        return true;
    }
    const int bad = keylist::FirstUnwireableRow(table.rows());
    if (bad < 0)
        return false;
    const QString id = table.row(bad).KeyID;
    call(view.revealRow, bad);
    table.setCurrentRow(bad);
    notifier.error(
        QStringLiteral("Ključ \"%1\" nema ispravan ID (oblik CC-SSSSSSSSSSSS-FF).\rUpis nije započet.").arg(id));
    return true;
}

}  // namespace

bool RunWrite(ControllerSession& s, const WriteView& view, const WriteRequest& request)
{
    if (!s.currentDevice() || refusedBeforeStart(s, view))
        return false;
    Notifier& notifier = s.notifier();
    if (request.confirm && !notifier.confirm(QStringLiteral("Da li želite da listu ključeva upišete u uređaj?")))
        return false;
    // The question let events run: the connection may have ended meanwhile.
    const SessionTicket ticket = s.ticket();
    if (!s.currentDevice() || !s.isCurrent(ticket))
        return false;

    auto busy = s.busyGuard();
    KeyTable& table = s.keyTable();
    call(view.begin);
    QCoreApplication::processEvents();
    table.disableControls();
    table.first();

    // The rows are copied: the exchange pumps events, and nothing may change them underneath.
    const std::vector<KeyRow> rows = table.rows();
    // The 1408 exchanges run back to back beside the device; pages are reported as they are done.
    const keylist::WriteOutcome outcome = keylist::WriteKeyList(rows, s.facts().hasKeyTimers(), s.jobRunner(ticket),
                                                                [&view](int page) { call(view.pageWritten, page); });

    if (outcome.ok()) {
        table.holdRows(rows);
        call(view.listWritten, &rows);
        call(view.written);
        table.first();
        table.enableControls();
        QCoreApplication::processEvents();
        notifier.beep();
        notifier.information(QStringLiteral("Lista ključeva uspešno upisana u uređaj!"));
        call(view.finished);
        return true;
    }

    call(view.listWritten, nullptr);
    const FailureTexts texts = failureTexts(outcome.table);
    notifier.message(QString::fromUtf8(
        outcome.status == keylist::WriteOutcome::Status::ExchangeFailed ? texts.exchangeFailed : texts.answerRefused));
    table.enableControls();
    // The disconnect empties the key table: the operator's list goes to a file first.
    const KeptList kept = SaveRecoveryList(request.recoveryFolder, s.facts().Identification, rows);
    QString second = QString::fromUtf8(texts.firstLine) + QLatin1Char('\r') + QString::fromUtf8(kPartlyWritten);
    if (kept.status != KeptList::Status::Nothing)
        second += QLatin1Char('\r') + KeptListText(kept);
    notifier.message(second);
    WriteFailure failure{outcome.table, outcome.status == keylist::WriteOutcome::Status::ExchangeFailed, kept, {}};
    if (kept.status == KeptList::Status::Failed && view.saveElsewhere)
        failure.savedElsewhere = OfferToSaveElsewhere(notifier, [&] { return view.saveElsewhere(rows); });
    call(view.failed, failure);
    // What the controller holds is partly the old list now; the list is kept or let go.
    table.forgetHeld();
    table.first();
    busy.release();
    s.disconnectFor(ticket);
    call(view.finished);
    QCoreApplication::processEvents();
    notifier.beep();
    return false;
}
