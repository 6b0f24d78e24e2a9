/*
 * Builds the text of each summary line from one table of parents, labels and blank counts, picks
 * the lines a model has, and takes a finished line apart again. LineText finds the value by line
 * number and joins it to the table's label, or uses another form when a flag in the facts says a
 * feature window has rewritten that line. SplitLine works from the text alone, so it has to
 * recognise both forms. The line numbers are also written out in ModelHasLine, LineText and
 * kKeyCountLine, and must change together with the table.
 */
#include "shell/SummaryTree.h"

#include <algorithm>

#include "protocol/Codecs.h"
#include "protocol/TimeSpan.h"

namespace SummaryTree {

namespace {

struct LineDef {
    int parent;
    const char16_t* label;
    int blanks;  // blanks between label and value; -1: the line is the label alone
};

// A row's position is its line number, and a parent is given as such a position: rows 2 to 5 name
// row 1, "Uređaj:". Parents stand before their children, so a tree filled in this order finds the
// parent already there. A row inserted in the middle shifts the numbers of those after it.
constexpr std::array<LineDef, kLineCount> kLines{{
    {-1, u"ZUBO", -1},
    {0, u"Uređaj:", -1},
    {1, u"Model:", 27},
    {1, u"Max. ključeva:", 15},
    {1, u"Verzija:", 26},
    {1, u"SN:", 31},
    {0, u"Identifikacija:", -1},
    {6, u"", -1},
    {0, u"Bezbednost:", -1},
    {8, u"Aktivnih master ključeva:", 13},
    {8, u"Aktivna lozinka:", 27},
    {8, u"Aktivno povezivanje:", 19},
    {0, u"Podešavanja:", -1},
    {12, u"Nacin rada:", 19},
    {12, u"Vreme uključenosti:", 7},
    {12, u"Zaštitna pauza:", 13},
    {0, u"Ključevi i vlasnici:", -1},
    {16, u"Ključeva u listi:", 14},
    {0, u"Dnevnik događaja", -1},
    {18, u"Ukupno aktivacija:", 7},
    {18, u"Dostupno upisa:", 11},
    {0, u"WiFi:", -1},
    {21, u"Aktivnih WiFi master ključeva:", 5},
}};

bool validLine(int line)
{
    return line >= 0 && line < kLineCount;
}

QString labelled(int line, const QString& value)
{
    const LineDef& def = kLines[line];
    return QString::fromUtf16(def.label) + QString(def.blanks, QLatin1Char(' ')) + value;
}

// The forms the feature windows write after a good write: other labels or blank counts.
QString rewritten(const char16_t* label, int blanks, const QString& value)
{
    return QString::fromUtf16(label) + QString(blanks, QLatin1Char(' ')) + value;
}

QString modeText(int mode)
{
    switch (mode) {
    case 0:
        return QStringLiteral("On/Off");
    case 1:
        return QStringLiteral("Impulsni");
    // Takes mode 2 and any other number but 0 and 1.
    default:
        return QStringLiteral("Impulsni sa prekidom");
    }
}

}  // namespace

int ParentLine(int line)
{
    return validLine(line) ? kLines[line].parent : -1;
}

bool ModelHasLine(const QString& modelName, int line)
{
    if (!validLine(line))
        return false;
    // The higher range is tested first: 21 and 22 also pass the test for 18 and would otherwise
    // depend on the event log instead of WiFi.
    if (line >= 21)
        return ::IsWifiModel(modelName);
    if (line >= 18)
        return ::ModelHasEventLog(modelName);
    return true;
}

QList<int> LinesForModel(const QString& modelName)
{
    QList<int> lines;
    for (int line = 0; line < kLineCount; ++line)
        if (ModelHasLine(modelName, line))
            lines << line;
    return lines;
}

QString LineText(int line, const TConnectedDevice& f, int keyCount)
{
    if (!validLine(line))
        return {};
    switch (line) {
    case 2:
        return labelled(line, f.ModelName);
    case 3:
        return labelled(line, f.MaxKeys);
    case 4:
        return labelled(line, f.VersionText);
    case 5:
        return labelled(line, f.SerialNumber);
    case 7:
        return QLatin1Char('[') + f.Identification + QLatin1Char(']');
    case 9: {
        const QString count = QString::number(CountMasterKeyIds(f.MasterKeyIds));
        // Both forms share the label and differ in the blanks, 12 against the table's 13, so the
        // value moves by one column.
        return f.MastersRewritten ? rewritten(u"Aktivnih master ključeva:", 12, count) : labelled(line, count);
    }
    case 10:
        return labelled(line, f.PasswordSet ? QStringLiteral("DA") : QStringLiteral("NE"));
    case 11:
        return labelled(line, QStringLiteral("USB"));
    case 13:
        return labelled(line, modeText(f.OperatingMode));
    case 14: {
        // In On/Off mode the lock stays on while the key is held: there is no on-time to show.
        const QString value = f.OperatingMode == 0 ? QString() : TimeSpanText(f.LockOnTime);
        // Here the label itself changes, to one without the accented letter, so SplitLine has to
        // list it separately.
        return f.ConfigRewritten ? rewritten(u"Vreme ukljucenosti:", 7, value) : labelled(line, value);
    }
    case 15: {
        const QString value = TimeSpanText(f.ProtectivePause);
        return f.ConfigRewritten ? rewritten(u"Zastitna pauza:", 13, value) : labelled(line, value);
    }
    case 17:
        return KeyCountLineText(keyCount);
    case 19:
        return labelled(line, QString::number(f.TotalActivations));
    case 20:
        return labelled(line, QString::number(std::min(f.TotalActivations, kLogCapacity)));
    case 22: {
        const QString count = QString::number(CountMasterKeyIds(f.WifiMasterKeyIds));
        return f.WifiMastersRewritten ? rewritten(u"Aktivnih WiFi master ključeva:", 4, count) : labelled(line, count);
    }
    // The headings end up here and show their bare label.
    default:
        return QString::fromUtf16(kLines[line].label);
    }
}

QString KeyCountLineText(int keyCount)
{
    return labelled(kKeyCountLine, QString::number(keyCount));
}

LineParts SplitLine(const QString& text)
{
    // The labels of the lines with a value, and those the feature windows write instead.
    static const QStringList labels = [] {
        QStringList out;
        for (const LineDef& def : kLines)
            if (def.blanks >= 0)
                out << QString::fromUtf16(def.label);
        // The rewritten master key lines need no entry, since only their blanks differ from the
        // table.
        out << QStringLiteral("Vreme ukljucenosti:") << QStringLiteral("Zastitna pauza:");
        return out;
    }();
    for (const QString& label : labels) {
        // The size test must come first, so that at() has a character to read after the label. A
        // label with nothing behind it stays unsplit.
        if (text.size() > label.size() && text.startsWith(label) && text.at(label.size()) == QLatin1Char(' ')) {
            qsizetype start = label.size();
            while (start < text.size() && text.at(start) == QLatin1Char(' '))
                ++start;
            return {true, label, text.mid(start)};
        }
    }
    return {false, text, {}};
}

}  // namespace SummaryTree
