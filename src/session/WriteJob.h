#pragma once
// Writing the key table into the controller's 1024 slots: the checks before anything is sent,
// the question, the pages, the outcome texts, the recovery file of a failed write and its
// disconnect. Pure code over the session; the window only shows what the callbacks report.

#include <functional>
#include <vector>

#include <QString>

#include "keys/KeyListWriter.h"
#include "session/RecoveryFile.h"

class ControllerSession;

// How a write that had started ended short, once its texts are shown and the list is kept.
struct WriteFailure {
    keylist::WriteTable table = keylist::WriteTable::Keys;
    bool exchangeFailed = false;  // no answer (or the link failed); else an answer refused
    KeptList kept;                // the recovery file
    QString savedElsewhere;       // where the operator saved the list when the recovery file failed
};

struct WriteView {
    // A row the write refuses is about to be named and made current: the window shows it, even
    // one its search hides.
    std::function<void(int row)> revealRow;
    // The write starts: the window disables itself.
    std::function<void()> begin;
    // Page 0..63 is in the controller.
    std::function<void(int page)> pageWritten;
    // The whole list is in, before the success texts: the progress goes back to 0.
    std::function<void()> written;
    // The rows now in the controller, in the order they were written: for the register. A write
    // that stopped part-way comes with none (the controller holds a mix).
    std::function<void(const std::vector<KeyRow>* rows)> listWritten;
    // Last, on success and failure: the window enables itself.
    std::function<void()> finished;
    // The save dialog for these rows, when their recovery file could not be written.
    std::function<SaveAsOutcome(const std::vector<KeyRow>& rows)> saveElsewhere;
    // A write that started has failed: where the list went. Before the disconnect.
    std::function<void(const WriteFailure& failure)> failed;
};

struct WriteRequest {
    bool confirm = true;     // ask "Da li želite da listu ključeva upišete u uređaj?" first
    QString recoveryFolder;  // where a failed write keeps the list ("Liste kljuceva")
};

// True when the whole list is in the controller; the key table then holds it as what the
// controller holds. On a refusal before the start nothing is sent and the connection stays. On a
// failure the numbered texts have been shown, the list kept in a file, the disconnect run and
// the beep sounded.
bool RunWrite(ControllerSession& session, const WriteView& view, const WriteRequest& request);
