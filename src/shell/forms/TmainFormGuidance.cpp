// The message bar: after the texts a failure shows, what happened in plain words and what to do
// next. The boxes stay as they are; the bar comes after them and stays until it is closed or
// stale (a new connect, the operator's disconnect).
#include <QDir>

#include "keys/KeyListFile.h"
#include "keys/KeyTable.h"
#include "register/Register.h"
#include "session/ConnectJob.h"
#include "session/ControllerSession.h"
#include "session/WriteJob.h"
#include "shell/forms/TmainForm.h"
#include "ui_TmainForm.h"

namespace {

using Kind = MessageBar::Kind;

// These captions are also quoted inside the guidance texts, so sharing one constant keeps the text
// and the button it names in step.
const QString kConnectAgain = QStringLiteral("Poveži ponovo");
const QString kLoadKept = QStringLiteral("Učitaj sačuvanu listu");

QString Native(const QString& path)
{
    return QDir::toNativeSeparators(path);
}

// How to get the connection back, by what ended it.
QString Reconnect(bool unplugged, bool noAnswer)
{
    // Tested first because a controller that was unplugged may also count as not answering, and
    // then the cable is the advice that helps. The phrases start in lower case and have no full
    // stop because callers insert them into the middle of a sentence.
    if (unplugged)
        return QStringLiteral("ponovo priključite kontroler USB kablom, kliknite „Poveži“");
    if (noAnswer)
        return QStringLiteral("isključite kontroler i ponovo ga priključite, kliknite „Poveži“");
    return QStringLiteral("kliknite „Poveži“");
}

// The way back to the operator's list, from the file it went to.
QString KeptNextSteps(const QString& path, const QString& reconnect)
{
    // The three values go into one arg() call, which replaces the markers in a single pass. With
    // chained calls, a path that itself contained "%2" would be filled in by the next value.
    return QStringLiteral("Vaša lista je sačuvana u datoteci:\n%1\n"
                          "Šta dalje: %2 i, kada program ponudi, „%3“; zatim kliknite „Upiši u uređaj“ (Ctrl+U).")
        .arg(Native(path), reconnect, kLoadKept);
}

}  // namespace

void TmainForm::showBar(MessageBar::Kind kind, const QString& text, std::vector<MessageBar::Action> actions)
{
    ui->msgBar->showMessage(kind, text, std::move(actions));
}

void TmainForm::clearBar()
{
    ui->msgBar->dismiss();
}

// Compares against the list the session holds at this moment, so the answer is as fresh as the
// last refresh. An empty path counts as not listed, which the guide methods then read as an
// unplugged controller.
bool TmainForm::deviceListed(const QString& path) const
{
    if (path.isEmpty())
        return false;
    for (int row = 0; row < session_.deviceCount(); ++row)
        if (session_.listedDevice(row).info.path == path)
            return true;
    return false;
}

// Expects the device list to be refreshed already, since its absence from the list is how an
// unplugged controller is told from a silent one. The connect action calls it after the job has
// ended.
void TmainForm::guideAfterConnectFailure(ConnectFailureKind why, const QString& devicePath)
{
    const bool unplugged = !deviceListed(devicePath);
    // The button may be clicked long after this method has returned, so the path is captured by
    // value. The caller passes connectionPath_ by reference, and the next connect overwrites that
    // member.
    const MessageBar::Action again{kConnectAgain, [this, devicePath] { session_.requestReconnect(devicePath); }};
    switch (why) {
    // Neither case needs advice, so whatever the bar still shows is removed.
    case ConnectFailureKind::NothingSelected:
    case ConnectFailureKind::GaveUp:
        clearBar();
        return;
    case ConnectFailureKind::NoAnswer:
    case ConnectFailureKind::Refused:
        // No button here: the device is not in the list, so a reconnect to its path has nothing to
        // go to until the cable is back.
        if (unplugged) {
            showBar(Kind::Warning,
                    QStringLiteral("Kontroler je isključen tokom povezivanja. Priključite ga ponovo "
                                   "USB kablom, sačekajte da se pojavi u listi levo i kliknite "
                                   "„Poveži“ (Ctrl+L)."));
        } else if (why == ConnectFailureKind::NoAnswer) {
            showBar(Kind::Error,
                    QStringLiteral("Povezivanje nije uspelo: kontroler ne odgovara. Proverite USB kabl, isključite "
                                   "kontroler i ponovo ga priključite, pa kliknite „Poveži“ (Ctrl+L)."),
                    {again});
        } else {
            showBar(Kind::Error,
                    QStringLiteral("Povezivanje nije uspelo: kontroler je poslao neočekivan odgovor. Isključite "
                                   "kontroler i ponovo ga priključite, pa pokušajte ponovo. Ako se greška "
                                   "ponavlja, program možda ne podržava firmver ovog kontrolera."),
                    {again});
        }
        return;
    // No reconnect button either, because the same device would be turned down again; the operator
    // has to pick another one.
    case ConnectFailureKind::WrongModel:
        showBar(Kind::Error,
                QStringLiteral("Izabrani uređaj nije kontroler koji ovaj program podržava (ZUBO-30USB, "
                               "ZUBO-30LOG, ZUBO-30WiFi). Izaberite drugi uređaj u listi levo."));
        return;
    // The controller is working and waits for a key, hence a warning rather than an error. The
    // button repeats the connect once the MASTER key is at the reader.
    case ConnectFailureKind::NeedMaster:
        showBar(Kind::Warning,
                QStringLiteral("Kontroler traži MASTER ključ. Prislonite MASTER ključ na čitač kontrolera, "
                               "pa kliknite „%1“.")
                    .arg(kConnectAgain),
                {again});
        return;
    }
}

