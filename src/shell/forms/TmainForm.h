#pragma once
// The main window. Its implementation is split by concern:
//   TmainForm.cpp        layout, actions, states, device list, disconnect, tree, resize, openers
//   TmainFormConnect.cpp actConnectUSBExecute and the summary tree
//   TmainFormKeys.cpp    key table actions, grid, sorting, popup menu, key count line
//   TmainFormKeyDialog.cpp  opening the key dialog; TmainFormWrite.cpp  actWriteKeysTable
//   TmainFormFiles.cpp   actFileExport, actFileImport, the recovery file after a failed write

#include <memory>
#include <vector>

#include <QKeySequence>
#include <QMainWindow>
#include <QPointer>
#include <QString>

#include "protocol/HidDevice.h"
#include "protocol/MessageBuf.h"
#include "shell/AppState.h"

namespace Ui {
class TmainForm;
}

class KeyTable;
class UsbLink;
class TcpLink;
class QTreeWidgetItem;
class QMenu;
class QLabel;
class TfrmiButtonExplane;
class TAboutBox;
class TfrmModalGetPassword;
class TfrmModalImportKeys;

class TmainForm : public QMainWindow {
    Q_OBJECT
public:
    explicit TmainForm(const AppServices& services, QWidget* parent = nullptr);
    ~TmainForm() override;

    // --- windows that live for the whole run (set by CreateAppWindows) ---
    TfrmiButtonExplane* frmiButtonExplane = nullptr;
    TAboutBox* AboutBox = nullptr;
    TfrmModalGetPassword* frmModalGetPassword = nullptr;
    TfrmModalImportKeys* frmModalImportKeys = nullptr;

    // --- application state and services ---
    const AppServices& services() const { return services_; }
    AppState& app() const { return *services_.state; }
    Notifier& notifier() const { return *services_.notifier; }
    Ui::TmainForm* form() const { return ui.get(); }
    KeyTable* cdsKeysTable = nullptr;
    UsbLink* usbLink = nullptr;
    TcpLink* tcpLink = nullptr;
    // Popup menu of the key grid; PopupMenuKeysPopup opens it.
    QMenu* PopupMenuKeys = nullptr;

    // --- Part of the USB link: device list (TmainForm.cpp) ---
    HidDevice* CurrentDevice = nullptr;
    QString CurrentDevicePath;
    void HidCtlDeviceChange();
    bool HidCtlEnumerate(const HidDeviceInfo& HidDev, int Idx);
    void bbtnRefreshClick();
    // The exchange on CurrentDevice; routes to the link objects.
    bool SendReceiveMessage(HidDevice* HidDev, const TMessageBuf& SendBuf, TMessageBuf& RecBuf, int RecTimeOut);
    bool SendReceiveMessageTCP(const TMessageBuf& SendBuf, int SendLen, TMessageBuf& RecBuf, int RecLen);
    void IdTCPClient1Status(const QString& statusText);
    // Device-list display text: product + "   [SN: " + sn + "]   [ID: " + id + "]".
    static QString DeviceDisplayText(const QString& product, const QString& serial, const QString& identification);
    // Device object of a list item (row of DevListBox), or nullptr.
    HidDevice* listDevice(int row) const;

    // --- main window (TmainForm.cpp) ---
    void actDisconnectExecute();
    void actConnectWiFiExecute();
    void actFileExitExecute();
    void actHelpAboutExecute();
    void actSettingsExecute();
    void actChangeIdentificationExecute();
    void actChangeMastersExecute();
    void actChangePasswordExecute();
    void actLogsExecute();
    void FormResize();
    void TreeViewClick();
    void TreeViewDblClick();
    // The three states.
    void SetIdleState();
    // Line n of the tree counted from 0 in display order, or nullptr.
    QTreeWidgetItem* treeLine(int n) const;

    // --- connecting (TmainFormConnect.cpp) ---
    void actConnectUSBExecute();
    // What actConnectUSB runs: the connect at once, or once the running job has ended.
    void requestConnectUSB();

    // --- key table (TmainFormKeys.cpp) ---
    void actKeysAddNewExecute();
    void actKeysEditOwnerExecute();
    void actKeysDeleteOneExecute();
    void actKeysDeleteAllExecute();
    void actKeyChangeStatusExecute();
    void dbgrdKeysTableTitleClick(int column);
    void dbgrdKeysTableDblClick();
    void PopupMenuKeysPopup(const QPoint& pos);
    // Rewrites "Ključeva u listi:" + 14 blanks + row count.
    void UpdateKeyCountLine();
    // After an add or an import that leaves rows: edit, delete one, delete all, write enabled.
    void EnableKeyEditActions(bool enabled);

    // --- key dialog (TmainFormKeyDialog.cpp) ---
    void ShowKeyOwnerDialog(bool editMode);

    // --- writing (TmainFormWrite.cpp) ---
    void actWriteKeysTableExecute();

    // --- files (TmainFormFiles.cpp) ---
    void actFileExportExecute();
    void actFileImportExecute();
    // Saves the key table in "Liste kljuceva" under a name with date and time; returns the full
    // path, or an empty string when it could not be saved (or the table is empty).
    QString SaveRecoveryKeyList();

    // True while a connect, a write or another multi-exchange job runs; device-change notices
    // are held back until it ends (a refresh would release the device in use).
    bool busy() const { return busyDepth_ > 0; }
    void beginBusy();
    void endBusy();

signals:
    // A feature window was asked for ("TfrmConfigForm", "TfrmNewIdentification",
    // "TfrmChangeMaster", "TfrmChangePassword", "TfrmLogger").
    void featureWindowRequested(const QString& windowClassName);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void FormCreate();
    void SetupActions();
    void SetupMenus();
    void SetupGrid();
    // A menu item that triggers target and follows its enabled state.
    QAction* addProxy(QMenu* menu, QAction* target, const QString& caption, const QString& hint = {},
                      const QKeySequence& shortcut = {});
    // Toolbar buttons with a hint of their own; re-applied because the button copies the
    // action's hint at every change of the action.
    void setButtonHint(QAction* action, const QString& hint);
    void openFeatureWindow(const QString& windowClassName);
    // Disconnect steps shared with the start-up state: list, tree, gauge, table, actions, memo.
    void resetConnectedView();
    void syncGridFromTable();
    void queryListedDevices();
    void waitMs(int ms);
    void runPendingConnect();

    AppServices services_;
    std::unique_ptr<Ui::TmainForm> ui;
    std::vector<std::unique_ptr<HidDevice>> listDevices_;  // index = DevListBox row
    int busyDepth_ = 0;
    bool deviceChangePending_ = false;
    bool connectPending_ = false;
    QString pendingConnectPath_;  // the list item chosen when the connect was asked for
    bool syncingGrid_ = false;
    QLabel* statusVersion_ = nullptr;  // status panel 1
};
