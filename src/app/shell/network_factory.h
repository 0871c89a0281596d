#pragma once

#include "rpc/jrpc.h"

#include <QQmlNetworkAccessManagerFactory>

#include <memory>

namespace pelarin {

// The QML engine's network access (pictures): addresses on the service's
// host trust the same extra authorities as the service client, all others the
// system's. Install it on the engine before anything is loaded from the network.
class NetworkFactory : public QQmlNetworkAccessManagerFactory {
public:
    // Copies the client's options; the TLS settings are built at the first
    // HTTPS request, as the client's own are.
    explicit NetworkFactory(const Jrpc& jrpc);
    explicit NetworkFactory(JrpcOptions options);
    ~NetworkFactory() override;

    // Called by the engine, possibly from its loader threads.
    QNetworkAccessManager* create(QObject* parent) override;

    struct Shared;

private:
    std::shared_ptr<Shared> m_shared;
};

} // namespace pelarin
