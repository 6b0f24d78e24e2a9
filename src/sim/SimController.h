#pragma once
// A behavioural model of one controller. Written from the controller's answer tables, without
// using the tool's own encoders, so that a fault in an encoder is not mirrored here.
// Pure and deterministic: one request in, the reports it answers with out.

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include "protocol/MessageBuf.h"

class SimController {
public:
    static constexpr int kSlots = 1024;
    static constexpr int kEvents = 8192;

    using Id = std::array<std::uint8_t, 8>;  // wire order: family code first, check byte last

    struct Slot {
        Id id{};                               // all zero: empty slot
        std::array<std::uint8_t, 32> owner{};  // length byte, 30 characters, flat number
        std::uint32_t timer = 0;               // per-key lock on-time, 0.1 s
    };

    struct Event {
        // One stored event record as the log keeps it: key ID (or the old clock time for a
        // clock setting), event time BCD (seconds .. year-2000), event code.
        std::array<std::uint8_t, 16> raw{};
    };

    // Everything the controller keeps. Tests read and set it directly. Texts travel as the
    // Windows-1250 bytes the controllers hold.
    struct State {
        QString model = QStringLiteral("ZUBO-30USB");  // any text; sent with its length byte
        QString serialNumber = QStringLiteral("00000001");
        std::uint8_t versionByte = 0x13;
        std::uint32_t maxKeys = 1024;
        QString identification;
        std::uint8_t loginState = 0;  // byte 63 of the config-0 answer
        QString password;             // empty: no password set
        bool loggedIn = false;
        std::array<Id, 3> masters{};
        std::array<Id, 3> wifiMasters{};
        std::uint8_t operatingMode = 1;
        std::uint32_t lockOnTime = 50;      // 24-bit
        std::uint32_t protectivePause = 0;  // 24-bit
        QDateTime clock = QDateTime(QDate(2024, 1, 1), QTime(0, 0));
        QDateTime lastSync;
        std::uint8_t logFlags = 0;
        std::vector<Event> events;            // the ring by slot (event r in slot (r-1) mod 8192);
                                              // grows to kEvents, then old events are overwritten
        std::uint32_t totalActivations = 0;   // 24-bit counter
        std::array<Slot, kSlots> keySlots{};  // not "slots": Qt defines that word as a macro
        std::optional<Id> presentKey;         // key held at the reader
        std::uint8_t deviceType = 0;
        std::uint32_t logWritePointer = 0;  // next ring slot: total mod 8192
        std::uint32_t logReadPointer = 0;   // oldest ring slot
        std::uint8_t logLoPointer = 0;      // as last written by the factory pointers write
        std::uint8_t logCircularFlag = 0;
        QString apSsid, apPassword;
        std::uint8_t apChannel = 5;
        std::uint8_t apEncryption = 0;
        std::uint32_t apTimeLimitMs = 120000;
        // Clock bytes (seconds, minutes, hours, weekday, day, month, year) sent verbatim in the
        // log status instead of clock / lastSync, so a controller can report an impossible date.
        std::optional<std::array<std::uint8_t, 7>> rawClock;
        std::optional<std::array<std::uint8_t, 7>> rawLastSync;
        // false: the clock stands still at `clock` (deterministic); true: it runs with the host.
        bool clockRunning = false;

        // --- masters ---
        // A first master (first WiFi master) fixed at the factory: a masters write keeps it,
        // whatever the request carries, so the read-back differs from what was written.
        bool firstMasterLocked = false;
        bool firstWifiMasterLocked = false;
    };

    enum class FaultKind {
        NoAnswer,      // the request is swallowed
        WrongCode,     // byte 0 of the answer is changed
        WrongLength,   // byte 1 of the answer is changed
        ResultZero,    // byte 2 (result/flag) is 0 and the request is not carried out
        WrongUnit,     // bytes 3..4 echo another unit number (key-list writes)
        EspDataFirst,  // a ZB30_ESP_DATA report is sent ahead of the answer
        // --- fault sweeps: late answers ---
        Late,  // the request is carried out, its answer held back until the tool has given up on it
        // --- event reads (other answers pass unchanged) ---
        FewerRecords,  // the last Fault::value records are left out, the count byte lowered
        CountByte,     // the count byte is Fault::value, with as many records as fit it
    };
    // The device listing sends ZB30_LOGIN and ZB30_GET_CONFIG_0_MESSAGE too: a fault meant for a
    // connect must be armed once the listing has run, or skip the listing's requests.
    struct Fault {
        std::uint8_t command = 0;  // 0: any command
        int skip = 0;              // matching requests to answer normally first
        FaultKind kind = FaultKind::NoAnswer;
        int times = 1;  // how many matching requests fail; -1: all from then on
        int value = 0;  // FewerRecords: records left out; CountByte: the count byte
    };

    explicit SimController(const QString& model = QStringLiteral("ZUBO-30USB"));

    State& state() { return state_; }
    const State& state() const { return state_; }

