#pragma once
// The 32-bit serial number of the system volume, shown in the About box.

#include <cstdint>
#include <optional>

#include <QString>
#include <QStringView>

// Serial of the volume holding the root file system; nullopt when it cannot be read.
std::optional<std::uint32_t> ReadVolumeSerial();

// "HHHH-LLLL": high and low 16 bits as four upper-case hex digits each.
QString VolumeSerialText(std::uint32_t S);

// VolumeSerialText, or a word saying the serial is not available.
QString VolumeSerialDisplayText(std::optional<std::uint32_t> S);

// --- the pieces of ReadVolumeSerial, apart so they can be checked on any machine ---

// The serial a file system UUID stands for: "ABCD-1234" (FAT) as is, 16 hex digits (NTFS) their
// low 32 bits, any other UUID its first 32 bits. nullopt when the text holds no such number.
std::optional<std::uint32_t> VolumeSerialFromUuid(QStringView uuid);

// Name of the entry of byUuidDir (a folder of symlinks named after UUIDs, like /dev/disk/by-uuid)
// that leads to devicePath; empty when none does.
QString VolumeUuidOf(const QString& byUuidDir, const QString& devicePath);
