/*
 * Collects the client's identity in two stages. init() is synchronous: package data, then the info
 * file, whose texts win, then device data, from which the fingerprint is hashed. ensureUdid() is
 * asynchronous and looks for a device id in memory, in the preferences, in a file on Android and
 * finally at the service, to which it sends the fingerprint, so init() belongs before it.
 * Unreadable package or device data is logged and tolerated, whereas an unusable info file throws.
 */
#include "app_config.h"

#include "app_context.h"
#include "rpc/user.h"
#include "util/preferences.h"

#include <QCryptographicHash>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QSaveFile>

Q_LOGGING_CATEGORY(lcConfig, "pelarin.config")

namespace pelarin {

namespace {
// Size in bytes that the Android identity file must have exactly before its content is accepted as
// a device id.
constexpr int udidLength = 36;

// Treats a missing key and an empty value alike, so a device that reports "" as its model still
// ends up with the fallback.
QString text(const QVariantMap& map, const QString& key, const QString& fallback)
{
    const QString value = map.value(key).toString();
    return value.isEmpty() ? fallback : value;
}
} // namespace

AppConfig::AppConfig(Os os, std::shared_ptr<const DeviceInfoSource> device, QString infoPath, QObject* parent)
    : QObject(parent)
    , m_os(os)
    , m_device(device ? std::move(device) : std::make_shared<SystemDeviceInfo>())
    , m_infoPath(std::move(infoPath))
{
}

void AppConfig::init()
{
    // The fingerprint doubles as the "done" mark. When none could be computed it stays empty, and
    // a later call reads everything again.
    if (!m_fingerprint.isEmpty()) {
        return;
    }
    try {
        const PackageInfo package = m_device->packageInfo();
        m_appName = package.appName;
        m_version = package.version;
        m_buildNumber = package.buildNumber;
    } catch (const DeviceInfoError& e) {
        qCDebug(lcConfig) << "package information unreadable:" << e.what();
    }
    // Runs after the package was read because the package's version and build number serve as
    // fallbacks for texts the info file lacks.
    _readInfoJson(m_version, m_buildNumber);

    auto map = _readDevice();
    if (map) {
        m_fingerprint = _fingerprint(*map);
    }
}

void AppConfig::_readInfoJson(const QString& packageVersion, const QString& packageBuild)
{
    QFile file(m_infoPath);
    if (!file.open(QIODevice::ReadOnly)) {
        throw AppConfigError("cannot read " + m_infoPath.toStdString());
    }
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        throw AppConfigError(m_infoPath.toStdString() + " is not a JSON object");
    }
    const QJsonObject info = document.object();
    // Rejects a missing member, a text and a fraction alike: for 2.5 toInteger() gives 0, which
    // differs from 2.5, so the error is thrown. Both channel numbers are mandatory for this
    // reason.
    const auto integer = [&](const char* key) {
        const QJsonValue v = info.value(QLatin1String(key));
        if (!v.isDouble() || v.toDouble() != double(v.toInteger())) {
            throw AppConfigError(m_infoPath.toStdString() + " needs an integer \"" + key + "\"");
        }
        return v.toInteger();
    };
    // A member of another type counts as missing, so a version written as the number 3 yields the
    // fallback. An empty text is still a text and is kept.
    const auto textOr = [&](const char* key, const QString& fallback) {
        const QJsonValue v = info.value(QLatin1String(key));
        return v.isString() ? v.toString() : fallback;
    };
    m_channel = integer("channel");
    m_channelType = integer("channelType");
    m_app = textOr("app", QStringLiteral("app"));
    m_version = textOr("version", packageVersion);
    m_buildNumber = textOr("buildNumber", packageBuild);
}

