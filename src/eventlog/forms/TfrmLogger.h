#pragma once
// The event log window: reads the controller's most recent events (at most 8192) once, right
// after it is first laid out, and shows them in a read-only grid with three counters. Its opener
// hides the main window while it is open.

#include <memory>

#include <QDialog>

#include "eventlog/LogDownload.h"
#include "session/ControllerSession.h"
#include "session/FeatureContext.h"

namespace Ui {
class TfrmLogger;
}

class LogTable;
class QLineEdit;
class QProgressBar;
class QTableView;

class TfrmLogger : public QDialog {
    Q_OBJECT
public:
    explicit TfrmLogger(const FeatureContext& context, QWidget* parent = nullptr);
    ~TfrmLogger() override;

    LogTable* cdsLogs() const { return cdsLogs_; }
    QTableView* dbgrdLogs() const;
    QLineEdit* ledtTotal() const;
    QLineEdit* ledtAvalabile() const;
    QLineEdit* ledtInList() const;
    QProgressBar* Gauge1() const;

    // The read, once per opening (run by the first show).
    void FormActivate();
    bool reading() const { return reading_; }
    bool readDone() const { return readDone_; }

    // Column 3 takes what the others leave of the grid's width, less 40 pixels.
    void layoutColumns();

    QSize sizeHint() const override;

signals:
    // The read has ended, however it ended.
    void readFinished();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The gauge moves in kGaugeSteps steps at most, each painted while the next exchange waits.
    void setGauge(int value);
    void failureEnding();
    void finishRead();

    std::unique_ptr<Ui::TfrmLogger> ui;
    ControllerSession& session_;
    Notifier& notifier_;
    const SessionTicket ticket_;
    LogTable* cdsLogs_;
    bool started_ = false;
    bool reading_ = false;
    bool readDone_ = false;
    bool closePending_ = false;
};
