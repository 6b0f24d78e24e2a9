#pragma once
// The main window. It draws the device list, the summary tree, the key grid and the action
// states from the controller session; the session owns the connection. Split by concern:
//   TmainForm.cpp          layout, actions, states, device list, tree, openers, resize
//   TmainFormConnect.cpp   actConnectUSBExecute: the connect job's view
//   TmainFormKeys.cpp      key table actions, grid, sorting, search, popup menu, key dialog
//   TmainFormWrite.cpp     actWriteKeysTable: the write job's view
//   TmainFormFiles.cpp     actFileExport, actFileImport, the list kept when a connection ends
//   TmainFormGuidance.cpp  the message bar: what happened and what to do next
//   TmainFormRegister.cpp  the register: what connects and writes record, lost keys, its window

#include <map>
#include <memory>
#include <optional>
#include <vector>

#include <QKeySequence>
#include <QMainWindow>
#include <QPointer>
#include <QString>

#include "session/AppState.h"
#include "session/RecoveryFile.h"
#include "shell/forms/FeatureWindows.h"
#include "widgets/MessageBar.h"

namespace Ui {
class TmainForm;
}

class ControllerSession;
struct TConnectedDevice;
class TfrmRegister;
class KeyFilter;
class KeyTable;
class Notifier;
class QLabel;
namespace reg {
class SharedRegister;
}
class QMenu;
class QTreeWidgetItem;
class TAboutBox;
class TfrmModalGetPassword;
class TfrmModalImportKeys;
class TfrmiButtonExplane;
struct KeyRow;
struct WriteFailure;
enum class ConnectFailureKind;
namespace reg {
class ProgramRegister;
struct LostMark;
}  // namespace reg

class TmainForm : public QMainWindow {
    Q_OBJECT
public:
    TmainForm(ControllerSession& session, const AppServices& services, QWidget* parent = nullptr);
    ~TmainForm() override;

    // The windows that live for the whole run (CreateAppWindows).
    void setStartupWindows(TfrmiButtonExplane* help, TAboutBox* about, TfrmModalGetPassword* password,
                           TfrmModalImportKeys* import);
    // How each feature window is made; one entry per window (CreateAppWindows).
    void setFeatureOpener(FeatureWindow window, FeatureOpener opener);
    // The register that connects, writes and the windows record in (CreateAppWindows); its
    // problems are told here.
    void setRegister(reg::ProgramRegister* registry);
    reg::ProgramRegister* programRegister() const { return registry_; }

    ControllerSession& session() const { return session_; }
    AppState& app() const { return *services_.state; }
    Notifier& notifier() const { return *services_.notifier; }
    Ui::TmainForm* form() const { return ui.get(); }
    QMenu* popupMenuKeys() const { return PopupMenuKeys; }
    // The search between the key table and its grid.
    KeyFilter* keyFilter() const { return keyFilter_; }
    // The strip above the grid that says what happened and what to do next.
    MessageBar* messageBar() const;
    // The register's line in the status bar: which register is in use and how many entries wait
    // to be sent; what stands in the way is said once in the message bar.
    void attachSharedRegister(reg::SharedRegister* shared);

    // --- device list -----------------------------------------------------------------------
    void HidCtlDeviceChange();
    void bbtnRefreshClick();
    void IdTCPClient1Status(const QString& statusText);

    // --- main window -----------------------------------------------------------------------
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
    void SetIdleState();
    // Line n of the tree counted from 0 in display order, or nullptr.
    QTreeWidgetItem* treeLine(int n) const;

    // --- connecting ------------------------------------------------------------------------
    void actConnectUSBExecute();

    // --- key table -------------------------------------------------------------------------
    void actKeysAddNewExecute();
    void actKeysEditOwnerExecute();
    void actKeysDeleteOneExecute();
    void actKeysDeleteAllExecute();
    void actKeyChangeStatusExecute();
    void dbgrdKeysTableTitleClick(int column);
    void dbgrdKeysTableDblClick();
    void PopupMenuKeysPopup(const QPoint& pos);
    void ShowKeyOwnerDialog(bool editMode);
    // The search box: filters the grid as one types (Ctrl+F focuses it, Escape clears it).
    void edtKeySearchChange(const QString& text);
    // The table row the key actions work on: the current row while the grid shows it, else -1.
    int keyActionRow() const;

    // --- the register (TmainFormRegister.cpp) ------------------------------------------------
    QAction* actRegister = nullptr;     // "Aplikacija → Registar…"
    QAction* actKeyMarkLost = nullptr;  // the current key marked lost
    void actRegisterExecute();
    void actKeyMarkLostExecute();
    // The register window, while it is open.
    TfrmRegister* registerWindow() const;
    // Active rows of these key IDs become inactive, as unwritten edits; how many did.
    int deactivateKeys(const QStringList& keyIds);

