#include "shell/forms/TmainForm.h"

#include <QAbstractButton>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QHeaderView>
#include <QIcon>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QProxyStyle>
#include <QResizeEvent>
#include <QScreen>
#include <QStatusBar>
#include <QStyle>
#include <QTableView>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>

#include "keys/KeyTable.h"
#include "protocol/Codecs.h"
#include "protocol/DeviceModel.h"
#include "protocol/TcpLink.h"
#include "protocol/UsbLink.h"
#include "shell/forms/TAboutBox.h"
#include "session/Notifier.h"
#include "ui_TmainForm.h"


namespace {

const QString kCaption = QStringLiteral("ZUBO-30 Device Menagement");
constexpr int kListingTimeoutMs = 500;
constexpr int kPathRole = Qt::UserRole;
constexpr int kProductRole = Qt::UserRole + 1;

// "short|long": the short part is the tooltip, the long part goes to the status bar.
void applyHint(QAction* a, const QString& hint)
{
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
        if (element == PE_IndicatorBranch)
            return;
        QProxyStyle::drawPrimitive(element, option, painter, widget);
    }
};

}  // namespace

TmainForm::TmainForm(const AppServices& services, QWidget* parent)
    : QMainWindow(parent), services_(services), ui(std::make_unique<Ui::TmainForm>())
{
    ui->setupUi(this);
    setWindowIcon(QIcon(QStringLiteral(":/zubo30.svg")));

    cdsKeysTable = new KeyTable(this);
    cdsKeysTable->setObjectName(QStringLiteral("cdsKeysTable"));
    usbLink = new UsbLink([n = services_.notifier](const QString& text) { n->message(text); }, this);
    usbLink->setObjectName(QStringLiteral("usbLink"));
    tcpLink = new TcpLink(this);
    tcpLink->setObjectName(QStringLiteral("tcpLink"));
    connect(tcpLink, &TcpLink::statusText, this, &TmainForm::IdTCPClient1Status);

    statusVersion_ = new QLabel(QStringLiteral("   v1.03"), ui->StatusBar1);
    statusVersion_->setObjectName(QStringLiteral("StatusPanel1"));
    statusVersion_->setFixedWidth(100);
    ui->StatusBar1->addPermanentWidget(statusVersion_);

    // The tree's labels are padded with blanks to line up the values.
    ui->TreeView->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    ui->TreeView->header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    auto* treeStyle = new NoBranchIndicatorStyle;
    treeStyle->setParent(ui->TreeView);
    ui->TreeView->setStyle(treeStyle);
    ui->bbtnRefresh->setIcon(style()->standardIcon(QStyle::SP_BrowserReload));

    SetupActions();
    SetupMenus();
    SetupGrid();

    connect(ui->bbtnRefresh, &QAbstractButton::clicked, this, &TmainForm::bbtnRefreshClick);
    connect(ui->TreeView, &QTreeWidget::itemClicked, this, &TmainForm::TreeViewClick);
    connect(ui->TreeView, &QTreeWidget::itemDoubleClicked, this, &TmainForm::TreeViewDblClick);

    // Centred on the screen at the minimum size.
    resize(minimumSize());
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect r = frameGeometry();
        r.moveCenter(screen->availableGeometry().center());
        move(r.topLeft());
    }

    SetIdleState();
    setEnabled(false);  // stored disabled; FormCreate enables it
    FormCreate();

    if (services_.hid) {
        connect(services_.hid, &HidController::deviceChange, this, &TmainForm::HidCtlDeviceChange);
        services_.hid->startNotifications();
    }
    // The first listing runs once the event loop is up.
    QTimer::singleShot(0, this, &TmainForm::HidCtlDeviceChange);
}

TmainForm::~TmainForm()
{
    CurrentDevice = nullptr;
    listDevices_.clear();
}

