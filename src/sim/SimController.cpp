#include "sim/SimController.h"

#include <algorithm>
#include <cstring>

#include <QStringConverter>

namespace {

// Byte 1 of every request the controller understands. A request whose length byte differs is
// not one of ours and gets no answer, so a wrong encoder shows up as a time-out.
int requestLength(std::uint8_t code)
{
    switch (code) {
    case ZB30_LOGIN:
        return 2;
    case ZB30_LOGIN_PASSWORD:
        return 34;
    case ZB30_GET_CONFIG_0_MESSAGE:
        return 2;
    case ZB30_GET_PRESENT_KEY:
        return 2;
    case ZB30_WRITE_IDENTIFICATION:
        return 34;
    case ZB30_SET_CLOCK:
        return 10;
    case ZB30_WRITE_SERIAL_NUMBER:
        return 11;
    case ZB30_WRITE_LOG_POINTERS:
        return 7;
    case ZB30_GET_CONFIG_1_MESSAGE:
        return 2;
    case ZB30_WRITE_CONFIG:
        return 10;
    case ZB30_WRITE_MASTERS:
        return 26;
    case ZB30_CHANGE_PASSWORD:
        return 34;
    case ZB30_READ_KEYS:
        return 4;
    case ZB30_WRITE_KEYS:
        return 37;
    case ZB30_READ_OWNERS:
        return 4;
    case ZB30_WRITE_OWNERS:
        return 37;
    case ZB30_GET_CONFIG_2_MESSAGE:
        return 2;
    case ZB30_WRITE_WIFI_MASTERS:
        return 26;
    case ZB30_CONFIGURE_AP:
        return 40;
    case ZB30_GET_LOG_STATUS:
        return 2;
    case ZB30_WRITE_LOG_FLAGS:
        return 3;
    case ZB30_READ_EVENTS:
        return 6;
    case ZB30_READ_TIMERS:
        return 4;
    case ZB30_WRITE_TIMERS:
        return 37;
    case ZB30_WRITE_DEVICE_TYPE:
        return 3;
    case ZB30_DISCONNECT:
        return 2;
    default:
        return 0;
    }
}

// At this size handle() drops the older half of the log, 100000 requests at once, so the costly
// erase at the front is rare. The per-command counts are not reduced.
constexpr std::size_t kRequestLogLimit = 200000;

std::uint32_t le16(const TMessageBuf& b, int pos)
{
    return b[pos] | (b[pos + 1] << 8);
}
std::uint32_t le24(const TMessageBuf& b, int pos)
{
    return le16(b, pos) | (b[pos + 2] << 16);
}
std::uint32_t le32(const TMessageBuf& b, int pos)
{
    return le24(b, pos) | (std::uint32_t(b[pos + 3]) << 24);
}
void put16(TMessageBuf& b, int pos, std::uint32_t v)
{
    b[pos] = v & 0xFF;
    b[pos + 1] = (v >> 8) & 0xFF;
}
void put24(TMessageBuf& b, int pos, std::uint32_t v)
{
    put16(b, pos, v);
    b[pos + 2] = (v >> 16) & 0xFF;
}
void put32(TMessageBuf& b, int pos, std::uint32_t v)
{
    put24(b, pos, v);
    b[pos + 3] = (v >> 24) & 0xFF;
}

// The controller holds the bytes the Windows PCs wrote, so its texts are Windows-1250. Qt's
// converter rather than the tool's own table, so that a fault there is not mirrored here.
QByteArray storedBytes(const QString& text)
{
    QStringEncoder encoder("windows-1250");
    // Without a Windows-1250 converter in Qt the text falls back to Latin-1, which has no place
    // for letters such as đ.
    return encoder.isValid() ? QByteArray(encoder(text)) : text.toLatin1();
}

QString storedText(const std::uint8_t* bytes, int n)
{
    const QByteArrayView view(reinterpret_cast<const char*>(bytes), n);
    QStringDecoder decoder("windows-1250");
    return decoder.isValid() ? QString(decoder(view)) : QString::fromLatin1(view);
}

// Length byte, then at most `room` characters; the length byte carries the true length (capped
// at 255) so that an oversized text reaches the reader as the controller would send it.
void putText(TMessageBuf& b, int lengthPos, int room, const QString& text)
{
    const QByteArray bytes = storedBytes(text);
    // A text of 40 bytes in a field with room for 31 is sent with length 40 and its first 31
    // bytes. A shorter text leaves the rest of the field as it was, zero in the answers built
    // here.
    b[lengthPos] = std::uint8_t(std::min<qsizetype>(bytes.size(), 255));
    const int n = int(std::min<qsizetype>(bytes.size(), room));
    std::memcpy(b.data() + lengthPos + 1, bytes.constData(), std::size_t(n));
}

// The controller's reading of a text field: a length above the capacity is an empty text.
QString getText(const TMessageBuf& b, int lengthPos, int capacity)
{
    const int n = b[lengthPos];
    // The limit also bounds the read: with the length at byte 2 and a capacity of 31, the last
    // byte touched is 33, the end of a 34-byte request.
    if (n > capacity)
        return {};
    return storedText(b.data() + lengthPos + 1, n);
}

// IDs travel in storage order: family byte, six serial bytes with the least significant first,
// check byte.
SimController::Id getId(const TMessageBuf& b, int pos)
{
    SimController::Id id{};
    std::memcpy(id.data(), b.data() + pos, 8);
    return id;
}
void putId(TMessageBuf& b, int pos, const SimController::Id& id)
{
    std::memcpy(b.data() + pos, id.data(), 8);
}

std::uint8_t bcd(int v)
{
    return std::uint8_t((v / 10) * 16 + v % 10);
}
int unbcd(std::uint8_t b)
{
    return (b >> 4) * 10 + (b & 0x0F);
}

std::array<std::uint8_t, 7> clockBytes(const QDateTime& t)
{
    if (!t.isValid())
        return {};  // day 0, month 0: not a date
    const QDate d = t.date();
    const QTime tm = t.time();
    return {bcd(tm.second()), bcd(tm.minute()), bcd(tm.hour()),     std::uint8_t(d.dayOfWeek()),
            bcd(d.day()),     bcd(d.month()),   bcd(d.year() % 100)};
}

}  // namespace

