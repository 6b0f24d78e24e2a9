#include "keys/KeyListWriter.h"

#include <algorithm>

#include "protocol/Cp1250.h"

namespace keylist {

// A null row stands for a slot past the end of the list and gives the default record.
SlotRecord SlotRecordFromRow(const KeyRow* row)
{
    SlotRecord slot;
    if (!row)
        return slot;

    // Any status but the active one counts as inactive, an empty one included. The empty-slot ID
    // stays unmarked, because the reader recognises an empty slot by comparing with exactly that
    // text.
    QString id = row->KeyID.left(18);
    if (row->Status != kStatusActive && id != kEmptyKeyId)
        id = MarkInactive(id);
    if (const auto wire = KeyWireFromText(id))
        slot.id = *wire;

    // The same code page the connect reads names back in.
    slot.name = EncodeCp1250(row->Owner).left(kOwnerNameMax);
    // Rows reach here from files and the controller as well as the dialog: a value outside the
    // dialog's limits is sent as its nearest limit, never cut to its low byte or sent as a
    // negative number the controller would take as a lock time of years.
    slot.group = std::uint8_t(std::clamp(row->Group.value_or(0), 0, KeyTable::kMaxGroup));
    // Clamped while still signed: -1 goes out as 0, where a bare cast would give 0xFFFFFFFF.
    slot.timer = std::uint32_t(std::clamp(row->Timer.value_or(0), 0, KeyTable::kMaxTimer));
    return slot;
}

namespace {

void putHeader(TMessageBuf& buf, std::uint8_t command, std::uint8_t sub, std::uint16_t unit)
{
    buf[0] = command;
    buf[1] = kWriteLength;
    buf[2] = sub;
    buf[3] = std::uint8_t(unit & 0xFF);
    // The unit goes low byte first: 300 (0x012C) is sent as 2C 01.
    buf[4] = std::uint8_t(unit >> 8);
}

}  // namespace

TMessageBuf BuildWriteKeys(std::uint16_t block, std::uint8_t half, const std::array<KeyWire, 4>& ids)
{
    TMessageBuf buf{};
    putHeader(buf, ZB30_WRITE_KEYS, half, block);
    for (int i = 0; i < 4; ++i)
        for (int b = 0; b < 8; ++b)
            buf[5 + 8 * i + b] = ids[i][b];
    return buf;
}

// Writes only the name's own bytes, so the buffer's older content stays between name and group:
// "AB" after "WXYZ" leaves Y and Z in bytes 8 and 9, and the length in byte 5 is 2.
void BuildWriteOwners(TMessageBuf& buf, std::uint16_t block, std::uint8_t position, const SlotRecord& slot)
{
    putHeader(buf, ZB30_WRITE_OWNERS, position, block);
    const int n = std::min<int>(slot.name.size(), kOwnerNameMax);
    buf[5] = std::uint8_t(n);
    for (int i = 0; i < n; ++i)
        buf[6 + i] = std::uint8_t(slot.name[i]);
    buf[36] = slot.group;
}

TMessageBuf BuildWriteTimers(std::uint16_t page, std::uint8_t half, const std::array<std::uint32_t, 8>& times)
{
    TMessageBuf buf{};
    putHeader(buf, ZB30_WRITE_TIMERS, half, page);
    // Low byte first: 0x0102 as the second time puts 02 in byte 9 and 01 in byte 10.
    for (int i = 0; i < 8; ++i)
        for (int b = 0; b < 4; ++b)
            buf[5 + 4 * i + b] = std::uint8_t(times[i] >> (8 * b));
    return buf;
}

bool WriteAnswerAccepted(const TMessageBuf& request, const TMessageBuf& answer)
{
    return answer[0] == request[0] && answer[1] == 5 && answer[2] != 0 && answer[3] == request[3] &&
        answer[4] == request[4];
}

// Gives the index of the first row whose ID cannot be sent, or -1. WriteKeyList does not call
// this; there such an ID leaves the record's default one in place.
int FirstUnwireableRow(const std::vector<KeyRow>& rows)
{
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (!IsWireableKeyId(rows[i].KeyID))
            return int(i);
    return -1;
}

int RequestsPerPage(bool withTimers)
{
    return withTimers ? 22 : 20;
}

std::vector<TMessageBuf> WriteRequests(const std::vector<KeyRow>& rows, bool withTimers)
{
    std::vector<TMessageBuf> out;
    out.reserve(std::size_t(kPages * RequestsPerPage(withTimers)));
    TMessageBuf owners{};  // one buffer for all owner requests: bytes past a name carry over

    std::array<SlotRecord, kSlotsPerPage> page;
    for (int p = 0; p < kPages; ++p) {
        for (int i = 0; i < kSlotsPerPage; ++i) {
            const std::size_t s = std::size_t(p * kSlotsPerPage + i);
            page[i] = SlotRecordFromRow(s < rows.size() ? &rows[s] : nullptr);
        }

        for (int r = 0; r < 4; ++r) {
            std::array<KeyWire, 4> ids;
            for (int i = 0; i < 4; ++i)
                ids[i] = page[4 * r + i].id;
            out.push_back(BuildWriteKeys(std::uint16_t(2 * p + r / 2), std::uint8_t(r % 2), ids));
        }

        for (int k = 0; k < 2; ++k)
            for (int j = 0; j < 8; ++j) {
                BuildWriteOwners(owners, std::uint16_t(2 * p + k), std::uint8_t(j), page[8 * k + j]);
                out.push_back(owners);
            }

        if (withTimers)
            for (int h = 0; h < 2; ++h) {
                std::array<std::uint32_t, 8> times;
                for (int i = 0; i < 8; ++i)
                    times[i] = page[8 * h + i].timer;
                out.push_back(BuildWriteTimers(std::uint16_t(p), std::uint8_t(h), times));
            }
    }
    return out;
}

namespace {

WriteTable TableOf(std::uint8_t command)
{
    return command == ZB30_WRITE_KEYS  ? WriteTable::Keys
        : command == ZB30_WRITE_OWNERS ? WriteTable::Owners
                                       : WriteTable::Timers;
}

}  // namespace

WriteOutcome WriteKeyList(const std::vector<KeyRow>& rows, bool withTimers, const JobRunner& run,
                          const PageDone& pageDone)
{
    ExchangeJob job;
    job.requests = WriteRequests(rows, withTimers);
    job.accept = WriteAnswerAccepted;
    const std::size_t perPage = std::size_t(RequestsPerPage(withTimers));
    int pagesDone = 0;
    job.progress = [&](std::span<const TMessageBuf> answers) {
        while (pagesDone < kPages && std::size_t(pagesDone + 1) * perPage <= answers.size()) {
            const int p = pagesDone++;
            if (pageDone)
                pageDone(p);
        }
    };
    const JobOutcome done = run ? run(job) : JobOutcome{JobEnd::Lost, 0, {}};

    WriteOutcome out;
    if (done.ok()) {
        out.requestsSent = int(job.requests.size());
        out.table = TableOf(job.requests.back()[0]);
        return out;
    }
    const std::size_t at = std::min(done.index, job.requests.size() - 1);
    out.requestsSent = int(at) + 1;
    out.table = TableOf(job.requests[at][0]);
    out.status = done.status() == ExchangeStatus::Lost ? WriteOutcome::Status::ExchangeFailed
                                                       : WriteOutcome::Status::AnswerRefused;
    return out;
}

WriteOutcome WriteKeyList(const std::vector<KeyRow>& rows, bool withTimers, const ExchangeFn& exchange,
                          const PageDone& pageDone)
{
    return WriteKeyList(rows, withTimers, SequentialRunner(exchange), pageDone);
}

}  // namespace keylist
