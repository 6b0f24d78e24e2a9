#pragma once
// Requests to a simulated controller written out by hand, byte by byte, and its single answer.

#include <initializer_list>
#include <vector>

#include <gtest/gtest.h>

#include "sim/SimController.h"

// The bytes given, then zeros.
inline TMessageBuf Msg(std::initializer_list<int> bytes)
{
    TMessageBuf b{};
    int i = 0;
    for (int v : bytes)
        b[std::size_t(i++)] = std::uint8_t(v);
    return b;
}

// Bytes [from, to) of a message, to compare with a list of ints.
inline std::vector<int> Bytes(const TMessageBuf& buf, int from, int to)
{
    return std::vector<int>(buf.begin() + from, buf.begin() + to);
}

// The single answer to a request; fails the test when there is not exactly one.
inline TMessageBuf Ask(SimController& c, const TMessageBuf& rq)
{
    auto out = c.handle(rq);
    EXPECT_EQ(out.size(), 1u) << "command " << int(rq[0]);
    return out.empty() ? TMessageBuf{} : out.front();
}
