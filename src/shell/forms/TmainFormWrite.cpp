// actWriteKeysTable: the write job runs in the session; this window shows its progress.
#include "shell/forms/TmainForm.h"

#include <optional>

#include <QCoreApplication>
#include <QLineEdit>
#include <QProgressBar>

#include "keys/KeyFilter.h"
#include "keys/KeyListWriter.h"
#include "keys/KeyTable.h"
#include "session/ControllerSession.h"
#include "session/WriteJob.h"
#include "ui_TmainForm.h"

void TmainForm::actWriteKeysTableExecute()
{
    writeKeysTable(true);
}

bool TmainForm::writeKeysTable(bool confirm)
{
    Ui::TmainForm* f = form();
    WriteView view;
    view.revealRow = [this, f](int row) {
        if (keyFilter_ && keyFilter_->shownRow(row) < 0)
            f->edtKeySearch->clear();
    };
    view.begin = [this] { setEnabled(false); };
    view.pageWritten = [f](int page) {
        f->Gauge->setValue(page * 100 / keylist::kPages);
        QCoreApplication::processEvents();
    };
    view.written = [f] { f->Gauge->setValue(0); };
    view.finished = [this] { setEnabled(true); };
    view.saveElsewhere = [this](const std::vector<KeyRow>& rows) { return saveKeyListElsewhere(rows); };
    view.listWritten = [this](const std::vector<KeyRow>* rows) { recordListWritten(rows); };
    std::optional<WriteFailure> failure;
    view.failed = [&failure](const WriteFailure& f) { failure = f; };

    const QString path = session_.currentDevicePath();
    jobGuides_ = true;
    const bool ok = RunWrite(session_, view, {confirm, app().KeyListFolder()});
    jobGuides_ = false;
    if (ok) {
        // What a bar said about an unfinished list is over now.
        clearBar();
        if (keptForConnected())
            keptForNext_.reset();
    } else if (failure) {
        guideAfterWriteFailure(*failure, path);
    }
    tellHeldRegisterProblem();
    focusGrid();
    return ok;
}
