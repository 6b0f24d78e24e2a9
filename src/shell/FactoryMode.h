#pragma once
// Factory mode is switched on by typing a fixed sequence of seven keys in the About box.

#include <array>
#include <cstdint>

struct AppState;

using FactoryKeyCodes = std::array<std::uint8_t, 7>;

// The access sequence chosen at build time (ZUBO_FACTORY_SEQUENCE).
const FactoryKeyCodes& FactoryAccessSequence();

// Shifts the code into the key history (the oldest code drops out) and returns true when the
// history then equals the access sequence. The history is never cleared, so the sequence may be
// spread over several showings of the box and survives wrong keys typed before it.
bool FactoryKeyPress(AppState& app, std::uint8_t code);
