/*
 * Shows the archives kept in the program register and lets the operator open one in the log window
 * or add the connected controller's new events to it. refreshList fills archives_ and the grid in
 * the same pass, so a grid row doubles as an index into archives_. updateButtons works out what
 * may be clicked from the selection, the connection and downloading_, and has to run after a
 * change to one of them. A download goes from the archive's end through DownloadNewEvents to the
 * register's merge, then the list is read again. The failure ending, which drops the connection,
 * comes after that.
 */
#include "eventlog/forms/TfrmArchives.h"

#include <QDir>
#include <QHeaderView>
#include <QPushButton>
#include <QTableWidget>

#include "eventlog/forms/TfrmLogger.h"
#include "eventlog/NewEventsDownload.h"
#include "register/ProgramRegister.h"
#include "session/AppState.h"
#include "session/ControllerSession.h"
#include "session/Notifier.h"
#include "ui_TfrmArchives.h"
#include "widgets/WindowExchange.h"

using namespace eventlog;

namespace {

// As the log window's: both exchanges of the log wait 200 ms for their answers.
constexpr int kAnswerTimeoutMs = 200;

// Column order of the grid. The texts array in refreshList is written in this order, and its loop
// bound of 4 is the number of values here.
enum Column { SerialColumn, IdentificationColumn, LastDownloadColumn, EventsColumn };

}  // namespace

TfrmArchives::TfrmArchives(const FeatureContext& context, QWidget* parent)
    : QDialog(parent),
      ui(std::make_unique<Ui::TfrmArchives>()),
      context_(context),
      session_(context.session),
      notifier_(context.notifier),
      app_(context.app),
      exchange_(new WindowExchange(this, context.session))
{
    ui->setupUi(this);
    QHeaderView* header = ui->dbgrdArchives->horizontalHeader();
    header->setSectionResizeMode(QHeaderView::ResizeToContents);
    header->setSectionResizeMode(IdentificationColumn, QHeaderView::Stretch);
    header->setStretchLastSection(false);
    ui->Gauge1->hide();
    connect(ui->btnOpenArchive, &QPushButton::clicked, this, &TfrmArchives::btnOpenArchiveClick);
    connect(ui->btnDownloadNew, &QPushButton::clicked, this, &TfrmArchives::btnDownloadNewClick);
    connect(ui->btnStopDownload, &QPushButton::clicked, this, &TfrmArchives::btnStopDownloadClick);
    connect(ui->btnClose, &QPushButton::clicked, this, &TfrmArchives::reject);
    connect(ui->dbgrdArchives, &QTableWidget::itemSelectionChanged, this, &TfrmArchives::updateButtons);
    // A double click does not pass through the button, so its disabled state gives no protection;
    // btnOpenArchiveClick tests the selection and downloading_ itself.
    connect(ui->dbgrdArchives, &QTableWidget::cellDoubleClicked, this, &TfrmArchives::btnOpenArchiveClick);
    // A failure ending elsewhere, or an unplug: nothing more to download from.
    connect(&session_, &ControllerSession::connectionEnded, this, &TfrmArchives::updateButtons);
    // Last, since it selects the first row when there is one and sets the buttons, which needs the
    // widgets and exchange_ in place.
    refreshList();
}

// Defined here and not in the header, because the unique_ptr can delete Ui::TfrmArchives only
// where that type is complete.
TfrmArchives::~TfrmArchives() = default;

QTableWidget* TfrmArchives::dbgrdArchives() const
{
    return ui->dbgrdArchives;
}

// The row comes from the selected items, so refreshList gives each cell an item, also where its
// text is empty. A row beyond archives_ counts as no selection.
int TfrmArchives::selectedArchive() const
{
    const QList<QTableWidgetItem*> chosen = ui->dbgrdArchives->selectedItems();
    if (chosen.isEmpty())
        return -1;
    const int row = chosen.front()->row();
    return row >= 0 && row < int(archives_.size()) ? row : -1;
}

