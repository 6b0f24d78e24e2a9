/*
 * GoogleTest finds these PrintTo overloads through the argument's type, so a test only has to
 * include them before it compares such values.
 */
#pragma once
// Readable failure output for the types the tests compare most.

#include <ostream>

#include <QString>
#include <QStringList>

#include "keys/KeyTable.h"
#include "ScriptedNotifier.h"

inline void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}

inline void PrintTo(const QStringList& l, std::ostream* os)
{
    *os << '[';
    // The separator goes ahead of each item but the first, so an empty list prints as [] and two
    // items as ["a", "b"].
    for (qsizetype i = 0; i < l.size(); ++i)
        *os << (i ? ", \"" : "\"") << l[i].toStdString() << '"';
    *os << ']';
}

// An unset Group or Timer prints as "-", which keeps it apart from 0.
inline void PrintTo(const KeyRow& r, std::ostream* os)
{
    *os << '{' << r.KeyID.toStdString() << ", " << r.Owner.toStdString() << ", "
        << (r.Group ? std::to_string(*r.Group) : "-") << ", " << r.Status.toStdString() << ", "
        << (r.Timer ? std::to_string(*r.Timer) : "-") << '}';
}

inline void PrintTo(const ShownMessage& m, std::ostream* os)
{
    *os << '{' << int(m.kind) << ", " << m.text.toStdString() << '}';
}
