#pragma once
// The import selection dialog: shows a loaded key-list file and appends all or the selected keys
// to the main window's key table. Created once at start-up and reused.

#include <memory>

#include <QDialog>

namespace Ui {
class TfrmModalImportKeys;
}

class KeyTable;
class TmainForm;

class TfrmModalImportKeys : public QDialog {
    Q_OBJECT
public:
    explicit TfrmModalImportKeys(TmainForm* mainForm, QWidget* parent = nullptr);
    ~TfrmModalImportKeys() override;

    KeyTable* cdsKeysImportTable = nullptr;
    Ui::TfrmModalImportKeys* form() const { return ui.get(); }

    void FormShow();
    void FormResize();
    void bbtnImportAllClick();
    void bbtnImportSelectedClick();
    void dbgrdKeysImportTableTitleClick(int column);
    // Titles and alignment of the grid, then a fresh layout (before each showing).
    void SetupGrid();

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    TmainForm* mainForm_;
    std::unique_ptr<Ui::TfrmModalImportKeys> ui;
};
