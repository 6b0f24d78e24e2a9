#include "keys/KeyListReader.h"

#include <algorithm>
#include <array>
#include <span>

#include "keys/KeyListWriter.h"
#include "protocol/Codecs.h"
#include "protocol/iButton.h"

namespace keylist {

namespace {

constexpr int kRequestsPerPage = 2 + kSlotsPerPage / 2 + 1;  // keys, owners, timers

ReadTable TableOf(std::uint8_t command)
{
    return command == ZB30_READ_KEYS  ? ReadTable::Keys
        : command == ZB30_READ_OWNERS ? ReadTable::Owners
                                      : ReadTable::Timers;
}

// The rows of one page from its 11 answers, in request order.
std::vector<KeyRow> PageRows(std::span<const TMessageBuf> answers)
{
    std::array<QString, kSlotsPerPage> ids;
    std::array<OwnerRecord, kSlotsPerPage> owners;
    for (int half = 0; half < 2; ++half) {
        const std::array<QString, 8> block = DecodeKeysBlock(answers[std::size_t(half)]);
        std::copy(block.begin(), block.end(), ids.begin() + 8 * half);
    }
    for (int pair = 0; pair < kSlotsPerPage / 2; ++pair) {
        const std::array<OwnerRecord, 2> block = DecodeOwnersBlock(answers[std::size_t(2 + pair)]);
        owners[std::size_t(2 * pair)] = block[0];
        owners[std::size_t(2 * pair + 1)] = block[1];
    }
    const std::array<std::uint32_t, 16> timers = DecodeTimersBlock(answers[kRequestsPerPage - 1]);

    std::vector<KeyRow> rows;
    for (int i = 0; i < kSlotsPerPage; ++i) {
        if (ids[std::size_t(i)] == kEmptyKeyId)
            continue;
        const UnmarkedKeyId unmarked = UnmarkInactive(ids[std::size_t(i)]);
        KeyRow row;
        row.KeyID = unmarked.keyId;
        row.Owner = owners[std::size_t(i)].name;
        row.Group = owners[std::size_t(i)].group > KeyTable::kMaxGroup ? 0 : int(owners[std::size_t(i)].group);
        row.Status = unmarked.active ? kStatusActive : QString();
        row.Timer = static_cast<qint32>(timers[std::size_t(i)]);
        rows.push_back(std::move(row));
    }
    return rows;
}

}  // namespace

std::vector<TMessageBuf> KeyReadRequests()
{
    std::vector<TMessageBuf> out;
    out.reserve(std::size_t(kPages * kRequestsPerPage));
    for (int page = 0; page < kPages; ++page) {
        const int firstSlot = page * kSlotsPerPage;
        for (int half = 0; half < 2; ++half)
            out.push_back(BuildBlockRead(ZB30_READ_KEYS, std::uint16_t(firstSlot + 8 * half)));
        for (int pair = 0; pair < kSlotsPerPage / 2; ++pair)
            out.push_back(BuildBlockRead(ZB30_READ_OWNERS, std::uint16_t(firstSlot + 2 * pair)));
        out.push_back(BuildBlockRead(ZB30_READ_TIMERS, std::uint16_t(firstSlot)));
    }
    return out;
}

ReadOutcome ReadKeyList(const JobRunner& run, const PageRead& pageRead)
{
    ExchangeJob job;
    job.requests = KeyReadRequests();
    int pagesDone = 0;
    job.progress = [&](std::span<const TMessageBuf> answers) {
        while (pagesDone < kPages && std::size_t(pagesDone + 1) * kRequestsPerPage <= answers.size()) {
            const int page = pagesDone++;
            std::vector<KeyRow> rows =
                PageRows(answers.subspan(std::size_t(page) * kRequestsPerPage, kRequestsPerPage));
            if (pageRead)
                pageRead(page, std::move(rows));
        }
    };
    const JobOutcome done = run ? run(job) : JobOutcome{JobEnd::Lost, 0, {}};

    ReadOutcome out;
    if (done.ok()) {
        out.requestsSent = int(job.requests.size());
        out.table = ReadTable::Timers;
        return out;
    }
    const std::size_t at = std::min(done.index, job.requests.size() - 1);
    out.ok = false;
    out.requestsSent = int(at) + 1;
    out.table = TableOf(job.requests[at][0]);
    return out;
}

ReadOutcome ReadKeyList(const ExchangeFn& exchange, const PageRead& pageRead)
{
    // Block answers are taken whatever the callback made of their header.
    return ReadKeyList(SequentialRunner([exchange](const TMessageBuf& request, TMessageBuf& answer) {
                           const ExchangeStatus st = exchange ? exchange(request, answer) : ExchangeStatus::Lost;
                           return st == ExchangeStatus::Refused ? ExchangeStatus::Ok : st;
                       }),
                       pageRead);
}

}  // namespace keylist