// Has two results: it sets vendor, model and system version as a side effect, and returns the
// identity values that go into the fingerprint. Returning nothing means that no fingerprint is
// made. _fingerprint() reads the fields set here, so it has to come second.
std::optional<QVariantMap> AppConfig::_readDevice()
{
    const auto read = [this]() -> std::optional<QVariantMap> {
        try {
            return m_device->deviceInfo(m_os);
        } catch (const DeviceInfoError& e) {
            qCDebug(lcConfig) << "device information unreadable:" << e.what();
            return std::nullopt;
        }
    };
    // Picked identity values that the system does not report count as empty text.
    const auto picked = [](QVariantMap info, const QStringList& keys) {
        // Adding absent keys keeps the number and order of the hashed values fixed for a platform;
        // a dropped key would shift the values after it.
        for (const QString& key : keys) {
            if (!info.contains(key)) {
                info.insert(key, QString());
            }
        }
        return _pick(info, keys);
    };

    switch (m_os) {
    case Os::Android: {
        const QVariantMap info = read().value_or(QVariantMap());
        m_vendor = text(info, QStringLiteral("manufacturer"), QStringLiteral("unknown"));
        m_model = text(info, QStringLiteral("model"), QStringLiteral("unknown"));
        m_osVersion = text(info, QStringLiteral("release"), QStringLiteral("unknown"));
        return picked(info, {QStringLiteral("androidId")});
    }
    case Os::IOS: {
        const QVariantMap info = read().value_or(QVariantMap());
        m_vendor = QStringLiteral("Apple");
        m_model = text(info, QStringLiteral("name"), QStringLiteral("unknown"));
        m_osVersion = text(info, QStringLiteral("systemVersion"), QStringLiteral("unknown"));
        return picked(info, {QStringLiteral("identifierForVendor")});
    }
    case Os::MacOS: {
        const QVariantMap info = read().value_or(QVariantMap());
        m_vendor = QStringLiteral("Apple");
        // Taken without a fallback, so an unreported model or release becomes empty text here
        // instead of "unknown". Both also enter the fingerprint.
        m_model = info.value(QStringLiteral("model")).toString();
        m_osVersion = info.value(QStringLiteral("osRelease")).toString();
        return picked(info, {QStringLiteral("computerName"), QStringLiteral("kernelVersion")});
    }
    case Os::Windows: {
        // Starting values for the hash; only the keys that the system really reports replace them,
        // so a failed read still leaves a complete map. Vendor and model are not touched for this
        // platform and keep their initial "unknown".
        QVariantMap map{{QStringLiteral("computerName"), QStringLiteral("Unknown")},
                        {QStringLiteral("numberOfCores"), 4},
                        {QStringLiteral("systemMemoryInMegabytes"), 8096}};
        if (const auto info = read()) {
            for (const char* key : {"computerName", "numberOfCores", "systemMemoryInMegabytes"}) {
                if (info->contains(QLatin1String(key))) {
                    map.insert(QLatin1String(key), info->value(QLatin1String(key)));
                }
            }
        }
        const QString versionText = m_device->operatingSystemVersion();
        // Finds the number between a closing quote plus space and the next space: "Windows 10 Pro"
        // 10.0 (Build 19045) gives 10.0. Without a match the earlier version text stays, while the
        // full text is hashed either way.
        static const QRegularExpression versionPattern(QStringLiteral("\" ([0-9.]+) "));
        const auto match = versionPattern.match(versionText);
        if (match.hasMatch()) {
            m_osVersion = match.captured(1);
        }
        map.insert(QStringLiteral("operatingSystemVersion"), versionText);
        return map;
    }
    case Os::Linux: {
        // Without a fingerprint every Linux machine would share one device id.
        const QVariantMap info = read().value_or(QVariantMap());
        if (!info.contains(QStringLiteral("machineId"))) {
            return std::nullopt;
        }
        m_vendor = text(info, QStringLiteral("vendor"), QStringLiteral("unknown"));
        m_model = text(info, QStringLiteral("model"), QStringLiteral("unknown"));
        m_osVersion = text(info, QStringLiteral("osRelease"), QStringLiteral("unknown"));
        return picked(info, {QStringLiteral("machineId"), QStringLiteral("kernelVersion")});
    }
    }
    return std::nullopt;
}

// Hashes the values, not the keys, in key order. With androidId a1, model M, osVersion 14 and
// vendor V the input is a1:M:14:V. The result is 32 hex digits of MD5 followed by 4 of checksum.
// Changing a key name, a fallback or the separator can change the fingerprint of existing devices.
QString AppConfig::_fingerprint(QVariantMap map) const
{
    map.insert(QStringLiteral("osVersion"), m_osVersion);
    map.insert(QStringLiteral("vendor"), m_vendor);
    map.insert(QStringLiteral("model"), m_model);
    // QVariantMap iterates in ascending order of UTF-16 code units.
    QStringList values;
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        values << it.value().toString();
    }
    const QString digest = QString::fromLatin1(
        QCryptographicHash::hash(values.join(QLatin1Char(':')).toUtf8(), QCryptographicHash::Md5).toHex());
    return digest + _checksum(digest);
}