SimController::SimController(const QString& model)
{
    state_.model = model;
    // The host clock must be set before the anchor is read from it on the next line.
    hostMs_ = [] { return QDateTime::currentMSecsSinceEpoch(); };
    clockAnchorMs_ = hostMs_();
}

void SimController::injectFault(const Fault& fault)
{
    // Zero repetitions arm nothing. A negative count is accepted and never runs out, because
    // handle() counts down positive values only.
    if (fault.times == 0)
        return;
    faults_.push_back({fault, 0});
}

void SimController::clearFaults()
{
    faults_.clear();
}

int SimController::requestCount(std::uint8_t command) const
{
    return counts_[command];
}

void SimController::clearRequestLog()
{
    log_.clear();
    counts_.fill(0);
}

bool SimController::keepsLog() const
{
    // Goes by the model name, so ZB30_WRITE_DEVICE_TYPE can change whether setting the clock
    // leaves an event.
    return state_.model == QLatin1String("ZUBO-30LOG") || state_.model == QLatin1String("ZUBO-30WiFi");
}

QDateTime SimController::clockNow() const
{
    if (!state_.clockRunning || !state_.clock.isValid())
        return state_.clock;
    // The stored time is the one shown at the anchor; a running clock adds the host time passed
    // since. Set to 12:00:00 and read 90000 ms later, it shows 12:01:30. A stopped or invalid
    // clock is returned as stored.
    return state_.clock.addMSecs(hostMs_() - clockAnchorMs_);
}

