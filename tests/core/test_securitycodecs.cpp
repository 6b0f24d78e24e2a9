// Master keys, password and identification: request bytes written out by hand, the row checks and
// password rules as case tables, the write job over a recording fake exchange.

#include <gtest/gtest.h>

#include <deque>
#include <vector>

#include "protocol/Codecs.h"
#include "protocol/Secrets.h"
#include "security/DevicePassword.h"
#include "security/Identification.h"
#include "security/MasterKeys.h"
#include "SimRequests.h"

namespace {

// AF-000000598E15-01 and its wire form, family first, serial from its lowest byte, check last.
const QString kKeyA = QStringLiteral("AF-000000598E15-01");
// The text is written check, serial, family, so the wire is its bytes from back to front: 01, then
// 15 8E 59 00 00 00, then AF. The serial is not a palindrome, so this key is the one that catches
// a swapped byte order.
const std::vector<int> kKeyAWire = {0x01, 0x15, 0x8E, 0x59, 0x00, 0x00, 0x00, 0xAF};
// The all-ones ID with its right check byte (14).
const QString kKeyB = QStringLiteral("14-FFFFFFFFFFFF-FF");
// Seven equal bytes cannot show a wrong serial order. This key covers the high byte values and a
// check byte that differs from the rest; FF-FFFFFFFFFFFF-FF, with the wrong check byte, is refused
// further down.
const std::vector<int> kKeyBWire = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x14};

std::vector<int> Zeros(int n)
{
    return std::vector<int>(std::size_t(n), 0);
}

// Takes the parts in the order the ID text shows them, so Row("AF", "000000598E15", "01") reads
// like kKeyA. Nothing is checked here, which lets the tables build faulty rows on purpose.
KeyIdParts Row(const char* crc, const char* serial, const char* family)
{
    // The members are filled by position and are all strings, so reordering them in KeyIdParts
    // would still compile but swap check, serial and family.
    return {QString::fromLatin1(crc), QString::fromLatin1(serial), QString::fromLatin1(family)};
}

// Answers from a script and keeps every request it was given.
struct FakeExchange {
    // A default Reply is a successful exchange with an all-zero answer. Tests that care only about
    // the status leave the answer as {}.
    struct Reply {
        ExchangeStatus status = ExchangeStatus::Ok;
        TMessageBuf answer{};
    };
    // Used up from the front, one reply for each exchange, so the script has to be in the order in
    // which the job sends its requests.
    std::deque<Reply> replies;
    // Holds copies in sending order, so they can still be inspected after the sender has
    // overwritten or dropped its own buffer. The list is not cleared when a new script is
    // assigned.
    std::vector<TMessageBuf> requests;

    // The returned function captures this, so the fake must stay alive and in place while the
    // function is in use. The tests keep it as a local and pass fn() straight into the call.
    ExchangeFn fn()
    {
        return [this](const TMessageBuf& rq, TMessageBuf& answer) {
            // Recorded before the script is consulted, so a request that ends in Lost still counts
            // in requests.size().
            requests.push_back(rq);
            // Clears whatever the caller had in its buffer, so a lost exchange cannot look as if
            // it had delivered old bytes.
            answer.fill(0);
            // One exchange more than scripted comes back as Lost and shows up as a wrong result.
            // Without this test, front() on an empty deque would be undefined behaviour.
            if (replies.empty())
                return ExchangeStatus::Lost;
            // Copied, not referenced, because pop_front() destroys the element before its answer
            // and status are used.
            Reply r = replies.front();
            replies.pop_front();
            answer = r.answer;
            return r.status;
        };
    }
};

// Builds a masters answer from up to three wire forms of eight bytes. A shorter inner vector would
// be read past its end, and a fourth one would run into the flag at byte 26.
TMessageBuf MastersAnswer(int code, const std::vector<std::vector<int>>& wires)
{
    TMessageBuf a{};
    a[0] = std::uint8_t(code);
    a[1] = 64;
    // Row i starts at byte 2 + 8 * i: row 0 fills bytes 2 to 9, row 1 bytes 10 to 17 and row 2
    // bytes 18 to 25.
    for (std::size_t i = 0; i < wires.size(); ++i)
        for (std::size_t k = 0; k < 8; ++k)
            a[2 + 8 * i + k] = std::uint8_t(wires[i][k]);
    a[26] = 1;  // the password flag of config 1: not a master byte
    return a;
}

