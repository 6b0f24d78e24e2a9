/*
 * Shows three master key IDs per page, takes new ones typed or from the key at the reader, and
 * writes a page to the controller with a read-back. The key poll, the WiFi page's first read and
 * the write share one WindowExchange, and a handler that finds it occupied does nothing or, for
 * the WiFi read, waits for the poll to return. Polling stops before the read and the write, and
 * resumes only if the window stays open. A failed exchange ends the connection and closes the
 * window; a finished read-back goes to the journal and, on the same connection, to the session's
 * facts.
 */
#include "security/forms/TfrmChangeMaster.h"

#include <QLineEdit>
#include <QSignalBlocker>
#include <QStringList>
#include <QTimer>

#include "keys/forms/KeyIdEdit.h"
#include "register/ProgramRegister.h"
#include "session/AppState.h"
#include "session/KeyAtReader.h"
#include "session/Notifier.h"
#include "ui_TfrmChangeMaster.h"
#include "widgets/WindowExchange.h"

namespace {

// The memo lines are exact, blanks included: line 2 holds one blank.
const QStringList kMasterMemo = {
    QStringLiteral("Pažnja!!! Budite oprezni sa promenom MASTER ključeva!"),
    QStringLiteral(" "),
    QStringLiteral("   Namena MASTER ključeva je da se ograniči neovlašćeno menjanje konfiguracije i "),
    QStringLiteral("ključeva upisanih u uređjaju, direktno ili putem ovog programa. Ako ih fizički izgubite,"),
    QStringLiteral("ili upišete brojeve ključeva koje ne posedujete, nećete više biti u stanju da izvršite "),
    QStringLiteral("bilo kakvu promenu na uređaju. Pre upisa novih MASTER-a putem ovog programa,"),
    QStringLiteral("savetujemo vam da aktivirate opciju LOZINKE za pristup uređaju putem računara,"),
    QStringLiteral("te da u slučaju bilo kakvih problema imate dodatnu mogućnost pristupa uređaju."),
    QString(),
    QStringLiteral("   Razlog za ovo dodatno osiguranje je to što može doći do banalnih problema, npr. da"),
    QStringLiteral("vam nestane struje u trenutku upisa, neko slucajno izvuce USB kabl, itd..."),
    QString(),
    QStringLiteral("   U svakom slučaju dobro je imati upisano vise MASTER-a i opciju pristupa lozinkom."),
    QStringLiteral("Na taj način ste osigurani da i u slučaju gubljenja MASTER ključeva uređaj neće"),
    QStringLiteral("ostati zauvek zaključan! Ovo je SIGURNOSNI uređaj i konstruisan je tako da spreči"),
    QStringLiteral("bilo kakav pokušaj neovlašćenog pristupa podacima i podešavanjima!"),
    QString(),
    QStringLiteral("  Prvi MASTER je upisan pri proizvodnji, dobijate ga uz uređaj  i ne možete ga menjati..."),
};

const QStringList kWifiMemo = {
    QStringLiteral("Pažnja!!! Budite oprezni sa promenom WiFi MASTER ključeva!"),
    QStringLiteral(" "),
    QStringLiteral("   Namena WiFi MASTER ključeva je da se omogući ovlašćeno aktiviranje funkcije"),
    QStringLiteral("WiFi pristupne tačke. Pomoću nje dobijate mogućnost da uz pomoć mobilnog telefona,"),
    QStringLiteral("tableta ili laptop-a, menjanjate podešavanja uređaja, kao i da prijavljujete i odjavljujete"),
    QStringLiteral("ključeve u memoriju uređjaja, itd."),
};

}  // namespace