void SimController::setClock(const QDateTime& value)
{
    state_.clock = value;
    // A raw clock value would otherwise go on hiding the new time in the log status.
    state_.rawClock.reset();
    clockAnchorMs_ = hostMs_();
}

// --- the clock against the host ---------------------------------------------------------

void SimController::setHostClock(std::function<qint64()> msSinceEpoch)
{
    // The clock keeps the time it shows now and goes on with the new host.
    const QDateTime shown = clockNow();
    // The shown time has to be read through the old host before this line, since the anchor means
    // nothing to the new one. setClock() then anchors it afresh.
    hostMs_ = std::move(msSinceEpoch);
    // Kept aside because setClock() drops the raw value, and changing the host must not.
    const auto raw = state_.rawClock;
    setClock(shown);
    state_.rawClock = raw;
}

QDateTime SimController::hostNow() const
{
    return QDateTime::fromMSecsSinceEpoch(hostMs_());
}

void SimController::setClockOffsetMs(qint64 offsetMs)
{
    // A stopped clock would not hold a constant offset from the host, so it is started.
    state_.clockRunning = true;
    setClock(hostNow().addMSecs(offsetMs));
}

qint64 SimController::clockOffsetMs() const
{
    const QDateTime shown = clockNow();
    // Zero therefore means either no offset or none that can be told: an invalid time, or raw
    // bytes in place of the clock. A positive result means the clock is ahead of the host.
    if (!shown.isValid() || state_.rawClock)
        return 0;
    return hostNow().msecsTo(shown);
}

TMessageBuf SimController::espDataReport(const QByteArray& text) const
{
    TMessageBuf b{};
    // Two bytes are kept for code and length, and the text is cut to what remains. The length
    // counts the header too: 13 characters give 15.
    const int n = int(std::min<qsizetype>(text.size(), kMessageSize - 2));
    b[0] = ZB30_ESP_DATA;
    b[1] = std::uint8_t(n + 2);
    std::memcpy(b.data() + 2, text.constData(), n);
    return b;
}

std::vector<TMessageBuf> SimController::handle(const TMessageBuf& request)
{
    if (log_.size() >= kRequestLogLimit)
        log_.erase(log_.begin(), log_.begin() + kRequestLogLimit / 2);
    log_.push_back(request);
    const std::uint8_t code = request[0];
    ++counts_[code];

    // Which armed faults this request triggers.
    bool noAnswer = false, wrongCode = false, wrongLength = false, resultZero = false, wrongUnit = false,
         espFirst = false;
    std::optional<int> fewerRecords, countByte;
    lastLate_ = false;
    for (auto& armed : faults_) {
        if (armed.fault.command != 0 && armed.fault.command != code)
            continue;
        if (armed.seen < armed.fault.skip) {
            ++armed.seen;
            continue;
        }
        if (armed.fault.times > 0)
            --armed.fault.times;
        switch (armed.fault.kind) {
        case FaultKind::NoAnswer:
            noAnswer = true;
            break;
        case FaultKind::WrongCode:
            wrongCode = true;
            break;
        case FaultKind::WrongLength:
            wrongLength = true;
            break;
        case FaultKind::ResultZero:
            resultZero = true;
            break;
        case FaultKind::WrongUnit:
            wrongUnit = true;
            break;
        case FaultKind::EspDataFirst:
            espFirst = true;
            break;
        // --- fault sweeps: late answers ---
        case FaultKind::Late:
            lastLate_ = true;
            break;
        case FaultKind::FewerRecords:
            fewerRecords = armed.fault.value;
            break;
        case FaultKind::CountByte:
            countByte = armed.fault.value;
            break;
        }
    }
    faults_.erase(
        std::remove_if(faults_.begin(), faults_.end(), [](const ArmedFault& a) { return a.fault.times == 0; }),
        faults_.end());

    // A swallowed request changes nothing; a refused one (result 0) is not carried out either.
    if (noAnswer) {
        lastLate_ = false;
        return {};
    }
    std::optional<State> saved;
    if (resultZero)
        saved = state_;
    std::optional<TMessageBuf> out = answer(request);
    if (saved)
        state_ = std::move(*saved);
    if (!out)
        return {};

    TMessageBuf& a = *out;
    if (code == ZB30_READ_EVENTS) {
        constexpr int kRecords = 6, kMaxRecords = 3;
        if (fewerRecords) {
            const int kept = std::max(0, int(a[5]) - *fewerRecords);
            std::fill(a.begin() + kRecords + 16 * std::min(kept, kMaxRecords), a.begin() + kRecords + 16 * kMaxRecords,
                      0);
            a[5] = std::uint8_t(kept);
        }
        if (countByte) {
            // The records sent follow the count byte, never more than fit the answer.
            const int room = std::min(*countByte & 0xFF, kMaxRecords);
            if (a[5] > room)
                std::fill(a.begin() + kRecords + 16 * room, a.begin() + kRecords + 16 * kMaxRecords, 0);
            else
                fillEventRecords(a, le24(request, 2), a[5], room);
            a[5] = std::uint8_t(*countByte);
        }
    }
    if (wrongCode)
        a[0] = std::uint8_t(a[0] + 1);
    if (wrongLength)
        a[1] = std::uint8_t(a[1] - 1);
    if (resultZero)
        a[2] = 0;
    if (wrongUnit)
        put16(a, 3, le16(a, 3) + 1);

    std::vector<TMessageBuf> reports;
    if (espFirst)
        reports.push_back(espDataReport("+IPD,0,4:ping"));
    reports.push_back(a);
    return reports;
}

