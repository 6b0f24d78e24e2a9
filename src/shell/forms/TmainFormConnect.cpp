// actConnectUSBExecute: the connect job runs in the session; this window shows its progress.
#include "shell/forms/TmainForm.h"

#include <memory>
#include <optional>

#include <QAction>
#include <QCoreApplication>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QTableView>
#include <QTreeWidget>

#include "keys/KeyListWriter.h"
#include "keys/KeyTable.h"
#include "session/ConnectJob.h"
#include "session/ControllerSession.h"
#include "session/Notifier.h"
#include "shell/forms/TfrmModalGetPassword.h"
#include "shell/Version.h"
#include "ui_TmainForm.h"

void TmainForm::actConnectUSBExecute()
{
    Ui::TmainForm* f = form();
    // Cleared when the key read ends, so a late gauge update cannot outlive it.
    const auto reading = std::make_shared<bool>(false);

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
    view.keyReadBegins = [this, f, reading] {
        FormResize();
        f->dbgrdKeysTable->setColumnHidden(int(KeyField::Timer), true);
        *reading = true;
    };
    view.pageRead = [f, reading](int page) {
        // The progress bar repaints synchronously on every change of its value. Handed to the
        // next exchange's wait, the painting overlaps the controller's answer time.
        const int progress = 100 * page / keylist::kPages;
        if (page == keylist::kPages - 1) {
            f->Gauge->setValue(progress);
            QCoreApplication::processEvents();
            return;
        }
        QCoreApplication::processEvents();
        QMetaObject::invokeMethod(
            f->Gauge,
            [gauge = f->Gauge, reading, progress] {
                if (*reading)
                    gauge->setValue(progress);
            },
            Qt::QueuedConnection);
    };
    view.keyReadEnds = [f, reading] {
        *reading = false;
        f->Gauge->setValue(0);
    };
    view.askPassword = [this]() -> std::optional<QString> {
        if (!frmModalGetPassword_ || frmModalGetPassword_->ShowModalPrompt(this) != TfrmModalGetPassword::kResultOk)
            return std::nullopt;
        return frmModalGetPassword_->takePassword();
    };

    jobGuides_ = true;
    const bool ok = RunConnect(session_, view);
    jobGuides_ = false;
    *reading = false;
    connecting_ = false;
    if (!ok) {
        updateActions();
        setEnabled(true);
        // After the job's texts and its disconnect, which refreshed the list.
        if (failure)
            guideAfterConnectFailure(*failure, connectionPath_);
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
    focusGrid();
}