TfrmChangeMaster::TfrmChangeMaster(const FeatureContext& context, QWidget* parent)
    : QDialog(parent),
      ui(std::make_unique<Ui::TfrmChangeMaster>()),
      session_(context.session),
      registry_(context.registry),
      notifier_(context.notifier),
      factoryMode_(context.app.FactoryMode),
      exchange_(new WindowExchange(this, context.session))
{
    ui->setupUi(this);
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);

    // The braces follow the member order of PageWidgets: page, rows, clear, fill, save. Clear and
    // fill have the same type, so swapping them would still compile.
    masters_ = {ui->tshtMaster,
                {ui->keyMaster1, ui->keyMaster2, ui->keyMaster3},
                {ui->bbtnClr1, ui->bbtnClr2, ui->bbtnClr3},
                {ui->bbtnFill_1, ui->bbtnFill_2, ui->bbtnFill_3},
                ui->bbtnSaveMasters};
    wifi_ = {ui->tshtWifiMaster,
             {ui->keyWifiMaster1, ui->keyWifiMaster2, ui->keyWifiMaster3},
             {ui->bbtnWifiClr1, ui->bbtnWifiClr2, ui->bbtnWifiClr3},
             {ui->bbtnWiFiFill_1, ui->bbtnWiFiFill_2, ui->bbtnWiFiFill_3},
             ui->bbtnWifiSaveMasters};

    for (MasterPage page : {MasterPage::Masters, MasterPage::WifiMasters}) {
        PageWidgets& w = widgets(page);
        const QString stem = page == MasterPage::Masters ? QStringLiteral("ledt") : QStringLiteral("ledtWifi");
        for (int i = 0; i < 3; ++i) {
            const QString n = QString::number(i + 1);
            // Row 2 of the WiFi page, for example, gets ledtWifiCRC2, ledtWifiSerial2 and
            // ledtWifiFW2.
            w.rows[std::size_t(i)]->setObjectNames(
                stem + QStringLiteral("CRC") + n, stem + QStringLiteral("Serial") + n, stem + QStringLiteral("FW") + n);
            // A full family box hands the focus to the next row, the last one to the write button.
            w.rows[std::size_t(i)]->setNextWidget(i < 2 ? static_cast<QWidget*>(w.rows[std::size_t(i + 1)]->crcBox())
                                                        : w.save);
            // The page and index are captured by value, because the loop variables are gone when
            // the click comes.
            connect(w.clear[std::size_t(i)], &QPushButton::clicked, this, [this, page, i] { clearClick(page, i); });
            connect(w.fill[std::size_t(i)], &QPushButton::clicked, this, [this, page, i] { fillClick(page, i); });
            // There is no ID to copy until a key has answered; keyAnswered() and clearClick()
            // switch the buttons on.
            w.fill[std::size_t(i)]->setEnabled(false);
        }
        // Row 1 only takes what the fill button copies in.
        w.rows[0]->setReadOnly(true);
        // formShow() enables this button again in factory mode.
        w.clear[0]->setEnabled(false);
    }
    ui->keyReader->setObjectNames(QStringLiteral("ledtCRC"), QStringLiteral("ledtSerial"), QStringLiteral("ledtFW"));
    ui->keyReader->setReadOnly(true);

    ui->mmoMaster->setPlainText(kMasterMemo.join(QLatin1Char('\n')));
    ui->mmoWifiMaster->setPlainText(kWifiMemo.join(QLatin1Char('\n')));

    // The reader needs the ticket of exchange_, so it is built here and not in the initialiser
    // list. Its polling is started by formShow().
    reader_ = new KeyAtReader(session_, exchange_->ticket(), this);
    exchange_->follow(
        reader_, [this](bool present, const KeyIdParts& parts) { keyAnswered(present, parts); },
        [this](ExchangeStatus status) { readingFailed(status); });

    connect(ui->bbtnSaveMasters, &QPushButton::clicked, this, &TfrmChangeMaster::bbtnSaveMastersClick);
    connect(ui->bbtnWifiSaveMasters, &QPushButton::clicked, this, &TfrmChangeMaster::bbtnWifiSaveMastersClick);
    connect(ui->btnDeleteID, &QPushButton::clicked, this, &TfrmChangeMaster::btnDeleteIDClick);
    connect(ui->pgcMasters, &QTabWidget::currentChanged, this, &TfrmChangeMaster::pageChanged);

    // The WiFi page is hidden, not removed, so its widgets stay valid: formShow() and
    // keyAnswered() still go through both pages.
    if (!session_.facts().isWifi()) {
        const int index = ui->pgcMasters->indexOf(ui->tshtWifiMaster);
        ui->pgcMasters->setTabVisible(index, false);
        ui->pgcMasters->setTabEnabled(index, false);
    }
}

