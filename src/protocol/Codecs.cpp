#include "protocol/Codecs.h"

#include <algorithm>

#include "protocol/Bcd.h"
#include "protocol/iButton.h"

namespace {

constexpr int kPasswordCapacity = 31;
constexpr int kOwnerCapacity = 30;
// One length byte, 30 name bytes and the group byte: 1 + 30 + 1 = 32, two records to an answer.
constexpr int kOwnerRecordSize = 32;

QString KeyIdAt(const TMessageBuf& answer, int pos)
{
    // Only a bare pointer goes on, so pos must leave a whole 8-byte ID inside the buffer; the last
    // one used is 56.
    return KeyIdFromWire(answer.data() + pos);
}

}  // namespace

Config0Answer DecodeConfig0(const TMessageBuf& answer)
{
    Config0Answer a;
    // A text field takes its capacity plus a length byte: 2 + 1 + 15 = 18, where the serial number
    // starts.
    a.modelName = DecodeTextField(answer, 2, 15);
    a.serialNumber = DecodeTextField(answer, 18, 8);
    a.versionByte = answer[27];
    a.maxKeys = GetLE24(answer, 28);
    a.identification = DecodeTextField(answer, 31, 31);
    a.loginState = answer[63];
    return a;
}

QString VersionText(std::uint8_t versionByte)
{
    return QStringLiteral("v%1.%2").arg(versionByte >> 4).arg(versionByte & 0x0F, 2, 10, QLatin1Char('0'));
}

std::array<QString, 3> DecodeMasterKeyIds(const TMessageBuf& answer)
{
    std::array<QString, 3> ids;
    for (int i = 0; i < 3; ++i)
        ids[static_cast<std::size_t>(i)] = KeyIdAt(answer, 2 + 8 * i);
    return ids;
}

int CountMasterKeyIds(const std::array<QString, 3>& ids)
{
    return int(std::count_if(ids.begin(), ids.end(), [](const QString& id) { return id != kEmptyKeyId; }));
}

Config1Answer DecodeConfig1(const TMessageBuf& answer)
{
    Config1Answer a;
    a.masterKeyIds = DecodeMasterKeyIds(answer);
    // The third ID starts at 2 + 8 * 2 = 18 and ends at 25, right before this flag.
    a.passwordSet = answer[26] != 0;
    a.operatingMode = answer[27];
    a.lockOnTime = GetLE24(answer, 28);
    a.protectivePause = GetLE24(answer, 31);
    return a;
}

std::uint32_t DecodeLogStatusTotal(const TMessageBuf& answer)
{
    return GetLE24(answer, 21);
}

LogStatusAnswer DecodeLogStatus(const TMessageBuf& answer)
{
    LogStatusAnswer a;
    // The controller's clock keeps no zone and no daylight saving: its fields are taken as they
    // stand, never moved or refused by the PC's zone rules.
    a.clock = BcdStampToDateTime(answer.data() + 2, Qt::UTC);
    a.lastSync = BcdStampToDateTime(answer.data() + 10, Qt::UTC);
    a.totalActivations = DecodeLogStatusTotal(answer);
    a.logFlags = answer[25];
    return a;
}

TMessageBuf BuildLoginPassword(const QString& password)
{
    TMessageBuf buf = BuildRequest(ZB30_LOGIN_PASSWORD);
    EncodeTextField(buf, 2, kPasswordCapacity, password);
    return buf;
}

TMessageBuf BuildBlockRead(ZB30Command command, std::uint16_t firstSlot)
{
    TMessageBuf buf = BuildRequest(command);
    // The slot goes low byte first: 0x0102 is sent as 02 01.
    PutLE16(buf, 2, firstSlot);
    return buf;
}

std::array<QString, 8> DecodeKeysBlock(const TMessageBuf& answer)
{
    std::array<QString, 8> ids;
    for (int i = 0; i < 8; ++i)
        ids[static_cast<std::size_t>(i)] = KeyIdAt(answer, 8 * i);
    return ids;
}

std::array<OwnerRecord, 2> DecodeOwnersBlock(const TMessageBuf& answer)
{
    std::array<OwnerRecord, 2> owners;
    for (int i = 0; i < 2; ++i) {
        const int base = kOwnerRecordSize * i;
        owners[static_cast<std::size_t>(i)].name = DecodeTextField(answer, base, kOwnerCapacity);
        // Last byte of the record: 31 for the first owner, 63 for the second.
        owners[static_cast<std::size_t>(i)].group = answer[static_cast<std::size_t>(base + kOwnerRecordSize - 1)];
    }
    return owners;
}

std::array<std::uint32_t, 16> DecodeTimersBlock(const TMessageBuf& answer)
{
    std::array<std::uint32_t, 16> timers{};
    for (int i = 0; i < 16; ++i)
        timers[static_cast<std::size_t>(i)] = GetLE32(answer, 4 * i);
    return timers;
}
