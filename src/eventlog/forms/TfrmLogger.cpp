/*
 * The log window: it reads the connected controller's event ring into a table, merges that into
 * the controller's archive, and shows either the download or the archive with filter, sorting and
 * CSV export. The first show queues FormActivate, which reads the ring and queues runPendingMerge,
 * so the rows appear before the merge runs. view_ points at the model in the grid, downloadView_
 * or archiveView_, and filter, sort, counts and export go through it. archive_ owns the archive
 * that archiveView_ reads, so the view must let go of it before it is replaced. A window opened
 * for an archive alone skips the read and goes to showArchiveOnly.
 */
#include "eventlog/forms/TfrmLogger.h"

#include <algorithm>

#include <QAction>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHeaderView>
#include <QHideEvent>
#include <QKeyEvent>
#include <QShowEvent>
#include <QStyledItemDelegate>
#include <QTimer>

#include "eventlog/ArchiveView.h"
#include "eventlog/CsvExport.h"
#include "eventlog/EventArchive.h"
#include "eventlog/LogTable.h"
#include "eventlog/LogView.h"
#include "register/ProgramRegister.h"
#include "session/AppState.h"
#include "session/Notifier.h"
#include "ui_TfrmLogger.h"
#include "widgets/SaveName.h"
#include "widgets/WindowExchange.h"

using namespace eventlog;

namespace {

constexpr int kAnswerTimeoutMs = 200;
constexpr int kOwnerMargin = 40;
constexpr int kCellPadding = 24;
// Roughly how many times the bar is redrawn over a whole read; FormActivate derives its step from
// it.
constexpr int kGaugeSteps = 200;

// Marker rows in grey italics: they stand for events, they are none.
class MarkerDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override
    {
        // Must run first: it fills the option from the model's data, and would overwrite a font or
        // colours set before it.
        QStyledItemDelegate::initStyleOption(option, index);
        // The role is declared in LogGridModel, so the same test works for the archive's rows.
        if (!index.data(LogView::MarkerRole).toBool())
            return;
        option->font.setItalic(true);
        const QColor grey = option->palette.color(QPalette::Disabled, QPalette::Text);
        option->palette.setColor(QPalette::Text, grey);
        // Selected text is drawn with this colour, so a marker stays grey under the selection as
        // well.
        option->palette.setColor(QPalette::HighlightedText, grey);
    }
};

// The hourglass while the window reads an archive at length: a sort, an export.
struct WaitCursor {
    // Qt keeps override cursors on a stack, so each one set needs exactly one restore. The
    // destructor gives it on every way out of the scope.
    WaitCursor() { QGuiApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QGuiApplication::restoreOverrideCursor(); }
    // A copy would restore a second time for a cursor set once.
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;
};

}  // namespace

// For the connected controller: the session's facts stand in for an archive's, with the path and
// the last download left empty. The false leaves archiveOnly_ without a value, which is how
// showEvent tells the two kinds of window apart.
TfrmLogger::TfrmLogger(const FeatureContext& context, QWidget* parent)
    : TfrmLogger(context,
                 {{},
                  context.session.facts().SerialNumber,
                  context.session.facts().Identification,
                  context.session.facts().ModelName,
                  {}},
                 false, parent)
{}

TfrmLogger::TfrmLogger(const FeatureContext& context, const ArchiveToView& archive, QWidget* parent)
    : TfrmLogger(context, archive, true, parent)
{
    // Nothing to read: the archive alone, as it is.
    started_ = true;
    // Together with started_ this makes the window count as one whose read is over, so showEvent
    // does not queue FormActivate.
    readDone_ = true;
    ui->rbtnLastDownload->setEnabled(false);
    ui->rbtnArchive->setEnabled(true);
    // The casts give the list a single element type, which the loop over a braced list needs.
    for (QWidget* w : {static_cast<QWidget*>(ui->Gauge1), static_cast<QWidget*>(ui->lblProgress)})
        w->hide();
}