// An answer with nothing behind its code and length. With length 2, the size of the header itself,
// it serves as the plain acknowledgement of a write.
TMessageBuf Header(int code, int length)
{
    TMessageBuf a{};
    a[0] = std::uint8_t(code);
    a[1] = std::uint8_t(length);
    return a;
}

}  // namespace

// --- master rows --------------------------------------------------------------------------------

TEST(MasterRows, IdOfARowAndRowOfAStoredId)
{
    // A row with three blank fields becomes the fixed empty ID, not an empty string. That matters
    // later, because the request builder accepts kEmptyKeyId but rejects a null string.
    EXPECT_EQ(MasterRowId(KeyIdParts{}), kEmptyKeyId);
    EXPECT_EQ(MasterRowId(Row("AF", "000000598E15", "01")), kKeyA);
    EXPECT_EQ(MasterRowFromStored(kKeyA), Row("AF", "000000598E15", "01"));
    // Both stored forms of "no key", the empty ID and a null string, open as a blank row, so the
    // fields do not show zeros that the row check would refuse.
    EXPECT_TRUE(MasterRowEmpty(MasterRowFromStored(kEmptyKeyId)));
    EXPECT_TRUE(MasterRowEmpty(MasterRowFromStored(QString())));
    // The empty ID sits between two keys here, so counting must go on past a gap and not stop at
    // the first empty row.
    EXPECT_EQ(CountMasterKeyIds({kKeyA, kEmptyKeyId, kKeyB}), 2);
    EXPECT_EQ(CountMasterKeyIds({kEmptyKeyId, kEmptyKeyId, kEmptyKeyId}), 0);
}

TEST(MasterRows, ChecksFindTheFirstFaultCompletenessBeforeIdentity)
{
    const KeyIdParts empty{};
    const KeyIdParts good = Row("AF", "000000598E15", "01");
    struct Case {
        const char* name;
        MasterRows rows;
        int row;
        MasterRowFault fault;
    };
    const Case cases[] = {
        {"three empty rows", {empty, empty, empty}, -1, MasterRowFault::None},
        {"good rows and an empty one", {good, empty, Row("14", "FFFFFFFFFFFF", "FF")}, -1, MasterRowFault::None},
        {"check byte alone", {good, Row("AF", "", ""), empty}, 1, MasterRowFault::Incomplete},
        {"one digit of check byte alone", {Row("A", "", ""), empty, empty}, 0, MasterRowFault::Incomplete},
        {"serial without family", {good, Row("AF", "000000598E15", ""), empty}, 1, MasterRowFault::Invalid},
        {"serial alone", {empty, empty, Row("", "000000598E15", "")}, 2, MasterRowFault::Invalid},
        {"family alone", {Row("", "", "01"), empty, empty}, 0, MasterRowFault::Invalid},
        {"wrong check byte", {Row("AE", "000000598E15", "01"), empty, empty}, 0, MasterRowFault::Invalid},
        {"short serial", {Row("AF", "00000598E15", "01"), empty, empty}, 0, MasterRowFault::Invalid},
        {"not hexadecimal", {Row("AF", "00000059GE15", "01"), empty, empty}, 0, MasterRowFault::Invalid},
        {"all ones refused", {empty, Row("FF", "FFFFFFFFFFFF", "FF"), empty}, 1, MasterRowFault::Invalid},
        {"typed zeros refused", {empty, empty, Row("00", "000000000000", "00")}, 2, MasterRowFault::Invalid},
        {"lower-case digits have no wire form",
         {Row("af", "000000598e15", "01"), empty, empty},
         0,
         MasterRowFault::Invalid},
        // Row 1 is wrong, yet row 3's missing parts are reported first.
        {"completeness of row 3 before identity of row 1",
         {Row("AE", "000000598E15", "01"), empty, Row("12", "", "")},
         2,
         MasterRowFault::Incomplete},
        {"identity of row 1 before row 2",
         {Row("AE", "000000598E15", "01"), Row("FF", "FFFFFFFFFFFF", "FF"), empty},
         0,
         MasterRowFault::Invalid},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const MasterRowsCheck check = CheckMasterRows(c.rows);
        EXPECT_EQ(check.row, c.row);
        EXPECT_EQ(check.fault, c.fault);
        EXPECT_EQ(check.ok(), c.fault == MasterRowFault::None);
    }
}

