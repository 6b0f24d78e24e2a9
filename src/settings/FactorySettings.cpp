#include "settings/FactorySettings.h"

#include "protocol/DeviceModel.h"

namespace factory {

QString DeviceTypeName(int index)
{
    switch (index) {
    case 0:
        return kModelUsb;
    case 1:
        return kModelLog;
    case 2:
        return kModelWifi;
    case 3:
        return kModelAcc;
    default:
        return {};
    }
}

LogPointers DeriveLogPointers(std::uint32_t total)
{
    LogPointers p;
    // A total of 10000 gives next 1808, circular 1 and lo 0; lo first becomes 1 at 524288.
    p.next = total % kLogCapacity;
    p.circular = total > kLogCapacity - 1 ? 1 : 0;
    p.lo = std::uint8_t((total / 524288u) % 16u);
    return p;
}

std::optional<QByteArray> FiveDigits(int serialNumber)
{
    const QByteArray digits = QByteArray::number(serialNumber);
    // The sign is tested apart from the length because -1234 also prints as five characters.
    if (serialNumber < 0 || digits.size() != kSerialDigits)
        return std::nullopt;
    return digits;
}

TMessageBuf BuildWriteDeviceType(int index)
{
    TMessageBuf buf = BuildRequest(ZB30_WRITE_DEVICE_TYPE);
    buf[2] = std::uint8_t(index);
    return buf;
}

std::optional<TMessageBuf> BuildWriteSerialNumber(int serialNumber)
{
    const auto digits = FiveDigits(serialNumber);
    if (!digits)
        return std::nullopt;
    TMessageBuf buf = BuildRequest(ZB30_WRITE_SERIAL_NUMBER);
    buf[2] = kSerialDigits;
    for (int i = 0; i < kSerialDigits; ++i)
        buf[std::size_t(3 + i)] = std::uint8_t(digits->at(i));
    return buf;
}

TMessageBuf BuildWriteLogPointers(std::uint32_t total)
{
    // Masked before the pointers are derived, so they belong to the same total that is written.
    total &= kTotalLogsMax;
    const LogPointers p = DeriveLogPointers(total);
    TMessageBuf buf = BuildRequest(ZB30_WRITE_LOG_POINTERS);
    buf[2] = p.lo;
    PutLE24(buf, 3, total);
    buf[6] = p.circular;
    return buf;
}

}  // namespace factory
