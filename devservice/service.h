#pragma once

#include "backend.h"
#include "release.h"

#include <QHostAddress>
#include <QHttpServer>
#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>

namespace devservice {

class Api;
class LimitedSslServer;
class MqttPublisher;
class Pages;

struct ServiceOptions {
    QString dataDir;     // made on first start; keeps the database, certificates, config and keys
    quint16 port = 8443; // 0: any free port
    QString mqttHost = QStringLiteral("127.0.0.1");
    quint16 mqttPort = 1883;
    Clock clock; // the system clock when empty
    qint64 maxBodyBytes = 64 * 1024;
    // The secret key that signs the release's installer (the build's
    // development key by default); unreadable: the installer goes unsigned.
    QString releaseKeyFile = QStringLiteral(PELARIN_DEV_RELEASE_KEY);
};

// The development service: the client's whole API over HTTPS on 127.0.0.1,
// the payment page, the support console and the event list, with its state
// in an SQLite file in the data folder.
class DevService : public QObject {
    Q_OBJECT
public:
    explicit DevService(ServiceOptions options, QObject* parent = nullptr);
    ~DevService() override;

    // Prepares the data folder and starts listening; throws std::exception.
    void start();

    quint16 port() const;
    QUrl baseUrl() const { return m_baseUrl; }
    QString caFile() const;
    QString databaseFile() const;
    QString consoleKeyFile() const;
    MqttPublisher* mqtt() const { return m_mqtt.get(); }

    static QString defaultDataDir();

private:
    void _prepareDataDir();
    QString _consoleKey();
    ServiceConfig _loadConfig();
    void _route();
    void _respond(const char* name, QHttpServerResponder&& responder,
                  const std::function<QHttpServerResponse()>& make);
    QHttpServerResponse _releaseFile(const QString& name) const;
    QHttpServerResponse _api(const QString& version, const QString& module, const QString& method,
                             const QHttpServerRequest& request);

    ServiceOptions m_options;
    QUrl m_baseUrl;
    std::unique_ptr<Store> m_store;
    std::unique_ptr<MqttPublisher> m_mqtt;
    std::unique_ptr<Backend> m_backend;
    std::unique_ptr<Api> m_api;
    std::unique_ptr<Pages> m_pages;
    QHttpServer m_http;
    LimitedSslServer* m_tls = nullptr; // owned by m_http
    std::optional<ReleaseFiles> m_release;
};

} // namespace devservice
