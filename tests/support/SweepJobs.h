#pragma once
// The two long jobs the fault sweep runs, as both the job sweeps and the window sweeps see them:
// the controllers they run on, a clean run of each (its requests, its rows, what the controller
// holds afterwards), and the numbered texts each step shows.

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include <QString>

#include "keys/KeyListWriter.h"
#include "keys/KeyTable.h"
#include "protocol/Exchange.h"
#include "protocol/MessageBuf.h"
#include "sim/SimController.h"

namespace sweep {

// --- the connect ------------------------------------------------------------------------------

inline const QString kConnectModel = QStringLiteral("ZUBO-30LOG");
inline const QString kConnectSerial = QStringLiteral("45001");
inline const QString kConnectIdentification = QStringLiteral("Ulaz A");
inline const QString kConnectPassword = QStringLiteral("1234");

// A logging controller with a key in every slot (every fifth stored inactive), so each row
// stands for its slot; with a password it asks for it at the login.
std::shared_ptr<SimController> MakeConnectController(bool password);

// "USB ConnectionError: E01" ... for the step that sends `command`.
QString ConnectFailureText(std::uint8_t command, ExchangeStatus status);

// The slots [first, end) a block read's answer carries.
std::pair<int, int> CoveredSlots(const TMessageBuf& request);

// --- the key-list write -----------------------------------------------------------------------

inline const QString kWriteIdentification = QStringLiteral("Ulaz B");

// A logging controller (firmware with key timers) holding an old list in every slot, so each part
// of each slot shows whether it was written.
std::shared_ptr<SimController> MakeWriteController();
// The operator's list: 1000 rows (every seventh inactive); the slots after them are written empty.
std::vector<KeyRow> WriteRows();

struct WriteReference {
    bool ok = false;
    std::vector<TMessageBuf> requests;  // the 1408 requests of a clean write
    std::array<SimController::Slot, SimController::kSlots> oldSlots{};
    std::array<SimController::Slot, SimController::kSlots> newSlots{};
};
// A clean write of WriteRows() into MakeWriteController(), run once.
const WriteReference& CleanWrite();

// Which request of the write carries each part of slot s.
int KeysRequest(int s);
int OwnersRequest(int s);
int TimersRequest(int s);
keylist::WriteTable TableOf(std::uint8_t command);

// The first slot whose key, owner or time is not what the first `applied` requests of the
// write make of the old contents; -1 when every slot is right.
int WronglyWrittenSlot(const std::array<SimController::Slot, SimController::kSlots>& held, int applied);

// The window's numbered text and the first line of its second message, for the table being
// written.
QString WriteFailureText(keylist::WriteTable table, ExchangeStatus status);
QString WriteFailureLine(keylist::WriteTable table);
inline const QString kPartlyWritten = QStringLiteral("Tabela je samo delimično upisana u memoriju uređaja!");
inline const QString kWriteQuestion = QStringLiteral("Da li želite da listu ključeva upišete u uređaj?");

}  // namespace sweep