TEST(MasterRows, FaultTextsNameTheRowAndThePage)
{
    // The hint about permitted characters goes with Invalid, not with Incomplete, where the fields
    // are merely unfilled. Rows are passed from 0 and shown from 1: row 2 becomes "WiFi Master 3".
    const QString hint = QStringLiteral("\n(ID se sastoji od brojeva i slova A,B,C,D,E,F)");
    EXPECT_EQ(MasterRowFaultText(MasterPage::Masters, 0, MasterRowFault::Incomplete),
              QStringLiteral("Master 1 : Popunite do kraja polja za ID kljuca!"));
    EXPECT_EQ(MasterRowFaultText(MasterPage::WifiMasters, 2, MasterRowFault::Incomplete),
              QStringLiteral("WiFi Master 3 : Popunite do kraja polja za ID kljuca!"));
    EXPECT_EQ(MasterRowFaultText(MasterPage::Masters, 1, MasterRowFault::Invalid),
              QStringLiteral("Master 2 : Niste pravilno uneli ID kljuca!") + hint);
    EXPECT_EQ(MasterRowFaultText(MasterPage::WifiMasters, 0, MasterRowFault::Invalid),
              QStringLiteral("Wifi Master 1 : Niste pravilno uneli ID kljuca!") + hint);
    EXPECT_TRUE(MasterRowFaultText(MasterPage::Masters, 0, MasterRowFault::None).isEmpty());
}

// --- master requests ----------------------------------------------------------------------------

TEST(MasterRequests, WriteCarriesTheThreeIdsInWireForm)
{
    // The page changes nothing but the command byte, 11 or 20. The same three IDs must give the
    // same bytes from 1 on, so one body checks both pages.
    for (const auto& [page, code] : {std::pair{MasterPage::Masters, 11}, std::pair{MasterPage::WifiMasters, 20}}) {
        SCOPED_TRACE(code);
        const auto rq = BuildWriteMasters(page, {kKeyA, kEmptyKeyId, kKeyB});
        ASSERT_TRUE(rq.has_value());
        EXPECT_EQ((*rq)[0], code);
        // The length counts the two header bytes as well: 2 + 3 * 8 = 26.
        EXPECT_EQ((*rq)[1], 26);
        EXPECT_EQ(Bytes(*rq, 2, 10), kKeyAWire);
        // An empty ID still takes its eight bytes. If it were left out, the third key would slide
        // into the second slot.
        EXPECT_EQ(Bytes(*rq, 10, 18), Zeros(8));
        EXPECT_EQ(Bytes(*rq, 18, 26), kKeyBWire);
        EXPECT_EQ(Bytes(*rq, 26, 64), Zeros(38));
    }
}

TEST(MasterRequests, ThreeEmptyRowsAreTwentyFourZeroBytes)
{
    const MasterRows rows{};
    // Goes through MasterRowId, as blank fields would, instead of listing kEmptyKeyId directly.
    // This ties the row conversion to the encoder: both must agree on what an empty slot is.
    MasterIds ids;
    for (int i = 0; i < 3; ++i)
        ids[std::size_t(i)] = MasterRowId(rows[std::size_t(i)]);
    const auto rq = BuildWriteMasters(MasterPage::Masters, ids);
    ASSERT_TRUE(rq.has_value());
    EXPECT_EQ((*rq)[0], 11);
    EXPECT_EQ((*rq)[1], 26);
    // 62 bytes are the 24 ID bytes and the 38 unused ones behind them.
    EXPECT_EQ(Bytes(*rq, 2, 64), Zeros(62));
}

TEST(MasterRequests, AnIdWithoutWireFormIsNotSent)
{
    // One bad ID voids the whole request; here the middle one has lower-case digits. The optional
    // is empty, so no half-filled message can be sent.
    EXPECT_FALSE(BuildWriteMasters(MasterPage::Masters, {kKeyA, QStringLiteral("af-000000598e15-01"), kEmptyKeyId}));
    FakeExchange fake;
    // A null string is not taken for an empty slot here, unlike in MasterRowFromStored. The job
    // stops before its first exchange, which the empty request list proves.
    const MasterWriteOutcome out = RunMasterWrite(fake.fn(), MasterPage::Masters, {kKeyA, QString(), kEmptyKeyId});
    EXPECT_EQ(out.result, MasterWriteResult::NotSent);
    EXPECT_TRUE(fake.requests.empty());
}

