#pragma once

#include "platform/device_info.h"
#include "platform/os.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

namespace pelarin {

struct AppContext;

// "assets/info.json" is missing or malformed.
class AppConfigError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// What the client says about itself in every service call, the device
// fingerprint and the device id the service assigns to it.
class AppConfig : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString appName READ appName CONSTANT)
    Q_PROPERTY(QString version READ version CONSTANT)
    Q_PROPERTY(QString os READ os CONSTANT)
    Q_PROPERTY(QString groupUrl READ groupUrl NOTIFY addressesChanged)
    Q_PROPERTY(QString websiteUrl READ websiteUrl NOTIFY addressesChanged)
    Q_PROPERTY(QString mqttServer READ mqttServer NOTIFY addressesChanged)

public:
    // Resolves the Android storage folder that holds the device-identity file.
    using StorageDirProvider = std::function<QCoro::Task<std::optional<QString>>()>;

    explicit AppConfig(Os os = currentOs(), std::shared_ptr<const DeviceInfoSource> device = {},
                       QString infoPath = QStringLiteral(":/assets/info.json"), QObject* parent = nullptr);

    // Fills the fields once; does nothing after a fingerprint was computed.
    // Throws AppConfigError when "assets/info.json" is unusable.
    void init();

    // True when the client has a device id afterwards. Service failures pass through.
    QCoro::Task<bool> ensureUdid(const AppContext& context);

    void setStorageDirProvider(StorageDirProvider provider) { m_storageDir = std::move(provider); }
    // The service's addresses; empty text means the service gave none.
    void setGroupUrl(const QString& url);
    void setWebsiteUrl(const QString& url);
    // Nothing: the service names no push server. Empty text is a name.
    void setMqttServer(const std::optional<QString>& host);

    QString app() const { return m_app; }
    qint64 channel() const { return m_channel; }
    qint64 channelType() const { return m_channelType; }
    QString appName() const { return m_appName; }
    QString version() const { return m_version; }
    QString buildNumber() const { return m_buildNumber; }
    QString os() const { return osName(m_os); }
    Os osKind() const { return m_os; }
    QString osVersion() const { return m_osVersion; }
    QString vendor() const { return m_vendor; }
    QString model() const { return m_model; }
    QString fingerprint() const { return m_fingerprint; }
    QString udid() const { return m_udid; }
    void setUdid(const QString& udid) { m_udid = udid; }
    QString groupUrl() const { return m_groupUrl; }
    QString websiteUrl() const { return m_websiteUrl; }
    QString mqttServer() const { return m_mqttServer.value_or(QString()); }
    bool hasMqttServer() const { return m_mqttServer.has_value(); }

Q_SIGNALS:
    void addressesChanged();

private:
    void _readInfoJson(const QString& packageVersion, const QString& packageBuild);
    std::optional<QVariantMap> _readDevice();
    QString _fingerprint(QVariantMap map) const;
    static QString _checksum(const QString& hex);
    static QVariantMap& _pick(QVariantMap& map, const QStringList& keys);

    Os m_os;
    std::shared_ptr<const DeviceInfoSource> m_device;
    QString m_infoPath;
    StorageDirProvider m_storageDir;

    QString m_app = QStringLiteral("app");
    qint64 m_channel = 1;
    qint64 m_channelType = 0;
    QString m_appName;
    QString m_version;
    QString m_buildNumber;
    QString m_osVersion = QStringLiteral("unknown");
    QString m_vendor = QStringLiteral("unknown");
    QString m_model = QStringLiteral("unknown");
    QString m_fingerprint;
    QString m_udid;
    QString m_groupUrl;
    QString m_websiteUrl;
    std::optional<QString> m_mqttServer;
};

} // namespace pelarin