TfrmChangeMaster::~TfrmChangeMaster() = default;

QTimer* TfrmChangeMaster::tmrAutoKey() const
{
    return reader_->timer();
}

// The index is checked by at(): anything outside 0..2 throws std::out_of_range.
KeyIdEdit* TfrmChangeMaster::row(MasterPage page, int index) const
{
    return widgets(page).rows.at(std::size_t(index));
}

// Tells which tab is selected, which says nothing about whether the window itself is visible yet.
bool TfrmChangeMaster::pageActive(MasterPage page) const
{
    return ui->pgcMasters->currentWidget() == widgets(page).page;
}

void TfrmChangeMaster::setRow(MasterPage page, int index, const KeyIdParts& parts)
{
    // The ID is set the same way in both cases; what differs is whether the three boxes may signal
    // the change and so pass the focus along.
    KeyIdEdit* r = row(page, index);
    if (pageActive(page)) {
        r->setParts(parts);
        return;
    }
    // A page that is not shown moves no focus.
    const QSignalBlocker b1(r->crcBox()), b2(r->serialBox()), b3(r->familyBox());
    r->setParts(parts);
}

// The empty-slot ID 00-000000000000-00 ends up as three empty boxes, not as zeros, so the row
// counts as free when a key answers.
void TfrmChangeMaster::fillPage(MasterPage page, const MasterIds& ids)
{
    for (int i = 0; i < 3; ++i) {
        const KeyIdParts parts = MasterRowFromStored(ids[std::size_t(i)]);
        if (MasterRowEmpty(parts))
            row(page, i)->clear();
        else
            setRow(page, i, parts);
    }
}

// Both pages copy from the same reader strip, so their buttons go off together once it is emptied.
void TfrmChangeMaster::setFillButtons(bool enabled)
{
    for (MasterPage page : {MasterPage::Masters, MasterPage::WifiMasters})
        for (QPushButton* b : widgets(page).fill)
            b->setEnabled(enabled);
}

bool TfrmChangeMaster::readerHoldsId() const
{
    // Read-only, filled only from a key answer (always full) or emptied.
    return ui->keyReader->isComplete();
}

void TfrmChangeMaster::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Spontaneous events come from the window system, for example on restoring a minimised window.
    // Filling the rows again then, or on a second show, would overwrite what the user has typed.
    if (!event->spontaneous() && !shown_) {
        shown_ = true;
        formShow();
    }
}

void TfrmChangeMaster::formShow()
{
    // These are the IDs the session already knows; no exchange is needed for them. The WiFi rows
    // are replaced by a fresh read when their page is first opened.
    const TConnectedDevice& facts = session_.facts();
    fillPage(MasterPage::Masters, facts.MasterKeyIds);
    fillPage(MasterPage::WifiMasters, facts.WifiMasterKeyIds);
    // Row 1 stays read-only even here. Once cleared, it takes a new ID only through its fill
    // button.
    if (factoryMode_) {
        masters_.clear[0]->setEnabled(true);
        wifi_.clear[0]->setEnabled(true);
    }
    reader_->start();
}

// QDialog sends both Escape and the closing of a visible window through here. When holdClose()
// holds the window, the reader is left as it is.
void TfrmChangeMaster::reject()
{
    if (exchange_->holdClose())
        return;
    reader_->stop();
    QDialog::reject();
}

// ---------------------------------------------------------------------------------------------
// The reader strip