TEST(MasterRequests, ReadAnswerGivesTheIdsOfBytes2To25)
{
    // The keys stand in the opposite order to the write tests, so a decoder that mixed up slots 0
    // and 2 would fail. Byte 26 of this answer is 1 and must not leak into the third ID.
    const MasterIds ids = DecodeMasterKeyIds(MastersAnswer(18, {kKeyBWire, Zeros(8), kKeyAWire}));
    EXPECT_EQ(ids, (MasterIds{kKeyB, kEmptyKeyId, kKeyA}));
}

// --- the write job ------------------------------------------------------------------------------

TEST(MasterWrite, WritesThenReadsBackWithThePagesCommands)
{
    // Pairs each page with its write and read command: 11 goes with 9, and 20 with 18. Reading
    // back with the other page's command would compare the wrong set of masters.
    for (const auto& [page, write, read] :
         {std::tuple{MasterPage::Masters, 11, 9}, std::tuple{MasterPage::WifiMasters, 20, 18}}) {
        SCOPED_TRACE(write);
        FakeExchange fake;
        // The acknowledgement comes first and the masters second. Swapping the two exchanges in
        // the job would hand it the bare header as its read-back.
        fake.replies = {{ExchangeStatus::Ok, Header(write, 2)},
                        {ExchangeStatus::Ok, MastersAnswer(read, {kKeyAWire, Zeros(8), kKeyBWire})}};
        const MasterWriteOutcome out = RunMasterWrite(fake.fn(), page, {kKeyA, kEmptyKeyId, kKeyB});
        EXPECT_EQ(out.result, MasterWriteResult::Written);
        EXPECT_TRUE(out.readBackDone());
        EXPECT_EQ(out.readBack, (MasterIds{kKeyA, kEmptyKeyId, kKeyB}));
        ASSERT_EQ(fake.requests.size(), 2u);
        EXPECT_EQ(fake.requests[0][0], write);
        EXPECT_EQ(fake.requests[1][0], read);
        // The read request is a header alone, so its length is 2 and the other 62 bytes stay zero.
        EXPECT_EQ(fake.requests[1][1], 2);
        EXPECT_EQ(Bytes(fake.requests[1], 2, 64), Zeros(62));
    }
}

TEST(MasterWrite, ReadBackThatDiffersInAnyRowIsAMismatch)
{
    // One row is altered in each round, so a comparison that skipped a row would pass two rounds
    // and fail the third.
    for (int differing = 0; differing < 3; ++differing) {
        SCOPED_TRACE(differing);
        std::vector<std::vector<int>> held = {kKeyAWire, Zeros(8), kKeyBWire};
        // The replacement must differ from what was written. Row 1 was written empty and therefore
        // gets key A; rows 0 and 2 held keys and are emptied. For differing = 1 the device reports
        // A, A, B against A, empty, B.
        held[std::size_t(differing)] = differing == 1 ? kKeyAWire : Zeros(8);
        FakeExchange fake;
        fake.replies = {{ExchangeStatus::Ok, Header(11, 2)}, {ExchangeStatus::Ok, MastersAnswer(9, held)}};
        const MasterWriteOutcome out = RunMasterWrite(fake.fn(), MasterPage::Masters, {kKeyA, kEmptyKeyId, kKeyB});
        EXPECT_EQ(out.result, MasterWriteResult::Mismatch);
        EXPECT_TRUE(out.readBackDone());
        // The outcome keeps what the device reported, not what was sent, so a caller can show the
        // real contents after a mismatch.
        EXPECT_EQ(out.readBack, DecodeMasterKeyIds(MastersAnswer(9, held)));
    }
}

