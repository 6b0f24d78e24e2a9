#include "eventlog/forms/TfrmLogger.h"

#include <algorithm>

#include <QCloseEvent>
#include <QHeaderView>
#include <QPointer>
#include <QShowEvent>
#include <QTimer>

#include "eventlog/LogTable.h"
#include "session/Notifier.h"
#include "ui_TfrmLogger.h"

using namespace eventlog;

namespace {

constexpr int kAnswerTimeoutMs = 200;
constexpr int kOwnerMargin = 40;
constexpr int kCellPadding = 24;
constexpr int kGaugeSteps = 200;

}  // namespace

TfrmLogger::TfrmLogger(const FeatureContext& context, QWidget* parent)
    : QDialog(parent),
      ui(std::make_unique<Ui::TfrmLogger>()),
      session_(context.session),
      notifier_(context.notifier),
      ticket_(context.session.ticket())
{
    ui->setupUi(this);
    setWindowFlag(Qt::WindowMaximizeButtonHint);
    setWindowFlag(Qt::WindowMinimizeButtonHint);
    cdsLogs_ = new LogTable(this);
    cdsLogs_->setObjectName(QStringLiteral("cdsLogs"));
    ui->dbgrdLogs->setModel(cdsLogs_);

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
}

TfrmLogger::~TfrmLogger() = default;

QTableView* TfrmLogger::dbgrdLogs() const { return ui->dbgrdLogs; }
QLineEdit* TfrmLogger::ledtTotal() const { return ui->ledtTotal; }
QLineEdit* TfrmLogger::ledtAvalabile() const { return ui->ledtAvalabile; }
QLineEdit* TfrmLogger::ledtInList() const { return ui->ledtInList; }
QProgressBar* TfrmLogger::Gauge1() const { return ui->Gauge1; }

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

    if (!session_.isCurrent(ticket_) || !session_.currentDevice()) {
        failureEnding();
        if (self)
            finishRead();
        return;
    }
    setEnabled(false);
    const LinkKind link = session_.linkFor(ZB30_READ_EVENTS);
    const ExchangeFn exchange = session_.exchanger(ticket_, kAnswerTimeoutMs);

    const LogStatus status = ReadLogStatus(exchange);
    if (!self)
        return;
    if (!status.ok()) {
        notifier_.message(LogFailureText(status.failure, link));
        failureEnding();
        if (self)
            finishRead();
        return;
    }
    const int available = AvailableEvents(status.total);
    ui->ledtTotal->setText(QString::number(status.total));
    ui->ledtAvalabile->setText(QString::number(available));
    ui->ledtInList->setText(QString::number(available));
    if (status.total == 0 || closePending_) {
        finishRead();
        return;
    }

    const StartPoint start = StartingPoint(status.total);
    ui->Gauge1->setRange(0, start.count);
    ui->Gauge1->setValue(0);
    // A snapshot of the owners: one hash lookup per record, whatever happens to the key table.
    const OwnerIndex owners(session_.keyTable().rows());
    cdsLogs_->reserve(cdsLogs_->count() + start.count);
    cdsLogs_->disableControls();
    const EventsOutcome out = ReadEvents(
        start, owners, exchange,
        [self](LogRow&& row) {
            if (self)
                self->cdsLogs_->append(std::move(row));
        },
        [self, step = std::max(1, start.count / kGaugeSteps)](int received) {
            if (self && received - self->ui->Gauge1->value() >= step)
                self->setGauge(received);
        },
        [self] { return !self || self->closePending_; });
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
    if (self)
        finishRead();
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

void TfrmLogger::finishRead()
{
    setEnabled(true);
    reading_ = false;
    readDone_ = true;
    emit readFinished();
    if (closePending_)
        close();
}
