#pragma once
// Windows-1250, the 8-bit code page of Serbian-Latin Windows PCs, both ways. Qt reaches it only
// through ICU, which a build may lack; an exact table of our own keeps files readable anyway.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

// Every byte decodes; the five bytes the code page leaves undefined (81 83 88 90 98) become the C1
// control of the same number, as Windows does, so they survive a round trip.
QString DecodeCp1250(QByteArrayView bytes);
// Characters the code page cannot hold become the replacement byte (one per code point).
QByteArray EncodeCp1250(QStringView text, char replacement = '?');
// The number of bytes EncodeCp1250 makes of text, without making them: one per code point.
int Cp1250Length(QStringView text);
// The byte of one character, or -1 when the code page cannot hold it.
int Cp1250Byte(char32_t c);