TEST(MasterWrite, EachFailingStepHasItsNumberedText)
{
    struct Case {
        MasterPage page;
        std::vector<ExchangeStatus> statuses;
        MasterWriteResult result;
        const char* usb;
        const char* tcp;
    };
    using S = ExchangeStatus;
    const Case cases[] = {
        {MasterPage::Masters,
         {S::Lost},
         MasterWriteResult::WriteLost,
         "USB ConnectError: E71",
         "TCP ConnectError: E71"},
        {MasterPage::Masters,
         {S::Refused},
         MasterWriteResult::WriteRefused,
         "USB ConnectError: E72",
         "TCP ConnectError: E72"},
        {MasterPage::Masters,
         {S::Ok, S::Lost},
         MasterWriteResult::ReadBackLost,
         "USB ConnectError: E05",
         "TCP ConnectError: E05"},
        {MasterPage::Masters,
         {S::Ok, S::Refused},
         MasterWriteResult::ReadBackRefused,
         "USB ConnectError: E06",
         "TCP ConnectError: E06"},
        {MasterPage::WifiMasters,
         {S::Lost},
         MasterWriteResult::WriteLost,
         "USB ConnectError: E73",
         "TCP ConnectError: E73"},
        {MasterPage::WifiMasters,
         {S::Refused},
         MasterWriteResult::WriteRefused,
         "USB ConnectError: E74",
         "TCP ConnectError: E74"},
        {MasterPage::WifiMasters,
         {S::Ok, S::Lost},
         MasterWriteResult::ReadBackLost,
         "USB ConnectError: E05",
         "TCP ConnectError: E05"},
        {MasterPage::WifiMasters,
         {S::Ok, S::Refused},
         MasterWriteResult::ReadBackRefused,
         "USB ConnectError: E06",
         "TCP ConnectError: E06"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.usb);
        FakeExchange fake;
        for (S s : c.statuses)
            fake.replies.push_back({s, {}});
        const MasterWriteOutcome out = RunMasterWrite(fake.fn(), c.page, {kKeyA, kEmptyKeyId, kEmptyKeyId});
        EXPECT_EQ(out.result, c.result);
        EXPECT_FALSE(out.readBackDone());
        EXPECT_EQ(fake.requests.size(), c.statuses.size());  // nothing after the failing step
        EXPECT_EQ(MasterWriteFailureText(c.page, out.result, LinkKind::Usb), QString::fromLatin1(c.usb));
        EXPECT_EQ(MasterWriteFailureText(c.page, out.result, LinkKind::Tcp), QString::fromLatin1(c.tcp));
    }
    for (MasterWriteResult r : {MasterWriteResult::Written, MasterWriteResult::Mismatch, MasterWriteResult::NotSent})
        EXPECT_TRUE(MasterWriteFailureText(MasterPage::Masters, r, LinkKind::Usb).isEmpty());
}

TEST(MasterWrite, DialogTextsOfBothPages)
{
    EXPECT_EQ(MasterFailureDialogText(MasterPage::Masters), QStringLiteral("Greška pri upisu MASTER-a!"));
    EXPECT_EQ(MasterFailureDialogText(MasterPage::WifiMasters), QStringLiteral("Greška pri upisu WiFi MASTER-a!"));
    EXPECT_EQ(MasterMismatchText(MasterPage::Masters), QStringLiteral("Greška pri upisu MASTER-a u memoriju uređaja!"));
    EXPECT_EQ(MasterMismatchText(MasterPage::WifiMasters),
              QStringLiteral("Greška pri upisu WiFi MASTER-a u memoriju uređaja!"));
    EXPECT_EQ(
        MasterLastWarningText(),
        QStringLiteral("Poslednje upozorenje pre početka upisa!\n\nDa li ste sigurni da želite nastaviti sa upisom?"));
}