void TfrmArchives::refreshList()
{
    const int was = selectedArchive();
    const QString wasPath = was >= 0 ? archives_[std::size_t(was)].path : QString();
    // The archives live in the register.
    archives_.clear();
    reg::Register* r = context_.registry ? context_.registry->store() : nullptr;
    std::optional<std::vector<ArchiveFacts>> kept;
    if (r)
        kept = r->archives();
    // No value means that the register could not be read, an empty list that it holds no archives.
    // The label below words the two cases differently.
    if (kept)
        for (ArchiveFacts& facts : *kept)
            archives_.push_back({r->path(), std::move(facts), {}});

    if (!r) {
        QString why =
            context_.registry ? context_.registry->unavailableText() : QStringLiteral("Registar nije otvoren.");
        ui->lblArchivesFolder->setText(QStringLiteral("Registar nije dostupan, pa ni arhive u njemu. ") +
                                       why.replace(QLatin1Char('\r'), QLatin1Char(' ')));
    } else if (!kept) {
        // The reason is copied before the replacement, since replace() changes the string it is
        // called on and the register's own text is to stay as it is.
        ui->lblArchivesFolder->setText(QStringLiteral("Arhive nije moguće pročitati iz registra. ") +
                                       QString(r->failure().reason).replace(QLatin1Char('\r'), QLatin1Char(' ')));
    } else {
        const QString file = QDir::toNativeSeparators(r->path());
        ui->lblArchivesFolder->setText(
            archives_.empty() ? QStringLiteral("Nema arhiviranih kontrolera (arhive se vode u registru %1).").arg(file)
                              : QStringLiteral("Arhive u registru %1:").arg(file));
    }

    QTableWidget* grid = ui->dbgrdArchives;
    // Clearing and selecting rows would run updateButtons through itemSelectionChanged on a
    // half-filled grid. The signals stay blocked to the end of the function, so updateButtons is
    // called directly instead.
    const QSignalBlocker block(grid);
    grid->clearContents();
    grid->setRowCount(int(archives_.size()));
    int select = archives_.empty() ? -1 : 0;
    for (int row = 0; row < int(archives_.size()); ++row) {
        const ListedArchive& a = archives_[std::size_t(row)];
        const QString lastDownload = a.facts.lastDownload.isValid()
            ? a.facts.lastDownload.toString(QStringLiteral("dd.MM.yyyy HH:mm"))
            : QString();
        const QString texts[] = {a.facts.serialNumber,
                                 a.usable() ? a.facts.identification : QStringLiteral("(arhiva nije čitljiva)"),
                                 lastDownload, a.usable() ? QString::number(a.facts.events) : QString()};
        for (int column = 0; column < 4; ++column) {
            auto* item = new QTableWidgetItem(texts[column]);
            if (column == EventsColumn)
                item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
            // The reason stays at hand; the file is never written.
            if (!a.usable())
                item->setToolTip(QString(a.problem).replace(QLatin1Char('\r'), QLatin1Char('\n')));
            else
                item->setToolTip(QDir::toNativeSeparators(a.path));
            // The grid takes ownership of the item, and clearContents deletes it at the next
            // refresh.
            grid->setItem(row, column, item);
        }
        if (a.path == wasPath)
            select = row;
    }
    if (select >= 0)
        grid->selectRow(select);
    updateButtons();
}

// Accepts -1, so a caller can pass selectedArchive() unchecked. The archive must be usable, and a
// connected device must have an event log and the archive's serial number; the device's number is
// trimmed before the comparison, the archive's is taken as listed.
bool TfrmArchives::canDownloadInto(int archive)
{
    if (archive < 0 || archive >= int(archives_.size()) || !archives_[std::size_t(archive)].usable())
        return false;
    const bool connected = exchange_->onItsConnection() && session_.currentDevice();
    return connected && session_.facts().hasEventLog() &&
        session_.facts().SerialNumber.trimmed() == archives_[std::size_t(archive)].facts.serialNumber;
}

// Computes each state afresh instead of toggling it, so it can be called at any time. The grid is
// disabled during a download, which keeps the operator from moving the selection meanwhile.
void TfrmArchives::updateButtons()
{
    const int archive = selectedArchive();
    const bool usable = archive >= 0 && archives_[std::size_t(archive)].usable();
    ui->btnOpenArchive->setEnabled(usable && !downloading_);
    const bool download = canDownloadInto(archive) && !downloading_;
    ui->btnDownloadNew->setEnabled(download);
    ui->btnDownloadNew->setToolTip(
        download ? QStringLiteral("Preuzmi iz kontrolera samo događaje zabeležene posle poslednjeg preuzimanja")
                 : QStringLiteral("Za preuzimanje novih događaja povežite kontroler izabrane arhive"));
    ui->dbgrdArchives->setEnabled(!downloading_);
}

void TfrmArchives::btnOpenArchiveClick()
{
    const int archive = selectedArchive();
    if (archive < 0 || downloading_ || !archives_[std::size_t(archive)].usable())
        return;
    const ListedArchive& a = archives_[std::size_t(archive)];
    // Deleted by its own close, or with this window as its parent. Window modality blocks this
    // list while the archive is open, without waiting here for it to close.
    auto* logger = new TfrmLogger(
        context_,
        ArchiveToView{a.path, a.facts.serialNumber, a.facts.identification, a.facts.model, a.facts.lastDownload}, this);
    logger->setAttribute(Qt::WA_DeleteOnClose);
    logger->setWindowModality(Qt::WindowModal);
    logger->resize(logger->sizeHint());
    logger->show();
}

