/*
 * Matches typed key codes against a sequence fixed at build time, using the history kept in
 * AppState.
 */
#include "shell/FactoryMode.h"

#include <algorithm>

#include "session/AppState.h"

#ifndef ZUBO_FACTORY_SEQUENCE_CODES
#error "ZUBO_FACTORY_SEQUENCE_CODES is set by the build (ZUBO_FACTORY_SEQUENCE)"
#endif

namespace {
constexpr FactoryKeyCodes kAccessSequence{ZUBO_FACTORY_SEQUENCE_CODES};
}

const FactoryKeyCodes& FactoryAccessSequence()
{
    return kAccessSequence;
}

bool FactoryKeyPress(AppState& app, std::uint8_t code)
{
    auto& history = app.AboutKeyHistory;
    static_assert(std::tuple_size_v<std::remove_reference_t<decltype(history)>> == kAccessSequence.size());
    // Moves each code one place towards the front, so the array stays oldest first and can be
    // compared position by position.
    std::shift_left(history.begin(), history.end(), 1);
    history.back() = code;
    return history == kAccessSequence;
}