TEST(MasterRead, ReadsThePagesMastersAndNamesItsFailures)
{
    FakeExchange fake;
    // Key B is in the first slot and the others are empty, so the result also shows that empty
    // slots come back as kEmptyKeyId and not as null strings.
    fake.replies = {{ExchangeStatus::Ok, MastersAnswer(18, {kKeyBWire, Zeros(8), Zeros(8)})}};
    const MasterReadOutcome ok = RunMasterRead(fake.fn(), MasterPage::WifiMasters);
    EXPECT_EQ(ok.status, ExchangeStatus::Ok);
    EXPECT_EQ(ok.ids, (MasterIds{kKeyB, kEmptyKeyId, kEmptyKeyId}));
    ASSERT_EQ(fake.requests.size(), 1u);
    EXPECT_EQ(fake.requests[0][0], 18);
    EXPECT_EQ(fake.requests[0][1], 2);

    // The first script is used up, so a new one is assigned to the same fake. The request count
    // was checked before this point because requests keeps growing.
    fake.replies = {{ExchangeStatus::Refused, {}}};
    EXPECT_EQ(RunMasterRead(fake.fn(), MasterPage::WifiMasters).status, ExchangeStatus::Refused);
    // Reading has its own pair, E75 and E76, and the function takes no page: both pages share
    // these texts. Ok gives an empty text.
    EXPECT_EQ(MasterReadFailureText(ExchangeStatus::Lost, LinkKind::Usb), QStringLiteral("USB ConnectError: E75"));
    EXPECT_EQ(MasterReadFailureText(ExchangeStatus::Refused, LinkKind::Tcp), QStringLiteral("TCP ConnectError: E76"));
    EXPECT_TRUE(MasterReadFailureText(ExchangeStatus::Ok, LinkKind::Usb).isEmpty());
}

// --- password -----------------------------------------------------------------------------------

TEST(PasswordRules, MismatchFirstThenLength)
{
    struct Case {
        const char16_t* first;
        const char16_t* second;
        NewPasswordCheck expected;
    };
    const Case cases[] = {
        {u"", u"", NewPasswordCheck::Removal},
        {u"abc", u"abc", NewPasswordCheck::Ok},
        {u"abcdefghijklmnopqrstuvwxyz01234", u"abcdefghijklmnopqrstuvwxyz01234", NewPasswordCheck::Ok},
        {u"ab", u"ab", NewPasswordCheck::BadLength},
        {u"a", u"a", NewPasswordCheck::BadLength},
        {u"abcdefghijklmnopqrstuvwxyz012345", u"abcdefghijklmnopqrstuvwxyz012345", NewPasswordCheck::BadLength},
        {u"Lozinka", u"lozinka", NewPasswordCheck::Mismatch},  // case counts
        {u"ab", u"abc", NewPasswordCheck::Mismatch},           // mismatch is judged before length
        {u"", u"abc", NewPasswordCheck::Mismatch},
        {u"\u010D\u0161\u017E", u"\u010D\u0161\u017E", NewPasswordCheck::Ok},
        // Two characters outside the BMP are four UTF-16 units but travel as two bytes.
        {u"\U0001F511\U0001F511", u"\U0001F511\U0001F511", NewPasswordCheck::BadLength},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(QString::fromUtf16(c.first).toStdString());
        EXPECT_EQ(CheckNewPassword(QString::fromUtf16(c.first), QString::fromUtf16(c.second)), c.expected);
    }
}

TEST(PasswordRequest, CharactersTravelAsTheirCodePageBytes)
{
    // Byte 1 is 34 for a text of any length: two header bytes, one length byte and a field of 31.
    // Byte 2 holds the real length, here 4. The letters č and š become the single Windows-1250
    // bytes E8 and 9A, so bytes are not UTF-8 units.
    const TMessageBuf rq = BuildChangePassword(QStringLiteral("1\u010D\u0161A"));
    EXPECT_EQ(Bytes(rq, 0, 7), (std::vector<int>{12, 34, 4, '1', 0xE8, 0x9A, 'A'}));
    EXPECT_EQ(Bytes(rq, 7, 64), Zeros(57));

    // The second character is a surrogate pair in UTF-16 but gives one "?", so the length byte is
    // 3 and not 4.
    const TMessageBuf other = BuildChangePassword(QStringLiteral("\u0436\U0001F511x"));  // no code-page byte: "?"
    EXPECT_EQ(Bytes(other, 0, 6), (std::vector<int>{12, 34, 3, '?', '?', 'x'}));
}

