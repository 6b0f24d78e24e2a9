#include "keys/forms/TfrmModalImportKeys.h"

#include <QEvent>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QShowEvent>
#include <QStyle>

#include "keys/forms/KeyGridLayout.h"
#include "keys/forms/KeyIdDelegate.h"
#include "keys/KeyImport.h"
#include "keys/KeyTable.h"
#include "session/ControllerSession.h"
#include "session/Notifier.h"
#include "ui_TfrmModalImportKeys.h"
#include "widgets/Placement.h"

TfrmModalImportKeys::TfrmModalImportKeys(ControllerSession& session, Notifier& notifier, QWidget* over, QWidget* parent)
    : QDialog(parent),
      session_(session),
      notifier_(notifier),
      over_(over),
      ui(std::make_unique<Ui::TfrmModalImportKeys>())
{
    ui->setupUi(this);
    setSizeGripEnabled(true);
    cdsKeysImportTable = new KeyTable(this);
    cdsKeysImportTable->setObjectName(QStringLiteral("cdsKeysImportTable"));
    cdsKeysImportTable->setProblemDecoration(style()->standardIcon(QStyle::SP_MessageBoxWarning));

    QTableView* grid = ui->dbgrdKeysImportTable;
    grid->setModel(cdsKeysImportTable);
    grid->setItemDelegateForColumn(int(KeyField::KeyID), new KeyIdDelegate(grid));
    grid->horizontalHeader()->setSectionsClickable(true);
    grid->horizontalHeader()->setHighlightSections(false);
    grid->verticalHeader()->setDefaultSectionSize(grid->fontMetrics().height() + 6);
    grid->installEventFilter(this);

    connect(grid->horizontalHeader(), &QHeaderView::sectionClicked, this,
            &TfrmModalImportKeys::dbgrdKeysImportTableTitleClick);
    connect(grid->selectionModel(), &QItemSelectionModel::currentRowChanged, this, [this](const QModelIndex& current) {
        if (current.isValid())
            cdsKeysImportTable->setCurrentRow(current.row());
    });
    connect(ui->bbtnCancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(ui->bbtnImportAll, &QPushButton::clicked, this, &TfrmModalImportKeys::bbtnImportAllClick);
    connect(ui->bbtnImportSelected, &QPushButton::clicked, this, &TfrmModalImportKeys::bbtnImportSelectedClick);
}

TfrmModalImportKeys::~TfrmModalImportKeys() = default;

void TfrmModalImportKeys::SetupGrid()
{
    // Titles and alignment come from the table itself; the Timer column is shown here.
    QTableView* grid = ui->dbgrdKeysImportTable;
    for (int c = 0; c < KeyTable::kColumns; ++c)
        grid->setColumnHidden(c, false);
    grid->clearSelection();
    if (!cdsKeysImportTable->isEmpty()) {
        cdsKeysImportTable->first();
        // NoUpdate moves the current row without selecting it, so importing the selection right
        // after opening finds nothing and beeps.
        grid->selectionModel()->setCurrentIndex(cdsKeysImportTable->index(0, 0), QItemSelectionModel::NoUpdate);
    }
    // Activating the layout first gives the grid its new size, which FormResize reads for the
    // column widths.
    if (layout())
        layout()->activate();
    FormResize();
}

void TfrmModalImportKeys::FormShow()
{
    SetupGrid();
    // Centred on the main window (or the screen when there is none).
    CenterOver(this, over_, false);
}

void TfrmModalImportKeys::FormResize()
{
    QTableView* grid = ui->dbgrdKeysImportTable;
    const auto widths = KeyGridColumnWidths(grid->width(), 40);
    for (int c = 0; c < KeyTable::kColumns; ++c)
        grid->setColumnWidth(c, widths[c]);
}

void TfrmModalImportKeys::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Restoring a minimised window is a spontaneous show, and the user's selection and position
    // survive it.
    if (!event->spontaneous())
        FormShow();
}

void TfrmModalImportKeys::resizeEvent(QResizeEvent* event)
{
    QDialog::resizeEvent(event);
    FormResize();
}

bool TfrmModalImportKeys::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == ui->dbgrdKeysImportTable && event->type() == QEvent::Resize)
        FormResize();
    // The resize is only observed; the event still goes on to the grid.
    return QDialog::eventFilter(watched, event);
}

void TfrmModalImportKeys::dbgrdKeysImportTableTitleClick(int column)
{
    // The current record and the selection stay with their rows.
    cdsKeysImportTable->setSortFields(KeyTable::SortFieldsForColumn(column));
    // Sorting can move the current record to another row, so its number is read afterwards; a
    // negative one means there is no current record to scroll to.
    const int current = cdsKeysImportTable->currentRow();
    if (current >= 0)
        ui->dbgrdKeysImportTable->scrollTo(cdsKeysImportTable->index(current, 0));
}

QString TfrmModalImportKeys::finishImport(const QString& firstLine, const ImportCounts& c)
{
    QTableView* grid = ui->dbgrdKeysImportTable;
    grid->clearSelection();
    if (!cdsKeysImportTable->isEmpty()) {
        cdsKeysImportTable->first();
        grid->selectionModel()->setCurrentIndex(cdsKeysImportTable->index(0, 0), QItemSelectionModel::NoUpdate);
        grid->scrollToTop();
    }
    const QString sep = QStringLiteral("\n\r");
    QString report = firstLine + QString::number(c.considered) + sep + QStringLiteral("Uvezeno je: ") +
        QString::number(c.imported) + sep + QStringLiteral("Neuvezenih je (duplikata): ") +
        QString::number(c.duplicates);
    if (!c.refused.empty())
        report += sep + RefusedImportLines(c.refused, sep);
    return report;
}

void TfrmModalImportKeys::bbtnImportAllClick()
{
    Notifier& notifier = notifier_;
    if (cdsKeysImportTable->isEmpty()) {
        notifier.beep();
        return;
    }
    const ImportCounts c = ImportKeys(session_.keyTable(), *cdsKeysImportTable, ui->cbxMakeActive->isChecked());
    notifier.message(finishImport(QStringLiteral("U listi je ključeva: "), c));
    // Rows left behind stay in view: the duplicates, and the IDs refused with their reason.
    if (c.duplicates == 0 && c.refused.empty())
        accept();
}

void TfrmModalImportKeys::bbtnImportSelectedClick()
{
    Notifier& notifier = notifier_;
    std::vector<int> selected;
    for (const QModelIndex& index : ui->dbgrdKeysImportTable->selectionModel()->selectedRows())
        selected.push_back(index.row());
    if (selected.empty()) {
        notifier.beep();
        return;
    }
    const ImportCounts c =
        ImportKeys(session_.keyTable(), *cdsKeysImportTable, ui->cbxMakeActive->isChecked(), &selected);
    notifier.message(finishImport(QStringLiteral("Odabrali ste ključeva: "), c));
}
