#include "shell/forms/TmainForm.h"

#include <utility>

#include <QAbstractButton>
#include <QBrush>
#include <QCloseEvent>
#include <QDialog>
#include <QDir>
#include <QHeaderView>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QProxyStyle>
#include <QResizeEvent>
#include <QStatusBar>
#include <QStyle>
#include <QTableView>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>

#include "keys/forms/KeyGridLayout.h"
#include "keys/forms/KeyIdDelegate.h"
#include "keys/KeyFilter.h"
#include "keys/KeyTable.h"
#include "protocol/TcpLink.h"
#include "register/forms/TfrmRegister.h"
#include "register/ProgramRegister.h"
#include "register/SharedRegister.h"
#include "session/ControllerSession.h"
#include "session/Notifier.h"
#include "session/RecoveryFile.h"
#include "shell/forms/SummaryTreeDelegate.h"
#include "shell/forms/TAboutBox.h"
#include "shell/SummaryTree.h"
#include "shell/Version.h"
#include "ui_TmainForm.h"
#include "widgets/Placement.h"

namespace {

// "short|long": the short part is the tooltip, the long part goes to the status bar.
void applyHint(QAction* a, const QString& hint)
{
    // Without a bar both places get the whole text. With "Dodaj novi|Dodaj novi ključ" the bar is
    // at 10: the first 10 characters become the tooltip and everything from 11 on the status text.
    const int bar = hint.indexOf(QLatin1Char('|'));
    a->setToolTip(bar < 0 ? hint : hint.left(bar));
    a->setStatusTip(bar < 0 ? hint : hint.mid(bar + 1));
}

// The summary tree has no expand buttons: it is always shown expanded.
class NoBranchIndicatorStyle : public QProxyStyle {
public:
    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget) const override
    {
        // Drawing nothing hides the branch lines and the expand arrows together; every other
        // element goes on to the base style.
        if (element == PE_IndicatorBranch)
            return;
        QProxyStyle::drawPrimitive(element, option, painter, widget);
    }
};

const QString kEndedUnwritten =
    QStringLiteral("Veza sa uređajem je prekinuta, a izmene liste ključeva nisu bile upisane u uređaj.");

}  // namespace

TmainForm::TmainForm(ControllerSession& session, const AppServices& services, QWidget* parent)
    : QMainWindow(parent),
      session_(session),
      services_(services),
      ui(std::make_unique<Ui::TmainForm>())
{
    ui->setupUi(this);
    setWindowIcon(QIcon(QStringLiteral(":/zubo30.svg")));
    cdsKeysTable = &session_.keyTable();

    statusRegister_ = new QLabel(ui->StatusBar1);
    statusRegister_->setObjectName(QStringLiteral("lblRegister"));
    statusRegister_->hide();
    ui->StatusBar1->addPermanentWidget(statusRegister_);
    statusChanges_ = new QLabel(ui->StatusBar1);
    statusChanges_->setObjectName(QStringLiteral("lblUnwrittenChanges"));
    statusChanges_->installEventFilter(this);
    statusChanges_->hide();
    ui->StatusBar1->addPermanentWidget(statusChanges_);
    statusVersion_ = new QLabel(kStatusVersionText, ui->StatusBar1);
    statusVersion_->setObjectName(QStringLiteral("StatusPanel1"));
    statusVersion_->setFixedWidth(100);
    ui->StatusBar1->addPermanentWidget(statusVersion_);

    // The lines keep their blanks; the delegate draws their values in a column of their own.
    new SummaryTreeDelegate(ui->TreeView);
    ui->TreeView->header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    auto* treeStyle = new NoBranchIndicatorStyle;
    treeStyle->setParent(ui->TreeView);
    ui->TreeView->setStyle(treeStyle);
    ui->bbtnRefresh->setIcon(style()->standardIcon(QStyle::SP_BrowserReload));

    SetupActions();
    SetupMenus();
    SetupRegister();
    SetupGrid();
    SetupKeyboard();
    SetupSession();

    connect(ui->bbtnRefresh, &QAbstractButton::clicked, this, &TmainForm::bbtnRefreshClick);
    connect(ui->TreeView, &QTreeWidget::itemClicked, this, &TmainForm::TreeViewClick);
    connect(ui->TreeView, &QTreeWidget::itemDoubleClicked, this, &TmainForm::TreeViewDblClick);

    // Centred on the screen at the minimum size.
    resize(minimumSize());
    CenterOver(this, nullptr, false);

    SetIdleState();
    setEnabled(false);  // stored disabled; FormCreate enables it
    FormCreate();

    if (services_.hid)
        services_.hid->startNotifications();
    // The first listing runs once the event loop is up.
    QTimer::singleShot(0, this, &TmainForm::HidCtlDeviceChange);
}

TmainForm::~TmainForm()
{
    session_.setEndGate({});
    // Dialogs and feature windows are top-level windows of their own; they go first.
    for (const QPointer<QWidget>& w : openWindows_)
        delete w.data();
    delete frmRegister_.data();
}

void TmainForm::setStartupWindows(TfrmiButtonExplane* help, TAboutBox* about, TfrmModalGetPassword* password,
                                  TfrmModalImportKeys* import)
{
    frmiButtonExplane_ = help;
    AboutBox_ = about;
    frmModalGetPassword_ = password;
    frmModalImportKeys_ = import;
}

// A second opener for the same window replaces the first. A window without one simply does not
// open, as openFeatureWindow then returns early.
void TmainForm::setFeatureOpener(FeatureWindow window, FeatureOpener opener)
{
    openers_[window] = std::move(opener);
}

