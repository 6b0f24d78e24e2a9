// actConnectUSBExecute: the connect job runs in the session; this window shows its progress.
#include "shell/forms/TmainForm.h"

#include <optional>

#include <QAction>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QTableView>
#include <QTreeWidget>

#include "keys/KeyListWriter.h"
#include "keys/KeyTable.h"
#include "register/Register.h"
#include "session/ConnectJob.h"
#include "session/ControllerSession.h"
#include "session/Notifier.h"
#include "shell/forms/TfrmModalGetPassword.h"
#include "shell/Version.h"
#include "ui_TmainForm.h"

void TmainForm::actConnectUSBExecute()
{
    Ui::TmainForm* f = form();

    ConnectView view;
    std::optional<ConnectFailureKind> failure;
    view.failed = [&failure](ConnectFailureKind why) { failure = why; };
    view.begin = [this, f] {
        clearBar();  // about an earlier connection
        endChosen_ = false;
        const int row = session_.selectedRow();
        connectionPath_ = row >= 0 && row < session_.deviceCount() ? session_.listedDevice(row).info.path : QString();
        setEnabled(false);
        f->TreeView->clear();
        treeShownUpTo_ = -1;
        f->Gauge->setValue(0);
        connecting_ = true;
        updateActions();
        setWindowTitle(kProgramName);
    };
    view.treeUpTo = [this](int lastLine) { drawTreeUpTo(lastLine); };
    view.loggedIn = [f] {
        f->Memo1->hide();
        f->dbgrdKeysTable->show();
    };
    view.keyReadBegins = [this, f] {
        FormResize();
        f->dbgrdKeysTable->setColumnHidden(int(KeyField::Timer), true);
    };
    view.pageRead = [f](int page) {
        // The pages come a few at a time while the read runs beside the device: one paint for
        // each group of them, in the wait for the next.
        f->Gauge->setUpdatesEnabled(false);
        f->Gauge->setValue(100 * page / keylist::kPages);
        f->Gauge->setUpdatesEnabled(true);
    };
    view.keyReadEnds = [f] { f->Gauge->setValue(0); };
    view.askPassword = [this]() -> std::optional<QString> {
        if (!frmModalGetPassword_ || frmModalGetPassword_->ShowModalPrompt(this) != TfrmModalGetPassword::kResultOk)
            return std::nullopt;
        return frmModalGetPassword_->takePassword();
    };

    // Kept for the register until the connect has ended: the disk's time never falls between
    // two of the controller's answers, nor before the operator has the list.
    std::optional<std::pair<TConnectedDevice, std::vector<KeyRow>>> read;
    view.keysRead = [this, &read](const std::vector<KeyRow>& rows) { read.emplace(session_.facts(), rows); };

    jobGuides_ = true;
    const bool ok = RunConnect(session_, view);
    jobGuides_ = false;
    connecting_ = false;
    std::vector<reg::LostMark> lost;
    if (read) {
        lost = lostKeysActiveIn(read->second);
        QMetaObject::invokeMethod(
            this, [this, kept = std::move(*read)] { recordKeysRead(kept.first, kept.second); }, Qt::QueuedConnection);
    }
    if (!ok) {
        updateActions();
        setEnabled(true);
        // After the job's texts and its disconnect, which refreshed the list.
        if (failure)
            guideAfterConnectFailure(*failure, connectionPath_);
        tellHeldRegisterProblem();
        return;
    }

    setEnabled(true);
    f->bbtnRefresh->setEnabled(false);
    keysAtConnect_ = !cdsKeysTable->isEmpty();
    updateActions();
    cdsKeysTable->first();
    FormResize();
    f->dbgrdKeysTable->updateGeometry();
    updateGeometry();
    notifier().beep();
    offerKeptList();
    checkLostKeys(lost);
    tellHeldRegisterProblem();
    focusGrid();
}
