#pragma once
// Writing the key table into the controller's 1024 slots: the three 37-byte requests, the rule
// their answers must meet, the slot record of a row and the whole 64-page run over an exchange
// callback.

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include <QByteArray>

#include "keys/KeyTable.h"
#include "protocol/iButton.h"
#include "protocol/MessageBuf.h"

namespace keylist {

constexpr int kSlots = KeyTable::kControllerSlots;
constexpr int kPages = 64;
constexpr int kSlotsPerPage = 16;
constexpr int kOwnerNameMax = 30;
constexpr std::uint8_t kWriteLength = 37;

// One slot as it travels: the ID already in wire form (inactive marking applied).
struct SlotRecord {
    KeyWire id{};     // all zero: empty slot
    QByteArray name;  // at most 30 bytes, one per character
    std::uint8_t group = 0;
    std::uint32_t timer = 0;
    bool operator==(const SlotRecord&) const = default;
};

// nullptr (no row for this slot) gives the empty slot. An ID without a wire form is sent as the
// empty-slot ID; callers refuse such rows beforehand (FirstUnwireableRow).
SlotRecord SlotRecordFromRow(const KeyRow* row);

TMessageBuf BuildWriteKeys(std::uint16_t block, std::uint8_t half, const std::array<KeyWire, 4>& ids);
// Rewrites the header, length byte, name and flat number of `buf`; the bytes after the name keep
// whatever the previous request left there.
void BuildWriteOwners(TMessageBuf& buf, std::uint16_t block, std::uint8_t position, const SlotRecord& slot);
TMessageBuf BuildWriteTimers(std::uint16_t page, std::uint8_t half, const std::array<std::uint32_t, 8>& times);

// Code echoed, length 5, result not 0, unit number (bytes 3-4) echoed.
bool WriteAnswerAccepted(const TMessageBuf& request, const TMessageBuf& answer);

// Index of the first row whose KeyID has no wire form, or -1.
int FirstUnwireableRow(const std::vector<KeyRow>& rows);

enum class WriteTable { Keys, Owners, Timers };

struct WriteOutcome {
    enum class Status { Done, ExchangeFailed, AnswerRefused };
    Status status = Status::Done;
    WriteTable table = WriteTable::Keys;  // the table being written when it stopped
    int requestsSent = 0;
    bool ok() const { return status == Status::Done; }
};

// One exchange: false when no answer came (time-out or link error).
using Exchange = std::function<bool(const TMessageBuf& request, TMessageBuf& answer)>;
// Called after each whole page, with the page number 0..63.
using PageDone = std::function<void(int page)>;

// Writes all 1024 slots from rows (in their order; rows past 1024 are not sent), page by page:
// 4 key requests, 16 owner requests and, with timers, 2 timer requests. Stops at the first
// failure.
WriteOutcome WriteKeyList(const std::vector<KeyRow>& rows, bool withTimers, const Exchange& exchange,
                          const PageDone& pageDone = {});

}  // namespace keylist