void TmainForm::SetupSession()
{
    ControllerSession* s = &session_;
    // A window ends the connection on purpose (a factory write reconnects): nothing to explain.
    s->setEndGate([this] {
        const bool ends = settleUnwrittenEdits();
        endChosen_ = endChosen_ || ends;
        return ends;
    });
    connect(s, &ControllerSession::deviceListChanged, this, &TmainForm::drawDeviceList);
    connect(s, &ControllerSession::deviceTextChanged, this, &TmainForm::drawDeviceText);
    connect(s, &ControllerSession::selectedRowChanged, this, &TmainForm::drawSelectedDevice);
    connect(s, &ControllerSession::refreshEnded, this, [this](bool refreshButton) {
        if (refreshButton)
            ui->bbtnRefresh->setEnabled(true);
    });
    connect(s, &ControllerSession::connectDue, this, &TmainForm::connectDue);
    connect(s, &ControllerSession::connectionEnding, this, &TmainForm::keepUnwrittenEdits);
    connect(s, &ControllerSession::connectionEnded, this, &TmainForm::resetConnectedView);
    connect(s, &ControllerSession::disconnectFinished, this, &TmainForm::disconnectFinished);
    connect(s, &ControllerSession::factsChanged, this, &TmainForm::redrawTree);
    connect(s, &ControllerSession::factsChanged, this, &TmainForm::updateActions);
    connect(cdsKeysTable, &KeyTable::countChanged, this, &TmainForm::keyCountChanged);
    connect(cdsKeysTable, &KeyTable::editedChanged, this, &TmainForm::updateActions);
    connect(cdsKeysTable, &KeyTable::changesChanged, this, &TmainForm::drawChangeCount);
    // A kept list not offered yet stays for the next connect to its controller; the offer
    // closed there is declined.
    connect(ui->msgBar, &MessageBar::closedByUser, this, [this] {
        if (session_.connected() && keptForConnected())
            keptForNext_.reset();
    });
    connect(&s->tcp(), &TcpLink::statusText, this, &TmainForm::IdTCPClient1Status);
    // The operator's choice in the list is the session's selected item.
    connect(ui->DevListBox, &QListWidget::currentRowChanged, this, [this](int row) {
        if (!drawingList_)
            session_.selectRow(row);
    });
    connect(ui->DevListBox, &QListWidget::itemSelectionChanged, this, [this] {
        if (!drawingList_ && ui->DevListBox->selectedItems().isEmpty())
            session_.selectRow(-1);
    });
}

// Each failure ends the set-up of the folders with a message but leaves the window enabled, so the
// program can still be used. StartDirectory is set first and does not depend on the folders.
// DocumentsFolder keeps its value even when the folder cannot be made.
void TmainForm::FormCreate()
{
    setEnabled(true);
    app().StartDirectory = QDir::currentPath();

    const QString docs = services_.documentsLocation ? services_.documentsLocation() : QString();
    if (docs.isEmpty()) {
        notifier().error(QStringLiteral("Could not find MyDocuments folder location."));
        return;
    }
    app().DocumentsFolder = docs + QStringLiteral("/") + kProgramFolderName;
    const QString& folder = app().DocumentsFolder;
    if (!QDir(folder).exists() && !QDir().mkpath(folder)) {
        notifier().error(QStringLiteral("Neuspelo pravljenje direktorijuma: ") + folder);
        return;
    }
    const QString lists = app().KeyListFolder();
    if (!QDir(lists).exists() && !QDir().mkpath(lists)) {
        notifier().error(QStringLiteral("Neuspelo pravljenje direktorijuma: ") + lists);
        return;
    }
}

void TmainForm::SetupActions()
{
    const std::pair<QAction*, void (TmainForm::*)()> handlers[] = {
        {ui->actConnectUSB, &TmainForm::requestConnectUSB},
        {ui->actConnectWiFi, &TmainForm::actConnectWiFiExecute},
        {ui->actDisconnect, &TmainForm::actDisconnectExecute},
        {ui->actChangeIdentification, &TmainForm::actChangeIdentificationExecute},
        {ui->actSettings, &TmainForm::actSettingsExecute},
        {ui->actChangeMasters, &TmainForm::actChangeMastersExecute},
        {ui->actChangePassword, &TmainForm::actChangePasswordExecute},
        {ui->actLogs, &TmainForm::actLogsExecute},
        {ui->actKeysAddNew, &TmainForm::actKeysAddNewExecute},
        {ui->actKeysEditOwner, &TmainForm::actKeysEditOwnerExecute},
        {ui->actKeysDeleteOne, &TmainForm::actKeysDeleteOneExecute},
        {ui->actKeysDeleteAll, &TmainForm::actKeysDeleteAllExecute},
        {ui->actKeyChangeStatus, &TmainForm::actKeyChangeStatusExecute},
        {ui->actWriteKeysTable, &TmainForm::actWriteKeysTableExecute},
        {ui->actFileImport, &TmainForm::actFileImportExecute},
        {ui->actFileExport, &TmainForm::actFileExportExecute},
        {ui->actFileExit, &TmainForm::actFileExitExecute},
        {ui->actHelpAbout, &TmainForm::actHelpAboutExecute},
    };
    for (const auto& [action, handler] : handlers) {
        connect(action, &QAction::triggered, this, handler);
        addAction(action);  // shortcuts work whether or not a menu or button shows the action
    }

    const std::pair<QAction*, QStyle::StandardPixmap> icons[] = {
        {ui->actConnectUSB, QStyle::SP_DriveHDIcon},
        {ui->actConnectWiFi, QStyle::SP_DriveNetIcon},
        {ui->actDisconnect, QStyle::SP_DialogCloseButton},
        {ui->actChangeIdentification, QStyle::SP_FileDialogInfoView},
        {ui->actSettings, QStyle::SP_FileDialogDetailedView},
        {ui->actChangeMasters, QStyle::SP_DialogYesButton},
        {ui->actChangePassword, QStyle::SP_MessageBoxWarning},
        {ui->actLogs, QStyle::SP_FileDialogContentsView},
        {ui->actKeysAddNew, QStyle::SP_FileDialogNewFolder},
        {ui->actKeysEditOwner, QStyle::SP_FileIcon},
        {ui->actKeysDeleteOne, QStyle::SP_TrashIcon},
        {ui->actKeysDeleteAll, QStyle::SP_DialogDiscardButton},
        {ui->actWriteKeysTable, QStyle::SP_DialogSaveButton},
        {ui->actFileImport, QStyle::SP_DialogOpenButton},
        {ui->actFileExport, QStyle::SP_DialogSaveButton},
        {ui->actFileExit, QStyle::SP_DialogCancelButton},
        {ui->actHelpAbout, QStyle::SP_MessageBoxInformation},
    };
    for (const auto& [action, pixmap] : icons)
        action->setIcon(style()->standardIcon(pixmap));

    setButtonHint(
        ui->actConnectUSB,
        QStringLiteral("Povezivanje|Povezivanje sa uređajem (uređaj mora biti povezan USB kablom na računar)"));
    setButtonHint(ui->actConnectWiFi,
                  QStringLiteral("Povezivanje|Povezivanje sa uređajem (na uređaju mora biti aktivan WiFi)"));
    setButtonHint(ui->actSettings, QStringLiteral("Podešavanja|Podešavanje parametara rada uređaja"));
    setButtonHint(ui->actKeysAddNew, QStringLiteral("Dodaj novi|Dodaj novi ključ"));
}

