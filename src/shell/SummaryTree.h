#pragma once
// Texts of the main window's summary tree. Lines are numbered from 0 in display order; each
// hangs under its parent line. Labels carry trailing blanks that align the values.

#include <array>
#include <cstdint>

#include <QList>
#include <QString>

#include "protocol/DeviceModel.h"

namespace SummaryTree {

constexpr int kLineCount = 23;
constexpr int kKeyCountLine = 17;

// Everything the lines show; filled as the connect learns it.
struct Facts {
    QString modelName;
    QString maxKeys;
    QString versionText;
    QString serialNumber;
    QString identification;
    std::array<QString, 3> masterKeyIds;
    bool passwordSet = false;
    int operatingMode = 0;
    std::uint32_t lockOnTime = 0;
    std::uint32_t protectivePause = 0;
    int keyCount = 0;
    std::uint32_t totalActivations = 0;
    std::array<QString, 3> wifiMasterKeyIds;
};

// Parent line of a line, -1 for the root and for numbers outside 0..22.
int ParentLine(int line);
// Whether the tree of this model has the line (18..20 for models with a log, 21..22 for WiFi).
bool ModelHasLine(const QString& modelName, int line);
// Lines of the model's full tree, in display order.
QList<int> LinesForModel(const QString& modelName);

// Exact text of a line; empty for numbers outside 0..22.
QString LineText(int line, const Facts& facts);
// Line 17: "Ključeva u listi:" + 14 blanks + count.
QString KeyCountLineText(int keyCount);

}  // namespace SummaryTree