TEST(PasswordRequest, ThirtyOneCharactersFillBytes3To33)
{
    // 26 letters and 5 digits make the longest text the field can hold. The last one, '4', must
    // land in byte 3 + 30 = 33.
    const QString pw = QStringLiteral("abcdefghijklmnopqrstuvwxyz01234");
    ASSERT_EQ(pw.size(), 31);
    const TMessageBuf rq = BuildChangePassword(pw);
    EXPECT_EQ(rq[1], 34);
    EXPECT_EQ(rq[2], 31);
    EXPECT_EQ(rq[3], 'a');
    EXPECT_EQ(rq[33], '4');
    EXPECT_EQ(Bytes(rq, 34, 64), Zeros(30));
    // Never past the field, whatever it is given.
    EXPECT_EQ(BuildChangePassword(pw + QStringLiteral("XYZ"))[2], 31);
    // With 34 characters the surplus is cut, and the length byte has to be cut with it; a length
    // of 34 would point past the field. Byte 34 is the first one behind it.
    EXPECT_EQ(BuildChangePassword(pw + QStringLiteral("XYZ"))[34], 0);
}

TEST(PasswordRequest, EmptyPasswordIsLengthZero)
{
    // The request behind the Removal verdict: code and length stay as usual, and a text length of
    // 0 with a zero field takes the place of a password.
    const TMessageBuf rq = BuildChangePassword(QString());
    EXPECT_EQ(rq[0], 12);
    EXPECT_EQ(rq[1], 34);
    EXPECT_EQ(Bytes(rq, 2, 64), Zeros(62));
}

TEST(PasswordRequest, SendExchangesTheRequestOnce)
{
    FakeExchange fake;
    // A single reply is scripted, so a second exchange would come back as Lost; together with the
    // request count this rules out a silent retry or a read-back.
    fake.replies = {{ExchangeStatus::Ok, Header(12, 2)}};
    EXPECT_EQ(SendNewPassword(fake.fn(), QStringLiteral("tajna")), ExchangeStatus::Ok);
    ASSERT_EQ(fake.requests.size(), 1u);
    EXPECT_EQ(Bytes(fake.requests[0], 0, 8), (std::vector<int>{12, 34, 5, 't', 'a', 'j', 'n', 'a'}));
    // The status of the exchange is passed on unchanged, which lets the caller hand it to
    // PasswordFailureText.
    fake.replies = {{ExchangeStatus::Refused, {}}};
    EXPECT_EQ(SendNewPassword(fake.fn(), QStringLiteral("tajna")), ExchangeStatus::Refused);
}

TEST(PasswordTexts, NumberedByLinkAndFailure)
{
    EXPECT_EQ(PasswordFailureText(ExchangeStatus::Lost, LinkKind::Usb), QStringLiteral("USB ConnectionError: E51"));
    EXPECT_EQ(PasswordFailureText(ExchangeStatus::Refused, LinkKind::Usb), QStringLiteral("USB ConnectionError: E52"));
    EXPECT_EQ(PasswordFailureText(ExchangeStatus::Lost, LinkKind::Tcp), QStringLiteral("TCP ConnectionError: E51"));
    EXPECT_EQ(PasswordFailureText(ExchangeStatus::Refused, LinkKind::Tcp), QStringLiteral("TCP ConnectionError: E52"));
    EXPECT_TRUE(PasswordFailureText(ExchangeStatus::Ok, LinkKind::Usb).isEmpty());
    EXPECT_EQ(PasswordRemovalQuestion(),
              QStringLiteral("Polja za lozinku su ostavljena prazna!\n\n"
                             "Stara lozinka biće izbrisana, a opcija pristupa\n"
                             "uređaju lozinkom bice onemogućena!\n\n"
                             "Da li ste sigurni da želite nastaviti sa upisom?"));
}

TEST(Secrets, WipeTextOverwritesItsOwnCopyOnly)
{
    QString own = QStringLiteral("tajna");
    // A QStringLiteral points at static data that is not reference counted. Detaching moves the
    // text into a heap buffer first, so that the copy below really shares memory with it.
    own.detach();
    QString copy = own;  // shared: wiping must leave the other owner alone
    // WipeText has to separate its string from the shared buffer before overwriting. Writing into
    // the shared memory directly would destroy own as well.
    WipeText(copy);
    EXPECT_TRUE(copy.isEmpty());
    EXPECT_EQ(own, QStringLiteral("tajna"));
    // Now own is the sole owner of its buffer, the other path through WipeText.
    WipeText(own);
    EXPECT_TRUE(own.isEmpty());

    TMessageBuf buf = BuildChangePassword(QStringLiteral("tajna"));
    WipeBuffer(buf);
    // The wipe covers the whole message, code and length bytes included, not just the text field.
    EXPECT_EQ(Bytes(buf, 0, 64), Zeros(64));
}