std::optional<TMessageBuf> SimController::answer(const TMessageBuf& rq)
{
    const std::uint8_t code = rq[0];
    const int expected = requestLength(code);
    if (expected == 0 || rq[1] != expected)
        return std::nullopt;

    TMessageBuf a{};
    a[0] = code;
    auto header = [&](int length) { a[1] = std::uint8_t(length); };
    State& st = state_;
    noticeReader();

    switch (code) {
    case ZB30_LOGIN:
        st.loggedIn = reportedLoginState() == 0;
        header(3);
        a[2] = reportedLoginState();
        break;

    case ZB30_LOGIN_PASSWORD: {
        header(3);
        const int n = rq[2];
        const QByteArray stored = storedBytes(st.password);
        const bool match =
            n <= 31 && n == stored.size() && std::memcmp(rq.data() + 3, stored.constData(), std::size_t(n)) == 0;
        a[2] = match ? 0 : 2;
        if (match)
            st.loggedIn = true;
        break;
    }

    case ZB30_GET_CONFIG_0_MESSAGE:
        header(64);
        putText(a, 2, 15, st.model);
        putText(a, 18, 8, st.serialNumber);
        a[27] = st.versionByte;
        put24(a, 28, st.maxKeys);
        putText(a, 31, 31, st.identification);
        a[63] = reportedLoginState();
        break;

    case ZB30_GET_PRESENT_KEY:
        header(11);
        if (st.presentKey) {
            a[2] = 1;
            putId(a, 3, *st.presentKey);
        }
        break;

    case ZB30_WRITE_IDENTIFICATION:
        st.identification = getText(rq, 2, 31);
        header(2);
        break;

    case ZB30_SET_CLOCK: {
        header(3);
        const QDate d(2000 + unbcd(rq[8]), unbcd(rq[7]), unbcd(rq[6]));
        const QTime t(unbcd(rq[4]), unbcd(rq[3]), unbcd(rq[2]));
        if (!d.isValid() || !t.isValid())
            break;  // result 0: the clock keeps its time
        const QDateTime now(d, t);
        if (keepsLog()) {
            Event e;
            const auto old = st.rawClock ? *st.rawClock : clockBytes(clockNow());
            std::copy(old.begin(), old.end(), e.raw.begin());
            const auto fresh = clockBytes(now);
            std::copy(fresh.begin(), fresh.end(), e.raw.begin() + 8);
            e.raw[15] = 5;
            recordEvent(e);
        }
        setClock(now);
        st.lastSync = now;
        st.rawLastSync.reset();
        a[2] = 252;
        break;
    }

    case ZB30_WRITE_SERIAL_NUMBER:
        st.serialNumber = getText(rq, 2, 8);
        header(2);
        break;

    case ZB30_WRITE_LOG_POINTERS:
        st.logLoPointer = rq[2];
        st.totalActivations = le24(rq, 3);
        st.logCircularFlag = rq[6];
        st.logWritePointer = st.totalActivations % kEvents;
        st.logReadPointer = st.logCircularFlag ? st.logWritePointer : 0;
        header(2);
        break;

    case ZB30_GET_CONFIG_1_MESSAGE:
        header(64);
        putId(a, 2, st.masters[0]);
        putId(a, 10, st.masters[1]);
        putId(a, 18, st.masters[2]);
        a[26] = st.password.isEmpty() ? 0 : 1;
        a[27] = st.operatingMode;
        put24(a, 28, st.lockOnTime);
        put24(a, 31, st.protectivePause);
        break;

    case ZB30_WRITE_CONFIG:
        st.operatingMode = rq[2];
        st.lockOnTime = le24(rq, 3);
        st.protectivePause = le24(rq, 6);
        header(2);
        break;

    case ZB30_WRITE_MASTERS:
    case ZB30_WRITE_WIFI_MASTERS: {
        auto& target = code == ZB30_WRITE_MASTERS ? st.masters : st.wifiMasters;
        const bool firstLocked = code == ZB30_WRITE_MASTERS ? st.firstMasterLocked : st.firstWifiMasterLocked;
        for (int i = firstLocked ? 1 : 0; i < 3; ++i)
            target[i] = getId(rq, 2 + 8 * i);
        header(2);
        break;
    }

    case ZB30_CHANGE_PASSWORD:
        st.password = getText(rq, 2, 31);
        // With a password set the next connect must log in; a removed one opens the door again.
        if (st.loginState != 1)
            st.loginState = st.password.isEmpty() ? 0 : 2;
        header(2);
        break;

    case ZB30_READ_KEYS: {
        a.fill(0);  // raw table data from byte 0, no header
        const int first = int(le16(rq, 2));
        for (int i = 0; i < 8 && first + i < kSlots; ++i)
            putId(a, 8 * i, st.keySlots[first + i].id);
        break;
    }

    case ZB30_READ_OWNERS: {
        a.fill(0);
        const int first = int(le16(rq, 2));
        for (int i = 0; i < 2 && first + i < kSlots; ++i)
            std::memcpy(a.data() + 32 * i, st.keySlots[first + i].owner.data(), 32);
        break;
    }

    case ZB30_READ_TIMERS: {
        a.fill(0);
        const int first = int(le16(rq, 2));
        for (int i = 0; i < 16 && first + i < kSlots; ++i)
            put32(a, 4 * i, st.keySlots[first + i].timer);
        break;
    }

    case ZB30_WRITE_KEYS:
    case ZB30_WRITE_OWNERS:
    case ZB30_WRITE_TIMERS: {
        header(5);
        const int sub = rq[2];
        const int unit = int(le16(rq, 3));
        a[3] = rq[3];
        a[4] = rq[4];
        if (code == ZB30_WRITE_KEYS) {
            if (sub > 1 || unit >= kSlots / 8)
                break;
            const int first = unit * 8 + sub * 4;
            for (int i = 0; i < 4; ++i)
                st.keySlots[first + i].id = getId(rq, 5 + 8 * i);
        } else if (code == ZB30_WRITE_OWNERS) {
            if (sub > 7 || unit >= kSlots / 8)
                break;
            // The record is kept as sent: length byte, 30 character bytes, flat number.
            std::memcpy(st.keySlots[unit * 8 + sub].owner.data(), rq.data() + 5, 32);
        } else {
            if (sub > 1 || unit >= kSlots / 16)
                break;
            const int first = unit * 16 + sub * 8;
            for (int i = 0; i < 8; ++i)
                st.keySlots[first + i].timer = le32(rq, 5 + 4 * i);
        }
        a[2] = 1;
        break;
    }

    case ZB30_GET_CONFIG_2_MESSAGE:
        header(64);
        for (int i = 0; i < 3; ++i)
            putId(a, 2 + 8 * i, st.wifiMasters[i]);
        break;

    case ZB30_CONFIGURE_AP:
        st.apSsid = getText(rq, 2, 15);
        st.apPassword = getText(rq, 18, 15);
        st.apChannel = rq[34];
        st.apEncryption = rq[35];
        st.apTimeLimitMs = le32(rq, 36);
        header(2);
        break;

    case ZB30_GET_LOG_STATUS: {
        header(64);
        const auto now = st.rawClock ? *st.rawClock : clockBytes(clockNow());
        std::copy(now.begin(), now.end(), a.begin() + 2);
        const auto sync = st.rawLastSync ? *st.rawLastSync : clockBytes(st.lastSync);
        std::copy(sync.begin(), sync.end(), a.begin() + 10);
        put24(a, 21, st.totalActivations);
        a[25] = st.logFlags;
        break;
    }

    case ZB30_WRITE_LOG_FLAGS:
        st.logFlags = rq[2];
        header(2);
        break;

    case ZB30_READ_EVENTS: {
        // The records of the slots asked for, at most three, going on past slot 8191 to slot 0;
        // the answer stops at the first slot the ring holds nothing in.
        header(54);
        const std::uint32_t first = le24(rq, 2);
        const int asked = std::min<int>(rq[5], 3);
        a[2] = rq[2];
        a[3] = rq[3];
        a[4] = rq[4];
        a[5] = std::uint8_t(fillEventRecords(a, first, 0, asked));
        break;
    }

    case ZB30_WRITE_DEVICE_TYPE: {
        st.deviceType = rq[2];
        static const char* const kTypes[] = {"ZUBO-30USB", "ZUBO-30LOG", "ZUBO-30WiFi", "ZUBO-30ACC"};
        if (rq[2] < 4)
            st.model = QString::fromLatin1(kTypes[rq[2]]);
        header(2);
        break;
    }

    case ZB30_DISCONNECT:
        st.loggedIn = false;
        header(2);
        break;

    default:
        return std::nullopt;
    }
    return a;
}