void TmainForm::setButtonHint(QAction* action, const QString& hint)
{
    auto* button = qobject_cast<QToolButton*>(ui->ToolBar->widgetForAction(action));
    if (!button)
        return;
    // Without a bar the index is -1: left(-1) returns the whole text and mid(0) does as well, so
    // no special case is needed.
    const int bar = hint.indexOf(QLatin1Char('|'));
    const QString tip = hint.left(bar);
    const QString status = hint.mid(bar + 1);
    // Captures by value, because the lambda outlives this call; with the button as the
    // connection's context, it is dropped when the button is deleted.
    auto apply = [button, tip, status] {
        button->setToolTip(tip);
        button->setStatusTip(status);
    };
    apply();
    // The button takes the action's hint again whenever the action changes (enabled state too).
    connect(action, &QAction::changed, button, apply);
}

// Makes a menu item that stands in for an action but has its own caption, hint and shortcut.
// Triggering it triggers the target, so the handler is bound in one place, and its enabled state
// follows the target through changed. Caption, tips and icon are copied once and do not follow. An
// empty hint means the target's own tips.
QAction* TmainForm::addProxy(QMenu* menu, QAction* target, const QString& caption, const QString& hint,
                             const QKeySequence& shortcut)
{
    // Owned by the window: a popup menu opened from the grid passes a hovered item's status tip
    // to the item's parent, and only the window shows it in the status bar.
    auto* proxy = new QAction(caption, this);
    if (hint.isEmpty()) {
        proxy->setToolTip(target->toolTip());
        proxy->setStatusTip(target->statusTip());
    } else {
        applyHint(proxy, hint);
    }
    proxy->setShortcut(shortcut);
    proxy->setIcon(target->icon());
    proxy->setEnabled(target->isEnabled());
    connect(target, &QAction::changed, proxy, [proxy, target] { proxy->setEnabled(target->isEnabled()); });
    connect(proxy, &QAction::triggered, target, [target] { target->trigger(); });
    menu->addAction(proxy);
    return proxy;
}

