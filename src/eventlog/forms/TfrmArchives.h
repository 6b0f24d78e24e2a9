#pragma once
// "Arhiva dnevnika": the controllers whose events are archived on this PC, with or without a
// connection. One archive opens in the log window's archive view, read only. With the
// controller of an archive connected, "Preuzmi nove događaje" adds what it recorded since the
// last download, reading only that (the log window reads the whole ring).

#include <memory>
#include <vector>

#include <QDialog>

#include "eventlog/ArchiveList.h"
#include "protocol/ExchangeJob.h"
#include "session/FeatureContext.h"

namespace Ui {
class TfrmArchives;
}

class ControllerSession;
class Notifier;
class QTableWidget;
class WindowExchange;
struct AppState;

class TfrmArchives : public QDialog {
    Q_OBJECT
public:
    explicit TfrmArchives(const FeatureContext& context, QWidget* parent = nullptr);
    ~TfrmArchives() override;

    QTableWidget* dbgrdArchives() const;
    const std::vector<eventlog::ListedArchive>& archives() const { return archives_; }
    // The archive of the selected row, -1 for none.
    int selectedArchive() const;

    // Reads the archive folder again, keeping the selection on the same file.
    void refreshList();
    // "Otvori": the selected archive in the log window, read only.
    void btnOpenArchiveClick();
    // "Preuzmi nove događaje" into the selected archive, from its controller.
    void btnDownloadNewClick();
    void btnStopDownloadClick();

    // Whether the connected controller is the archive's, so that its new events can be read.
    bool canDownloadInto(int archive);

protected:
    void reject() override;

private:
    void updateButtons();
    void setProgress(int received, int planned);

    std::unique_ptr<Ui::TfrmArchives> ui;
    FeatureContext context_;
    ControllerSession& session_;
    Notifier& notifier_;
    AppState& app_;
    WindowExchange* exchange_;
    std::vector<eventlog::ListedArchive> archives_;
    CancelToken stop_;
    bool downloading_ = false;
};