// --- event ring -------------------------------------------------------------------------------

void SimController::recordEvent(const Event& e)
{
    // Event T + 1 goes to slot T mod 8192, over whatever the slot held.
    const std::size_t slot = state_.totalActivations % kEvents;
    // The list of events grows as slots are first used. If the total was raised by
    // ZB30_WRITE_LOG_POINTERS, the slots skipped are filled with default events.
    if (state_.events.size() <= slot)
        state_.events.resize(slot + 1);
    state_.events[slot] = e;
    // Kept to 24 bits, the width in which the total is sent and set.
    state_.totalActivations = (state_.totalActivations + 1) & 0xFFFFFF;
    state_.logWritePointer = state_.totalActivations % kEvents;
    // Once the ring is full the next slot to write is also the oldest. After event 8193 the total
    // is 8193 and both pointers are 1.
    state_.logReadPointer = state_.totalActivations >= std::uint32_t(kEvents) ? state_.logWritePointer : 0;
}

void SimController::addEvent(const Event& e)
{
    recordEvent(e);
}

bool SimController::slotHoldsEvent(int slot) const
{
    if (slot < 0 || slot >= kEvents)
        return false;
    // Judged by the total, not by the stored events: a total of 3 means slots 0 to 2, and 8192 or
    // more means the whole ring.
    return state_.totalActivations >= std::uint32_t(kEvents) || std::uint32_t(slot) < state_.totalActivations;
}

