#pragma once

#include "platform/device_win.h"
#include "platform/os.h"

#include <QString>
#include <QVariantMap>

#include <functional>
#include <stdexcept>

namespace pelarin {

struct PackageInfo {
    QString appName;
    QString version;
    QString buildNumber;
};

// Device readings are unavailable on this system.
class DeviceInfoError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Package and device information per system. Keys of deviceInfo():
//   android: "manufacturer", "model", "release", "androidId"
//   ios:     "name", "systemVersion", "identifierForVendor"
//   macos:   "model", "osRelease", "computerName", "kernelVersion"
//   windows: "computerName", "numberOfCores" (logical processors), "systemMemoryInMegabytes"
//   linux:   "vendor", "model", "osRelease", "machineId", "kernelVersion"
// Absent readings are left out of the map.
class DeviceInfoSource {
public:
    virtual ~DeviceInfoSource() = default;
    // Throws DeviceInfoError when unreadable.
    virtual PackageInfo packageInfo() const = 0;
    // Throws DeviceInfoError when unreadable.
    virtual QVariantMap deviceInfo(Os os) const = 0;
    // The runtime's version text of the system, e.g. "\"Windows 10 Pro\" 10.0 (Build 19045)".
    virtual QString operatingSystemVersion() const = 0;
};

// Real readings of the machine the process runs on.
class SystemDeviceInfo final : public DeviceInfoSource {
public:
    using WindowsReader = std::function<WindowsReadings()>;

    // readWindows gives the readings behind deviceInfo(Os::Windows); by
    // default the Windows API on Windows, the portable readings elsewhere.
    explicit SystemDeviceInfo(WindowsReader readWindows = {});

    PackageInfo packageInfo() const override;
    QVariantMap deviceInfo(Os os) const override;
    QString operatingSystemVersion() const override;

private:
    WindowsReader m_readWindows;
};

} // namespace pelarin