// The message is put together from three parts: what stopped the write, what the controller holds
// now, and the way back. The last part depends on where the operator's list ended up: in a file,
// nowhere because it was empty, or nowhere because saving failed.
void TmainForm::guideAfterWriteFailure(const WriteFailure& failure, const QString& devicePath)
{
    const bool unplugged = !deviceListed(devicePath);
    const QString reconnect = Reconnect(unplugged, failure.exchangeFailed);
    QString what;
    // Same order as in Reconnect, so the cause named here and the advice given later agree when
    // both conditions hold.
    if (unplugged)
        what = QStringLiteral("Kontroler je isključen tokom upisa, pa lista ključeva nije upisana do kraja.");
    else if (failure.exchangeFailed)
        what = QStringLiteral("Kontroler je prestao da odgovara tokom upisa, pa lista ključeva nije upisana do kraja.");
    else
        what = QStringLiteral("Kontroler je odbio deo upisa, pa lista ključeva nije upisana do kraja.");
    what += QStringLiteral(" U kontroleru je sada deo nove i deo stare liste.\n");

    // The automatic recovery file comes first; otherwise the file chosen in the save dialog is
    // used. If kept is empty after this, no file holds the list.
    const QString kept = failure.kept.status == KeptList::Status::Saved ? failure.kept.path : failure.savedElsewhere;
    if (!kept.isEmpty()) {
        // Without this, the button promised by KeptNextSteps would not appear at the next connect,
        // because offerKeptList looks at keptForNext_.
        rememberKeptList(kept);
        showBar(Kind::Warning, what + KeptNextSteps(kept, reconnect));
    } else if (failure.kept.status == KeptList::Status::Nothing) {
        // The list was empty: the write was to clear the controller.
        showBar(Kind::Warning,
                what + QStringLiteral("Šta dalje: %1, pa „Izbriši sve“ i „Upiši u uređaj“ (Ctrl+U).").arg(reconnect));
    } else {
        // The one outcome here in which the edits are on no disk, so it is shown as an error and
        // asks for them to be entered again.
        showBar(Kind::Error,
                what +
                    QStringLiteral("Vaša lista nije sačuvana ni u jednoj datoteci. Šta dalje: %1, "
                                   "ponovo unesite izmene i kliknite „Upiši u uređaj“ (Ctrl+U).")
                        .arg(reconnect));
    }
}