SimController::Event SimController::eventInSlot(int slot) const
{
    // A slot can count as held yet lie past the stored events, when the total was set directly; it
    // then reads as a default event.
    if (slot < 0 || std::size_t(slot) >= state_.events.size())
        return {};
    return state_.events[std::size_t(slot)];
}

// Copies the records of slots first + from .. first + upTo - 1 into the answer, stopping at the
// first slot the ring holds nothing in; returns how many records the answer then carries.
int SimController::fillEventRecords(TMessageBuf& a, std::uint32_t first, int from, int upTo) const
{
    int n = from;
    // On a full ring, first 8191 with upTo 3 copies slots 8191, 0 and 1. A start outside the ring
    // adds nothing. Callers keep upTo at 3 or less, as more would not fit the answer.
    while (first < std::uint32_t(kEvents) && n < upTo && slotHoldsEvent(int((first + n) % kEvents))) {
        const Event e = eventInSlot(int((first + n) % kEvents));
        std::memcpy(a.data() + 6 + 16 * n, e.raw.data(), 16);
        ++n;
    }
    return n;
}

void SimController::armEventReadFault(FaultKind kind, int value, int skip, int times)
{
    faults_.erase(std::remove_if(faults_.begin(), faults_.end(),
                                 [](const ArmedFault& a) {
                                     return a.fault.kind == FaultKind::FewerRecords ||
                                         a.fault.kind == FaultKind::CountByte;
                                 }),
                  faults_.end());
    Fault f;
    f.command = ZB30_READ_EVENTS;
    f.skip = skip;
    f.kind = kind;
    f.times = times;
    f.value = value;
    injectFault(f);
}

