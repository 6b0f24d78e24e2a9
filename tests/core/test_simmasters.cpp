// The simulated controller's masters, password and identification, checked against bytes written
// out by hand.

#include <gtest/gtest.h>

#include <initializer_list>
#include <map>
#include <optional>
#include <vector>

#include "sim/DemoControllers.h"
#include "sim/SimController.h"
#include "SimRequests.h"

namespace {

// Byte 2 takes the text's length and the text follows from byte 3, whatever head held there.
// WithText({12, 34}, "nova") starts 12, 34, 4, 'n', 'o', 'v', 'a'. Nothing is checked here: the
// 64-byte buffer has room for 61 bytes of text.
TMessageBuf WithText(std::initializer_list<int> head, const QByteArray& bytes)
{
    TMessageBuf rq = Msg(head);
    rq[2] = std::uint8_t(bytes.size());
    std::copy(bytes.begin(), bytes.end(), rq.begin() + 3);
    return rq;
}

// The ids are in the byte order of the messages. Read backwards, kA gives the digits AF
// 000000598E15 01.
const SimController::Id kA{0x01, 0x15, 0x8E, 0x59, 0x00, 0x00, 0x00, 0xAF};
const SimController::Id kB{0x01, 0x07, 0x1E, 0x4C, 0x00, 0x00, 0x00, 0x94};
const SimController::Id kFactory{0x01, 0x01, 0x00, 0x5A, 0x00, 0x00, 0x00, 0x33};

// The length 26 is the two head bytes plus three ids of eight bytes, which start at bytes 2, 10
// and 18. An empty slot is sent as eight zero bytes, so passing {} for ids sends three of them.
TMessageBuf MastersWrite(int code, const std::array<SimController::Id, 3>& ids)
{
    TMessageBuf rq = Msg({code, 26});
    for (int i = 0; i < 3; ++i)
        std::copy(ids[std::size_t(i)].begin(), ids[std::size_t(i)].end(), rq.begin() + 2 + 8 * i);
    return rq;
}

// The caller must leave eight bytes after pos. Master pages hold their ids at 2, 10 and 18, while
// the answer about the key at the reader holds its id at 3.
SimController::Id IdAt(const TMessageBuf& a, int pos)
{
    SimController::Id id{};
    std::copy(a.begin() + pos, a.begin() + pos + 8, id.begin());
    return id;
}

}  // namespace

TEST(SimMasters, WritesAreReadBackByTheirPagesCommand)
{
    struct Page {
        int write, read;
        std::array<SimController::Id, 3> SimController::State::*held;
    };
    for (const Page& p :
         {Page{11, 9, &SimController::State::masters}, Page{20, 18, &SimController::State::wifiMasters}}) {
        SCOPED_TRACE(p.write);
        SimController c("ZUBO-30WiFi");
        c.state().masters = {kFactory, kA, kB};
        c.state().wifiMasters = {kFactory, kA, kB};
        const auto untouched = p.write == 11 ? c.state().wifiMasters : c.state().masters;

        const TMessageBuf answer = Ask(c, MastersWrite(p.write, {kB, SimController::Id{}, kA}));
        EXPECT_EQ(answer[0], p.write);
        EXPECT_EQ(answer[1], 2);
        EXPECT_EQ(c.state().*p.held, (std::array<SimController::Id, 3>{kB, SimController::Id{}, kA}));
        EXPECT_EQ(p.write == 11 ? c.state().wifiMasters : c.state().masters, untouched);

        const TMessageBuf back = Ask(c, Msg({p.read, 2}));
        EXPECT_EQ(back[0], p.read);
        EXPECT_EQ(back[1], 64);
        EXPECT_EQ(IdAt(back, 2), kB);
        EXPECT_EQ(IdAt(back, 10), SimController::Id{});
        EXPECT_EQ(IdAt(back, 18), kA);

        // Three empty rows: 24 zero bytes clear every slot.
        Ask(c, MastersWrite(p.write, {}));
        EXPECT_EQ(c.state().*p.held, (std::array<SimController::Id, 3>{}));
    }
}

