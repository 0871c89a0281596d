#include "platform/device_info.h"

#include <QFile>
#include <QSysInfo>
#include <QThread>

#if defined(Q_OS_UNIX)
#include <unistd.h>
#endif
#if defined(Q_OS_MACOS)
#include <sys/sysctl.h>
#endif

namespace pelarin {

namespace {
QString readTrimmed(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return QString::fromUtf8(file.readAll()).trimmed();
}

qint64 memoryInMegabytes()
{
#if defined(Q_OS_UNIX) && defined(_SC_PHYS_PAGES)
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGESIZE);
    if (pages > 0 && pageSize > 0) {
        return qint64(pages) * pageSize / (qint64{1024} * 1024);
    }
#endif
    return 0;
}

QString hardwareModel()
{
#if defined(Q_OS_MACOS)
    char buffer[256] = {};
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
} // namespace

PackageInfo SystemDeviceInfo::packageInfo() const
{
    return {QStringLiteral(PELARIN_APP_NAME), QStringLiteral(PELARIN_VERSION),
            QStringLiteral(PELARIN_BUILD_NUMBER)};
}

QVariantMap SystemDeviceInfo::deviceInfo(Os os) const
{
    QVariantMap info;
    const QString host = QSysInfo::machineHostName();
    switch (os) {
    case Os::Windows: {
        const qint64 memory = memoryInMegabytes();
        if (host.isEmpty() || memory <= 0) {
            throw DeviceInfoError("device information unreadable");
        }
        info.insert(QStringLiteral("computerName"), host);
        info.insert(QStringLiteral("numberOfCores"), QThread::idealThreadCount());
        info.insert(QStringLiteral("systemMemoryInMegabytes"), memory);
        break;
    }
    case Os::MacOS:
        insertIfPresent(info, QStringLiteral("model"), hardwareModel());
        insertIfPresent(info, QStringLiteral("osRelease"), QSysInfo::productVersion());
        insertIfPresent(info, QStringLiteral("computerName"), host);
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
    return QStringLiteral("\"%1\" %2 (Build %3)")
        .arg(QSysInfo::prettyProductName(), QSysInfo::productVersion(), QSysInfo::kernelVersion());
}

} // namespace pelarin
