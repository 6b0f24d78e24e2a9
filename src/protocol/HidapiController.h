#pragma once
// Real controllers through hidapi (hidraw backend) and a libudev monitor for arrivals.

#include <memory>

#include "protocol/HidDevice.h"

class QSocketNotifier;
struct udev;
struct udev_monitor;

class HidapiController : public HidController {
    Q_OBJECT
public:
    explicit HidapiController(QObject* parent = nullptr);
    ~HidapiController() override;

    QList<HidDeviceInfo> enumerate() override;
    std::unique_ptr<HidDevice> open(const HidDeviceInfo& info) override;
    void startNotifications() override;

private:
    void monitorReadable();

    udev* udev_ = nullptr;
    udev_monitor* monitor_ = nullptr;
    QSocketNotifier* notifier_ = nullptr;
    bool changePending_ = false;
};
