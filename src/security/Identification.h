#pragma once
// The controller's identification name: its write request, the name as the controller will hold
// it, and the texts of the identification window.

#include <QString>

#include "protocol/Exchange.h"
#include "protocol/MessageBuf.h"

constexpr int kMaxIdentificationLength = 31;

// ZB30_WRITE_IDENTIFICATION: byte 1 = 34, byte 2 = n (at most 31), the name as Windows-1250 bytes
// from byte 3 ("?" for a character the code page cannot hold), the rest zero.
TMessageBuf BuildWriteIdentification(const QString& name);

// The name as the next connect will read it back: what the code page keeps, at most 31
// characters.
QString IdentificationAsStored(const QString& name);

// Exchanges the request; the caller judges the status.
ExchangeStatus SendIdentification(const ExchangeFn& exchange, const QString& name);

// "ConnectionError: E41" / "... E42" over USB (no link word), "TCP ConnectionError: ..." over TCP.
QString IdentificationFailureText(ExchangeStatus status, LinkKind link);
QString IdentificationFailureDialogText();