void SimController::shortenEventAnswers(int fewer, int skip, int times)
{
    armEventReadFault(FaultKind::FewerRecords, fewer, skip, times);
}

void SimController::overstateEventCount(std::uint8_t countByte, int skip, int times)
{
    armEventReadFault(FaultKind::CountByte, countByte, skip, times);
}

SimController::Event SimController::makeClockEvent(const QDateTime& oldTime, const QDateTime& when)
{
    // makeEvent() places the new time and code 5; the old time then goes where the ID would be,
    // giving the layout ZB30_SET_CLOCK records.
    Event e = makeEvent({}, when, 5);
    const auto old = clockBytes(oldTime);
    std::copy(old.begin(), old.end(), e.raw.begin());
    e.raw[7] = 0;
    return e;
}

// --- masters ---

bool SimController::holdMasterAtReader(int number, bool wifi)
{
    const auto& masters = wifi ? state_.wifiMasters : state_.masters;
    if (number < 1 || number > 3 || masters[std::size_t(number - 1)] == Id{}) {
        state_.presentKey.reset();
        return false;
    }
    holdAtReader(masters[std::size_t(number - 1)]);
    return true;
}

void SimController::holdAtReader(const std::optional<Id>& key)
{
    state_.presentKey = key;
    noticeReader();
}

// --- master login ---

void SimController::noticeReader()
{
    // The reader is read all the time, not only when the PC asks: a master seen there is noted
    // at once and again for as long as it stays. WiFi masters only switch the access point on.
    const auto& key = state_.presentKey;
    if (key && *key != Id{} && std::find(state_.masters.begin(), state_.masters.end(), *key) != state_.masters.end())
        masterSeenMs_ = hostMs_();
}