void TmainForm::FormCreate()
{
    setEnabled(true);
    app().StartDirectory = QDir::currentPath();

    const QString docs = services_.documentsLocation ? services_.documentsLocation() : QString();
    if (docs.isEmpty()) {
        notifier().error(QStringLiteral("Could not find MyDocuments folder location."));
        return;
    }
    app().DocumentsFolder = docs + QStringLiteral("/ZUBO-30 Device Menagement");
    const QString& folder = app().DocumentsFolder;
    if (!QDir(folder).exists() && !QDir().mkpath(folder)) {
        notifier().error(QStringLiteral("Neuspelo pravljenje direktorijuma: ") + folder);
        return;
    }
    const QString lists = folder + QStringLiteral("/Liste kljuceva");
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

    setButtonHint(ui->actConnectUSB,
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
    const int bar = hint.indexOf(QLatin1Char('|'));
    const QString tip = hint.left(bar);
    const QString status = hint.mid(bar + 1);
    auto apply = [button, tip, status] {
        button->setToolTip(tip);
        button->setStatusTip(status);
    };
    apply();
    // The button takes the action's hint again whenever the action changes (enabled state too).
    connect(action, &QAction::changed, button, apply);
}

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

    QMenu* app = bar->addMenu(QStringLiteral("Aplikacija"));
    app->setObjectName(QStringLiteral("mnuApplication"));
    app->addAction(ui->actFileExit);

    QMenu* device = bar->addMenu(QStringLiteral("Uređaj"));
    device->setObjectName(QStringLiteral("mnuDevice"));
    addProxy(device, ui->actConnectUSB, QStringLiteral("Poveži putem USB"), {}, QKeySequence(QStringLiteral("Ctrl+P")))
        ->setObjectName(QStringLiteral("mniConnectUSB"));
    // Offered in the menu but bound to nothing: no operation opens the WiFi link.
    QAction* wifi = device->addAction(QStringLiteral("Poveži putem WiFi"));
    wifi->setObjectName(QStringLiteral("mniConnectWiFi"));
    wifi->setShortcut(QKeySequence(QStringLiteral("Ctrl+W")));
    addProxy(device, ui->actDisconnect, QStringLiteral("Oslobodi"), {}, QKeySequence(QStringLiteral("Ctrl+O")))
        ->setObjectName(QStringLiteral("mniDisconnect"));
    device->addSeparator();
    device->addAction(ui->actChangeIdentification);
    device->addAction(ui->actSettings);
    device->addAction(ui->actChangeMasters);
    device->addAction(ui->actChangePassword);

    QMenu* keys = bar->addMenu(QStringLiteral("Ključevi"));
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
    addProxy(keys, ui->actFileExport, QStringLiteral("Sačuvaj listu ključeva"))
        ->setObjectName(QStringLiteral("mniFileExport"));

    QMenu* help = bar->addMenu(QStringLiteral("&Pomoć"));
    help->setObjectName(QStringLiteral("mnuHelp"));
    help->addAction(ui->actHelpAbout);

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
    grid->setModel(cdsKeysTable);
    grid->horizontalHeader()->setSectionsClickable(true);
    grid->horizontalHeader()->setHighlightSections(false);
    grid->setColumnHidden(static_cast<int>(KeyField::Timer), true);
    grid->installEventFilter(this);
    grid->viewport()->installEventFilter(this);

    // Ctrl+Del in the grid deletes the current key after the same question as the action.
    auto* deleteKey = new QAction(grid);
    deleteKey->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Delete));
    deleteKey->setShortcutContext(Qt::WidgetShortcut);
    grid->addAction(deleteKey);
    connect(deleteKey, &QAction::triggered, this, [this] {
        if (ui->actKeysDeleteOne->isEnabled())
            ui->actKeysDeleteOne->trigger();
    });

    connect(grid->horizontalHeader(), &QHeaderView::sectionClicked, this, &TmainForm::dbgrdKeysTableTitleClick);
    connect(grid, &QTableView::doubleClicked, this, &TmainForm::dbgrdKeysTableDblClick);
    connect(grid, &QWidget::customContextMenuRequested, this, &TmainForm::PopupMenuKeysPopup);

    // The table's current row and the grid's current index follow each other.
    connect(grid->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& current) {
                if (!syncingGrid_ && current.isValid() && current.row() != cdsKeysTable->currentRow())
                    cdsKeysTable->setCurrentRow(current.row());
            });
    connect(cdsKeysTable, &KeyTable::currentRowChanged, this, &TmainForm::syncGridFromTable);
    connect(cdsKeysTable, &QAbstractItemModel::modelReset, this, &TmainForm::syncGridFromTable);
    connect(cdsKeysTable, &QAbstractItemModel::layoutChanged, this, &TmainForm::syncGridFromTable);
    connect(cdsKeysTable, &QAbstractItemModel::rowsInserted, this, &TmainForm::syncGridFromTable);
    connect(cdsKeysTable, &QAbstractItemModel::rowsRemoved, this, &TmainForm::syncGridFromTable);
}

