/*
 * Gathers package, device and system version readings, leaving missing device values out of the
 * map instead of storing them empty. deviceInfo() follows the system it is given, not the one it
 * runs on: the Windows branch goes through the stored reader, which the constructor's caller can
 * replace, while the macOS and Linux branches read the machine directly.
 */
#include "platform/device_info.h"

#include <QFile>
#include <QSysInfo>
#include <QThread>

#include <utility>

#if defined(Q_OS_UNIX)
#include <unistd.h>
#endif
#if defined(Q_OS_MACOS)
#include <sys/sysctl.h>
#endif

namespace pelarin {

namespace {
// An unreadable file gives an empty string, which insertIfPresent() later drops. Trimming removes
// the newline that ends a sysfs value.
QString readTrimmed(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return QString::fromUtf8(file.readAll()).trimmed();
}

QString hardwareModel()
{
#if defined(Q_OS_MACOS)
    char buffer[256] = {};
    // Passed in as the buffer's capacity, overwritten with the number of bytes returned.
    size_t size = sizeof(buffer);
    if (sysctlbyname("hw.model", buffer, &size, nullptr, 0) == 0) {
        return QString::fromUtf8(buffer);
    }
    return {};
#else
    return readTrimmed(QStringLiteral("/sys/class/dmi/id/product_name"));
#endif
}

void insertIfPresent(QVariantMap& map, const QString& key, const QString& value)
{
    if (!value.isEmpty()) {
        map.insert(key, value);
    }
}

#if !defined(Q_OS_WIN)
// What a run as Windows (PELARIN_OS) on another system reports.
WindowsReadings portableReadings()
{
    WindowsReadings readings{QSysInfo::machineHostName().toStdWString(), QThread::idealThreadCount(), {}};
#if defined(_SC_PHYS_PAGES)
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGESIZE);
    if (pages > 0 && pageSize > 0) {
        // Widened before multiplying, because the byte count can overflow a 32-bit long: 4194304
        // pages of 4096 bytes give 16777216 kilobytes.
        readings.memoryInKilobytes = std::uint64_t(pages) * std::uint64_t(pageSize) / 1024;
    }
#endif
    return readings;
}
#endif
} // namespace

SystemDeviceInfo::SystemDeviceInfo(WindowsReader readWindows)
    : m_readWindows(std::move(readWindows))
{
    // Calling an empty function would throw in deviceInfo(), so a default takes its place here.
    if (!m_readWindows) {
#if defined(Q_OS_WIN)
        m_readWindows = readWindowsDevice;
#else
        m_readWindows = portableReadings;
#endif
    }
}

PackageInfo SystemDeviceInfo::packageInfo() const
{
    return {QStringLiteral(PELARIN_APP_NAME), QStringLiteral(PELARIN_VERSION),
            QStringLiteral(PELARIN_BUILD_NUMBER)};
}

QVariantMap SystemDeviceInfo::deviceInfo(Os os) const
{
    QVariantMap info;
    switch (os) {
    case Os::Windows: {
        const WindowsReadings readings = m_readWindows();
        insertIfPresent(info, QStringLiteral("computerName"), QString::fromStdWString(readings.computerName));
        if (readings.logicalProcessors && *readings.logicalProcessors > 0) {
            info.insert(QStringLiteral("numberOfCores"), *readings.logicalProcessors);
        }
        // Whole megabytes, rounded down: 16777216 kilobytes become 16384. A missing reading counts
        // as 0 and is left out, as is anything under 1024 kilobytes.
        if (const qint64 megabytes = qint64(readings.memoryInKilobytes.value_or(0) / 1024); megabytes > 0) {
            info.insert(QStringLiteral("systemMemoryInMegabytes"), megabytes);
        }
        // Windows without a single reading is an error; the macOS and Linux branches return an
        // empty map in that case.
        if (info.isEmpty()) {
            throw DeviceInfoError("device information unreadable");
        }
        break;
    }
    case Os::MacOS:
        insertIfPresent(info, QStringLiteral("model"), hardwareModel());
        insertIfPresent(info, QStringLiteral("osRelease"), QSysInfo::productVersion());
        insertIfPresent(info, QStringLiteral("computerName"), QSysInfo::machineHostName());
        insertIfPresent(info, QStringLiteral("kernelVersion"), QSysInfo::kernelVersion());
        break;
    case Os::Linux:
        insertIfPresent(info, QStringLiteral("vendor"),
                        readTrimmed(QStringLiteral("/sys/class/dmi/id/sys_vendor")));
        insertIfPresent(info, QStringLiteral("model"), hardwareModel());
        insertIfPresent(info, QStringLiteral("osRelease"), QSysInfo::productVersion());
        insertIfPresent(info, QStringLiteral("machineId"), QString::fromLatin1(QSysInfo::machineUniqueId()));
        insertIfPresent(info, QStringLiteral("kernelVersion"), QSysInfo::kernelVersion());
        break;
    case Os::Android:
    case Os::IOS:
        // Read by the native host on phones; nothing to read from here.
        throw DeviceInfoError("device information unreadable");
    }
    return info;
}

QString SystemDeviceInfo::operatingSystemVersion() const
{
    // The kernel version fills the build slot, so a kernel 5.15.0 ends the text with "(Build
    // 5.15.0)".
    return QStringLiteral("\"%1\" %2 (Build %3)")
        .arg(QSysInfo::prettyProductName(), QSysInfo::productVersion(), QSysInfo::kernelVersion());
}

} // namespace pelarin
