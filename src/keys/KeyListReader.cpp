/*
 * Fetches the key table from the controller page by page and turns it into KeyRow lists. The key
 * IDs, owner records and timers of a page arrive in that order through one shared answer buffer,
 * so each block is decoded before the next request, and they are joined by slot index at the end.
 * A lost exchange ends the whole read; pages handed over before it stay with the caller, the
 * unfinished one is dropped.
 */
#include "keys/KeyListReader.h"

#include <algorithm>
#include <array>

#include "keys/KeyListWriter.h"
#include "protocol/Codecs.h"
#include "protocol/iButton.h"

namespace keylist {

ReadOutcome ReadKeyList(const ExchangeFn& exchange, const PageRead& pageRead)
{
    ReadOutcome out;
    TMessageBuf answer{};
    auto read = [&](ZB30Command command, int slot, ReadTable table) {
        out.table = table;
        // Counted before the exchange, so a lost request is in the total too.
        ++out.requestsSent;
        if (exchange(BuildBlockRead(command, std::uint16_t(slot)), answer) == ExchangeStatus::Lost) {
            out.ok = false;
            return false;
        }
        return true;
    };

    for (int page = 0; page < kPages; ++page) {
        const int firstSlot = page * kSlotsPerPage;
        std::array<QString, kSlotsPerPage> ids;
        std::array<OwnerRecord, kSlotsPerPage> owners;
        for (int half = 0; half < 2; ++half) {
            if (!read(ZB30_READ_KEYS, firstSlot + 8 * half, ReadTable::Keys))
                return out;
            const std::array<QString, 8> block = DecodeKeysBlock(answer);
            std::copy(block.begin(), block.end(), ids.begin() + 8 * half);
        }
        for (int pair = 0; pair < kSlotsPerPage / 2; ++pair) {
            if (!read(ZB30_READ_OWNERS, firstSlot + 2 * pair, ReadTable::Owners))
                return out;
            const std::array<OwnerRecord, 2> block = DecodeOwnersBlock(answer);
            owners[std::size_t(2 * pair)] = block[0];
            owners[std::size_t(2 * pair + 1)] = block[1];
        }
        if (!read(ZB30_READ_TIMERS, firstSlot, ReadTable::Timers))
            return out;
        const std::array<std::uint32_t, 16> timers = DecodeTimersBlock(answer);

        std::vector<KeyRow> rows;
        for (int i = 0; i < kSlotsPerPage; ++i) {
            // Tested on the ID as received, before a mark is taken off. A skipped slot leaves no
            // gap: slots 0 and 5 filled give rows 0 and 1.
            if (ids[std::size_t(i)] == kEmptyKeyId)
                continue;
            const UnmarkedKeyId unmarked = UnmarkInactive(ids[std::size_t(i)]);
            KeyRow row;
            row.KeyID = unmarked.keyId;
            row.Owner = owners[std::size_t(i)].name;
            row.Group = owners[std::size_t(i)].group > KeyTable::kMaxGroup ? 0 : int(owners[std::size_t(i)].group);
            row.Status = unmarked.active ? kStatusActive : QString();
            // A word of 0x80000000 or more turns negative here, and SlotRecordFromRow would send
            // it back as 0.
            row.Timer = static_cast<qint32>(timers[std::size_t(i)]);
            rows.push_back(std::move(row));
        }
        if (pageRead)
            pageRead(page, std::move(rows));
    }
    return out;
}

}  // namespace keylist