// Adds up the digit values and writes the sum as four hex digits: ff01 gives 15 + 15 + 0 + 1 = 31,
// hence 001f. Characters that are not hex digits add nothing. A 32-digit digest reaches at most
// 480, far below the 16-bit mask.
QString AppConfig::_checksum(const QString& hex)
{
    unsigned sum = 0;
    for (const QChar c : hex) {
        bool ok = false;
        const unsigned digit = QString(c).toUInt(&ok, 16);
        if (ok) {
            sum += digit;
        }
    }
    return QStringLiteral("%1").arg(sum & 0xffffu, 4, 16, QLatin1Char('0'));
}

QVariantMap& AppConfig::_pick(QVariantMap& map, const QStringList& keys)
{
    // The iterator advances only past a kept entry; erase() already returns the one after the
    // removed entry, and the old iterator is invalid by then.
    for (auto it = map.begin(); it != map.end();) {
        if (keys.contains(it.key())) {
            ++it;
        } else {
            it = map.erase(it);
        }
    }
    return map;
}

void AppConfig::setGroupUrl(const QString& url)
{
    if (url != m_groupUrl) {
        m_groupUrl = url;
        Q_EMIT addressesChanged();
    }
}

void AppConfig::setWebsiteUrl(const QString& url)
{
    if (url != m_websiteUrl) {
        m_websiteUrl = url;
        Q_EMIT addressesChanged();
    }
}

void AppConfig::setMqttServer(const std::optional<QString>& host)
{
    // Compares the optionals themselves, so a change from nothing to empty text is signalled even
    // though mqttServer() returns the same text for both; hasMqttServer() differs.
    if (host != m_mqttServer) {
        m_mqttServer = host;
        Q_EMIT addressesChanged();
    }
}

// The context is held by reference across suspensions, so the caller must keep it alive until the
// task ends, as signIn() does with its own copy.
QCoro::Task<bool> AppConfig::ensureUdid(const AppContext& context)
{
    if (!m_udid.isEmpty()) {
        co_return true;
    }
    PreferenceStore* store = context.preferences;
    auto prefs = co_await Preferences::getInstance(*store);
    m_udid = prefs.getString(prefkeys::udid).value_or(QString());
    if (!m_udid.isEmpty()) {
        co_return true;
    }

    // Stays empty unless this is Android and the provider names a folder; its presence later also
    // decides whether a newly assigned id is written to that file.
    std::optional<QString> identityFile;
    if (m_os == Os::Android && m_storageDir) {
        if (const auto dir = co_await m_storageDir(); dir && !dir->isEmpty()) {
            identityFile = *dir + QStringLiteral("/.securityconfig");
            QFile file(*identityFile);
            if (file.size() == udidLength && file.open(QIODevice::ReadOnly)) {
                m_udid = QString::fromUtf8(file.readAll());
            }
        }
    }

    if (m_udid.isEmpty()) {
        // Reached only when memory, preferences and file gave nothing. If the call throws, the id
        // is still empty and the next ensureUdid() starts over.
        const QString assigned = co_await User::bare(context).udid(m_fingerprint);
        m_udid = assigned;
        if (!m_udid.isEmpty() && identityFile) {
            // QSaveFile replaces the target only on commit(), so an interrupted write leaves no
            // partial file. A failure here is ignored, because the id is also stored in the
            // preferences below.
            QSaveFile file(*identityFile);
            if (file.open(QIODevice::WriteOnly)) {
                file.write(m_udid.toUtf8());
                file.commit();
            }
        }
    }
    // Also covers an id found in the file, which spares later runs the file and the service. An
    // empty answer is not stored and makes the result false.
    if (!m_udid.isEmpty()) {
        co_await prefs.setString(prefkeys::udid, m_udid);
    }
    co_return !m_udid.isEmpty();
}

} // namespace pelarin
