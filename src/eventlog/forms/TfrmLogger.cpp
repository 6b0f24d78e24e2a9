#include "eventlog/forms/TfrmLogger.h"

#include <algorithm>

#include <QAction>
#include <QCloseEvent>
#include <QDir>
#include <QFileInfo>
#include <QHeaderView>
#include <QHideEvent>
#include <QKeyEvent>
#include <QPointer>
#include <QShowEvent>
#include <QStyledItemDelegate>
#include <QTimer>

#include "eventlog/CsvExport.h"
#include "eventlog/EventArchive.h"
#include "eventlog/LogTable.h"
#include "eventlog/LogView.h"
#include "session/AppState.h"
#include "session/Notifier.h"
#include "ui_TfrmLogger.h"
#include "widgets/SaveName.h"

using namespace eventlog;

namespace {

constexpr int kAnswerTimeoutMs = 200;
constexpr int kOwnerMargin = 40;
constexpr int kCellPadding = 24;
constexpr int kGaugeSteps = 200;

// Marker rows in grey italics: they stand for events, they are none.
class MarkerDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override
    {
        QStyledItemDelegate::initStyleOption(option, index);
        if (!index.data(LogView::MarkerRole).toBool())
            return;
        option->font.setItalic(true);
        const QColor grey = option->palette.color(QPalette::Disabled, QPalette::Text);
        option->palette.setColor(QPalette::Text, grey);
        option->palette.setColor(QPalette::HighlightedText, grey);
    }
};

}  // namespace

TfrmLogger::TfrmLogger(const FeatureContext& context, QWidget* parent)
    : QDialog(parent),
      ui(std::make_unique<Ui::TfrmLogger>()),
      session_(context.session),
      notifier_(context.notifier),
      app_(context.app),
      files_(context.files),
      ticket_(context.session.ticket()),
      serialNumber_(context.session.facts().SerialNumber),
      identification_(context.session.facts().Identification),
      modelName_(context.session.facts().ModelName)
{
    ui->setupUi(this);
    setWindowFlag(Qt::WindowMaximizeButtonHint);
    setWindowFlag(Qt::WindowMinimizeButtonHint);
    cdsLogs_ = new LogTable(this);
    cdsLogs_->setObjectName(QStringLiteral("cdsLogs"));
    view_ = new LogView(this);
    view_->setObjectName(QStringLiteral("logView"));
    view_->setSource(cdsLogs_);
    ui->dbgrdLogs->setModel(view_);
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
    ui->dbgrdLogs->installEventFilter(this);
    setupFilter();
}

TfrmLogger::~TfrmLogger()
{
    // The view follows tables that go with this window; nothing of it is to be shown any more.
    view_->setSource(nullptr);
    disconnect(view_, nullptr, nullptr, nullptr);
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
    return QDialog::sizeHint().expandedTo(QSize(1024, 720));
}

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
    if (event->spontaneous() || started_)
        return;
    layoutColumns();
    // Once the window stands on the screen.
    QTimer::singleShot(0, this, &TfrmLogger::FormActivate);
}