// A range of 0 to 0 would turn the bar into a busy indicator, so the maximum is at least 1:
// setProgress(0, 0) gives a range of 0 to 1 and the text "0 od 0". The maximum is set on each call
// because planned grows when the download falls back to the whole ring.
void TfrmArchives::setProgress(int received, int planned)
{
    ui->Gauge1->setRange(0, std::max(planned, 1));
    ui->Gauge1->setValue(std::min(received, planned));
    ui->lblProgress->setText(QStringLiteral("%1 od %2").arg(received).arg(planned));
}

void TfrmArchives::btnStopDownloadClick()
{
    ui->btnStopDownload->setEnabled(false);
    stop_.cancel();
}

void TfrmArchives::reject()
{
    // The download stops at its next exchange; the window closes once it has.
    if (exchange_->holdClose()) {
        stop_.cancel();
        return;
    }
    QDialog::reject();
}

void TfrmArchives::btnDownloadNewClick()
{
    const int chosen = selectedArchive();
    if (!canDownloadInto(chosen) || downloading_)
        return;
    const WindowExchange::Work work = exchange_->start();
    if (!work)
        return;
    const ListedArchive target = archives_[std::size_t(chosen)];
    // A copy, so the merge after the download still names the controller that was connected at the
    // start, even if the session has lost it by then.
    const TConnectedDevice facts = session_.facts();
    reg::Register* r = context_.registry ? context_.registry->store() : nullptr;
    if (!r)
        return;
    const std::unique_ptr<EventArchive> archive = r->archive(facts.SerialNumber);
    ArchiveEnd end;
    if (!archive) {
        notifier_.message(r->failure().reason);
        return;
    }
    // The end decides what is read. With 5000 as the highest archived number, no holes, a counter
    // of 5010 and record 5000 still in the ring, the plan is 5000 to 5010: eleven records, the
    // first compared with the archived one and not stored again.
    if (!archive->readEnd(&end)) {
        notifier_.message(archive->problemText());
        return;
    }

    downloading_ = true;
    // A fresh token, because one cancelled in an earlier download would stop this one at its
    // start.
    stop_ = CancelToken();
    updateButtons();
    ui->btnStopDownload->setEnabled(true);
    ui->btnStopDownload->show();
    ui->Gauge1->show();
    setProgress(0, 0);
    ui->lblDownload->setText(QStringLiteral("Preuzimanje novih događaja…"));
    const LinkKind link = session_.linkFor(ZB30_READ_EVENTS);
    // A snapshot of the owners, as the log window takes it.
    const OwnerIndex owners(session_.keyTable().rows());
    // There are two ways to stop: the Stop button cancels stop_, and an attempt to close the
    // window shows through closeHeld(). The status goes over the exchanger, the records over the
    // job runner.
    const NewEventsOutcome out = DownloadNewEvents(
        end, owners, exchange_->exchanger(kAnswerTimeoutMs), exchange_->jobRunner(kAnswerTimeoutMs),
        [this](int received, int planned) { setProgress(received, planned); },
        [this] { return exchange_->closeHeld(); }, stop_);
    // Cleared before refreshList below, whose updateButtons would otherwise leave the buttons and
    // the grid disabled.
    downloading_ = false;
    ui->btnStopDownload->hide();

    // What was read is kept, also when the download failed part-way.
    QString text;
    // After either of these failures there is no counter and there are no rows, so nothing is
    // merged. After other failures the rows read so far are merged, and a download without new
    // rows is merged too.
    const bool statusRead = out.failure != LogFailure::StatusLost && out.failure != LogFailure::StatusRefused;
    if (statusRead) {
        DownloadFacts download;
        download.when = QDateTime::currentDateTime();
        download.model = facts.ModelName;
        download.identification = facts.Identification;
        download.total = out.total;
        // False after a failure as well as after a stop, since ok() asks for neither.
        download.complete = out.ok();
        const MergeOutcome merged = r->mergeEvents(facts, out.rows, download);
        if (merged.ok) {
            text = MergeSummary(merged);
            if (out.fellBack)
                text += QStringLiteral(" Događaji u kontroleru se ne slažu sa arhiviranim, pa je preuzet ceo "
                                       "dnevnik.");
        } else {
            // Nothing of it stays; the next download reads the same again.
            notifier_.message(r->failure().reason);
        }
    }
    // The note is for the Stop button; when the window is about to close, it is left out.
    if (out.stopped && !exchange_->closeHeld())
        text += QStringLiteral(" Preuzimanje je prekinuto.");
    ui->lblDownload->setText(text.trimmed());
    refreshList();

    if (out.failure != LogFailure::None) {
        // The log window's failure ending: its text, the beep, the connection ended.
        notifier_.message(LogFailureText(out.failure, link));
        notifier_.beep();
        exchange_->endConnection();
        updateButtons();
    }
}
