#pragma once
// The controllers the demo starts with, filled so that a first look shows a working tool.

#include <memory>
#include <optional>
#include <vector>

#include <QDateTime>
#include <QString>

#include "sim/SimController.h"

// "ZUBO-30USB" at an entrance: a handful of keys, no password.
std::shared_ptr<SimController> MakeEntranceController();
// "ZUBO-30LOG" of a residential building: about forty tenants, a log of kBuildingEvents events
// (the ring has wrapped), password kDemoPassword.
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

// --- event ring ---------------------------------------------------------------------------------

inline constexpr int kBuildingEvents = 10000;

// Records `count` events between from and until (roughly): passages of the active keys of the
// controller's table and now and then of its master keys (relay on, relay off a lock time
// later), the relay held open and closed by hand (START, STOP) and clock settings. Returns the
// time of the last clock setting, if there was one.
std::optional<QDateTime> AddDemoEvents(SimController& controller, int count, const QDateTime& from,
                                       const QDateTime& until, std::uint32_t seed = 20240607u);
