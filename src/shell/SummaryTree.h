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

}  // namespace SummaryTree