void TmainForm::syncGridFromTable()
{
    QTableView* grid = ui->dbgrdKeysTable;
    const int row = cdsKeysTable->currentRow();
    syncingGrid_ = true;
    if (row < 0 || row >= cdsKeysTable->rowCount()) {
        grid->selectionModel()->clear();
    } else if (grid->currentIndex().row() != row || !grid->selectionModel()->isRowSelected(row, {})) {
        grid->selectionModel()->setCurrentIndex(cdsKeysTable->index(row, 0),
                                                QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        grid->scrollTo(cdsKeysTable->index(row, 0));
    }
    syncingGrid_ = false;
}

// ---------------------------------------------------------------------------------------------
// Device list

QString TmainForm::DeviceDisplayText(const QString& product, const QString& serial, const QString& identification)
{
    return product + QStringLiteral("   [SN: ") + serial + QStringLiteral("]   [ID: ") + identification +
           QStringLiteral("]");
}

HidDevice* TmainForm::listDevice(int row) const
{
    if (row < 0 || row >= static_cast<int>(listDevices_.size()))
        return nullptr;
    return listDevices_[static_cast<std::size_t>(row)].get();
}

bool TmainForm::HidCtlEnumerate(const HidDeviceInfo& HidDev, int Idx)
{
    Q_UNUSED(Idx);
    if (!IsListedProduct(HidDev.productString))
        return true;
    auto* item = new QListWidgetItem(HidDev.productString);
    item->setData(kPathRole, HidDev.path);
    item->setData(kProductRole, HidDev.productString);
    ui->DevListBox->addItem(item);
    std::unique_ptr<HidDevice> device = services_.hid ? services_.hid->open(HidDev) : nullptr;
    if (device)
        usbLink->attach(device.get());
    listDevices_.push_back(std::move(device));  // kept even when null: index = row
    return true;
}

void TmainForm::HidCtlDeviceChange()
{
    if (busy()) {
        // A refresh now would release the device an exchange is waiting on.
        deviceChangePending_ = true;
        return;
    }
    deviceChangePending_ = false;
    beginBusy();

    // Release and enumerate. CurrentDevice moves to the new object of the same path at once, so
    // it never points at a released device.
    const bool connected = CurrentDevice != nullptr;
    CurrentDevice = nullptr;
    ui->DevListBox->clear();
    listDevices_.clear();
    if (services_.hid) {
        const QList<HidDeviceInfo> infos = services_.hid->enumerate();
        for (int i = 0; i < infos.size(); ++i)
            if (!HidCtlEnumerate(infos[i], i))
                break;
    }
    int connectedRow = -1;
    if (connected) {
        for (int row = 0; row < ui->DevListBox->count(); ++row) {
            if (ui->DevListBox->item(row)->data(kPathRole).toString() == CurrentDevicePath && listDevice(row)) {
                connectedRow = row;
                CurrentDevice = listDevice(row);
                break;
            }
        }
    }

    QCoreApplication::processEvents();
    waitMs(100);
    QCoreApplication::processEvents();

    if (ui->DevListBox->count() == 0) {
        if (connected)
            actDisconnectExecute();
        else
            ui->bbtnRefresh->setEnabled(true);
    } else if (connected) {
        if (connectedRow >= 0 && connectedRow < ui->DevListBox->count()) {
            QListWidgetItem* item = ui->DevListBox->item(connectedRow);
            ui->DevListBox->setCurrentRow(connectedRow);
            item->setText(DeviceDisplayText(item->data(kProductRole).toString(),
                                            app().ConnectedDevice.SerialNumber, app().ConnectedDevice.Identification));
        } else {
            // The connected controller was unplugged.
            actDisconnectExecute();
            if (ui->DevListBox->count() > 0)
                ui->DevListBox->setCurrentRow(0);
        }
    } else {
        queryListedDevices();
    }
    endBusy();
}

void TmainForm::queryListedDevices()
{
    ui->DevListBox->setCurrentRow(-1);
    for (int row = 0; row < ui->DevListBox->count(); ++row) {
        QListWidgetItem* item = ui->DevListBox->item(row);
        CurrentDevice = listDevice(row);
        TMessageBuf answer{};
        const char* failure = nullptr;
        if (!SendReceiveMessage(CurrentDevice, BuildRequest(ZB30_LOGIN), answer, kListingTimeoutMs))
            failure = "EnumError: E01";
        else if (!AnswerHeaderMatches(answer, ZB30_LOGIN))
            failure = "EnumError: E02";
        else if (!SendReceiveMessage(CurrentDevice, BuildRequest(ZB30_GET_CONFIG_0_MESSAGE), answer,
                                     kListingTimeoutMs))
            failure = "EnumError: E03";
        else if (!AnswerHeaderMatches(answer, ZB30_GET_CONFIG_0_MESSAGE))
            failure = "EnumError: E04";
        CurrentDevice = nullptr;
        if (failure) {
            notifier().message(QString::fromLatin1(failure));
            return;  // the rest keep their product string, nothing selected
        }
        const Config0Answer config = DecodeConfig0(answer);
        item->setText(DeviceDisplayText(item->data(kProductRole).toString(), config.serialNumber,
                                        config.identification));
    }
    if (ui->DevListBox->count() > 0)
        ui->DevListBox->setCurrentRow(0);
    ui->bbtnRefresh->setEnabled(true);
}

void TmainForm::bbtnRefreshClick()
{
    ui->bbtnRefresh->setEnabled(false);
    HidCtlDeviceChange();
}

bool TmainForm::SendReceiveMessage(HidDevice* HidDev, const TMessageBuf& SendBuf, TMessageBuf& RecBuf, int RecTimeOut)
{
    // Every exchange counts as busy, also the single ones of the feature windows: a refresh
    // inside the wait would release the device being waited on.
    beginBusy();
    const bool ok = usbLink->SendReceiveMessage(HidDev, SendBuf, RecBuf, RecTimeOut);
    endBusy();
    return ok;
}

bool TmainForm::SendReceiveMessageTCP(const TMessageBuf& SendBuf, int SendLen, TMessageBuf& RecBuf, int RecLen)
{
    return tcpLink->SendReceiveMessageTCP(SendBuf, SendLen, RecBuf, RecLen);
}

void TmainForm::IdTCPClient1Status(const QString& statusText)
{
    // One call, so that an empty memo gets its empty first line too.
    ui->Memo1->appendPlainText(QStringLiteral("\n>>>>> TCP Status: ") + statusText);
    setWindowTitle(QStringLiteral("ZUBO-30WiFi Device Menagement  -  WiFi: ") + statusText);
}

void TmainForm::beginBusy()
{
    ++busyDepth_;
}

void TmainForm::endBusy()
{
    if (busyDepth_ > 0)
        --busyDepth_;
    if (busyDepth_ == 0 && deviceChangePending_) {
        QTimer::singleShot(0, this, [this] {
            if (deviceChangePending_ && !busy())
                HidCtlDeviceChange();
        });
    }
    // Queued after a pending refresh, so the connect finds the list rebuilt.
    if (busyDepth_ == 0 && connectPending_)
        QTimer::singleShot(0, this, &TmainForm::runPendingConnect);
}

// A click on the connect action can arrive inside the wait of a running job (the device-list
// queries wait for their answers by processing events). The link serves one exchange at a
// time, so the connect waits for the job to end.
void TmainForm::requestConnectUSB()
{
    if (!busy()) {
        connectPending_ = false;
        actConnectUSBExecute();
        return;
    }
    connectPending_ = true;
    // The refresh ends by selecting its first item; the connect is for the one chosen now.
    const QList<QListWidgetItem*> selected = ui->DevListBox->selectedItems();
    pendingConnectPath_ = selected.isEmpty() ? QString() : selected.first()->data(kPathRole).toString();
}

void TmainForm::runPendingConnect()
{
    if (!connectPending_ || busy())
        return;  // the next end of a job comes back here
    connectPending_ = false;
    if (!ui->actConnectUSB->isEnabled())
        return;
    if (!pendingConnectPath_.isEmpty()) {
        int row = -1;
        for (int i = 0; i < ui->DevListBox->count() && row < 0; ++i)
            if (ui->DevListBox->item(i)->data(kPathRole).toString() == pendingConnectPath_)
                row = i;
        // Gone from the list: nothing is selected, and the connect refuses as it does then.
        if (row < 0)
            ui->DevListBox->clearSelection();
        ui->DevListBox->setCurrentRow(row);
        pendingConnectPath_.clear();
    }
    actConnectUSBExecute();
}

// Clicks wait until the pause is over: a connect started inside it would run in the middle of
// the refresh or the disconnect.
void TmainForm::waitMs(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec(QEventLoop::ExcludeUserInputEvents);
}

// ---------------------------------------------------------------------------------------------
// States and the disconnect

void TmainForm::resetConnectedView()
{
    ui->DevListBox->setEnabled(true);
    ui->TreeView->clear();
    ui->Gauge->setValue(0);
    cdsKeysTable->clear();
    // A connect that failed during the key read leaves the display suspended.
    while (cdsKeysTable->controlsDisabled())
        cdsKeysTable->enableControls();

    ui->actConnectUSB->setEnabled(true);
    ui->actConnectWiFi->setEnabled(true);
    for (QAction* a : {ui->actDisconnect, ui->actSettings, ui->actChangeIdentification, ui->actChangeMasters,
                       ui->actChangePassword, ui->actLogs, ui->actKeysAddNew, ui->actKeysEditOwner,
                       ui->actKeysDeleteOne, ui->actKeysDeleteAll, ui->actWriteKeysTable, ui->actKeyChangeStatus,
                       ui->actFileImport, ui->actFileExport})
        a->setEnabled(false);

    ui->Memo1->clear();
    ui->Memo1->show();
}

void TmainForm::SetIdleState()
{
    resetConnectedView();
    ui->actFileExit->setEnabled(true);
    ui->actHelpAbout->setEnabled(true);
    ui->bbtnRefresh->setEnabled(true);
    ui->dbgrdKeysTable->hide();
}

void TmainForm::actDisconnectExecute()
{
    CurrentDevice = nullptr;
    CurrentDevicePath.clear();
    tcpLink->closeLink();  // ZB30_DISCONNECT only while connected, 50 ms, close
    resetConnectedView();

    QCoreApplication::processEvents();
    HidCtlDeviceChange();  // no device selected now: every controller is queried

    waitMs(100);
    ui->actConnectUSB->setEnabled(true);
    ui->bbtnRefresh->setEnabled(true);
    ui->dbgrdKeysTable->hide();
    setEnabled(true);
}

void TmainForm::actConnectWiFiExecute()
{
    notifier().beep();
}

void TmainForm::actFileExitExecute()
{
    close();
}

void TmainForm::actHelpAboutExecute()
{
    if (AboutBox)
        AboutBox->exec();
}

// ---------------------------------------------------------------------------------------------
// Feature windows

void TmainForm::openFeatureWindow(const QString& windowClassName)
{
    if (!CurrentDevice && !tcpLink->connected())
        return;
    emit featureWindowRequested(windowClassName);
}

void TmainForm::actSettingsExecute()
{
    openFeatureWindow(QStringLiteral("TfrmConfigForm"));
}

void TmainForm::actChangeIdentificationExecute()
{
    openFeatureWindow(QStringLiteral("TfrmNewIdentification"));
}

void TmainForm::actChangeMastersExecute()
{
    openFeatureWindow(QStringLiteral("TfrmChangeMaster"));
}

void TmainForm::actChangePasswordExecute()
{
    openFeatureWindow(QStringLiteral("TfrmChangePassword"));
}

void TmainForm::actLogsExecute()
{
    openFeatureWindow(QStringLiteral("TfrmLogger"));
}

// ---------------------------------------------------------------------------------------------
// Tree

QTreeWidgetItem* TmainForm::treeLine(int n) const
{
    if (n < 0)
        return nullptr;
    int line = 0;
    std::vector<QTreeWidgetItem*> stack;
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

void TmainForm::TreeViewClick()
{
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
    grid->setColumnWidth(0, 160);
    grid->setColumnWidth(1, qMax(0, grid->width() - 362));
    grid->setColumnWidth(2, 80);
    grid->setColumnWidth(3, 80);
    // Panel 0 is the message area: whatever the fixed-width panel 1 leaves.
    statusVersion_->setFixedWidth(100);
}

void TmainForm::resizeEvent(QResizeEvent* event)
{
    QMainWindow::resizeEvent(event);
    FormResize();
}

void TmainForm::closeEvent(QCloseEvent* event)
{
    QMainWindow::closeEvent(event);
}

bool TmainForm::eventFilter(QObject* watched, QEvent* event)
{
    // The grid gets its width from the layout after the window's own resize, and only while
    // it is shown; its column widths follow its own size.
    if (watched == ui->dbgrdKeysTable && (event->type() == QEvent::Resize || event->type() == QEvent::Show))
        FormResize();
    // A double click below the last row edits too; one on a row comes as doubleClicked.
    if (watched == ui->dbgrdKeysTable->viewport() && event->type() == QEvent::MouseButtonDblClick) {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        if (!ui->dbgrdKeysTable->indexAt(mouse->position().toPoint()).isValid())
            dbgrdKeysTableDblClick();
    }
    return QMainWindow::eventFilter(watched, event);
}
