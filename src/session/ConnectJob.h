#pragma once
// Connecting over USB to the selected controller: opening the conversation, the facts, the model
// check, the login (password loop through a callback), the settings, the whole key table and the
// log status. Pure code over the session; the window only shows what the callbacks report.

#include <functional>
#include <optional>

#include <QString>

#include "keys/KeyTable.h"

class ControllerSession;

// Why a connect ended without a connection, by what the operator can do about it.
enum class ConnectFailureKind {
    NothingSelected,  // no usable controller chosen in the list
    NoAnswer,         // an exchange failed: no answer in time, or the link failed
    Refused,          // an answer the connect could not take
    WrongModel,
    NeedMaster,  // the controller waits for a MASTER key at its reader
    GaveUp,      // the operator closed the password prompt
};

struct ConnectView {
    // First of all: the window disables itself, empties its tree and gauge.
    std::function<void()> begin;
    // The summary tree's lines 0..lastLine are known now (the facts hold their values).
    std::function<void(int lastLine)> treeUpTo;
    // The login has succeeded: the key grid takes the place of the memo.
    std::function<void()> loggedIn;
    // The key read starts (grid display suspended) and ends (resumed). It runs beside the device
    // as one job, so the pages are told a few at a time, each once and in order.
    std::function<void()> keyReadBegins;
    std::function<void(int page)> pageRead;
    std::function<void()> keyReadEnds;
    // The whole key list has been read, in slot order (the table may sort it): for the register.
    std::function<void(const std::vector<KeyRow>& rows)> keysRead;
    // The login prompt: the entered password, or nullopt when the operator gave up. The job
    // wipes its copy once sent.
    std::function<std::optional<QString>()> askPassword;
    // The connect failed, after its texts and before its disconnect.
    std::function<void(ConnectFailureKind why)> failed;
};

// True when connected. On failure the numbered text has been shown, the beep sounded and the
// disconnect run; the caller only enables its window again.
bool RunConnect(ControllerSession& session, const ConnectView& view);
