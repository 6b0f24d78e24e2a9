#pragma once
// The import selection dialog: shows a loaded key-list file and appends all or the selected keys
// to the main window's key table. Created once at start-up and reused; a top-level window so it
// stays usable while the main window is disabled.

#include <memory>
#include <vector>

#include <QDialog>

namespace Ui {
class TfrmModalImportKeys;
}

class KeyTable;
class ControllerSession;
struct ImportCounts;
class Notifier;

class TfrmModalImportKeys : public QDialog {
    Q_OBJECT
public:
    // Imports into the session's key table; opens centred over `over`.
    TfrmModalImportKeys(ControllerSession& session, Notifier& notifier, QWidget* over, QWidget* parent = nullptr);
    ~TfrmModalImportKeys() override;

    KeyTable* cdsKeysImportTable = nullptr;
    Ui::TfrmModalImportKeys* form() const { return ui.get(); }

    // Titles and alignment of the grid, a fresh layout and the place over the main window;
    // run on every showing.
    void FormShow();
    // Column widths: 160, grid width less 362, 80, 80, 80.
    void FormResize();
    void bbtnImportAllClick();
    void bbtnImportSelectedClick();
    void dbgrdKeysImportTableTitleClick(int column);
    // Prepares the grid for a newly loaded table (before showing).
    void SetupGrid();

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Steps after the loop of both imports: first row and selection; returns the report.
    QString finishImport(const QString& firstLine, const ImportCounts& counts);

    ControllerSession& session_;
    Notifier& notifier_;
    QWidget* over_;
    std::unique_ptr<Ui::TfrmModalImportKeys> ui;
};
