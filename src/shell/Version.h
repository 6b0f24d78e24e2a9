#pragma once
// The program's version, in the forms it is shown.

#include <QString>

inline const QString kProgramName = QStringLiteral("ZUBO-30 Device Menagement");
// The About box and the application's version.
inline const QString kProgramVersion = QStringLiteral("1.03.1");
// Status bar panel 1: three blanks, "v", major.minor.
inline const QString kStatusVersionText = QStringLiteral("   v1.03");
