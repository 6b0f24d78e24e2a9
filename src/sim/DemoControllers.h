#pragma once
// The controllers the demo starts with, filled so that a first look shows a working tool.

#include <memory>
#include <vector>

#include <QString>

#include "sim/SimController.h"

// "ZUBO-30USB" at an entrance: a handful of keys, no password.
std::shared_ptr<SimController> MakeEntranceController();
// "ZUBO-30LOG" of a residential building: about forty tenants, a log of a few hundred events,
// password kDemoPassword.
std::shared_ptr<SimController> MakeBuildingController();
// A fresh controller of the model with an empty key table.
std::shared_ptr<SimController> MakeBlankController(const QString& model, int serialNumber);

inline const QString kDemoPassword = QStringLiteral("1234");

struct DemoReaderKey {
    QString label;
    SimController::Id id;
};
// Keys that can be held at the reader of this controller: its masters (and WiFi masters), two
// keys of its table and two it does not know.
std::vector<DemoReaderKey> DemoReaderKeys(const SimController& controller);