void TmainForm::SetupMenus()
{
    QMenuBar* bar = menuBar();
    bar->setObjectName(QStringLiteral("MainMenu1"));

    // Every menu and item has an access key, unique in its menu; captions that come with one
    // keep theirs.
    QMenu* app = bar->addMenu(QStringLiteral("&Aplikacija"));
    app->setObjectName(QStringLiteral("mnuApplication"));
    // The archived logs are there to look at without a controller too.
    QAction* archives = app->addAction(QStringLiteral("&Arhiva dnevnika…"));
    archives->setObjectName(QStringLiteral("mniLogArchives"));
    connect(archives, &QAction::triggered, this, [this] { openFeatureWindow(FeatureWindow::LogArchives); });
    app->addSeparator();
    app->addAction(ui->actFileExit);

    QMenu* device = bar->addMenu(QStringLiteral("&Uređaj"));
    device->setObjectName(QStringLiteral("mnuDevice"));
    addProxy(device, ui->actConnectUSB, QStringLiteral("Poveži putem &USB"), {}, QKeySequence(QStringLiteral("Ctrl+P")))
        ->setObjectName(QStringLiteral("mniConnectUSB"));
    // Offered in the menu but bound to nothing: no operation opens the WiFi link.
    QAction* wifi = device->addAction(QStringLiteral("Poveži putem &WiFi"));
    wifi->setObjectName(QStringLiteral("mniConnectWiFi"));
    wifi->setShortcut(QKeySequence(QStringLiteral("Ctrl+W")));
    addProxy(device, ui->actDisconnect, QStringLiteral("&Oslobodi"), {}, QKeySequence(QStringLiteral("Ctrl+O")))
        ->setObjectName(QStringLiteral("mniDisconnect"));
    device->addSeparator();
    device->addAction(ui->actChangeIdentification);
    device->addAction(ui->actSettings);
    device->addAction(ui->actChangeMasters);
    device->addAction(ui->actChangePassword);

    QMenu* keys = bar->addMenu(QStringLiteral("&Ključevi"));
    keys->setObjectName(QStringLiteral("mnuKeys"));
    addProxy(keys, ui->actKeysAddNew, ui->actKeysAddNew->text(), QStringLiteral("Dodaj novi|Dodaj novi ključ"));
    keys->addAction(ui->actKeysEditOwner);
    addProxy(keys, ui->actKeysDeleteOne, ui->actKeysDeleteOne->text(),
             QStringLiteral("Izbriši jedan|Izbriši označeni ključ"))
        ->setObjectName(QStringLiteral("mniKeysDeleteOne"));
    keys->addAction(ui->actKeysDeleteAll);
    keys->addSeparator();
    keys->addAction(ui->actKeyChangeStatus);
    keys->addSeparator();
    keys->addAction(ui->actFileImport);
    addProxy(keys, ui->actFileExport, QStringLiteral("Sačuvaj &listu ključeva"))
        ->setObjectName(QStringLiteral("mniFileExport"));

    QMenu* help = bar->addMenu(QStringLiteral("&Pomoć"));
    help->setObjectName(QStringLiteral("mnuHelp"));
    help->addAction(ui->actHelpAbout);

    // F10 opens the first menu, as on the desktops the operators know; the arrows go on from
    // there.
    auto* menuKey = new QAction(this);
    menuKey->setObjectName(QStringLiteral("shortcutMenuBar"));  // a shortcut, not one of the actions
    menuKey->setShortcut(QKeySequence(Qt::Key_F10));
    addAction(menuKey);
    connect(menuKey, &QAction::triggered, this, [bar, app] { bar->setActiveAction(app->menuAction()); });

    PopupMenuKeys = new QMenu(this);
    PopupMenuKeys->setObjectName(QStringLiteral("PopupMenuKeys"));
    PopupMenuKeys->addAction(ui->actKeyChangeStatus);
    PopupMenuKeys->addSeparator();
    addProxy(PopupMenuKeys, ui->actKeysEditOwner, QStringLiteral("Izm&eni (Edit)"))
        ->setObjectName(QStringLiteral("pmiKeysEditOwner"));
    PopupMenuKeys->addSeparator();
    addProxy(PopupMenuKeys, ui->actKeysDeleteOne, QStringLiteral("&Izbrisi (Delete)"))
        ->setObjectName(QStringLiteral("pmiKeysDeleteOne"));
    addProxy(PopupMenuKeys, ui->actKeysDeleteAll, QStringLiteral("Izbrisi &sve (Delete All)"))
        ->setObjectName(QStringLiteral("pmiKeysDeleteAll"));
}

void TmainForm::SetupGrid()
{
    QTableView* grid = ui->dbgrdKeysTable;
    keyFilter_ = new KeyFilter(this);
    keyFilter_->setObjectName(QStringLiteral("keyFilter"));
    keyFilter_->setTable(cdsKeysTable);
    grid->setModel(keyFilter_);
    cdsKeysTable->setProblemDecoration(style()->standardIcon(QStyle::SP_MessageBoxWarning));
    // A row not yet in the controller: the icon of the action that made it, on a warm tint of the
    // grid's own background.
    const QColor base = grid->palette().color(QPalette::Base);
    const QColor tint(255, 196, 0);
    constexpr float kTint = 0.22f;
    const QColor background = QColor::fromRgbF(base.redF() + (tint.redF() - base.redF()) * kTint,
                                               base.greenF() + (tint.greenF() - base.greenF()) * kTint,
                                               base.blueF() + (tint.blueF() - base.blueF()) * kTint);
    cdsKeysTable->setChangeMarks(ui->actKeysAddNew->icon(), ui->actKeysEditOwner->icon(), QBrush(background));
    grid->setItemDelegateForColumn(int(KeyField::KeyID), new KeyIdDelegate(grid));
    grid->horizontalHeader()->setSectionsClickable(true);
    grid->horizontalHeader()->setHighlightSections(false);
    grid->setColumnHidden(static_cast<int>(KeyField::Timer), true);
    grid->installEventFilter(this);
    grid->viewport()->installEventFilter(this);

    // Keys in the grid: Enter and F2 edit the current key as a double click does; Delete and
    // Ctrl+Del delete it after the usual question. Tab leaves the grid instead of walking cells.
    grid->setTabKeyNavigation(false);
    const std::pair<QList<QKeySequence>, QAction*> gridKeys[] = {
        {{QKeySequence(Qt::Key_Return), QKeySequence(Qt::Key_Enter), QKeySequence(Qt::Key_F2)}, ui->actKeysEditOwner},
        {{QKeySequence(Qt::Key_Delete), QKeySequence(Qt::CTRL | Qt::Key_Delete)}, ui->actKeysDeleteOne},
    };
    for (const auto& [keys, target] : gridKeys) {
        auto* key = new QAction(grid);
        key->setShortcuts(keys);
        key->setShortcutContext(Qt::WidgetShortcut);
        grid->addAction(key);
        connect(key, &QAction::triggered, this, [target] {
            if (target->isEnabled())
                target->trigger();
        });
    }

    // Enter on the device list connects to the chosen controller.
    auto* connectKey = new QAction(ui->DevListBox);
    connectKey->setShortcuts({QKeySequence(Qt::Key_Return), QKeySequence(Qt::Key_Enter)});
    connectKey->setShortcutContext(Qt::WidgetShortcut);
    ui->DevListBox->addAction(connectKey);
    connect(connectKey, &QAction::triggered, this, [this] {
        if (ui->actConnectUSB->isEnabled())
            ui->actConnectUSB->trigger();
    });

    // What to do next, in grey, where nothing else is shown yet; neither is a text of its own.
    ui->Memo1->setPlaceholderText(
        QStringLiteral("Izaberite kontroler u listi levo i kliknite „Poveži“ (Ctrl+L).\n"
                       "Ako je kontroler zaštićen lozinkom, program će je zatražiti; umesto lozinke možete\n"
                       "prisloniti MASTER ključ na čitač.\n\n"
                       "Posle povezivanja ovde se prikazuje lista ključeva. Izmene stižu u kontroler tek\n"
                       "kada kliknete „Upiši u uređaj“ (Ctrl+U)."));
    emptyListHint_ = new QLabel(ui->DevListBox->viewport());
    emptyListHint_->setObjectName(QStringLiteral("lblEmptyDeviceList"));
    emptyListHint_->setText(QStringLiteral("Nijedan kontroler nije pronađen.\n\n"
                                           "Povežite kontroler USB kablom.\n"
                                           "Na Linuksu proverite da je instalirano\n"
                                           "udev pravilo (vidi README)."));
    emptyListHint_->setAlignment(Qt::AlignCenter);
    emptyListHint_->setWordWrap(true);
    emptyListHint_->setEnabled(false);  // drawn in the palette's grey
    emptyListHint_->setAttribute(Qt::WA_TransparentForMouseEvents);
    ui->DevListBox->viewport()->installEventFilter(this);

    connect(grid->horizontalHeader(), &QHeaderView::sectionClicked, this, &TmainForm::dbgrdKeysTableTitleClick);
    connect(grid, &QTableView::doubleClicked, this, &TmainForm::dbgrdKeysTableDblClick);
    connect(grid, &QWidget::customContextMenuRequested, this, &TmainForm::PopupMenuKeysPopup);

    // The table's current row and the grid's current index follow each other, through the search.
    connect(grid->selectionModel(), &QItemSelectionModel::currentRowChanged, this, [this](const QModelIndex& current) {
        const int row = current.isValid() ? keyFilter_->tableRow(current.row()) : -1;
        if (!syncingGrid_ && row >= 0 && row != cdsKeysTable->currentRow())
            cdsKeysTable->setCurrentRow(row);
    });
    connect(cdsKeysTable, &KeyTable::currentRowChanged, this, [this] {
        keepCurrentRowShown();
        syncGridFromTable();
    });
    connect(cdsKeysTable, &QAbstractItemModel::modelReset, this, &TmainForm::syncGridFromTable);
    connect(cdsKeysTable, &QAbstractItemModel::layoutChanged, this, &TmainForm::syncGridFromTable);
    connect(cdsKeysTable, &QAbstractItemModel::rowsInserted, this, &TmainForm::syncGridFromTable);
    connect(cdsKeysTable, &QAbstractItemModel::rowsRemoved, this, &TmainForm::syncGridFromTable);
    SetupKeySearch();
}

