#pragma once
// What code that exchanges with a controller is given instead of a link: one request out, its
// answer back, judged against the command table. Callers only pick their numbered text. A job of
// many exchanges takes a JobRunner (ExchangeJob.h) instead, or this callback one at a time.

#include <functional>

#include "protocol/MessageBuf.h"

enum class ExchangeStatus {
    Ok,       // an answer came and its header is what the command table demands
    Lost,     // no answer: time-out, link error, no link, or the connection is gone
    Refused,  // an answer came, but byte 0 or byte 1 breaks the rule
};

// The link an exchange goes over; it selects the "USB ..." or "TCP ..." form of a text.
enum class LinkKind { Usb, Tcp };

// Block reads (raw answers) come back Ok whatever they hold. A result byte is the caller's to
// judge. The answer is zeroed before the exchange.
using ExchangeFn = std::function<ExchangeStatus(const TMessageBuf& request, TMessageBuf& answer)>;

// "USB " or "TCP ".
inline QString LinkPrefix(LinkKind link)
{
    return link == LinkKind::Usb ? QStringLiteral("USB ") : QStringLiteral("TCP ");
}
