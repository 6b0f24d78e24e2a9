#include "protocol/HidapiController.h"

HidapiController::HidapiController(QObject* parent) : HidController(parent) {}
HidapiController::~HidapiController() = default;
QList<HidDeviceInfo> HidapiController::enumerate() { return {}; }
std::unique_ptr<HidDevice> HidapiController::open(const HidDeviceInfo&) { return nullptr; }
void HidapiController::startNotifications() {}
void HidapiController::monitorReadable() {}