    // --- writing and files -------------------------------------------------------------------
    void actWriteKeysTableExecute();
    // The write itself, with or without its confirmation question; true when the whole list is
    // in the controller.
    bool writeKeysTable(bool confirm);
    void actFileExportExecute();
    void actFileImportExecute();
    // Saves the key table in "Liste kljuceva" under a name with date and time; returns the full
    // path, or an empty string when it could not be saved (or the table is empty).
    QString SaveRecoveryKeyList();
    // The save dialog for a list whose recovery file could not be written.
    SaveAsOutcome saveKeyListElsewhere(const std::vector<KeyRow>& rows);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void FormCreate();
    void SetupActions();
    void SetupMenus();
    void SetupGrid();
    void SetupSession();
    // The register's actions and menu items, beside the others.
    void SetupRegister();
    // What the register says goes to the operator without a box to click away; while a job
    // runs it is held until the job's own guidance has been given.
    void tellRegisterProblem(const QString& text);
    void tellHeldRegisterProblem();
    // After a connect: the lost keys this controller still holds active, and the offer to
    // deactivate them.
    // loadedText: what a list taken from the register said; its lost keys are told after it.
    void checkLostKeys(const std::vector<reg::LostMark>& lost, const QString& loadedText = {});
    // Lost keys active in the table now that were not before; told in the bar beside text.
    bool tellLostKeysBroughtIn(const std::vector<reg::LostMark>& before, const QString& text);
    // A key just marked lost: offered for deactivation when the list holds it active; else, for
    // a mark made from the grid, the mark is confirmed.
    void offerLostKey(const QString& keyId, bool fromGrid);
    // A complete key read at connect: the controller, its masters and its list; the lost keys
    // the list holds active.
    void recordKeysRead(const TConnectedDevice& facts, const std::vector<KeyRow>& rows);
    std::vector<reg::LostMark> lostKeysActiveIn(const std::vector<KeyRow>& rows) const;
    // A key-list write: the list now in the controller, or none when the write stopped part-way.
    void recordListWritten(const std::vector<KeyRow>* rows);
    // Every action's enabled state, from the session and the key table; run whenever either
    // changes.
    void updateActions();
    // A menu item that triggers target and follows its enabled state.
    QAction* addProxy(QMenu* menu, QAction* target, const QString& caption, const QString& hint = {},
                      const QKeySequence& shortcut = {});
    // Toolbar buttons with a hint of their own; re-applied because the button copies the
    // action's hint at every change of the action.
    void setButtonHint(QAction* action, const QString& hint);
    void openFeatureWindow(FeatureWindow window);
    // Keeps a dialog or feature window from outliving this window, and the main window disabled
    // (or hidden) while it is open.
    void holdWhileOpen(QWidget* window, WhileOpen whileOpen);
    // After a dialog or a job, the grid takes the keys again (Enter, F2) while it is shown.
    void focusGrid();
    // Ctrl+U from the search box writes, as from anywhere else in the window.
    void SetupKeyboard();
    // What the end of a connection and the start-up share: list, tree, gauge, actions, memo.
    void resetConnectedView();
    void disconnectFinished();
    void keepUnwrittenEdits();
    void requestConnectUSB();
    // Unwritten edits of the key list before the disconnect or the exit: written, dropped, or
    // kept by staying (false).
    bool settleUnwrittenEdits();
    void connectDue();
    void syncGridFromTable();
    void SetupKeySearch();
    // A current row that the search hides gives way to the nearest row shown.
    void keepCurrentRowShown();

    // The device list as the session holds it.
    void drawDeviceList();
    void drawDeviceText(int row);
    void drawSelectedDevice(int row);
    // The grey hint over an empty device list.
    void placeEmptyListHint();

    // The tree shows lines 0..treeShownUpTo_ (those the model has); texts come from the facts.
    void drawTreeUpTo(int lastLine);
    void redrawTree();
    // The key count line and the row actions follow the number of rows.
    void keyCountChanged();
    // "Neupisanih izmena: N" in the status bar while the list differs from the controller's.
    void drawChangeCount();

    // --- the message bar (TmainFormGuidance.cpp) --------------------------------------------------
    void showBar(MessageBar::Kind kind, const QString& text, std::vector<MessageBar::Action> actions = {});
    void clearBar();
    // Whether the device list holds a controller at this path now.
    bool deviceListed(const QString& path) const;
    void guideAfterConnectFailure(ConnectFailureKind why, const QString& devicePath);
    void guideAfterWriteFailure(const WriteFailure& failure, const QString& devicePath);
    // A connection that ended without the operator choosing it, outside a connect or write.
    void guideAfterConnectionLost(const KeptList& kept, const QString& devicePath);
    // The list kept in a file is offered again at the next connect to its controller.
    void rememberKeptList(const QString& path);
    bool keptForConnected() const;
    void offerKeptList();
    void loadKeptList(const QString& path);

    ControllerSession& session_;
    AppServices services_;
    std::unique_ptr<Ui::TmainForm> ui;
    KeyTable* cdsKeysTable = nullptr;
    KeyFilter* keyFilter_ = nullptr;
    QMenu* PopupMenuKeys = nullptr;
    QLabel* statusVersion_ = nullptr;  // status panel 1
    QLabel* statusRegister_ = nullptr;
    QLabel* emptyListHint_ = nullptr;
    TfrmiButtonExplane* frmiButtonExplane_ = nullptr;
    TAboutBox* AboutBox_ = nullptr;
    TfrmModalGetPassword* frmModalGetPassword_ = nullptr;
    TfrmModalImportKeys* frmModalImportKeys_ = nullptr;
    std::map<FeatureWindow, FeatureOpener> openers_;
    reg::ProgramRegister* registry_ = nullptr;
    QPointer<TfrmRegister> frmRegister_;
    QString heldRegisterProblem_;
    std::vector<QPointer<QWidget>> openWindows_;
    QLabel* statusChanges_ = nullptr;  // the unwritten-change count, beside panel 1
    KeptList keptEdits_;               // unwritten edits kept at an unchosen end, named once it is over
    bool endChosen_ = false;           // the coming end was chosen (the operator's, a window's): nothing to explain
    bool jobGuides_ = false;           // the connect or write job says what happened itself
    QString connectionPath_;           // the device path of the connection, kept past its end
    struct KeptForController {
        QString path, model, serial;
    };
    std::optional<KeptForController> keptForNext_;  // offered at the next connect to it
    bool connecting_ = false;                       // the connect job runs: the connection is not usable yet
    bool keysAtConnect_ = false;                    // the connect found keys (change status follows only this)
    int treeShownUpTo_ = -1;
    bool syncingGrid_ = false;
    bool drawingList_ = false;
};