void TmainForm::guideAfterConnectionLost(const KeptList& kept, const QString& devicePath)
{
    const bool unplugged = !deviceListed(devicePath);
    // The second argument is false, so a controller that is still listed gets the plain advice to
    // click connect, without being unplugged first.
    const QString reconnect = Reconnect(unplugged, false);
    const QString what = unplugged ? QStringLiteral("Kontroler je isključen, pa je veza prekinuta.")
                                   : QStringLiteral("Veza sa kontrolerom je prekinuta posle greške u komunikaciji.");
    switch (kept.status) {
    case KeptList::Status::Saved:
        rememberKeptList(kept.path);
        showBar(Kind::Warning,
                what + QStringLiteral(" Izmene liste ključeva nisu upisane u kontroler.\n") +
                    KeptNextSteps(kept.path, reconnect));
        return;
    case KeptList::Status::Failed:
        showBar(Kind::Error,
                what +
                    QStringLiteral(" Izmene liste ključeva nisu upisane u kontroler i nisu sačuvane "
                                   "ni u jednoj datoteci. Šta dalje: %1 i ponovo unesite izmene.")
                        .arg(reconnect));
        return;
    // There were no edits to rescue, so the text below is about the connection alone.
    case KeptList::Status::Nothing:
        break;
    }
    if (unplugged) {
        showBar(Kind::Information, what + QStringLiteral(" Kada ga ponovo priključite, kliknite „Poveži“ (Ctrl+L)."));
        return;
    }
    // Reached when the controller is still listed, which is why a reconnect button can be offered
    // here and not in the unplugged case above.
    showBar(Kind::Information, what + QStringLiteral(" Kliknite „Poveži“ (Ctrl+L) da se ponovo povežete."),
            {{kConnectAgain, [this, devicePath] { session_.requestReconnect(devicePath); }}});
}

// Ties the file to the model and serial number in the session's facts, so it has to run while
// these still describe the controller the list belongs to. One list is remembered at a time; a
// newer one replaces the older.
void TmainForm::rememberKeptList(const QString& path)
{
    const TConnectedDevice& facts = session_.facts();
    keptForNext_ = KeptForController{path, facts.ModelName, facts.SerialNumber};
}

// Both model and serial number must match. A list kept for serial 1 is not offered to a controller
// with serial 2 of the same model, even on the same USB port, since the device path plays no part.
bool TmainForm::keptForConnected() const
{
    const TConnectedDevice& facts = session_.facts();
    return keptForNext_ && keptForNext_->model == facts.ModelName && keptForNext_->serial == facts.SerialNumber;
}

// At a connect: the list kept for this very controller, ready to be put back in the table.
void TmainForm::offerKeptList()
{
    // Connecting to a different controller clears the bar but leaves keptForNext_ in place, so the
    // offer still comes when the right one is connected later.
    if (!keptForConnected()) {
        clearBar();
        return;
    }
    // Copied out of keptForNext_ because loadKeptList resets that member while the button's action
    // is still using the path.
    const QString path = keptForNext_->path;
    showBar(Kind::Information,
            QStringLiteral("Lista ključeva koju ste pripremili za ovaj kontroler nije upisana do kraja. "
                           "Sačuvana je u datoteci:\n%1\nKliknite „%2“, proverite listu i kliknite „Upiši u uređaj“ "
                           "(Ctrl+U). Tabela sada prikazuje ono što je u kontroleru.")
                .arg(Native(path), kLoadKept),
            {{kLoadKept, [this, path] { loadKeptList(path); }}});
}

void TmainForm::loadKeptList(const QString& path)
{
    // The bar can outlive the connection, so its button may be clicked after the end. The list is
    // meant to be compared with what the controller holds, which needs a connection.
    if (!session_.connected())
        return;
    keylist::ReadResult loaded = keylist::LoadKeyListFile(path);
    // Returning before the reset below keeps the list remembered, so it is offered again at the
    // next connect to this controller.
    if (!loaded.ok()) {
        showBar(Kind::Error,
                QStringLiteral("Sačuvana lista nije mogla da se učita iz datoteke:\n%1\n"
                               "Ključeve iz nje možete uvesti sa „Uvezi ključeve u listu“.")
                    .arg(Native(path)));
        return;
    }
    // The rows are loaded, so the offer is used up. If this connection ends badly too, the guide
    // methods remember the newly saved file instead.
    keptForNext_.reset();
    // Taken before setRows replaces the table; afterwards there would be nothing to compare with.
    const std::vector<reg::LostMark> lostBefore = lostKeysActiveIn(cdsKeysTable->rows());
    // Unwritten edits now: the marks show how it differs from the controller's list.
    cdsKeysTable->setRows(std::move(loaded.rows));
    cdsKeysTable->first();
    const QString text =
        QStringLiteral("Sačuvana lista je u tabeli (ključeva: %1). Označeni redovi se razlikuju od liste u "
                       "kontroleru. Proverite je i kliknite „Upiši u uređaj“ (Ctrl+U).")
            .arg(cdsKeysTable->count());
    // When lost keys came in, their message already carries this text, and a second showBar would
    // replace it.
    if (!tellLostKeysBroughtIn(lostBefore, text))
        showBar(Kind::Information, text);
    focusGrid();
}