qint64 SimController::masterLoginLeftMs() const
{
    if (!masterSeenMs_)
        return 0;
    const qint64 since = hostMs_() - *masterSeenMs_;
    return since >= 0 && since < kMasterLoginMs ? kMasterLoginMs - since : 0;
}

std::uint8_t SimController::reportedLoginState() const
{
    const bool asksForMaster =
        state_.loginState == LOGIN_RESULT_NEED_MASTER || state_.loginState == LOGIN_RESULT_NEED_PASSWORD;
    return asksForMaster && masterLoginLeftMs() > 0 ? LOGIN_RESULT_ACCESS_GRANTED : state_.loginState;
}

// Lays out the 16 bytes of a record: key ID in 0 to 7, time in 8 to 14, code in 15.
SimController::Event SimController::makeEvent(const Id& id, const QDateTime& when, std::uint8_t code)
{
    Event e;
    std::copy(id.begin(), id.end(), e.raw.begin());
    const auto t = clockBytes(when);
    std::copy(t.begin(), t.end(), e.raw.begin() + 8);
    e.raw[15] = code;
    return e;
}

void SimController::setSlot(int index, const Id& id, const QByteArray& owner, std::uint8_t group, std::uint32_t timer)
{
    if (index < 0 || index >= kSlots)
        return;
    Slot& s = state_.keySlots[index];
    s.id = id;
    s.owner.fill(0);
    const int n = int(std::min<qsizetype>(owner.size(), 30));
    s.owner[0] = std::uint8_t(n);
    std::memcpy(s.owner.data() + 1, owner.constData(), n);
    s.owner[31] = group;
    s.timer = timer;
}

SimController::Id SimController::idFromText(const QString& keyIdText)
{
    // Digits without the dashes: check byte, six serial bytes (most significant first), family.
    Id id{};
    QString digits = keyIdText;
    digits.remove(QLatin1Char('-'));
    // A text of the wrong length gives the all-zero ID, which cannot be told from an empty slot's.
    if (digits.size() != 16)
        return id;
    for (int pair = 0; pair < 8; ++pair) {
        bool ok = false;
        const int v = digits.mid(pair * 2, 2).toInt(&ok, 16);
        // The text runs opposite to storage, so the first pair lands in byte 7. A pair that is not
        // hexadecimal becomes 0 and the others are kept.
        id[7 - pair] = ok ? std::uint8_t(v) : 0;
    }
    return id;
}

// The reverse of idFromText(), with upper-case digits and dashes after the check byte and before
// the family.
QString SimController::idToText(const Id& id)
{
    auto hex = [](std::uint8_t b) { return QStringLiteral("%1").arg(b, 2, 16, QLatin1Char('0')).toUpper(); };
    QString s = hex(id[7]) + QLatin1Char('-');
    for (int i = 6; i >= 1; --i)
        s += hex(id[i]);
    return s + QLatin1Char('-') + hex(id[0]);
}

SimController::Id SimController::makeKeyId(std::uint8_t family, std::uint64_t serial48)
{
    Id id{};
    id[0] = family;
    // Least significant byte first: serial 0x4C2101 gives 01 21 4C 00 00 00. Bits above the 48th
    // are dropped.
    for (int i = 1; i <= 6; ++i)
        id[i] = std::uint8_t(serial48 >> (8 * (i - 1)));
    // Bit by bit rather than by table, so it is not a copy of the tool's routine.
    std::uint8_t crc = 0;
    // A CRC-8 over family and serial, lowest bit first: the lowest bits of crc and data decide
    // whether 0x8C is mixed in after the shift. A first byte of 0x01 takes crc from 0 to 0x5E.
    for (int i = 0; i < 7; ++i) {
        std::uint8_t b = id[i];
        for (int bit = 0; bit < 8; ++bit) {
            const bool mix = (crc ^ b) & 1;
            crc >>= 1;
            if (mix)
                crc ^= 0x8C;
            b >>= 1;
        }
    }
    id[7] = crc;
    return id;
}
