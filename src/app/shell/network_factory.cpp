#include "shell/network_factory.h"

#include <QNetworkAccessManager>
#include <QNetworkRequest>

#include <mutex>
#include <optional>

namespace pelarin {

struct NetworkFactory::Shared {
    JrpcOptions options;
    bool extraTrust = false;
    std::once_flag once;
    // Not made before it is needed: even an empty configuration loads the TLS
    // back end and the system's authorities, which would delay the first frame.
    std::optional<QSslConfiguration> configuration;

    const QSslConfiguration& ssl()
    {
        std::call_once(once, [this] { configuration = sslConfigurationFor(options); });
        return *configuration;
    }
};

namespace {
class TrustingNetworkManager final : public QNetworkAccessManager {
public:
    TrustingNetworkManager(std::shared_ptr<NetworkFactory::Shared> shared, QObject* parent)
        : QNetworkAccessManager(parent)
        , m_shared(std::move(shared))
    {
    }

protected:
    QNetworkReply* createRequest(Operation op, const QNetworkRequest& original, QIODevice* data) override
    {
        // Given extra authorities, the TLS library checks against those alone:
        // they are the service's. Every other address keeps the system's.
        if (!m_shared->extraTrust || original.url().scheme() != QLatin1String("https") ||
            original.url().host() != m_shared->options.baseUrl.host()) {
            return QNetworkAccessManager::createRequest(op, original, data);
        }
        QNetworkRequest request(original);
        request.setSslConfiguration(m_shared->ssl());
        return QNetworkAccessManager::createRequest(op, request, data);
    }

private:
    std::shared_ptr<NetworkFactory::Shared> m_shared;
};
} // namespace

NetworkFactory::NetworkFactory(const Jrpc& jrpc)
    : NetworkFactory(jrpc.options())
{
}

NetworkFactory::NetworkFactory(JrpcOptions options)
    : m_shared(std::make_shared<Shared>())
{
    m_shared->options = std::move(options);
    m_shared->extraTrust =
        !m_shared->options.caFile.isEmpty() || !m_shared->options.extraCaCertificates.isEmpty();
}

NetworkFactory::~NetworkFactory() = default;

QNetworkAccessManager* NetworkFactory::create(QObject* parent)
{
    return new TrustingNetworkManager(m_shared, parent);
}

} // namespace pelarin
