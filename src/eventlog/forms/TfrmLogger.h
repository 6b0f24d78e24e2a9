#pragma once
// The event log window: reads the controller's most recent events (at most 8192) once, right
// after it is first laid out, and shows them in a read-only grid with three counters. Its opener
// hides the main window while it is open. The rows read go into the controller's event archive;
// the grid shows the last download or the archive, narrowed by a date range, an event type and a
// text, and what it shows can be saved as CSV.

#include <memory>
#include <optional>

#include <QDateTime>
#include <QDialog>

#include "eventlog/LogDownload.h"
#include "eventlog/LogFilter.h"
#include "session/ControllerSession.h"
#include "session/FeatureContext.h"

namespace Ui {
class TfrmLogger;
}

class LogTable;
class LogView;
class LogGridModel;
class ArchiveView;
class FilePicker;
struct AppState;
namespace eventlog {
class EventArchive;
}
namespace reg {
class ProgramRegister;
class Register;
}  // namespace reg
class QLineEdit;
class QProgressBar;
class QTableView;
class WindowExchange;

// An archive to look at without its controller.
struct ArchiveToView {
    QString path;
    QString serialNumber;
    QString identification;
    QString model;
    QDateTime lastDownload;
};

class TfrmLogger : public QDialog {
    Q_OBJECT
public:
    explicit TfrmLogger(const FeatureContext& context, QWidget* parent = nullptr);
    // The window over an archive alone, read only: no download, no connection needed.
    TfrmLogger(const FeatureContext& context, const ArchiveToView& archive, QWidget* parent = nullptr);
    ~TfrmLogger() override;

    LogTable* cdsLogs() const { return cdsLogs_; }
    QTableView* dbgrdLogs() const;
    QLineEdit* ledtTotal() const;
    QLineEdit* ledtAvalabile() const;
    QLineEdit* ledtInList() const;
    QProgressBar* Gauge1() const;

    // The filter, applied at once whenever one of its controls changes.
    void applyFilter();
    eventlog::LogFilter chosenFilter() const;
    // The grid shows the last download (false) or the archive (true).
    void showArchive(bool archive);
    bool showingArchive() const { return showingArchive_; }
    // A title clicked: the grid sorted by that column (the header says which way).
    void dbgrdLogsTitleClick(int column, Qt::SortOrder order);
    // "Izvezi u CSV…": the rows shown, through the save dialog.
    void btnExportCsvClick();
    // The register the archive of this controller lives in, empty when none can be kept.
    QString archivePath() const;

    // The read, once per opening (run by the first show).
    void FormActivate();
    // "Prekini": the read ends before its next exchange, keeping what it has read.
    void btnStopReadClick();
    bool readDone() const { return readDone_; }

    // Column 3 takes what the others leave of the grid's width, less 40 pixels.
    void layoutColumns();

    QSize sizeHint() const override;

signals:
    // The read has ended, however it ended.
    void readFinished();

protected:
    void showEvent(QShowEvent* event) override;
    void reject() override;
    void hideEvent(QHideEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    TfrmLogger(const FeatureContext& context, const ArchiveToView& archive, bool archiveOnly, QWidget* parent);
    void showArchiveOnly();
    void setupFilter();
    // Merges the rows read into the archive (also those of a read that failed part-way).
    void mergeIntoArchive(bool complete, std::uint32_t total);
    void runPendingMerge();
    // Shows the archive in the grid; false (and the download shown) when it cannot be read.
    bool loadArchiveView();
    void showModel(LogGridModel* model);
    // The archive kept open for merging and showing; the archive view lets go of the old one.
    void replaceArchive(std::unique_ptr<eventlog::EventArchive> archive);
    void archiveProblem(const QString& text);
    reg::Register* registerStore() const;
    // The register holds events of this controller.
    bool archiveKept() const;
    void updateArchiveChoice();
    // Date limits that are off follow the rows shown, so that switching one on starts there.
    void followDates();
    void showCounts(int shown, int total);
    void markRows();

    // The gauge moves in kGaugeSteps steps at most, each painted while the next exchange waits.
    void setGauge(int value);
    void failureEnding();
    void finishRead();
    // Ends a read that brought no events; a failed one beeps and drops the link first.
    void endWithoutEvents(bool failed);

    std::unique_ptr<Ui::TfrmLogger> ui;
    ControllerSession& session_;
    Notifier& notifier_;
    AppState& app_;
    FilePicker* files_;
    reg::ProgramRegister* registry_;  // where the archive lives; none in some tests
    WindowExchange* exchange_;
    // Taken at the opening: a failed read ends the connection and its facts.
    const QString serialNumber_;
    const QString identification_;
    const QString modelName_;
    const std::optional<ArchiveToView> archiveOnly_;
    bool archiveShownOnce_ = false;
    LogTable* cdsLogs_;
    LogView* downloadView_;
    ArchiveView* archiveView_;
    LogGridModel* view_;  // the one the grid shows
    std::unique_ptr<eventlog::EventArchive> archive_;
    bool archiveRefused_ = false;
    struct PendingMerge {
        bool complete;
        std::uint32_t total;
    };
    std::optional<PendingMerge> pendingMerge_;
    bool showingArchive_ = false;
    bool countersKnown_ = false;  // the log status was read
    bool started_ = false;
    bool readDone_ = false;
    CancelToken stopRead_;  // the read beside the device stops before its next request
    bool stoppedByOperator_ = false;
};
