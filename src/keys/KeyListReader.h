#pragma once
// Reading the controller's whole key table at connect: 64 pages of 2 key, 8 owner and 1 timer
// block reads (704 requests), every page whatever capacity the controller reports.

#include <functional>
#include <vector>

#include "keys/KeyTable.h"
#include "protocol/Exchange.h"
#include "protocol/ExchangeJob.h"

namespace keylist {

enum class ReadTable { Keys, Owners, Timers };

struct ReadOutcome {
    bool ok = true;
    ReadTable table = ReadTable::Keys;  // the table being read when it stopped
    int requestsSent = 0;
};

// Called after each whole page (0..63) with the rows that page holds, in slot order: empty slots
// give no row, an inactive key's mark is taken off its ID, a flat number above 250 reads as 0.
using PageRead = std::function<void(int page, std::vector<KeyRow>&& rows)>;

// The 704 block reads in order.
std::vector<TMessageBuf> KeyReadRequests();

// The whole read as one job; pageRead follows the answers as they come in. Stops at the first
// exchange that brings no answer (block answers are taken unchecked).
ReadOutcome ReadKeyList(const JobRunner& run, const PageRead& pageRead);
// The same, one exchange at a time over a callback.
ReadOutcome ReadKeyList(const ExchangeFn& exchange, const PageRead& pageRead);

}  // namespace keylist
