#pragma once
// The facts of the connected controller (ConnectedDevice): filled by the connect, changed by the
// feature windows after a good write, left in place by the disconnect. One copy, held by the
// session.

#include <array>
#include <cstdint>

#include <QString>

#include "protocol/DeviceModel.h"
#include "protocol/iButton.h"

struct TConnectedDevice {
    QString ModelName;
    QString SerialNumber;
    std::uint8_t VersionByte = 0;
    QString VersionText;
    QString MaxKeys;
    QString Identification;
    int LoginState = 0;
    std::array<QString, 3> MasterKeyIds{kEmptyKeyId, kEmptyKeyId, kEmptyKeyId};
    std::array<QString, 3> WifiMasterKeyIds{kEmptyKeyId, kEmptyKeyId, kEmptyKeyId};
    bool PasswordSet = false;
    int OperatingMode = 0;
    std::uint32_t LockOnTime = 0;
    std::uint32_t ProtectivePause = 0;
    std::uint32_t TotalActivations = 0;

    // Which summary lines a feature window has rewritten since the connect: their texts then
    // take the window's form (other labels or blank counts) instead of the connect's.
    bool ConfigRewritten = false;       // "Nacin rada:", "Vreme ukljucenosti:", "Zastitna pauza:"
    bool MastersRewritten = false;      // "Aktivnih master ključeva:"
    bool WifiMastersRewritten = false;  // "Aktivnih WiFi master ključeva:"

    bool hasEventLog() const { return ModelHasEventLog(ModelName); }
    bool isWifi() const { return IsWifiModel(ModelName); }
    bool hasKeyTimers() const { return FirmwareHasKeyTimers(VersionByte); }
};