// Makes the grid show the table's current row. If a search leaves, say, only table rows 1, 4 and 7
// in that order and the current row is 4, shownRow gives 1 and the grid selects its row 1; a row
// that is not shown gives a negative number and clears the selection.
void TmainForm::syncGridFromTable()
{
    QTableView* grid = ui->dbgrdKeysTable;
    const int shown = keyFilter_->shownRow(cdsKeysTable->currentRow());
    syncingGrid_ = true;
    if (shown < 0) {
        grid->selectionModel()->clear();
    } else if (grid->currentIndex().row() != shown || !grid->selectionModel()->isRowSelected(shown, {})) {
        // A row that is already current and selected is left alone, so that the operator's
        // scrolling is not undone.
        grid->selectionModel()->setCurrentIndex(keyFilter_->index(shown, 0),
                                                QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        grid->scrollTo(keyFilter_->index(shown, 0));
    }
    syncingGrid_ = false;
}

// ---------------------------------------------------------------------------------------------
// Device list

void TmainForm::drawDeviceList()
{
    drawingList_ = true;
    ui->DevListBox->clear();
    // Items are added in the session's order, so a list row is the session's row number; selectRow
    // and drawDeviceText rely on that.
    for (int row = 0; row < session_.deviceCount(); ++row)
        ui->DevListBox->addItem(session_.listedDevice(row).text);
    drawingList_ = false;
    placeEmptyListHint();
}

void TmainForm::placeEmptyListHint()
{
    if (!emptyListHint_)
        return;
    // Eight pixels stay free on each side: a viewport of 200 by 300 gives the label 184 by 284.
    emptyListHint_->setGeometry(ui->DevListBox->viewport()->rect().adjusted(8, 8, -8, -8));
    emptyListHint_->setVisible(ui->DevListBox->count() == 0);
}

void TmainForm::drawDeviceText(int row)
{
    if (QListWidgetItem* item = ui->DevListBox->item(row))
        item->setText(session_.listedDevice(row).text);
}

void TmainForm::drawSelectedDevice(int row)
{
    drawingList_ = true;
    if (row < 0)
        ui->DevListBox->clearSelection();
    ui->DevListBox->setCurrentRow(row);
    drawingList_ = false;
}

void TmainForm::HidCtlDeviceChange()
{
    session_.refreshDeviceList();
}

void TmainForm::bbtnRefreshClick()
{
    // Stays off until refreshEnded arrives with its flag set or a disconnect finishes, so clicks
    // cannot pile up while a listing runs.
    ui->bbtnRefresh->setEnabled(false);
    HidCtlDeviceChange();
}

void TmainForm::IdTCPClient1Status(const QString& statusText)
{
    // One call, so that an empty memo gets its empty first line too.
    ui->Memo1->appendPlainText(QStringLiteral("\n>>>>> TCP Status: ") + statusText);
    setWindowTitle(QStringLiteral("ZUBO-30WiFi Device Menagement  -  WiFi: ") + statusText);
}

// ---------------------------------------------------------------------------------------------
// States and the disconnect

void TmainForm::updateActions()
{
    Ui::TmainForm* f = ui.get();
    const bool connected = session_.connected() && !connecting_;
    const bool idle = !session_.connected() && !connecting_;
    const bool hasKeys = connected && !cdsKeysTable->isEmpty();
    const std::pair<QAction*, bool> states[] = {
        {f->actConnectUSB, idle},
        {f->actConnectWiFi, idle},
        {f->actDisconnect, connected},
        {f->actSettings, connected},
        {f->actChangeIdentification, connected},
        {f->actChangeMasters, connected},
        {f->actChangePassword, connected},
        {f->actLogs, connected && session_.facts().hasEventLog()},
        {f->actKeysAddNew, connected},
        {f->actKeysEditOwner, hasKeys},
        {f->actKeysDeleteOne, hasKeys},
        {f->actKeysDeleteAll, hasKeys},
        // Only a connect that found keys enables it; rows added later leave it as it was.
        {f->actKeyChangeStatus, connected && keysAtConnect_},
        // Edits enable it, not a difference: an edit that was undone leaves it enabled.
        {f->actWriteKeysTable, connected && cdsKeysTable->edited()},
        {f->actFileImport, connected},
        {f->actFileExport, connected},
        {f->actFileExit, true},
        {f->actHelpAbout, true},
        {actKeyMarkLost, hasKeys && registry_ && registry_->available()},
    };
    for (const auto& [action, enabled] : states)
        action->setEnabled(enabled);
}

void TmainForm::attachSharedRegister(reg::SharedRegister* shared)
{
    // This PC's register alone shows nothing: the program looks as it did before a server.
    auto draw = [this, shared] {
        statusRegister_->setText(shared->statusLine());
        statusRegister_->setToolTip(shared->statusDetail());
        statusRegister_->setVisible(shared->shared());
    };
    connect(shared, &reg::SharedRegister::statusChanged, this, draw);
    connect(shared, &reg::SharedRegister::notice, this,
            [this](const QString& text) { showBar(MessageBar::Kind::Information, text); });
    // An open register window shows other PCs' entries as they arrive, not at its next activation.
    connect(shared, &reg::SharedRegister::takenFromServer, this, [this] {
        if (frmRegister_)
            frmRegister_->refresh();
    });
    draw();
}

MessageBar* TmainForm::messageBar() const
{
    return ui->msgBar;
}

void TmainForm::drawChangeCount()
{
    const int n = session_.connected() ? cdsKeysTable->changeCount() : 0;
    statusChanges_->setText(QStringLiteral("Neupisanih izmena: %1").arg(n));
    statusChanges_->setVisible(n > 0);
}

void TmainForm::resetConnectedView()
{
    ui->DevListBox->setEnabled(true);
    ui->TreeView->clear();
    treeShownUpTo_ = -1;
    ui->Gauge->setValue(0);

    connecting_ = false;
    keysAtConnect_ = false;
    updateActions();

    ui->Memo1->clear();
    ui->Memo1->show();
    // A search belongs to the list it was typed for.
    ui->edtKeySearch->clear();
}

void TmainForm::SetIdleState()
{
    resetConnectedView();
    ui->bbtnRefresh->setEnabled(true);
    ui->dbgrdKeysTable->hide();
}

void TmainForm::actDisconnectExecute()
{
    if (!settleUnwrittenEdits())
        return;
    endChosen_ = true;
    session_.disconnect();
}

bool TmainForm::settleUnwrittenEdits()
{
    // Edits reach the controller only by the write; the disconnect and the exit empty the list.
    // Edits that came back to the controller's list leave nothing to ask about.
    if (!cdsKeysTable->modified() || !session_.connected())
        return true;
    const Choice choice = notifier().choose(
        MsgKind::Confirmation,
        QStringLiteral("Lista ključeva sadrži izmene koje nisu upisane u uređaj.\n"
                       "Ako nastavite bez upisa, izmene će biti izgubljene."),
        {QStringLiteral("Upiši u uređaj"), QStringLiteral("Odbaci izmene"), QStringLiteral("Ostani")});
    switch (choice) {
    case Choice::Save:
        return writeKeysTable(false);
    case Choice::Discard:
        cdsKeysTable->revertEdits();  // dropped on purpose: nothing to keep
        return true;
    case Choice::Cancel:
        break;
    }
    return false;
}

void TmainForm::changeEvent(QEvent* event)
{
    QMainWindow::changeEvent(event);
    // Disabled, this window holds the key table for a window of its own or a job.
    if (event->type() == QEvent::EnabledChange && frmRegister_)
        frmRegister_->updateLoadButton();
}

void TmainForm::closeEvent(QCloseEvent* event)
{
    // A job's window events may deliver a close; the job's own ending decides then.
    if (session_.busy() || !settleUnwrittenEdits()) {
        event->ignore();
        return;
    }
    QMainWindow::closeEvent(event);
    // A window of its own beside this one: left open, it would keep the program running.
    if (event->isAccepted() && frmRegister_)
        frmRegister_->close();
}

void TmainForm::disconnectFinished()
{
    updateActions();
    ui->bbtnRefresh->setEnabled(true);
    ui->dbgrdKeysTable->hide();
    setEnabled(true);
    const KeptList kept = std::exchange(keptEdits_, KeptList{});
    if (jobGuides_)
        return;  // the job says what happened once it is over
    if (std::exchange(endChosen_, false))
        clearBar();  // whatever the bar said was about the connection just ended
    else
        guideAfterConnectionLost(kept, connectionPath_);
}

// The connection ends without the operator having chosen it (an unplug, a failure ending):
// edits not yet written go to a file instead of being lost with the table. Should the file fail,
// the operator may still save them elsewhere before the table is emptied.
void TmainForm::keepUnwrittenEdits()
{
    if (!cdsKeysTable->modified())
        return;
    const std::vector<KeyRow> rows = cdsKeysTable->rows();
    keptEdits_ = SaveRecoveryList(app().KeyListFolder(), session_.facts().Identification, rows);
    if (keptEdits_.status != KeptList::Status::Failed)
        return;
    notifier().error(kEndedUnwritten + QStringLiteral("\r") + KeptListText(keptEdits_));
    const QString elsewhere = OfferToSaveElsewhere(notifier(), [this, &rows] { return saveKeyListElsewhere(rows); });
    if (!elsewhere.isEmpty())
        keptEdits_ = {KeptList::Status::Saved, elsewhere, {}};
}

// The connect waits while a job runs: the link serves one exchange at a time.
void TmainForm::requestConnectUSB()
{
    session_.requestConnect();
}

void TmainForm::connectDue()
{
    // The request may have waited behind a job, and the action may have been switched off
    // meanwhile, so its state is checked again.
    if (ui->actConnectUSB->isEnabled())
        actConnectUSBExecute();
}

void TmainForm::actConnectWiFiExecute()
{
    notifier().beep();
}

void TmainForm::actFileExitExecute()
{
    // Goes through closeEvent, so the exit asks about unwritten edits as the title bar's close
    // does.
    close();
}

void TmainForm::actHelpAboutExecute()
{
    if (AboutBox_)
        AboutBox_->exec();
    focusGrid();
}

void TmainForm::focusGrid()
{
    QTableView* grid = ui->dbgrdKeysTable;
    if (grid->isVisible() && isEnabled())
        grid->setFocus(Qt::OtherFocusReason);
}

void TmainForm::SetupKeyboard()
{
    // The search box would take Ctrl+U for deleting its line (X11 binding); Escape clears it
    // already, and the write's shortcut must work wherever the window has the focus.
    ui->edtKeySearch->installEventFilter(this);
}

// ---------------------------------------------------------------------------------------------
// Feature windows

void TmainForm::openFeatureWindow(FeatureWindow window)
{
    const auto it = openers_.find(window);
    if (it == openers_.end() || !it->second.create || (it->second.needsLink && !session_.linkAvailable()))
        return;
    const FeatureContext context{session_, notifier(), app(), services_.files, registry_};
    QWidget* w = it->second.create(context);
    if (!w)
        return;
    w->setAttribute(Qt::WA_DeleteOnClose);
    if (it->second.whileOpen == WhileOpen::MainHidden) {
        // It takes the main window's place: its state and, when normal, its geometry.
        const Qt::WindowStates state = windowState();
        const QRect place = geometry();
        holdWhileOpen(w, WhileOpen::MainHidden);
        if (state & Qt::WindowMinimized) {
            w->showMinimized();
        } else if (state & Qt::WindowMaximized) {
            w->showMaximized();
        } else {
            w->setGeometry(QRect(place.topLeft(), place.size().expandedTo(w->minimumSize())));
            w->showNormal();
        }
    } else {
        holdWhileOpen(w, it->second.whileOpen);
        CenterOver(w, this);
        w->show();
    }
    w->raise();
    w->activateWindow();
}

void TmainForm::holdWhileOpen(QWidget* window, WhileOpen whileOpen)
{
    openWindows_.erase(
        std::remove_if(openWindows_.begin(), openWindows_.end(), [](const QPointer<QWidget>& p) { return p.isNull(); }),
        openWindows_.end());
    openWindows_.emplace_back(window);
    // Not a child: a disabled main window would disable it too.
    setEnabled(false);
    if (whileOpen == WhileOpen::MainHidden)
        hide();
    updateActions();

    // The window's state and geometry when it was last hidden (closing hides it first).
    struct Closing {
        Qt::WindowStates state;
        QRect geometry;
        bool done = false;
    };
    auto closing = std::make_shared<Closing>();
    new HideWatcher(window, [window, closing] {
        closing->state = window->windowState();
        closing->geometry = window->geometry();
    });
    auto restore = [this, whileOpen, closing] {
        if (closing->done)
            return;
        closing->done = true;
        if (whileOpen == WhileOpen::MainHidden) {
            if (closing->state & Qt::WindowMinimized) {
                showMinimized();
            } else if (closing->state & Qt::WindowMaximized) {
                showMaximized();
            } else {
                if (closing->geometry.isValid())
                    setGeometry(closing->geometry);
                showNormal();
            }
        }
        setEnabled(true);
        updateActions();
        activateWindow();
        focusGrid();
    };
    // A dialog is done when it finishes; it is deleted a little later.
    if (auto* dialog = qobject_cast<QDialog*>(window))
        connect(dialog, &QDialog::finished, this, restore);
    connect(window, &QObject::destroyed, this, restore);
}

void TmainForm::actSettingsExecute()
{
    openFeatureWindow(FeatureWindow::Settings);
}

void TmainForm::actChangeIdentificationExecute()
{
    openFeatureWindow(FeatureWindow::Identification);
}

void TmainForm::actChangeMastersExecute()
{
    openFeatureWindow(FeatureWindow::Masters);
}

void TmainForm::actChangePasswordExecute()
{
    openFeatureWindow(FeatureWindow::Password);
}

void TmainForm::actLogsExecute()
{
    openFeatureWindow(FeatureWindow::Logs);
}

// ---------------------------------------------------------------------------------------------
// Tree

QTreeWidgetItem* TmainForm::treeLine(int n) const
{
    // Numbers the lines from 0 as they are read from top to bottom, each item before its children.
    // With A holding a1 and a2, followed by B, the numbers are A 0, a1 1, a2 2, B 3. A number
    // below 0 or past the end gives null, which callers take as the end mark.
    if (n < 0)
        return nullptr;
    int line = 0;
    std::vector<QTreeWidgetItem*> stack;
    // Pushed last to first, because the stack hands back the last one pushed; the children below
    // go in the same way.
    for (int i = ui->TreeView->topLevelItemCount() - 1; i >= 0; --i)
        stack.push_back(ui->TreeView->topLevelItem(i));
    while (!stack.empty()) {
        QTreeWidgetItem* item = stack.back();
        stack.pop_back();
        if (line++ == n)
            return item;
        for (int i = item->childCount() - 1; i >= 0; --i)
            stack.push_back(item->child(i));
    }
    return nullptr;
}

void TmainForm::drawTreeUpTo(int lastLine)
{
    const TConnectedDevice& facts = session_.facts();
    const int keys = cdsKeysTable->count();
    // A model lacks only lines at the end (18..22), so a line's number is its display index.
    std::vector<QTreeWidgetItem*> items(SummaryTree::kLineCount, nullptr);
    for (int line = 0; line <= treeShownUpTo_ && line < SummaryTree::kLineCount; ++line)
        items[std::size_t(line)] = treeLine(line);
    for (int line = treeShownUpTo_ + 1; line <= lastLine && line < SummaryTree::kLineCount; ++line) {
        if (!SummaryTree::ModelHasLine(facts.ModelName, line))
            continue;
        // A parent has to carry a lower number than its children: a line whose parent is not drawn
        // yet would land at the top level.
        const int parent = SummaryTree::ParentLine(line);
        QTreeWidgetItem* parentItem = parent >= 0 ? items[std::size_t(parent)] : nullptr;
        auto* item = parentItem ? new QTreeWidgetItem(parentItem) : new QTreeWidgetItem(ui->TreeView);
        item->setText(0, SummaryTree::LineText(line, facts, keys));
        items[std::size_t(line)] = item;
    }
    // Takes the number asked for, even if the model lacks some of the last lines; loops over it
    // therefore allow for lines that are not there.
    treeShownUpTo_ = std::max(treeShownUpTo_, lastLine);
    ui->TreeView->expandAll();
}

void TmainForm::redrawTree()
{
    const TConnectedDevice& facts = session_.facts();
    const int keys = cdsKeysTable->count();
    for (int line = 0; line <= treeShownUpTo_ && line < SummaryTree::kLineCount; ++line) {
        QTreeWidgetItem* item = treeLine(line);
        // Lines can be absent only at the end, so the first missing one ends the work.
        if (!item)
            return;
        const QString text = SummaryTree::LineText(line, facts, keys);
        if (item->text(0) != text)
            item->setText(0, text);
    }
}

void TmainForm::TreeViewClick()
{
    // A line collapsed from the keyboard shows no arrow to open it again; a click on an item
    // brings it back.
    ui->TreeView->expandAll();
}

void TmainForm::TreeViewDblClick()
{
    QTreeWidgetItem* selected = ui->TreeView->currentItem();
    if (!selected || !selected->isSelected())
        return;
    int line = -1;
    for (int n = 0;; ++n) {
        QTreeWidgetItem* item = treeLine(n);
        if (!item)
            break;
        if (item == selected) {
            line = n;
            break;
        }
    }
    if (line == 6 || line == 7)
        actChangeIdentificationExecute();
    else if (line == 9)
        actChangeMastersExecute();
    else if (line >= 11 && line <= 14)
        actSettingsExecute();
    ui->TreeView->expandAll();
}

// ---------------------------------------------------------------------------------------------
// Layout and events

void TmainForm::FormResize()
{
    QTableView* grid = ui->dbgrdKeysTable;
    const auto widths = KeyGridColumnWidths(grid->width());
    for (int c = 0; c < 4; ++c)
        grid->setColumnWidth(c, widths[std::size_t(c)]);
    // Panel 0 is the message area: whatever the fixed-width panel 1 leaves.
    statusVersion_->setFixedWidth(100);
}

void TmainForm::resizeEvent(QResizeEvent* event)
{
    QMainWindow::resizeEvent(event);
    FormResize();
}

bool TmainForm::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == ui->edtKeySearch && event->type() == QEvent::ShortcutOverride) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (ui->actWriteKeysTable->shortcut().matches(QKeySequence(key->keyCombination())) ==
            QKeySequence::ExactMatch) {
            event->ignore();
            return true;
        }
    }
    if (watched == statusChanges_ && event->type() == QEvent::ToolTip) {
        int added = 0, changed = 0, deleted = 0;
        for (const KeyChange& c : cdsKeysTable->changes())
            ++(c.kind == KeyChangeKind::Added ? added : c.kind == KeyChangeKind::Changed ? changed : deleted);
        statusChanges_->setToolTip(QStringLiteral("Novih ključeva: %1, izmenjenih: %2, izbrisanih: %3.\n"
                                                  "Izmene stižu u uređaj tek posle „Upiši u uređaj“ (Ctrl+U).")
                                       .arg(added)
                                       .arg(changed)
                                       .arg(deleted));
    }
    if (watched == ui->DevListBox->viewport() && event->type() == QEvent::Resize)
        placeEmptyListHint();
    // The grid gets its width from the layout after the window's own resize, and only while
    // it is shown; its column widths follow its own size.
    if (watched == ui->dbgrdKeysTable && (event->type() == QEvent::Resize || event->type() == QEvent::Show))
        FormResize();
    // The search box stands above the grid whenever the grid does.
    if (watched == ui->dbgrdKeysTable &&
        (event->type() == QEvent::ShowToParent || event->type() == QEvent::HideToParent))
        ui->edtKeySearch->setVisible(!ui->dbgrdKeysTable->isHidden());
    // A double click below the last row edits too; one on a row comes as doubleClicked.
    if (watched == ui->dbgrdKeysTable->viewport() && event->type() == QEvent::MouseButtonDblClick) {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        if (!ui->dbgrdKeysTable->indexAt(mouse->position().toPoint()).isValid())
            dbgrdKeysTableDblClick();
    }
    return QMainWindow::eventFilter(watched, event);
}
