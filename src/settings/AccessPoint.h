#pragma once
// The WiFi model's access point: the request that configures it and the checks before sending.

#include <cstdint>

#include <QString>

#include "protocol/MessageBuf.h"

namespace accesspoint {

// The choices of rgrpEcryption, in their order.
enum class Encryption { Open = 0, WpaPsk = 1, Wpa2Psk = 2, WpaWpa2Psk = 3 };

constexpr int kNameCapacity = 15;
constexpr int kPasswordCapacity = 15;
constexpr int kPasswordMinLength = 8;
constexpr int kChannelMin = 1, kChannelMax = 10, kChannelDefault = 5;
constexpr int kTimeLimitMin = 2, kTimeLimitMax = 15, kTimeLimitDefault = 2;  // minutes
// The controller puts this in front of the name it is sent.
inline const QString kSsidPrefix = QStringLiteral("ZUBO-30WiFi_");

struct Settings {
    QString ssid;          // empty: the serial number stands in
    QString serialNumber;  // of the connected controller
    Encryption encryption = Encryption::Open;
    QString password;  // ignored with Open
    int channel = kChannelDefault;
    int timeLimitMinutes = kTimeLimitDefault;
};

// The code the module's access-point command takes: 0 Open, 2 WPA_PSK, 3 WPA2_PSK,
// 4 WPA_WPA2_PSK.
std::uint8_t EncryptionCode(Encryption e);
// The network name the controller will announce.
QString SampleSsid(const QString& ssid, const QString& serialNumber);

enum class Refusal {
    None,
    NotOverUsb,        // "Ovo podešavanje možete raditi samo preko USB povezivanja!"
    PasswordTooShort,  // "Lozinka mora biti dugačka minimalno 8 slova!"
};
Refusal Check(const Settings& s, bool usbCurrent);

// ZB30_CONFIGURE_AP, 40 bytes: name part, password (none with Open), channel, encryption code,
// time limit in milliseconds. Channel and time limit are brought into their ranges; unused
// bytes are 0.
TMessageBuf BuildConfigureAp(const Settings& s);

}  // namespace accesspoint