void TfrmChangeMaster::keyAnswered(bool present, const KeyIdParts& parts)
{
    // The poll has just returned, so the WiFi read that had to wait goes first. This answer is
    // dropped without touching the strip, so a key still lying there counts as new at a later
    // poll.
    if (wifiReadPending_) {
        readWifiMasters();
        return;
    }
    // An answer without a key leaves the strip alone, so an ID can still be copied after the key
    // has been lifted.
    if (!present || ui->keyReader->parts() == parts)
        return;  // the same key still lies at the reader: no second beep
    {
        // The strip is filled while the user may be typing in a row; with its boxes muted, it does
        // not take part in the focus hand-over.
        const QSignalBlocker b1(ui->keyReader->crcBox()), b2(ui->keyReader->serialBox()),
            b3(ui->keyReader->familyBox());
        ui->keyReader->setParts(parts);
    }
    // Only empty rows are offered, so a stored ID is not replaced by one click. With rows 1 and 2
    // filled and row 3 empty, only the third button of that page goes on.
    for (MasterPage page : {MasterPage::Masters, MasterPage::WifiMasters})
        for (int i = 0; i < 3; ++i)
            if (MasterRowEmpty(row(page, i)->parts()))
                widgets(page).fill[std::size_t(i)]->setEnabled(true);
    notifier_.beep();
}

// One failed poll is enough to end the window, together with any WiFi read still pending.
void TfrmChangeMaster::readingFailed(ExchangeStatus status)
{
    notifier_.message(KeyAtReader::FailureText(status));
    exchange_->endConnection();
    close();
}

void TfrmChangeMaster::btnDeleteIDClick()
{
    if (exchange_->busy())
        return;
    // If the key still lies at the reader, the next answer differs from the empty strip and brings
    // the ID back, with a beep.
    ui->keyReader->clear();
    setFillButtons(false);
}

void TfrmChangeMaster::clearClick(MasterPage page, int index)
{
    if (exchange_->busy())
        return;
    KeyIdEdit* r = row(page, index);
    r->clear();
    r->crcBox()->setFocus(Qt::OtherFocusReason);
    // The row is free now, but its button is of use only while the strip holds an ID.
    if (readerHoldsId())
        widgets(page).fill[std::size_t(index)]->setEnabled(true);
}

void TfrmChangeMaster::fillClick(MasterPage page, int index)
{
    if (exchange_->busy())
        return;
    // The copy must come before the strip is emptied. Emptying it means one answer fills one row,
    // so the same ID does not land in two rows by a second click.
    setRow(page, index, ui->keyReader->parts());
    ui->keyReader->clear();
    setFillButtons(false);
    // Filling a row on the shown page can move the focus to the next row, so it is brought back
    // last.
    row(page, index)->crcBox()->setFocus(Qt::OtherFocusReason);
}

// ---------------------------------------------------------------------------------------------
// The WiFi page reads what the controller holds

void TfrmChangeMaster::pageChanged(int index)
{
    // Only the first opening reads; later visits keep the rows as the user left them.
    if (ui->pgcMasters->widget(index) == ui->tshtWifiMaster && !wifiRead_)
        readWifiMasters();
}

void TfrmChangeMaster::readWifiMasters()
{
    if (wifiRead_)
        return;
    WindowExchange::Work work = exchange_->start();
    if (!work) {
        wifiReadPending_ = true;  // read as soon as the poll has returned
        return;
    }
    // Set before the exchange, so that changing pages while it waits does not start a second read.
    wifiRead_ = true;
    wifiReadPending_ = false;
    reader_->stop();

    // Taken before the exchange, so that the failure text can name the link even when the
    // connection is lost.
    const LinkKind link = session_.linkFor(ZB30_GET_CONFIG_2_MESSAGE);
    const MasterReadOutcome read = RunMasterRead(exchange_->exchanger(), MasterPage::WifiMasters);
    if (read.status != ExchangeStatus::Ok) {
        // Nothing is known of what the controller holds, so nothing may be written over it.
        notifier_.message(MasterReadFailureText(read.status, link));
        exchange_->endConnection();
        close();
        return;
    }
    fillPage(MasterPage::WifiMasters, read.ids);
    // The rows may be filled in any case, but the facts may by now belong to another connection,
    // which must not receive these IDs.
    if (exchange_->onItsConnection())
        session_.updateFacts([&read](TConnectedDevice& d) { d.WifiMasterKeyIds = read.ids; });
    // Closed meanwhile: no more polling.
    if (work.end())
        reader_->start();
}

// ---------------------------------------------------------------------------------------------
// Writing

void TfrmChangeMaster::bbtnSaveMastersClick()
{
    save(MasterPage::Masters);
}