    void injectFault(const Fault& fault);
    void clearFaults();
    // Faults still armed (not yet fired as often as asked).
    int pendingFaults() const { return int(faults_.size()); }

    // The reports the controller sends in answer to one 64-byte request (usually one). A code
    // outside the command table, or a length byte other than the table's, gets no answer.
    std::vector<TMessageBuf> handle(const TMessageBuf& request);

    // A spontaneous ZB30_ESP_DATA report carrying text from the WiFi module.
    TMessageBuf espDataReport(const QByteArray& text) const;

    // Counts of requests received per command code (tests check what was sent).
    int requestCount(std::uint8_t command) const;
    const std::vector<TMessageBuf>& requestLog() const { return log_; }
    void clearRequestLog();

    // --- fault sweeps: late answers ---
    // The reports of the last handle() are held back until the tool has stopped waiting for
    // them (SimHidController releases them).
    bool lastAnswerLate() const { return lastLate_; }

    // Test helpers on the key table.
    void setSlot(int index, const Id& id, const QByteArray& owner, std::uint8_t group, std::uint32_t timer);
    static Id idFromText(const QString& keyIdText);  // CC-SSSSSSSSSSSS-FF, no checks
    static QString idToText(const Id& id);
    // A key ID with its right check byte (1-Wire CRC-8 over family and serial).
    static Id makeKeyId(std::uint8_t family, std::uint64_t serial48);
    // --- event ring ------------------------------------------------------------------------
    void addEvent(const Event& e);  // records event T + 1 in slot T mod 8192 and counts it
    static Event makeEvent(const Id& id, const QDateTime& when, std::uint8_t code);
    // A clock setting from oldTime to when (code 5, the old time in offsets 0..6).
    static Event makeClockEvent(const QDateTime& oldTime, const QDateTime& when);
    // Whether the ring has a record in the slot: every slot once T reaches 8192, else 0..T-1.
    bool slotHoldsEvent(int slot) const;
    // The stored record of a slot (all zero when never written).
    Event eventInSlot(int slot) const;
    // The next `times` event reads after `skip` (-1: all) carry `fewer` records less. Each of
    // these two replaces the event-read fault armed before (times 0 only disarms it).
    void shortenEventAnswers(int fewer, int skip = 0, int times = 1);
    // The next `times` event reads after `skip` (-1: all) carry this count byte.
    void overstateEventCount(std::uint8_t countByte, int skip = 0, int times = 1);

    // The controller's clock now (follows the host while state().clockRunning).
    QDateTime clockNow() const;
    // Sets the clock; with a running clock it goes on from this value.
    void setClock(const QDateTime& value);

    // Models that keep an event log and a clock.
    bool keepsLog() const;

    // --- the clock against the host ----------------------------------------------------
    // The host's time, in ms since the epoch, that a running clock follows. Tests drive it by
    // hand; the default is the PC's clock.
    void setHostClock(std::function<qint64()> msSinceEpoch);
    QDateTime hostNow() const;
    // Runs the clock with the host, offsetMs ahead of it (negative: behind), as a controller
    // clock that has drifted.
    void setClockOffsetMs(qint64 offsetMs);
    // How far the clock is ahead of the host now (negative: behind); 0 when it holds no date.
    qint64 clockOffsetMs() const;
    // --- masters ---
    // Holds master 1..3 (or WiFi master 1..3) at the reader; false, and nothing held, for an
    // empty slot or an index outside 1..3.
    bool holdMasterAtReader(int number, bool wifi = false);
    // Puts a key at the reader (nullopt takes it away), as the operator's hand does.
    void holdAtReader(const std::optional<Id>& key);

    // --- master login ---
    // A controller that asks for a master key (login state 1, or 2 instead of the password)
    // lets the PC in for this long after one of its masters was at the reader: the login then
    // reads state 0. Its own login state stays, so a later connect asks again.
    static constexpr qint64 kMasterLoginMs = 60000;
    // How long a master login is still open, in ms of the host clock; 0 when it is closed.
    qint64 masterLoginLeftMs() const;

private:
    struct ArmedFault {
        Fault fault;
        int seen = 0;
    };
    std::optional<TMessageBuf> answer(const TMessageBuf& rq);
    int fillEventRecords(TMessageBuf& a, std::uint32_t first, int from, int upTo) const;
    void armEventReadFault(FaultKind kind, int value, int skip, int times);
    void recordEvent(const Event& e);

    State state_;
    std::vector<ArmedFault> faults_;
    qint64 clockAnchorMs_ = 0;  // host time (ms since epoch) when `clock` was last set
    std::function<qint64()> hostMs_;
    std::vector<TMessageBuf> log_;
    std::array<int, 256> counts_{};
    bool lastLate_ = false;  // fault sweeps: late answers

    // --- master login ---
    void noticeReader();
    std::uint8_t reportedLoginState() const;
    std::optional<qint64> masterSeenMs_;  // host time a master was last seen at the reader
};
