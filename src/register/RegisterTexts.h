#pragma once
// What the register window and the main window show of the register, as texts: times, sources,
// journal kinds, the rows of a difference with each changed field as "before → after", and what
// the message bar says of lost keys found at a connect.

#include <vector>

#include <QDateTime>
#include <QString>

#include "keys/KeyTable.h"
#include "register/KeyListSnapshot.h"
#include "register/Register.h"

namespace reg {

// The PC's local time, "dd.MM.yyyy HH:mm:ss"; empty for no time.
QString TimeText(const QDateTime& utc);
// "očitano" (read at a connect) or "upisano" (written by this program).
QString SourceText(ListSource source);
QString JournalKindText(JournalKind kind);
// „Ulaz A“ (SN 45002), or SN 45002 alone without an identification.
QString ControllerText(const QString& serial, const QString& identification);

// How a row's status and lock time read in the register: "aktivan" / "neaktivan", "globalno" or
// the time.
QString StatusText(const KeyRow& row);
QString TimerText(const KeyRow& row);

// One key of a difference, each column's text; a changed field reads "before → after".
struct DiffLine {
    enum class Kind { Added, Removed, Changed };
    Kind kind = Kind::Added;
    QString change;  // "dodat", "uklonjen", "izmenjen"
    QString keyId, owner, flat, status, timer;
    unsigned differences = 0;  // KeyDifference bits of a changed key
};
// Added keys first, then removed, then changed, each in its list's order.
std::vector<DiffLine> DiffLines(const KeyListDiff& diff);

// The message bar's text for lost keys a connected controller holds active (or a list taken from
// the register, `loaded`): each key with its owner in the list and the note of its mark.
QString LostKeysAtConnectText(const std::vector<LostMark>& lost, const std::vector<KeyRow>& rows, bool loaded = false);

}  // namespace reg