void TfrmChangeMaster::bbtnWifiSaveMastersClick()
{
    save(MasterPage::WifiMasters);
}

void TfrmChangeMaster::save(MasterPage page)
{
    // No write starts while a poll waits; and the WiFi rows are written only over what was read.
    if (page == MasterPage::WifiMasters && !wifiRead_)
        return;
    // Held until the function returns, so it covers the question to the user as well as both
    // exchanges.
    const WindowExchange::Work work = exchange_->start();
    if (!work)
        return;

    // The rows are copied once, and both the check and the IDs come from this copy. What is sent
    // is therefore exactly what was checked.
    MasterRows rows;
    for (int i = 0; i < 3; ++i)
        rows[std::size_t(i)] = row(page, i)->parts();
    // Completeness of all three rows comes before identity. If row 2 has a wrong check byte and
    // row 3 holds a check byte alone, row 3 is reported first, as index 2. The poll is still
    // running here, so a failed check needs no restart.
    const MasterRowsCheck check = CheckMasterRows(rows);
    if (!check.ok()) {
        notifier_.message(MasterRowFaultText(page, check.row, check.fault));
        row(page, check.row)->crcBox()->setFocus(Qt::OtherFocusReason);
        return;
    }

    // No poll may fail and close the window under the question.
    reader_->stop();
    if (!notifier_.confirm(MasterLastWarningText(), DefaultButton::No)) {
        reader_->start();
        return;
    }

    // An empty row becomes 00-000000000000-00, so saving a cleared row empties that slot in the
    // controller.
    MasterIds ids;
    for (int i = 0; i < 3; ++i)
        ids[std::size_t(i)] = MasterRowId(rows[std::size_t(i)]);

    // Each exchange's text names the link it went over.
    ControllerSession* session = &session_;
    LinkKind link = LinkKind::Usb;
    const ExchangeFn inner = exchange_->exchanger();
    // Byte 0 of a request is its command. The link is noted before each exchange, so after a
    // failure it belongs to the last one tried, be it the write or the read-back.
    const ExchangeFn exchange = [session, &link, &inner](const TMessageBuf& rq, TMessageBuf& answer) {
        link = session->linkFor(rq[0]);
        return inner(rq, answer);
    };
    // A copy from before the write: the journal needs the old IDs, and updateFacts() below
    // replaces them in the session.
    const TConnectedDevice facts = session_.facts();
    const MasterWriteOutcome out = RunMasterWrite(exchange, page, ids);

    // Nothing was read back, so neither journal nor facts change. An ID without wire form also
    // ends here, with an empty text and so without the first message.
    if (!out.readBackDone()) {
        const QString text = MasterWriteFailureText(page, out.result, link);
        if (!text.isEmpty())
            notifier_.message(text);
        failureEnding(page);
        return;
    }

    // What the controller holds now, as read back (also after a mismatch).
    if (registry_) {
        const bool wifi = page == MasterPage::WifiMasters;
        // The journal entry does not depend on the connection still being there: the write did
        // take place, and the copied facts tell on which controller.
        registry_->record([&](reg::Register& r, const QDateTime& now) {
            return r.recordMasters(facts, wifi, wifi ? facts.WifiMasterKeyIds : facts.MasterKeyIds, out.readBack, now);
        });
    }
    if (exchange_->onItsConnection()) {
        session_.updateFacts([page, &out](TConnectedDevice& d) {
            if (page == MasterPage::Masters) {
                d.MasterKeyIds = out.readBack;
                d.MastersRewritten = true;
            } else {
                d.WifiMasterKeyIds = out.readBack;
                d.WifiMastersRewritten = true;
            }
        });
    }
    notifier_.beep();
    // A mismatch is not a failed exchange: the connection stays, and the journal and facts already
    // hold what was read back.
    if (out.result == MasterWriteResult::Mismatch)
        notifier_.error(MasterMismatchText(page));
    close();
}

// The reader was stopped in save() and is not started again, since the window closes here.
void TfrmChangeMaster::failureEnding(MasterPage page)
{
    notifier_.beep();
    exchange_->endConnection();
    notifier_.error(MasterFailureDialogText(page));
    close();
}