void TfrmLogger::closeEvent(QCloseEvent* event)
{
    // An exchange of the read still waits on this stack: close once it has returned.
    if (reading_) {
        closePending_ = true;
        stopRead_.cancel();
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

void TfrmLogger::FormActivate()
{
    // Closed before its first turn of the event loop: nothing to read for.
    if (started_ || !isVisible())
        return;
    started_ = true;
    reading_ = true;
    QPointer<TfrmLogger> self(this);

    if (!session_.isCurrent(ticket_) || !session_.currentDevice())
        return endWithoutEvents(true);
    setEnabled(false);
    const LinkKind link = session_.linkFor(ZB30_READ_EVENTS);
    const ExchangeFn exchange = session_.exchanger(ticket_, kAnswerTimeoutMs);

    const LogStatus status = ReadLogStatus(exchange);
    if (!self)
        return;
    if (!status.ok()) {
        notifier_.message(LogFailureText(status.failure, link));
        return endWithoutEvents(true);
    }
    const int available = AvailableEvents(status.total);
    ui->ledtTotal->setText(QString::number(status.total));
    ui->ledtAvalabile->setText(QString::number(available));
    ui->ledtInList->setText(QString::number(available));
    if (status.total == 0 || closePending_)
        return endWithoutEvents(false);

    const StartPoint start = StartingPoint(status.total);
    ui->Gauge1->setRange(0, start.count);
    ui->Gauge1->setValue(0);
    // A snapshot of the owners: one hash lookup per record, whatever happens to the key table.
    const OwnerIndex owners(session_.keyTable().rows());
    cdsLogs_->reserve(cdsLogs_->count() + start.count);
    cdsLogs_->disableControls();
    const EventsOutcome out = ReadEvents(
        start, owners, session_.jobRunner(ticket_, kAnswerTimeoutMs),
        [self](LogRow&& row) {
            if (self)
                self->cdsLogs_->append(std::move(row));
        },
        [self, step = std::max(1, start.count / kGaugeSteps)](int received) {
            if (self && received - self->ui->Gauge1->value() >= step)
                self->setGauge(received);
        },
        [self] { return !self || self->closePending_; }, stopRead_);
    if (!self)
        return;
    cdsLogs_->enableControls();
    setGauge(out.received);
    ui->ledtInList->setText(QString::number(cdsLogs_->count()));

    if (out.failure != LogFailure::None) {
        notifier_.message(LogFailureText(out.failure, link));
        failureEnding();
    } else if (!out.lastFoundKeyId.isEmpty() && session_.isCurrent(ticket_)) {
        // Where the owner lookups leave the key table: on the last key found.
        KeyTable& keys = session_.keyTable();
        const int found = keys.locateKeyId(out.lastFoundKeyId);
        if (found >= 0)
            keys.setCurrentRow(found);
    }
    if (!self)
        return;
    // What was read is kept, also when the read failed part-way: once the rows are on the
    // screen, or at once when the window closes first.
    pendingMerge_ = PendingMerge{out.ok(), status.total};
    finishRead();
    if (self && pendingMerge_)
        QTimer::singleShot(0, this, &TfrmLogger::runPendingMerge);
}

void TfrmLogger::runPendingMerge()
{
    if (!pendingMerge_)
        return;
    const PendingMerge merge = *pendingMerge_;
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
}

void TfrmLogger::failureEnding()
{
    QPointer<TfrmLogger> self(this);
    notifier_.beep();
    session_.disconnectFor(ticket_);
    if (self)
        setEnabled(true);
}

void TfrmLogger::endWithoutEvents(bool failed)
{
    QPointer<TfrmLogger> self(this);
    if (failed)
        failureEnding();
    if (!self)
        return;
    updateArchiveChoice();
    finishRead();
}

void TfrmLogger::finishRead()
{
    followDates();
    setEnabled(true);
    reading_ = false;
    readDone_ = true;
    emit readFinished();
    if (closePending_)
        close();
}

// ---------------------------------------------------------------------------------------------
// Filter, archive and export

void TfrmLogger::setupFilter()
{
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
    addAction(find);
    connect(find, &QAction::triggered, this, [this] {
        ui->edtLogSearch->setFocus(Qt::ShortcutFocusReason);
        ui->edtLogSearch->selectAll();
    });

    connect(ui->rbtnArchive, &QRadioButton::toggled, this, [this](bool on) { showArchive(on); });
    connect(ui->btnExportCsv, &QPushButton::clicked, this, &TfrmLogger::btnExportCsvClick);
    // The grid and the counts line go before the tables at the window's end.
    connect(view_, &LogView::shownChanged, ui->lblShown, [this](int shown, int total) { showCounts(shown, total); });
    connect(view_, &QAbstractItemModel::modelReset, ui->dbgrdLogs, [this] { markRows(); });
    showCounts(view_->shownEvents(), view_->totalEvents());
}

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
    view_->setFilter(chosenFilter());
}

void TfrmLogger::showCounts(int shown, int total)
{
    ui->lblShown->setText(QStringLiteral("Izdvojeno %1 od %2 događaja").arg(shown).arg(total));
}

void TfrmLogger::markRows()
{
    ui->dbgrdLogs->clearSpans();
    for (int row : view_->markerRows())
        ui->dbgrdLogs->setSpan(row, 0, 1, LogTable::kColumns);
}

void TfrmLogger::followDates()
{
    const LogTable* source = view_->source();
    if (!source || source->count() == 0)
        return;
    std::optional<QDate> first, last;
    for (const LogRow& r : source->rows())
        if (r.time) {
            const QDate d = r.time->date();
            first = first ? std::min(*first, d) : d;
            last = last ? std::max(*last, d) : d;
        }
    if (!first)
        return;
    if (!ui->chkDateFrom->isChecked()) {
        const QSignalBlocker block(ui->dtpDateFrom);
        ui->dtpDateFrom->setDate(*first);
    }
    if (!ui->chkDateTo->isChecked()) {
        const QSignalBlocker block(ui->dtpDateTo);
        ui->dtpDateTo->setDate(*last);
    }
}

QString TfrmLogger::archivePath() const
{
    return ArchivePath(app_.DocumentsFolder, serialNumber_);
}

void TfrmLogger::archiveProblem(const QString& text)
{
    archiveRefused_ = true;
    archive_.reset();
    ui->lblArchive->setText(QStringLiteral("Arhiva nije dostupna."));
    ui->lblArchive->setToolTip(QString(text).replace(QLatin1Char('\r'), QLatin1Char('\n')));
    updateArchiveChoice();
    notifier_.message(text);
}

void TfrmLogger::updateArchiveChoice()
{
    const QString path = archivePath();
    const bool usable = !archiveRefused_ && !path.isEmpty() && QFileInfo(path).isFile();
    ui->rbtnArchive->setEnabled(usable || showingArchive_);
    if (!usable && ui->lblArchive->text().isEmpty())
        ui->lblArchive->setText(path.isEmpty() ? QStringLiteral("(arhiva se ne vodi)")
                                               : QStringLiteral("(arhiva još ne postoji)"));
}

void TfrmLogger::mergeIntoArchive(bool complete, std::uint32_t total)
{
    if (cdsLogs_->count() == 0 || archiveRefused_) {
        updateArchiveChoice();
        return;
    }
    auto archive = std::make_unique<EventArchive>();
    if (!archive->open(archivePath(), serialNumber_)) {
        const EventArchive::Problem problem = archive->problem();
        const QString text = archive->problemText();
        // Without a folder or a serial number no archive is kept: say so once, in the window.
        if (problem == EventArchive::Problem::NoFolder || problem == EventArchive::Problem::NoSerial) {
            archiveRefused_ = true;
            ui->lblArchive->setText(QStringLiteral("(arhiva se ne vodi)"));
            ui->lblArchive->setToolTip(text);
            updateArchiveChoice();
            return;
        }
        archiveProblem(text);
        return;
    }
    DownloadFacts facts;
    facts.when = QDateTime::currentDateTime();
    facts.model = modelName_;
    facts.identification = identification_;
    facts.total = total;
    facts.complete = complete;
    const MergeOutcome out = archive->merge(cdsLogs_->rows(), facts);
    if (!out.ok) {
        archiveProblem(archive->problemText());
        return;
    }
    QString text = QStringLiteral("Arhiva: %1 događaja, novih %2").arg(out.archived).arg(out.added);
    if (out.gap)
        text += QStringLiteral("; nisu preuzeti %1–%2").arg(out.gap->first).arg(out.gap->last);
    if (out.newEra)
        text += QStringLiteral("; brojač događaja krenuo je ispočetka");
    ui->lblArchive->setText(text + QLatin1Char('.'));
    ui->lblArchive->setToolTip(QDir::toNativeSeparators(archivePath()));
    archive_ = std::move(archive);
    updateArchiveChoice();
}

void TfrmLogger::showArchive(bool archive)
{
    if (archive == showingArchive_)
        return;
    if (!archive) {
        showingArchive_ = false;
        view_->setSource(cdsLogs_);
        followDates();
        updateArchiveChoice();
        return;
    }
    if (loadArchiveView()) {
        showingArchive_ = true;
        followDates();
    }
}

bool TfrmLogger::loadArchiveView()
{
    auto refuse = [this](const QString& text) {
        const QSignalBlocker block(ui->rbtnArchive);
        ui->rbtnLastDownload->setChecked(true);
        if (showingArchive_) {
            showingArchive_ = false;
            view_->setSource(cdsLogs_);
        }
        archiveProblem(text);
        return false;
    };
    if (!archive_) {
        auto opened = std::make_unique<EventArchive>();
        if (!opened->open(archivePath(), serialNumber_, EventArchive::Mode::ReadOnly))
            return refuse(opened->problemText());
        archive_ = std::move(opened);
    }
    ArchiveRows rows = LoadArchiveRows(*archive_);
    if (!rows.ok)
        return refuse(QStringLiteral("Čitanje arhive dnevnika nije uspelo: ") +
                      QDir::toNativeSeparators(archivePath()));
    if (!cdsArchive_) {
        cdsArchive_ = new LogTable(this);
        cdsArchive_->setObjectName(QStringLiteral("cdsArchive"));
    }
    cdsArchive_->setRows(std::move(rows.rows));
    view_->setSource(cdsArchive_, std::move(rows.markers));
    return true;
}

void TfrmLogger::btnExportCsvClick()
{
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
    SaveToChosenFile(files_, notifier_, app_, std::move(request), [this](const QString& path, QString* error) {
        return csv::SaveFile(path, csv::FromModel(*view_), error);
    });
}
