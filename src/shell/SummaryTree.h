#pragma once
// Texts of the main window's summary tree. Lines are numbered from 0 in display order; each
// hangs under its parent line. Labels carry trailing blanks that align the values.

#include <QList>
#include <QString>

#include "protocol/DeviceModel.h"
#include "session/DeviceFacts.h"

namespace SummaryTree {

constexpr int kLineCount = 23;
constexpr int kKeyCountLine = 17;

// Parent line of a line, -1 for the root and for numbers outside 0..22.
int ParentLine(int line);
// Whether the tree of this model has the line (18..20 for models with a log, 21..22 for WiFi).
bool ModelHasLine(const QString& modelName, int line);
// Lines of the model's full tree, in display order.
QList<int> LinesForModel(const QString& modelName);

// Exact text of a line from the controller's facts and the key table's row count; empty for
// numbers outside 0..22. Lines a feature window has rewritten take that window's form.
QString LineText(int line, const TConnectedDevice& facts, int keyCount);
// Line 17: "Ključeva u listi:" + 14 blanks + count.
QString KeyCountLineText(int keyCount);

// A line as label and value, for drawing the values in a column of their own: the blanks that
// follow one of the tree's labels are the split, whatever blanks the value holds. Headings, the
// identification line and any other text have no split and are drawn as they are.
struct LineParts {
    bool split = false;
    QString label;  // without the blanks
    QString value;  // may be empty (line 14 in On/Off mode)
};
LineParts SplitLine(const QString& text);

}  // namespace SummaryTree
