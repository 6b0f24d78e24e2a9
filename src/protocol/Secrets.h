#pragma once
// Wiping what held a password once it is no longer needed. Writes go through a volatile pointer so
// the compiler cannot drop them as dead stores.

#include <cstddef>

#include <QString>

#include "protocol/MessageBuf.h"

inline void WipeBytes(void* data, std::size_t size)
{
    auto* p = static_cast<volatile unsigned char*>(data);
    for (std::size_t i = 0; i < size; ++i)
        p[i] = 0;
}

inline void WipeBuffer(TMessageBuf& buf)
{
    WipeBytes(buf.data(), buf.size());
}

// Overwrites the characters in place and empties the text. Only this copy is wiped: take it as the
// sole owner (read the text, then clear its widget) so that writing does not detach onto a copy.
inline void WipeText(QString& text)
{
    // A shared text is not written: that would only detach onto a fresh copy.
    if (!text.isEmpty() && text.isDetached())
        WipeBytes(text.data(), std::size_t(text.size()) * sizeof(QChar));
    text.clear();
}
