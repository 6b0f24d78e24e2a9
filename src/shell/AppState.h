#pragma once
// Application-wide state: the facts of the connected controller, factory mode, folders.
// One instance per program run, owned by the program entry and passed to the windows.

#include <array>
#include <cstdint>
#include <functional>

#include <QString>

#include "protocol/iButton.h"

class HidController;
class Notifier;
class FilePicker;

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
    int OperatingMode = 0;
    std::uint32_t LockOnTime = 0;
    std::uint32_t ProtectivePause = 0;
};

struct AppState {
    TConnectedDevice ConnectedDevice;
    bool FactoryMode = false;
    QString StartDirectory;
    QString DocumentsFolder;  // documents folder + "/ZUBO-30 Device Menagement"
    // Last seven key codes typed in the About box, oldest first; kept across showings.
    std::array<std::uint8_t, 7> AboutKeyHistory{};
};

// What the windows are given instead of reaching for globals.
struct AppServices {
    AppState* state = nullptr;
    HidController* hid = nullptr;
    Notifier* notifier = nullptr;
    FilePicker* files = nullptr;
    // The user's documents folder; empty result = not found. Tests point it at a temporary folder.
    std::function<QString()> documentsLocation;
};
