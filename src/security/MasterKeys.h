#pragma once
// The three master keys (or the three WiFi master keys) of a controller: the rows of the master
// keys window, their checks, the write request, the read-back and its comparison, and the texts
// the window shows for each outcome.

#include <array>
#include <optional>

#include <QString>

#include "protocol/Exchange.h"
#include "protocol/iButton.h"
#include "protocol/MessageBuf.h"

enum class MasterPage { Masters, WifiMasters };

using MasterIds = std::array<QString, 3>;  // key ID texts, masters 1 to 3
using MasterRows = std::array<KeyIdParts, 3>;

// --- rows -----------------------------------------------------------------------------------
// All three boxes empty: an empty master slot.
bool MasterRowEmpty(const KeyIdParts& row);
// The row's ID: check byte, "-", serial, "-", family; an empty row is "00-000000000000-00".
QString MasterRowId(const KeyIdParts& row);
// What a stored ID puts into a row: its three parts, or an empty row for the empty-slot ID (and
// for a text that is not an ID at all).
KeyIdParts MasterRowFromStored(const QString& keyId);

enum class MasterRowFault {
    None,
    Incomplete,  // the check byte alone: serial and family both empty
    Invalid,     // fails the check byte, is reserved, or is no ID at all
};
struct MasterRowsCheck {
    int row = -1;  // 0..2, -1 when every row passes
    MasterRowFault fault = MasterRowFault::None;
    bool ok() const { return fault == MasterRowFault::None; }
};
// Completeness for rows 1 to 3 first, then identity for rows 1 to 3; the first fault found.
MasterRowsCheck CheckMasterRows(const MasterRows& rows);
// The message of a failed check, for row 0..2 of the page.
QString MasterRowFaultText(MasterPage page, int row, MasterRowFault fault);

// --- exchanges -------------------------------------------------------------------------------
ZB30Command MasterWriteCommand(MasterPage page);  // ZB30_WRITE_MASTERS / ZB30_WRITE_WIFI_MASTERS
ZB30Command MasterReadCommand(MasterPage page);   // ZB30_GET_CONFIG_1_MESSAGE / ..._2_...

// Byte 1 = 26, the three IDs in wire form from byte 2 (family code first, check byte last); an
// empty slot as eight zero bytes. Nothing when an ID has no wire form.
std::optional<TMessageBuf> BuildWriteMasters(MasterPage page, const MasterIds& ids);

enum class MasterWriteResult {
    Written,   // the read-back equals what was sent
    Mismatch,  // the read-back differs in at least one position
    WriteLost,
    WriteRefused,
    ReadBackLost,
    ReadBackRefused,
    NotSent,  // an ID without wire form: nothing was sent
};
struct MasterWriteOutcome {
    MasterWriteResult result = MasterWriteResult::NotSent;
    MasterIds readBack;  // set for Written and Mismatch
    bool readBackDone() const { return result == MasterWriteResult::Written || result == MasterWriteResult::Mismatch; }
};
// The write, then the read-back, compared position by position.
MasterWriteOutcome RunMasterWrite(const ExchangeFn& exchange, MasterPage page, const MasterIds& ids);

struct MasterReadOutcome {
    ExchangeStatus status = ExchangeStatus::Lost;
    MasterIds ids;  // set when Ok
};
// The read of the page's masters alone (the WiFi page reads what the controller holds on opening).
MasterReadOutcome RunMasterRead(const ExchangeFn& exchange, MasterPage page);

// --- texts -----------------------------------------------------------------------------------
// "Poslednje upozorenje pre početka upisa!" ... asked before anything is written.
QString MasterLastWarningText();
// The numbered text of a failed write or read-back ("USB ConnectError: E71" ...); empty for the
// results that are not failures of an exchange.
QString MasterWriteFailureText(MasterPage page, MasterWriteResult result, LinkKind link);
// The numbered text of a failed opening read ("USB ConnectError: E75" / "... E76").
QString MasterReadFailureText(ExchangeStatus status, LinkKind link);
// "Greška pri upisu MASTER-a!" / "Greška pri upisu WiFi MASTER-a!"
QString MasterFailureDialogText(MasterPage page);
// "Greška pri upisu MASTER-a u memoriju uređaja!" / the WiFi form.
QString MasterMismatchText(MasterPage page);