// Does the work of both public constructors, whose bodies run after it and can rely on the widgets
// and views. The serial number, identification and model are copied, because the merge and the
// export use them after the connection may have ended.
TfrmLogger::TfrmLogger(const FeatureContext& context, const ArchiveToView& archive, bool archiveOnly, QWidget* parent)
    : QDialog(parent),
      ui(std::make_unique<Ui::TfrmLogger>()),
      session_(context.session),
      notifier_(context.notifier),
      app_(context.app),
      files_(context.files),
      registry_(context.registry),
      exchange_(new WindowExchange(this, context.session)),
      serialNumber_(archive.serialNumber),
      identification_(archive.identification),
      modelName_(archive.model),
      archiveOnly_(archiveOnly ? std::optional<ArchiveToView>(archive) : std::nullopt)
{
    ui->setupUi(this);
    setWindowFlag(Qt::WindowMaximizeButtonHint);
    setWindowFlag(Qt::WindowMinimizeButtonHint);
    cdsLogs_ = new LogTable(this);
    cdsLogs_->setObjectName(QStringLiteral("cdsLogs"));
    downloadView_ = new LogView(this);
    downloadView_->setObjectName(QStringLiteral("logView"));
    downloadView_->setSource(cdsLogs_);
    archiveView_ = new ArchiveView(this);
    archiveView_->setObjectName(QStringLiteral("archiveView"));
    view_ = downloadView_;
    // Set before the widths below, as the header has no sections to resize until the grid has a
    // model.
    ui->dbgrdLogs->setModel(view_);
    // The grid does not take ownership of a delegate; passing it as the parent gets the delegate
    // deleted with it.
    ui->dbgrdLogs->setItemDelegate(new MarkerDelegate(ui->dbgrdLogs));

    // Default widths from the widest texts of columns 0, 1, 2 and 4; the owner takes the rest.
    QHeaderView* header = ui->dbgrdLogs->horizontalHeader();
    header->setStretchLastSection(false);
    header->setSectionResizeMode(QHeaderView::Interactive);
    header->setDefaultAlignment(Qt::AlignCenter);
    const QFontMetrics fm(ui->dbgrdLogs->font());
    header->resizeSection(int(LogField::RefNo), fm.horizontalAdvance(QStringLiteral("00000000")) + kCellPadding);
    header->resizeSection(int(LogField::DateTime),
                          fm.horizontalAdvance(QStringLiteral("00:00:00   00.00.0000")) + kCellPadding);
    header->resizeSection(int(LogField::ID),
                          fm.horizontalAdvance(QStringLiteral("staro vreme:  00:00:00  00.00.0000")) + kCellPadding);
    header->resizeSection(int(LogField::Event),
                          fm.horizontalAdvance(QStringLiteral("Sinhronizacija časovnika")) + kCellPadding);
    // A click on a title sorts, a third one goes back to reading order.
    header->setSortIndicator(-1, Qt::AscendingOrder);
    header->setSortIndicatorClearable(true);
    header->setSortIndicatorShown(true);
    header->setSectionsClickable(true);
    // Connected after the indicator was cleared above, so setting up the header does not start a
    // sort.
    connect(header, &QHeaderView::sortIndicatorChanged, this, &TfrmLogger::dbgrdLogsTitleClick);
    ui->dbgrdLogs->installEventFilter(this);
    setupFilter();
}

TfrmLogger::~TfrmLogger()
{
    // The views follow a table and an archive that go with this window; nothing of them is to be
    // shown any more.
    for (LogGridModel* model : {static_cast<LogGridModel*>(downloadView_), static_cast<LogGridModel*>(archiveView_)})
        disconnect(model, nullptr, nullptr, nullptr);
    downloadView_->setSource(nullptr);
    // archive_ is a member and is destroyed right after this body, while the view, a child object,
    // lives on until the base class deletes the children. Without this it would be left pointing
    // at a deleted archive.
    archiveView_->setArchive(nullptr);
}

QTableView* TfrmLogger::dbgrdLogs() const
{
    return ui->dbgrdLogs;
}
QLineEdit* TfrmLogger::ledtTotal() const
{
    return ui->ledtTotal;
}
QLineEdit* TfrmLogger::ledtAvalabile() const
{
    return ui->ledtAvalabile;
}
QLineEdit* TfrmLogger::ledtInList() const
{
    return ui->ledtInList;
}
QProgressBar* TfrmLogger::Gauge1() const
{
    return ui->Gauge1;
}

QSize TfrmLogger::sizeHint() const
{
    // Applied to width and height separately: a layout hint of 900 by 800 becomes 1024 by 800.
    return QDialog::sizeHint().expandedTo(QSize(1024, 720));
}