TEST(SimMasters, AFactoryLockedFirstMasterSurvivesEveryWrite)
{
    SimController c("ZUBO-30WiFi");
    c.state().masters = {kFactory, {}, {}};
    c.state().wifiMasters = {kFactory, {}, {}};
    // The lock covers the first slot alone. The write below offers kA for it, yet kFactory stays,
    // while slots 2 and 3 take kB and kA from the same message.
    c.state().firstMasterLocked = true;

    Ask(c, MastersWrite(11, {kA, kB, kA}));
    EXPECT_EQ(c.state().masters, (std::array<SimController::Id, 3>{kFactory, kB, kA}));
    const TMessageBuf back = Ask(c, Msg({9, 2}));
    EXPECT_EQ(IdAt(back, 2), kFactory);

    // The WiFi masters have their own lock.
    Ask(c, MastersWrite(20, {kA, kB, {}}));
    EXPECT_EQ(c.state().wifiMasters, (std::array<SimController::Id, 3>{kA, kB, {}}));
    c.state().firstWifiMasterLocked = true;
    // Even a clearing write leaves the locked slot alone: kA stays and the other two slots become
    // empty.
    Ask(c, MastersWrite(20, {}));
    EXPECT_EQ(c.state().wifiMasters, (std::array<SimController::Id, 3>{kA, {}, {}}));
}

TEST(SimMasters, AMasterHeldAtTheReaderIsThePresentKey)
{
    SimController c("ZUBO-30WiFi");
    c.state().masters = {kFactory, SimController::Id{}, kA};
    c.state().wifiMasters = {SimController::Id{}, kB, SimController::Id{}};

    // Slots are numbered from 1, so 3 means masters[2], which is kA.
    ASSERT_TRUE(c.holdMasterAtReader(3));
    TMessageBuf a = Ask(c, Msg({4, 2}));
    EXPECT_EQ(a[0], 4);
    // The length 11 is two head bytes, the presence byte and eight id bytes. A non-zero byte 2
    // says that a key is present.
    EXPECT_EQ(a[1], 11);
    EXPECT_NE(a[2], 0);
    EXPECT_EQ(IdAt(a, 3), kA);

    ASSERT_TRUE(c.holdMasterAtReader(2, true));
    EXPECT_EQ(IdAt(Ask(c, Msg({4, 2})), 3), kB);

    // An empty slot or a number outside 1..3 takes the key away.
    for (auto [number, wifi] : {std::pair{2, false}, std::pair{1, true}, std::pair{0, false}, std::pair{4, true}}) {
        SCOPED_TRACE(number);
        // A valid master is held first so that a key is there to lose. Otherwise a refused call
        // that left the reader unchanged could pass.
        c.holdMasterAtReader(1);
        EXPECT_FALSE(c.holdMasterAtReader(number, wifi));
        EXPECT_EQ(Ask(c, Msg({4, 2}))[2], 0);
    }
}

TEST(SimPassword, TheNextConnectNeedsTheNewPasswordAndLengthZeroRemovesIt)
{
    SimController c;
    c.state().password = QStringLiteral("1234");
    c.state().loginState = 2;

    EXPECT_EQ(Ask(c, WithText({12, 34}, "nova"))[1], 2);
    EXPECT_EQ(Ask(c, Msg({3, 2}))[63], 2);
    EXPECT_EQ(Ask(c, WithText({2, 34}, "1234"))[2], 2);
    EXPECT_EQ(Ask(c, WithText({2, 34}, "nova"))[2], 0);

    // "č" as the controller holds it: the Windows-1250 byte E8.
    Ask(c, WithText({12, 34}, "ko\xE8ka"));
    EXPECT_EQ(Ask(c, WithText({2, 34}, "ko\xE8ka"))[2], 0);
    EXPECT_EQ(Ask(c,
                  WithText({2, 34},
                           "ko\x0D"
                           "ka"))[2],
              2);

    Ask(c, Msg({12, 34, 0}));
    EXPECT_TRUE(c.state().password.isEmpty());
    EXPECT_EQ(c.state().loginState, 0);
    EXPECT_EQ(Ask(c, Msg({3, 2}))[63], 0);
    EXPECT_EQ(Ask(c, Msg({9, 2}))[26], 0);
}

TEST(SimIdentification, EveryWrittenByteComesBackAtTheNextConnect)
{
    SimController c;
    // Every byte the tool can send (0x20..0xFF), 31 at a time.
    for (int first = 0x20; first <= 0xFF; first += 31) {
        QByteArray bytes;
        for (int b = first; b < first + 31 && b <= 0xFF; ++b)
            bytes.append(char(b));
        SCOPED_TRACE(first);
        EXPECT_EQ(Ask(c, WithText({5, 34}, bytes))[1], 2);
        const TMessageBuf config0 = Ask(c, Msg({3, 2}));
        // The length is asserted first because the next line reads that many bytes from position
        // 32.
        ASSERT_EQ(config0[31], bytes.size());
        EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(&config0[32]), bytes.size()), bytes);
    }
    Ask(c, Msg({5, 34, 0}));
    EXPECT_TRUE(c.state().identification.isEmpty());
    EXPECT_EQ(Ask(c, Msg({3, 2}))[31], 0);
}

