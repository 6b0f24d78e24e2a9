/*
 * Builds the simulated controllers and expected results that fault sweeps of the connect and the
 * key-list write compare against. The write side rests on CleanWrite, which connects to a fresh
 * controller, writes the rows and keeps the slots before and after with the requests in between.
 * KeysRequest, OwnersRequest and TimersRequest turn a slot into an index in that request list, and
 * WronglyWrittenSlot uses them to work out what an interrupted write must have left behind.
 */
#include "SweepJobs.h"

#include "ScriptedNotifier.h"
#include "session/ConnectJob.h"
#include "session/ControllerSession.h"
#include "sim/SimHid.h"

namespace sweep {

std::shared_ptr<SimController> MakeConnectController(bool password)
{
    auto c = std::make_shared<SimController>(kConnectModel);
    SimController::State& st = c->state();
    st.serialNumber = kConnectSerial;
    st.identification = kConnectIdentification;
    if (password) {
        st.loginState = 2;
        st.password = kConnectPassword;
    }
    st.totalActivations = 10000;
    st.masters[0] = SimController::makeKeyId(0x01, 0x0000005A5A5A);
    for (int s = 0; s < SimController::kSlots; ++s) {
        // Bit 47 is set on every fifth serial, starting with slot 0, and the low part carries the
        // slot number: slot 5 gets 0x800000100005, slot 6 gets 0x100006.
        const std::uint64_t serial = (s % 5 == 0 ? 0x800000000000ull : 0) | std::uint64_t(0x100000 + s);
        c->setSlot(s, SimController::makeKeyId(0x01, serial), "Vlasnik " + QByteArray::number(s), std::uint8_t(s % 256),
                   std::uint32_t(s * 7));
    }
    return c;
}

// The status only matters up to the second configuration message; from the key read on, a step has
// one text for either kind of failure. The login alone says "ConnectionError" rather than
// "ConnectError", so the texts can't be built from a common prefix.
QString ConnectFailureText(std::uint8_t command, ExchangeStatus status)
{
    const bool lost = status == ExchangeStatus::Lost;
    switch (command) {
    case ZB30_LOGIN:
        return lost ? "USB ConnectionError: E01" : "USB ConnectionError: E02";
    case ZB30_GET_CONFIG_0_MESSAGE:
        return lost ? "USB ConnectError: E03-0" : "USB ConnectError: E04-0";
    case ZB30_LOGIN_PASSWORD:
        return lost ? "USB ConnectError: E91" : "USB ConnectError: E92";
    case ZB30_GET_CONFIG_1_MESSAGE:
        return lost ? "USB ConnectError: E05-1" : "USB ConnectError: E06-1";
    case ZB30_READ_KEYS:
        return "USB ConnectError: E07";
    case ZB30_READ_OWNERS:
        return "USB ConnectError: E08";
    case ZB30_READ_TIMERS:
        return "USB ConnectError: E09";
    case ZB30_GET_LOG_STATUS:
        return "USB ConnectError: E33-1";
    default:
        return "?";
    }
}

std::pair<int, int> CoveredSlots(const TMessageBuf& request)
{
    // The first slot is stored low byte first: bytes 0x08 and 0x01 give 264, so a key read covers
    // [264, 272) and an owner read [264, 266).
    const int first = request[2] | (request[3] << 8);
    const int n = request[0] == ZB30_READ_KEYS ? 8 : request[0] == ZB30_READ_OWNERS ? 2 : 16;
    return {first, first + n};
}

std::shared_ptr<SimController> MakeWriteController()
{
    auto c = std::make_shared<SimController>(QStringLiteral("ZUBO-30LOG"));
    c->state().identification = kWriteIdentification;
    for (int s = 0; s < SimController::kSlots; ++s)
        c->setSlot(s, SimController::makeKeyId(0x02, 0xAA0000 + s), "Stari " + QByteArray::number(s),
                   std::uint8_t(s % 200), std::uint32_t(1000 + s));
    return c;
}

// Ids, owner texts and times all differ from those of MakeWriteController, so a slot within these
// rows shows which list each part came from. Rows 3, 10, 17 and so on have an empty status.
std::vector<KeyRow> WriteRows()
{
    std::vector<KeyRow> rows;
    for (int i = 0; i < 1000; ++i)
        rows.push_back({SimController::idToText(SimController::makeKeyId(0x01, 0x550000 + i)),
                        QStringLiteral("Novi %1").arg(i), i % 251, i % 7 == 3 ? QString() : kStatusActive, 5000 + i});
    return rows;
}

const WriteReference& CleanWrite()
{
    static const WriteReference ref = [] {
        WriteReference r;
        ScriptedNotifier notifier;
        SimHidController hid;
        auto c = MakeWriteController();
        // Taken before anything is sent, as the write changes these slots in place.
        r.oldSlots = c->state().keySlots;
        hid.plug(c);
        ControllerSession session(&hid, &notifier);
        session.refreshDeviceList();
        // A failed connect leaves ok false and the requests empty, so callers need to check ok
        // before relying on the reference.
        if (!RunConnect(session, {}))
            return r;
        // Drops the connect's requests so that index 0 is the first request of the write, which
        // the slot-to-request formulas count from.
        c->clearRequestLog();
        r.ok =
            keylist::WriteKeyList(WriteRows(), session.facts().hasKeyTimers(), session.jobRunner(session.ticket(), 200))
                .ok();
        r.requests = c->requestLog();
        r.newSlots = c->state().keySlots;
        return r;
    }();
    return ref;
}

// The write goes in blocks of 16 slots and 22 requests: 4 for keys (4 slots each), 16 for owners
// (one each), 2 for timers (8 each). Slot 21 is in block 1, so its key is in request 23, its owner
// in 31 and its timer in 42.
int KeysRequest(int s)
{
    return 22 * (s / 16) + (s % 16) / 4;
}
int OwnersRequest(int s)
{
    return 22 * (s / 16) + 4 + s % 16;
}
int TimersRequest(int s)
{
    return 22 * (s / 16) + 20 + (s % 16) / 8;
}

// Any command other than the key and owner writes counts as timers, so pass only commands of the
// write.
keylist::WriteTable TableOf(std::uint8_t command)
{
    return command == ZB30_WRITE_KEYS  ? keylist::WriteTable::Keys
        : command == ZB30_WRITE_OWNERS ? keylist::WriteTable::Owners
                                       : keylist::WriteTable::Timers;
}

int WronglyWrittenSlot(const std::array<SimController::Slot, SimController::kSlots>& held, int applied)
{
    const WriteReference& ref = CleanWrite();
    for (int s = 0; s < SimController::kSlots; ++s) {
        const auto& fresh = ref.newSlots[std::size_t(s)];
        const auto& old = ref.oldSlots[std::size_t(s)];
        const auto& h = held[std::size_t(s)];
        // Each part is judged by its own request, since a slot can be half new. With 23 requests
        // applied, slot 16 has its new key (request 22) but still its old owner (request 26), and
        // slot 20 is old throughout.
        if (h.id != (KeysRequest(s) < applied ? fresh : old).id ||
            h.owner != (OwnersRequest(s) < applied ? fresh : old).owner ||
            h.timer != (TimersRequest(s) < applied ? fresh : old).timer)
            return s;
    }
    return -1;
}

QString WriteFailureText(keylist::WriteTable table, ExchangeStatus status)
{
    const bool lost = status == ExchangeStatus::Lost;
    switch (table) {
    case keylist::WriteTable::Keys:
        return lost ? "USB ConnectionError: E31" : "USB ConnectionError: E32";
    case keylist::WriteTable::Owners:
        return lost ? "USB ConnectionError: E35" : "USB ConnectionError: E36";
    case keylist::WriteTable::Timers:
        break;
    }
    return lost ? "USB ConnectionError: E37" : "USB ConnectionError: E38";
}

QString WriteFailureLine(keylist::WriteTable table)
{
    switch (table) {
    case keylist::WriteTable::Keys:
        return QStringLiteral("Greška pri upisu tabele ključeva!!!");
    case keylist::WriteTable::Owners:
        return QStringLiteral("Greška pri upisu tabele vlasnika!!!");
    case keylist::WriteTable::Timers:
        break;
    }
    return QStringLiteral("Greška pri upisu tabele tajmera!!!");
}

}  // namespace sweep
