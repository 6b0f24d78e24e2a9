#pragma once
// Writing the key table into the controller's 1024 slots: the three 37-byte requests, the rule
// their answers must meet, the slot record of a row and the whole 64-page run as one job.

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include <QByteArray>

#include "keys/KeyTable.h"
#include "protocol/Exchange.h"
#include "protocol/ExchangeJob.h"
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

// Called after each whole page, with the page number 0..63, in page order.
using PageDone = std::function<void(int page)>;

// Every request of the write, in order, for all 1024 slots from rows (in their order; rows past
// 1024 are not sent), page by page: 4 key requests, 16 owner requests and, with timers, 2 timer
// requests.
std::vector<TMessageBuf> WriteRequests(const std::vector<KeyRow>& rows, bool withTimers);
int RequestsPerPage(bool withTimers);

// Writes all 1024 slots as one job (WriteRequests), each answer judged by WriteAnswerAccepted.
// Stops at the first failure. The runner sends the requests back to back (the session's
// jobRunner: on the device's I/O thread); pageDone follows the answers as they come in.
WriteOutcome WriteKeyList(const std::vector<KeyRow>& rows, bool withTimers, const JobRunner& run,
                          const PageDone& pageDone = {});
// The same, one exchange at a time over a callback.
WriteOutcome WriteKeyList(const std::vector<KeyRow>& rows, bool withTimers, const ExchangeFn& exchange,
                          const PageDone& pageDone = {});

}  // namespace keylist
