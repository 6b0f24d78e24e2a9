#pragma once
// 1-Wire key identifiers: text form CC-SSSSSSSSSSSS-FF, wire form (family code first), check byte.

#include <array>
#include <cstdint>
#include <optional>

#include <QString>

#include "protocol/MessageBuf.h"

using KeyWire = std::array<std::uint8_t, 8>;

inline const QString kEmptyKeyId = QStringLiteral("00-000000000000-00");
inline const QString kAllOnesKeyId = QStringLiteral("FF-FFFFFFFFFFFF-FF");

// Dallas/Maxim 1-Wire CRC-8 over the seven low bytes of V (wire order), compared with C.
bool Do_CRC(std::uint8_t C, std::uint64_t V);
std::uint8_t OneWireCrc8(const std::uint8_t* data, int length);

// Length 18, dashes at positions 3 and 16, hexadecimal digits of either case, right check byte.
// Never throws and never reads past the text.
bool CheckKeyID(const QString& text);

// True for an 18-character text of upper-case hexadecimal digits in the CC-S..S-FF layout.
bool IsWireableKeyId(const QString& text);

// Wire bytes -> text (upper case).
QString KeyIdFromWire(const std::uint8_t* wire8);
QString KeyIdFromWire(const KeyWire& wire);
// Text -> wire bytes; nullopt unless IsWireableKeyId(text).
std::optional<KeyWire> KeyWireFromText(const QString& text);

// Inactive marking: text position 4 becomes "8" (not for the empty-slot ID).
QString MarkInactive(const QString& keyId);
// Reading back: "8" at position 4 becomes "0" and the key is inactive.
struct UnmarkedKeyId {
    QString keyId;
    bool active = true;
};
UnmarkedKeyId UnmarkInactive(const QString& keyId);

// The three entry-box parts of a key ID text.
struct KeyIdParts {
    QString crc;     // 2 digits
    QString serial;  // 12 digits
    QString family;  // 2 digits
    bool operator==(const KeyIdParts&) const = default;
};
QString AssembleKeyId(const KeyIdParts& parts);
// Positions 1-2, 4-15, 17-18; nullopt if the text is not 18 characters long.
std::optional<KeyIdParts> SplitKeyId(const QString& keyId);

// ZB30_GET_PRESENT_KEY answer (header already checked by the caller).
struct PresentKeyAnswer {
    bool present = false;
    KeyIdParts parts;  // filled only when present
};
PresentKeyAnswer DecodePresentKey(const TMessageBuf& answer);
