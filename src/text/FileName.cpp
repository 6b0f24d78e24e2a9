/*
 * Swaps each unfit character for one underscore in a copy, so the length stays and empty stays
 * empty.
 */
#include "text/FileName.h"

#include <QStringView>

namespace text {

QString FileNamePart(const QString& text)
{
    QString out = text;
    for (QChar& c : out) {
        const char16_t u = c.unicode();
        if (u < 0x20 || u == 0x7F || (u >= 0x80 && u < 0xA0) || QStringView(u"/\\:*?\"<>|").contains(c))
            c = u'_';
    }
    return out;
}

}  // namespace text
