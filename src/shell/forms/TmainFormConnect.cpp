// actConnectUSBExecute: the connect job runs in the session; this window shows its progress.
#include "shell/forms/TmainForm.h"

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
    view.begin = [this, f] {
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

    std::vector<reg::LostMark> lost;
    view.keysRead = [this, &lost](const std::vector<KeyRow>& rows) { recordKeysRead(rows, &lost); };

    const bool ok = RunConnect(session_, view);
    connecting_ = false;
    if (!ok) {
        updateActions();
        setEnabled(true);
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
    checkLostKeys(lost);
}