// Gives the owner column what the other four leave. With a grid 1000 wide and the others at 700
// together it gets 1000 - 700 - 40 = 260; when nothing is left the width is 0, not negative.
void TfrmLogger::layoutColumns()
{
    const QHeaderView* header = ui->dbgrdLogs->horizontalHeader();
    int others = 0;
    for (LogField f : {LogField::RefNo, LogField::DateTime, LogField::ID, LogField::Event})
        others += header->sectionSize(int(f));
    ui->dbgrdLogs->setColumnWidth(int(LogField::Owner), std::max(0, ui->dbgrdLogs->width() - others - kOwnerMargin));
}

bool TfrmLogger::eventFilter(QObject* watched, QEvent* event)
{
    // The resize is only watched: the event goes on to the grid through the base class. This is
    // what keeps the owner column filling the width.
    if (watched == ui->dbgrdLogs && event->type() == QEvent::Resize)
        layoutColumns();
    // Escape clears the search first; only an empty one lets it close the window.
    if (watched == ui->edtLogSearch && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape && !ui->edtLogSearch->text().isEmpty()) {
        ui->edtLogSearch->clear();
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

void TfrmLogger::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Runs once for an archive window. At a later show archiveShownOnce_ is set, and started_,
    // true since the constructor, ends the function at the next test. The timer lets the window
    // appear before the archive is read.
    if (archiveOnly_ && !event->spontaneous() && !showingArchive_ && !archiveShownOnce_) {
        archiveShownOnce_ = true;
        layoutColumns();
        QTimer::singleShot(0, this, &TfrmLogger::showArchiveOnly);
        return;
    }
    if (event->spontaneous() || started_)
        return;
    layoutColumns();
    // Once the window stands on the screen.
    QTimer::singleShot(0, this, &TfrmLogger::FormActivate);
}

void TfrmLogger::reject()
{
    // The read stops at its next exchange; the window closes once it has.
    if (exchange_->holdClose()) {
        stopRead_.cancel();
        return;
    }
    // Hides the window, and hideEvent then merges rows still waiting for their turn.
    QDialog::reject();
}

void TfrmLogger::FormActivate()
{
    // Closed before its first turn of the event loop: nothing to read for.
    if (started_ || !isVisible())
        return;
    // Set before the first exchange, so that a show event arriving while the read waits for an
    // answer cannot queue a second read.
    started_ = true;
    // Held in a local for the whole function, so the early returns end it too.
    const WindowExchange::Work work = exchange_->hold();

    if (!exchange_->onItsConnection() || !session_.currentDevice())
        return endWithoutEvents(true);
    // All but "Prekini" waits for the read.
    ui->pnlLog->setEnabled(false);
    ui->btnStopRead->show();
    const LinkKind link = session_.linkFor(ZB30_READ_EVENTS);
    const ExchangeFn exchange = exchange_->exchanger(kAnswerTimeoutMs);

    const LogStatus status = ReadLogStatus(exchange);
    if (!status.ok()) {
        notifier_.message(LogFailureText(status.failure, link));
        return endWithoutEvents(true);
    }
    const int available = AvailableEvents(status.total);
    ui->ledtTotal->setText(QString::number(status.total));
    ui->ledtAvalabile->setText(QString::number(available));
    // Provisional: showCounts replaces it with the number of rows in the grid once the read is
    // over.
    ui->ledtInList->setText(QString::number(available));
    // From here the counters are real: showCounts may fill the list count, and finishRead may mark
    // the progress text as interrupted.
    countersKnown_ = true;
    // An empty log or a window asked to close is no failure, so there is no beep and the
    // connection stays.
    if (status.total == 0 || exchange_->closeHeld())
        return endWithoutEvents(false);

    const StartPoint start = StartingPoint(status.total);
    ui->Gauge1->setRange(0, start.count);
    setGauge(0);
    // A snapshot of the owners: one hash lookup per record, whatever happens to the key table.
    const OwnerIndex owners(session_.keyTable().rows());
    cdsLogs_->reserve(cdsLogs_->count() + start.count);
    // Paired with enableControls after the read. No return lies between the two, so a stopped or
    // failed read also reaches it.
    cdsLogs_->disableControls();
    const EventsOutcome out = ReadEvents(
        start, owners, exchange_->jobRunner(kAnswerTimeoutMs),
        [this](LogRow&& row) { cdsLogs_->append(std::move(row)); },
        [this, step = std::max(1, start.count / kGaugeSteps)](int received) {
            // Measured from the bar's own value, so skipped calls add up until a step is full.
            // With 1808 records the step is 1808 / 200 = 9; below 200 records the division gives 0
            // and the step is raised to 1. The call after the read sets the exact final number.
            if (received - ui->Gauge1->value() >= step)
                setGauge(received);
        },
        [this] { return exchange_->closeHeld(); }, stopRead_);
    cdsLogs_->enableControls();
    setGauge(out.received);
    showCounts(view_->shownEvents(), view_->totalEvents());

    if (out.failure != LogFailure::None) {
        notifier_.message(LogFailureText(out.failure, link));
        failureEnding();
    } else if (!out.lastFoundKeyId.isEmpty() && exchange_->onItsConnection()) {
        // Where the owner lookups leave the key table: on the last key found.
        KeyTable& keys = session_.keyTable();
        const int found = keys.locateKeyId(out.lastFoundKeyId);
        if (found >= 0)
            keys.setCurrentRow(found);
    }
    // What was read is kept, also when the read failed part-way: once the rows are on the
    // screen, or at once when the window closes first.
    pendingMerge_ = PendingMerge{out.ok(), status.total};
    finishRead();
    // If the window closes before this turn, hideEvent does the merge, and this call finds
    // pendingMerge_ empty.
    QTimer::singleShot(0, this, &TfrmLogger::runPendingMerge);
}

// Called from the timer, from hideEvent and before the archive is shown; whichever comes first
// does the merge and the others find nothing to do.
void TfrmLogger::runPendingMerge()
{
    if (!pendingMerge_)
        return;
    const PendingMerge merge = *pendingMerge_;
    // Emptied before the merge, not after: mergeIntoArchive sets it again when the register is
    // busy, and a later reset would lose that retry.
    pendingMerge_.reset();
    mergeIntoArchive(merge.complete, merge.total);
    // Shown meanwhile: show it with this download.
    if (showingArchive_)
        loadArchiveView();
}

void TfrmLogger::hideEvent(QHideEvent* event)
{
    // Closing (or hidden by a reject) before the merge's turn came: merge now, the window goes.
    if (!event->spontaneous())
        runPendingMerge();
    QDialog::hideEvent(event);
}

void TfrmLogger::setGauge(int value)
{
    // A progress bar repaints at once when its value changes; with updates off it only asks for
    // a paint, which then runs while the next exchange waits for its answer.
    ui->Gauge1->setUpdatesEnabled(false);
    ui->Gauge1->setValue(value);
    ui->Gauge1->setUpdatesEnabled(true);
    ui->lblProgress->setText(QStringLiteral("%1 od %2").arg(value).arg(ui->Gauge1->maximum()));
}

void TfrmLogger::btnStopReadClick()
{
    // Taken between two exchanges: what came so far stays, as after a whole read.
    stoppedByOperator_ = true;
    ui->btnStopRead->setEnabled(false);
    stopRead_.cancel();
}

void TfrmLogger::failureEnding()
{
    notifier_.beep();
    exchange_->endConnection();
    ui->pnlLog->setEnabled(true);
}

// For a read that brought no rows. pendingMerge_ is not set, so no merge will bring the archive
// button up to date, and updateArchiveChoice does it here; an archive from earlier downloads can
// still be chosen.
void TfrmLogger::endWithoutEvents(bool failed)
{
    if (failed)
        failureEnding();
    updateArchiveChoice();
    finishRead();
}

// Both the full read and endWithoutEvents finish here. readDone_ is set before the signal, so a
// slot connected to readFinished already sees it.
void TfrmLogger::finishRead()
{
    followDates();
    ui->pnlLog->setEnabled(true);
    ui->btnStopRead->hide();
    // The text to extend is the count last written by setGauge; without the status there is no
    // count to mark.
    if (stoppedByOperator_ && countersKnown_)
        ui->lblProgress->setText(ui->lblProgress->text() + QStringLiteral(" (prekinuto)"));
    readDone_ = true;
    emit readFinished();
}

// ---------------------------------------------------------------------------------------------
// Filter, archive and export

void TfrmLogger::setupFilter()
{
    // The code travels as the item's data, where chosenFilter reads it. The list and the dates are
    // filled before their signals are connected, so filling them does not apply a filter.
    for (const auto& [text, code] : EventChoices())
        ui->cbxEvent->addItem(text, code);
    const QDate today = QDate::currentDate();
    for (QDateEdit* d : {ui->dtpDateFrom, ui->dtpDateTo}) {
        d->setDate(today);
        connect(d, &QDateEdit::dateChanged, this, &TfrmLogger::applyFilter);
    }
    connect(ui->chkDateFrom, &QCheckBox::toggled, ui->dtpDateFrom, &QWidget::setEnabled);
    connect(ui->chkDateTo, &QCheckBox::toggled, ui->dtpDateTo, &QWidget::setEnabled);
    connect(ui->chkDateFrom, &QCheckBox::toggled, this, &TfrmLogger::applyFilter);
    connect(ui->chkDateTo, &QCheckBox::toggled, this, &TfrmLogger::applyFilter);
    connect(ui->cbxEvent, &QComboBox::currentIndexChanged, this, &TfrmLogger::applyFilter);
    connect(ui->edtLogSearch, &QLineEdit::textChanged, this, &TfrmLogger::applyFilter);
    ui->edtLogSearch->installEventFilter(this);

    auto* find = new QAction(this);
    find->setObjectName(QStringLiteral("actLogSearch"));
    find->setShortcut(QKeySequence::Find);
    // The action is in no menu or toolbar; its shortcut works because it is added to the window
    // itself.
    addAction(find);
    connect(find, &QAction::triggered, this, [this] {
        ui->edtLogSearch->setFocus(Qt::ShortcutFocusReason);
        ui->edtLogSearch->selectAll();
    });

    // One connection serves both radio buttons: choosing the last download unchecks this one,
    // which calls showArchive(false).
    connect(ui->rbtnArchive, &QRadioButton::toggled, this, [this](bool on) { showArchive(on); });
    connect(ui->btnExportCsv, &QPushButton::clicked, this, &TfrmLogger::btnExportCsvClick);
    connect(ui->btnStopRead, &QPushButton::clicked, this, &TfrmLogger::btnStopReadClick);
    // The grid and the counts line go before the tables at the window's end.
    for (LogGridModel* model : {static_cast<LogGridModel*>(downloadView_), static_cast<LogGridModel*>(archiveView_)}) {
        connect(model, &LogGridModel::shownChanged, ui->lblShown, [this, model](int shown, int total) {
            // The view that is not in the grid also sends its changes, for instance the archive's
            // while it is being loaded. These are dropped here, and showModel writes the counts
            // once the model is in place.
            if (model == view_)
                showCounts(shown, total);
        });
        // Spans are kept by row number, and after a reset the markers may stand in other rows.
        connect(model, &QAbstractItemModel::modelReset, ui->dbgrdLogs, [this, model] {
            if (model == view_)
                markRows();
        });
    }
    connect(archiveView_, &ArchiveView::readFailed, this, [this](const QString& text) { notifier_.message(text); });
    showCounts(view_->shownEvents(), view_->totalEvents());
}

// An unchecked date leaves its bound unset, whatever the date field shows. Without a current item
// the event choice falls back to kAllEvents.
LogFilter TfrmLogger::chosenFilter() const
{
    LogFilter filter;
    if (ui->chkDateFrom->isChecked())
        filter.from = ui->dtpDateFrom->date();
    if (ui->chkDateTo->isChecked())
        filter.to = ui->dtpDateTo->date();
    filter.event = ui->cbxEvent->currentData().isValid() ? ui->cbxEvent->currentData().toInt() : kAllEvents;
    filter.text = ui->edtLogSearch->text();
    return filter;
}

void TfrmLogger::applyFilter()
{
    // Goes to the view in the grid alone. The other one gets the chosen filter when it is switched
    // in, by showArchive or loadArchiveView.
    view_->setFilter(chosenFilter());
}

void TfrmLogger::showCounts(int shown, int total)
{
    ui->lblShown->setText(QStringLiteral("Izdvojeno %1 od %2 događaja").arg(shown).arg(total));
    // "Prikazano": the rows the grid shows; a read that never got the status leaves it empty.
    ui->ledtInList->setText(countersKnown_ || showingArchive_ ? QString::number(shown) : QString());
}

void TfrmLogger::markRows()
{
    // Old spans go first, or rows that are events by now would stay merged into one cell.
    ui->dbgrdLogs->clearSpans();
    for (int row : view_->markerRows())
        ui->dbgrdLogs->setSpan(row, 0, 1, LogTable::kColumns);
}

// Sets the date fields that are not in use to the first and last day of the events, so that
// ticking one starts from a date in the log. A checked field is the operator's choice and is left
// alone.
void TfrmLogger::followDates()
{
    const auto span = view_->dateSpan();
    if (!span)
        return;
    if (!ui->chkDateFrom->isChecked()) {
        // Without this the new date would run applyFilter for a bound that is switched off.
        const QSignalBlocker block(ui->dtpDateFrom);
        ui->dtpDateFrom->setDate(span->first);
    }
    if (!ui->chkDateTo->isChecked()) {
        const QSignalBlocker block(ui->dtpDateTo);
        ui->dtpDateTo->setDate(span->second);
    }
}

void TfrmLogger::showModel(LogGridModel* model)
{
    if (model == view_)
        return;
    // The columns keep the widths the operator gave them; the old selection goes with its model.
    QHeaderView* header = ui->dbgrdLogs->horizontalHeader();
    const QByteArray columns = header->saveState();
    // setModel gives the grid a new selection model and does not delete the old one, so it is
    // remembered here and deleted after the change.
    QItemSelectionModel* selection = ui->dbgrdLogs->selectionModel();
    // Changed before setModel, so the handlers that compare a model with view_ already take the
    // new one as shown.
    view_ = model;
    ui->dbgrdLogs->setModel(model);
    delete selection;
    header->restoreState(columns);
    // Each view keeps its own order, so the incoming one is given the order the header shows;
    // section -1 means reading order.
    model->sort(header->sortIndicatorSection(), header->sortIndicatorOrder());
    markRows();
    showCounts(view_->shownEvents(), view_->totalEvents());
}

// Detaches the view first when it reads from the archive about to be destroyed. If that archive
// was in the grid, its rows are gone until loadArchiveView attaches the new one, which
// runPendingMerge sees to after a merge.
void TfrmLogger::replaceArchive(std::unique_ptr<EventArchive> archive)
{
    if (archiveView_->archive() == archive_.get())
        archiveView_->setArchive(nullptr);
    archive_ = std::move(archive);
}

// An empty path means that no archive is kept, because the register is not available or the
// controller gave no serial number. updateArchiveChoice relies on this.
QString TfrmLogger::archivePath() const
{
    // The archives live in the register.
    return registry_ && registry_->available() && !serialNumber_.trimmed().isEmpty() ? registry_->path() : QString();
}

reg::Register* TfrmLogger::registerStore() const
{
    return registry_ ? registry_->store() : nullptr;
}

// An archive already open settles it. Otherwise one is opened from the register just to see
// whether it exists, and let go at once.
bool TfrmLogger::archiveKept() const
{
    reg::Register* r = registerStore();
    return archive_ || (r && !serialNumber_.trimmed().isEmpty() && r->archive(serialNumber_));
}

void TfrmLogger::showArchiveOnly()
{
    // Runs showArchive(true) through the toggled signal before it returns, so showingArchive_
    // tells right after it whether the archive could be loaded.
    ui->rbtnArchive->setChecked(true);
    if (!showingArchive_)
        return;  // told already; the grid stays empty
    QString text = QStringLiteral("Arhiva kontrolera %1").arg(serialNumber_);
    if (!identification_.isEmpty())
        text += QStringLiteral(" (%1)").arg(identification_);
    text += QStringLiteral(": %1 događaja").arg(archiveView_->totalEvents());
    // archiveOnly_ has a value here, since showEvent queues this function only for a window opened
    // on an archive.
    if (archiveOnly_->lastDownload.isValid())
        text += QStringLiteral("; poslednje preuzimanje %1")
                    .arg(archiveOnly_->lastDownload.toString(QStringLiteral("dd.MM.yyyy HH:mm")));
    ui->lblArchive->setText(text + QLatin1Char('.'));
    ui->lblArchive->setToolTip(QDir::toNativeSeparators(archivePath()));
    ui->rbtnLastDownload->setEnabled(false);
}

void TfrmLogger::archiveProblem(const QString& text)
{
    // Nothing in the window clears this again: later merges are skipped and the archive button
    // stays disabled. A busy register therefore must not come this way.
    archiveRefused_ = true;
    replaceArchive(nullptr);
    ui->lblArchive->setText(QStringLiteral("Arhiva nije dostupna."));
    ui->lblArchive->setToolTip(QString(text).replace(QLatin1Char('\r'), QLatin1Char('\n')));
    updateArchiveChoice();
    notifier_.message(text);
}

void TfrmLogger::updateArchiveChoice()
{
    const QString path = archivePath();
    const bool usable = !archiveRefused_ && !path.isEmpty() && archiveKept();
    // Stays enabled while the archive is in the grid, even if it is no longer usable.
    ui->rbtnArchive->setEnabled(usable || showingArchive_);
    // Written only into an empty label, so a merge summary or a problem text already there is
    // kept.
    if (!usable && ui->lblArchive->text().isEmpty())
        ui->lblArchive->setText(path.isEmpty() ? QStringLiteral("(arhiva se ne vodi)")
                                               : QStringLiteral("(arhiva još ne postoji)"));
}

// Hands the whole downloaded table to the register. With no rows, or after a refusal, it just
// updates the archive button; a busy register puts the merge back into pendingMerge_, another
// failure gives the archive up for this window, and success opens the archive anew.
void TfrmLogger::mergeIntoArchive(bool complete, std::uint32_t total)
{
    if (cdsLogs_->count() == 0 || archiveRefused_) {
        updateArchiveChoice();
        return;
    }
    reg::Register* r = registerStore();
    // Without the register or a serial number no archive is kept: say so once, in the window.
    if (!r || serialNumber_.trimmed().isEmpty()) {
        archiveRefused_ = true;
        ui->lblArchive->setText(QStringLiteral("(arhiva se ne vodi)"));
        ui->lblArchive->setToolTip(
            !r ? QString(registry_ ? registry_->unavailableText() : QStringLiteral("Registar nije otvoren."))
                     .replace(QLatin1Char('\r'), QLatin1Char('\n'))
               : QStringLiteral("Arhiva dnevnika se ne vodi: kontroler nije prijavio serijski broj."));
        updateArchiveChoice();
        return;
    }
    // Another program writing to the register is no fault of the file: the rows wait for the
    // next chance (the archive shown, the window closed).
    auto busy = [&](const QString text) {
        // When hideEvent brings the merge here, the window already counts as not visible. No later
        // occasion would come, so nothing is queued and the message promises no retry. Otherwise
        // the rows stay in cdsLogs_ and the next attempt uses the same flag and total.
        const bool lastChance = !isVisible();
        if (!lastChance)
            pendingMerge_ = PendingMerge{complete, total};
        ui->lblArchive->setText(QStringLiteral("Arhiva je zauzeta; preuzeti događaji još nisu dodati."));
        ui->lblArchive->setToolTip(QString(text).replace(QLatin1Char('\r'), QLatin1Char('\n')));
        updateArchiveChoice();
        notifier_.message(text +
                          (lastChance ? QString()
                                      : QStringLiteral("\rProgram će pokušati ponovo pri prikazu arhive i pri "
                                                       "zatvaranju prozora.")));
    };
    DownloadFacts facts;
    facts.when = QDateTime::currentDateTime();
    facts.model = modelName_;
    facts.identification = identification_;
    facts.total = total;
    facts.complete = complete;
    // Built from the copies made at construction, because after a failed read the connection has
    // been ended before the merge runs.
    TConnectedDevice controller;
    controller.SerialNumber = serialNumber_;
    controller.ModelName = modelName_;
    controller.Identification = identification_;
    const MergeOutcome out = r->mergeEvents(controller, cdsLogs_->rows(), facts);
    if (!out.ok) {
        // Copied: what follows reads the register again.
        const QString why = r->failure().reason;
        // Busy is told apart because it passes: archive_ and the button stay usable.
        // archiveProblem would refuse the archive for the rest of the window's life.
        if (r->failure().problem == store::Problem::Busy)
            return busy(why);
        archiveProblem(why);
        return;
    }
    ui->lblArchive->setText(MergeSummary(out));
    ui->lblArchive->setToolTip(QDir::toNativeSeparators(archivePath()));
    // Opened anew, so that what is shown next includes the rows just merged. If this gives no
    // archive, archive_ is empty and loadArchiveView tries again when it is needed.
    replaceArchive(r->archive(serialNumber_));
    updateArchiveChoice();
}

void TfrmLogger::showArchive(bool archive)
{
    // Makes a repeated call harmless, such as a toggle to what is already shown.
    if (archive == showingArchive_)
        return;
    if (!archive) {
        showingArchive_ = false;
        downloadView_->setFilter(chosenFilter());
        showModel(downloadView_);
        // Detached once the grid shows the download, so the operator does not see the rows vanish
        // first. archive_ itself stays open for the next switch.
        archiveView_->setArchive(nullptr);
        followDates();
        updateArchiveChoice();
        return;
    }
    // Rows that waited for a busy archive go in first.
    runPendingMerge();
    if (loadArchiveView()) {
        // Set after a successful load only. While the pending merge above runs it is still false,
        // so that merge does not load the archive a first time.
        showingArchive_ = true;
        // Needed although showModel has just called it: showingArchive_ was false then, and in a
        // window that never read the counters the list count was left empty.
        showCounts(view_->shownEvents(), view_->totalEvents());
        followDates();
    }
}

bool TfrmLogger::loadArchiveView()
{
    auto refuse = [this](const QString& text, bool busy = false) {
        // Checking the other button unchecks this one, and its signal would call
        // showArchive(false) in the middle of the refusal. The switch back is done below instead.
        const QSignalBlocker block(ui->rbtnArchive);
        ui->rbtnLastDownload->setChecked(true);
        // True when an archive already in the grid is reloaded after a merge and that fails; the
        // grid then returns to the download, under the filter now chosen.
        if (showingArchive_) {
            showingArchive_ = false;
            downloadView_->setFilter(chosenFilter());
            showModel(downloadView_);
        }
        archiveView_->setArchive(nullptr);
        // A busy archive can be shown once the other program is done with it.
        if (busy)
            notifier_.message(text);
        else
            archiveProblem(text);
        return false;
    };
    if (!archive_) {
        reg::Register* r = registerStore();
        if (!r)
            return refuse(registry_ ? registry_->unavailableText() : QStringLiteral("Registar nije otvoren."));
        std::unique_ptr<EventArchive> opened = r->archive(serialNumber_);
        if (!opened) {
            const QString why = r->failure().reason;
            return refuse(why, r->failure().problem == store::Problem::Busy);
        }
        replaceArchive(std::move(opened));
    }
    // Read as the grid shows it: the filter first, so that the archive is counted once.
    archiveView_->setArchive(nullptr);
    archiveView_->setFilter(chosenFilter());
    const QHeaderView* header = ui->dbgrdLogs->horizontalHeader();
    // The order is also set while no archive is attached, so setArchive reads the rows once,
    // already filtered and sorted.
    archiveView_->sort(header->sortIndicatorSection(), header->sortIndicatorOrder());
    if (!archiveView_->setArchive(archive_.get()))
        return refuse(archive_->problemText(), archive_->problem() == EventArchive::Problem::Busy);
    // Returns at once when the archive was already in the grid; the new rows then came through
    // setArchive alone.
    showModel(archiveView_);
    return true;
}

void TfrmLogger::dbgrdLogsTitleClick(int column, Qt::SortOrder order)
{
    // An archive of millions takes seconds to sort by anything but its numbers.
    const WaitCursor wait;
    view_->sort(column, order);
}

void TfrmLogger::btnExportCsvClick()
{
    // Marker rows count as well, so a list in which the filter leaves nothing but markers can
    // still be exported.
    if (view_->rowCount() == 0) {
        notifier_.beep();
        return;
    }
    SaveAsRequest request;
    request.dialog.title = QStringLiteral("Izvezi dnevnik događaja u CSV datoteku:");
    request.dialog.folder = app_.DocumentsFolder;
    request.dialog.filter = QStringLiteral("CSV datoteke (*.csv);;All files (*.*)");
    request.dialog.confirmOverwrite = true;
    request.prefix = QStringLiteral("Dnevnik_");
    request.identification = identification_;
    request.extension = QStringLiteral(".csv");
    request.extensionCase = Qt::CaseInsensitive;
    request.restoreAfterCancel = true;
    // The export is given the view and not the table, so the file follows the filter, the order
    // and the choice between download and archive. The hourglass starts inside the callback, when
    // a path has been chosen, and does not cover the file dialog.
    SaveToChosenFile(files_, notifier_, app_, std::move(request), [this](const QString& path, QString* error) {
        const WaitCursor wait;
        return csv::SaveLog(path, *view_, error);
    });
}
