// Any answers a controller could give to the event reads, through the whole read: input byte 0
// is the total T's low byte, then 64-byte answers, one per request, for as long as they last.

#include <cstring>
#include <string>
#include <vector>

#include "eventlog/LogDownload.h"
#include "FuzzCheck.h"

using namespace eventlog;

namespace {

void CheckRow(const LogRow& r)
{
    FUZZ_CHECK(r.DateTime.size() == kDateTimeWidth);
    FUZZ_CHECK(r.ID.size() <= kIdWidth && r.Owner.size() <= kOwnerWidth && r.Event.size() <= kEventWidth);
    // Exactly one of the two holds: a row has a parsed time, or its text starts with "?".
    FUZZ_CHECK(r.time.has_value() != r.DateTime.startsWith(QLatin1Char('?')));
    if (r.code == kClockSet) {
        FUZZ_CHECK(r.ID.startsWith(QLatin1String("staro vreme:  ")));
        FUZZ_CHECK(r.Owner.startsWith(QLatin1String("Razlika u vremenima: ")));
        FUZZ_CHECK(r.keyIdText().isEmpty());
    } else {
        FUZZ_CHECK(r.ID.size() == 18 && r.ID == r.keyIdText());
        FUZZ_CHECK(!r.oldTime.has_value());
    }
}

}  // namespace

std::vector<std::string> ZuboFuzzSeeds()
{
    // The count in byte 5 is 3, but just two 16-byte records are filled, at 6 and 22, so the third
    // slot stays all zero. The overlong copy claims 4, one more than a request may ask for.
    std::string answer(64, '\0');
    answer[0] = 32;
    answer[1] = 54;
    answer[5] = 3;
    const char clock[16] = {0x00, 0x00, 0x10, 1, 0x07, 0x03, 0x19, 0, 0x01, 0x00, 0x10, 1, 0x07, 0x03, 0x19, 5};
    const char key[16] = {0x01, 0x15, '\x8E', 0x59, 0, 0, 0, '\xAF', 0x09, 0x05, 0x13, 4, 0x07, 0x13, 0x19, 2};
    std::memcpy(&answer[6], clock, 16);
    std::memcpy(&answer[22], key, 16);
    std::string overlong = answer;
    overlong[5] = 4;
    return {std::string(1, '\x05') + answer + answer, std::string(1, '\x07') + answer + overlong,
            std::string(1, '\x02') + std::string(64, '\xFF')};
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::uint32_t total = data[0];
    const std::uint8_t* answers = data + 1;
    // The division drops an incomplete last answer: 130 input bytes give 129 / 64 = 2 answers and
    // one ignored byte.
    const std::size_t count = (size - 1) / kMessageSize;
    std::size_t next = 0;
    int lastAsked = 0;
    int lastCountByte = -1;
    const ExchangeFn exchange = [&](const TMessageBuf& rq, TMessageBuf& a) {
        FUZZ_CHECK(rq[0] == ZB30_READ_EVENTS && rq[1] == 6 && rq[5] >= 1 && rq[5] <= 3);
        lastAsked = rq[5];
        a.fill(0);
        // Running out of input looks like a lost connection, which also ends a read that would
        // otherwise keep asking.
        if (next >= count)
            return ExchangeStatus::Lost;
        std::memcpy(a.data(), answers + kMessageSize * next++, kMessageSize);
        lastCountByte = a[5];
        return AnswerHeaderMatches(a, ZB30_READ_EVENTS) ? ExchangeStatus::Ok : ExchangeStatus::Refused;
    };
    const OwnerIndex owners({{QStringLiteral("AF-000000598E15-01"), QStringLiteral("Pera"), 0, {}, {}}});
    int rows = 0;
    int beforeLast = 0;
    const EventsOutcome out = ReadEvents(
        StartingPoint(total), owners, exchange,
        [&](LogRow&& r) {
            CheckRow(r);
            ++rows;
        },
        [&](int received) {
            // The callback gets a running total, so the difference from the previous call is one
            // batch. It must not exceed the number last asked for.
            FUZZ_CHECK(received - beforeLast <= lastAsked);
            beforeLast = received;
        });
    FUZZ_CHECK(rows == out.received && rows <= int(total));
    // When the last answer had a good header, a refusal can be justified just by a count above the
    // one asked for. Testing lastCountByte first guarantees that an answer was consumed, so next -
    // 1 cannot wrap below zero.
    if (out.failure == LogFailure::EventsRefused && lastCountByte >= 0 && answers[kMessageSize * (next - 1)] == 32 &&
        answers[kMessageSize * (next - 1) + 1] == 54)
        FUZZ_CHECK(lastCountByte > lastAsked);
    return 0;
}