// --- identification -----------------------------------------------------------------------------

TEST(IdentificationRequest, NameTravelsAsATextField)
{
    // Same layout as the password request under code 5: the length byte stays 34, byte 2 counts
    // the characters and the text starts at byte 3. The space is an ordinary character.
    const TMessageBuf rq = BuildWriteIdentification(QStringLiteral("Ulaz A"));
    EXPECT_EQ(Bytes(rq, 0, 9), (std::vector<int>{5, 34, 6, 'U', 'l', 'a', 'z', ' ', 'A'}));
    EXPECT_EQ(Bytes(rq, 9, 64), Zeros(55));

    const QString full(31, QLatin1Char('N'));
    const TMessageBuf longest = BuildWriteIdentification(full);
    EXPECT_EQ(longest[2], 31);
    // Parentheses matter here: they make 31 copies of 'N', where braces would make a vector of two
    // elements.
    EXPECT_EQ(Bytes(longest, 3, 34), std::vector<int>(31, 'N'));
    EXPECT_EQ(Bytes(longest, 34, 64), Zeros(30));

    // An empty name still gives a full request with text length 0; nothing is refused at this
    // level.
    const TMessageBuf empty = BuildWriteIdentification(QString());
    EXPECT_EQ(Bytes(empty, 0, 2), (std::vector<int>{5, 34}));
    EXPECT_EQ(Bytes(empty, 2, 64), Zeros(62));
}

TEST(IdentificationRequest, NameReadsBackAsTheCodePageKeepsIt)
{
    struct Case {
        const char16_t* typed;
        // The text field alone, from byte 3 on. Its size is also the expected length byte.
        std::vector<int> bytes;
        const char16_t* readBack;
    };
    // The first two names survive the code page unchanged. The last two do not: each missing
    // character turns into one "?", even where UTF-16 needs two units, so the door sign makes
    // seven units into six bytes.
    const Case cases[] = {
        {u"\u010Ca\u010Dak", {0xC8, 'a', 0xE8, 'a', 'k'}, u"\u010Ca\u010Dak"},
        {u"\u0160abac \u0111\u017E", {0x8A, 'a', 'b', 'a', 'c', ' ', 0xF0, 0x9E}, u"\u0160abac \u0111\u017E"},
        {u"\u041C\u0438\u043B\u0430\u043D", {'?', '?', '?', '?', '?'}, u"?????"},  // Cyrillic: no code page byte
        {u"Ulaz \U0001F6AA", {'U', 'l', 'a', 'z', ' ', '?'}, u"Ulaz ?"},
    };
    for (const Case& c : cases) {
        const QString typed = QString::fromUtf16(c.typed);
        SCOPED_TRACE(typed.toStdString());
        const TMessageBuf rq = BuildWriteIdentification(typed);
        EXPECT_EQ(int(rq[2]), int(c.bytes.size()));
        EXPECT_EQ(Bytes(rq, 3, 3 + int(c.bytes.size())), c.bytes);
        // Tells what a read-back would give without asking a device. A written name should be
        // compared with this text, since comparing with the typed one would report a difference
        // for the last two cases.
        EXPECT_EQ(IdentificationAsStored(typed), QString::fromUtf16(c.readBack));
    }
}

TEST(IdentificationTexts, UsbTextsCarryNoLinkWord)
{
    EXPECT_EQ(IdentificationFailureText(ExchangeStatus::Lost, LinkKind::Usb), QStringLiteral("ConnectionError: E41"));
    EXPECT_EQ(IdentificationFailureText(ExchangeStatus::Refused, LinkKind::Usb),
              QStringLiteral("ConnectionError: E42"));
    EXPECT_EQ(IdentificationFailureText(ExchangeStatus::Lost, LinkKind::Tcp),
              QStringLiteral("TCP ConnectionError: E41"));
    EXPECT_EQ(IdentificationFailureText(ExchangeStatus::Refused, LinkKind::Tcp),
              QStringLiteral("TCP ConnectionError: E42"));
    EXPECT_EQ(IdentificationFailureDialogText(), QStringLiteral("Greska pri upisu Identifikacije!!!"));
}