TEST(DemoMasters, EveryMasterTheControllerHoldsCanBeHeldAtTheReader)
{
    auto c = MakeBlankController(QStringLiteral("ZUBO-30WiFi"), 45010);
    ASSERT_NE(c->state().wifiMasters[0], SimController::Id{});  // set at the factory
    c->state().masters[2] = kA;
    c->state().wifiMasters[1] = kB;

    // Keyed by label, so the checks don't depend on the order in which the keys are offered. A
    // label that is missing makes at() throw, which fails the test.
    std::map<QString, SimController::Id> offered;
    for (const DemoReaderKey& k : DemoReaderKeys(*c))
        offered[k.label] = k.id;
    EXPECT_EQ(offered.at("MASTER 1"), c->state().masters[0]);
    EXPECT_EQ(offered.count("MASTER 2"), 0u);  // an empty slot is not offered
    EXPECT_EQ(offered.at("MASTER 3"), kA);
    EXPECT_EQ(offered.at("WiFi MASTER 1"), c->state().wifiMasters[0]);
    EXPECT_EQ(offered.at("WiFi MASTER 2"), kB);

    // A model without WiFi offers no WiFi masters, whatever its state holds.
    c->state().model = QStringLiteral("ZUBO-30LOG");
    for (const DemoReaderKey& k : DemoReaderKeys(*c))
        EXPECT_FALSE(k.label.startsWith("WiFi")) << k.label.toStdString();
    EXPECT_EQ(MakeBlankController(QStringLiteral("ZUBO-30USB"), 45011)->state().wifiMasters[0], SimController::Id{});
}

// A controller that asks for a master (or for its password) lets the PC in for a while after
// one of its masters was at the reader; nothing else opens it, and it closes again by itself.
TEST(SimMasterLogin, AMasterAtTheReaderOpensTheNextLogins)
{
    struct Case {
        const char* name;
        std::uint8_t loginState;
        std::optional<SimController::Id> held;  // at the reader, then taken away
        qint64 laterMs;                         // host time from then to the connect
        int reported;                           // ZB30_LOGIN result and config-0 byte 63
    };
    const Case cases[] = {
        {"master wanted, none shown", 1, std::nullopt, 0, 1},
        {"master 3 shown", 1, kB, 0, 0},
        {"still open just before the minute", 1, kB, SimController::kMasterLoginMs - 1, 0},
        {"closed after the minute", 1, kB, SimController::kMasterLoginMs, 1},
        {"instead of the password", 2, kB, 1000, 0},
        {"a key of the table is no master", 1, kA, 0, 1},
        {"a WiFi master only opens the access point", 1, kFactory, 0, 1},
        {"an unknown login state stays", 3, kB, 0, 3},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        qint64 now = 1'700'000'000'000;
        SimController c("ZUBO-30WiFi");
        c.setHostClock([&now] { return now; });
        c.state().masters = {SimController::Id{}, SimController::Id{}, kB};
        c.state().wifiMasters = {kFactory, {}, {}};
        c.setSlot(0, kA, "Ana", 1, 0);
        c.state().loginState = k.loginState;
        c.state().password = QStringLiteral("1234");

        c.holdAtReader(k.held);
        c.holdAtReader(std::nullopt);
        now += k.laterMs;
        const TMessageBuf login = Ask(c, Msg({1, 2}));
        EXPECT_EQ(Bytes(login, 0, 3), (std::vector<int>{1, 3, k.reported}));
        EXPECT_EQ(Ask(c, Msg({3, 2}))[63], k.reported);
        EXPECT_EQ(c.state().loginState, k.loginState);  // the controller's setting is kept
    }
}

TEST(SimMasterLogin, AMasterLeftAtTheReaderKeepsItOpen)
{
    qint64 now = 1'700'000'000'000;
    SimController c;
    c.setHostClock([&now] { return now; });
    c.state().masters = {kB, {}, {}};
    c.state().loginState = 1;
    // Put there as the tests of the windows do, without the hand: noticed at the next request.
    c.state().presentKey = kB;
    EXPECT_EQ(Ask(c, Msg({1, 2}))[2], 0);
    now += 5 * SimController::kMasterLoginMs;
    EXPECT_EQ(Ask(c, Msg({1, 2}))[2], 0);
    EXPECT_EQ(c.masterLoginLeftMs(), SimController::kMasterLoginMs);

    c.holdAtReader(std::nullopt);
    now += SimController::kMasterLoginMs;
    EXPECT_EQ(c.masterLoginLeftMs(), 0);
    EXPECT_EQ(Ask(c, Msg({1, 2}))[2], 1);
}
