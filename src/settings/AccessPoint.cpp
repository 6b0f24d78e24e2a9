#include "settings/AccessPoint.h"

#include <algorithm>

#include "protocol/Cp1250.h"

namespace accesspoint {

namespace {

QString NamePart(const Settings& s)
{
    return s.ssid.isEmpty() ? s.serialNumber : s.ssid;
}

}  // namespace

std::uint8_t EncryptionCode(Encryption e)
{
    switch (e) {
    case Encryption::Open:
        return 0;
    case Encryption::WpaPsk:
        return 2;
    case Encryption::Wpa2Psk:
        return 3;
    case Encryption::WpaWpa2Psk:
        return 4;
    }
    return 0;
}

QString SampleSsid(const QString& ssid, const QString& serialNumber)
{
    // For display only: BuildConfigureAp sends the name without this prefix.
    return kSsidPrefix + (ssid.isEmpty() ? serialNumber : ssid);
}

Refusal Check(const Settings& s, bool usbCurrent)
{
    if (!usbCurrent)
        return Refusal::NotOverUsb;
    // The module counts bytes, as they are sent.
    if (s.encryption != Encryption::Open && Cp1250Length(s.password) < kPasswordMinLength)
        return Refusal::PasswordTooShort;
    return Refusal::None;
}

TMessageBuf BuildConfigureAp(const Settings& s)
{
    TMessageBuf buf = BuildRequest(ZB30_CONFIGURE_AP);
    EncodeTextField(buf, 2, kNameCapacity, NamePart(s));
    if (s.encryption != Encryption::Open)
        EncodeTextField(buf, 18, kPasswordCapacity, s.password);
    buf[34] = std::uint8_t(std::clamp(s.channel, kChannelMin, kChannelMax));
    buf[35] = EncryptionCode(s.encryption);
    const int minutes = std::clamp(s.timeLimitMinutes, kTimeLimitMin, kTimeLimitMax);
    // 2 minutes become 120000 ms and 15 become 900000, both too large for 16 bits, so the field
    // takes 32.
    PutLE32(buf, 36, std::uint32_t(minutes) * 60000u);
    return buf;
}

}  // namespace accesspoint
