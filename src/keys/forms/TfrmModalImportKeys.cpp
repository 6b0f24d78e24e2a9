#include "keys/forms/TfrmModalImportKeys.h"

#include "keys/KeyTable.h"
#include "shell/forms/TmainForm.h"
#include "ui_TfrmModalImportKeys.h"

TfrmModalImportKeys::TfrmModalImportKeys(TmainForm* mainForm, QWidget* parent)
    : QDialog(parent), mainForm_(mainForm), ui(std::make_unique<Ui::TfrmModalImportKeys>())
{
    ui->setupUi(this);
    cdsKeysImportTable = new KeyTable(this);
    cdsKeysImportTable->setObjectName(QStringLiteral("cdsKeysImportTable"));
}

TfrmModalImportKeys::~TfrmModalImportKeys() = default;

void TfrmModalImportKeys::FormShow() {}
void TfrmModalImportKeys::FormResize() {}
void TfrmModalImportKeys::bbtnImportAllClick() {}
void TfrmModalImportKeys::bbtnImportSelectedClick() {}
void TfrmModalImportKeys::dbgrdKeysImportTableTitleClick(int) {}
void TfrmModalImportKeys::SetupGrid() {}

void TfrmModalImportKeys::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
}

void TfrmModalImportKeys::resizeEvent(QResizeEvent* event)
{
    QDialog::resizeEvent(event);
}
