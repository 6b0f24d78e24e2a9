#pragma once
// The controller models and what each one has. One home for the names and the derived facts.

#include <cstdint>

#include <QString>

inline const QString kModelUsb = QStringLiteral("ZUBO-30USB");
inline const QString kModelLog = QStringLiteral("ZUBO-30LOG");
inline const QString kModelWifi = QStringLiteral("ZUBO-30WiFi");
// Exists only as a choice among the factory settings; the connect refuses it.
inline const QString kModelAcc = QStringLiteral("ZUBO-30ACC");

// The event-log ring holds this many records.
constexpr std::uint32_t kLogCapacity = 8192;

// HID product strings the device list takes.
inline bool IsListedProduct(const QString& product)
{
    return product == kModelUsb || product == kModelLog;
}
// Models the connect accepts.
inline bool IsAcceptedModel(const QString& model)
{
    return model == kModelUsb || model == kModelLog || model == kModelWifi;
}
// Models with a clock and an event log.
inline bool ModelHasEventLog(const QString& model)
{
    return model == kModelLog || model == kModelWifi;
}
inline bool IsWifiModel(const QString& model)
{
    return model == kModelWifi;
}
// Firmware 0x13 and later stores a lock on-time per key.
inline bool FirmwareHasKeyTimers(std::uint8_t versionByte)
{
    return versionByte >= 0x13;
}
