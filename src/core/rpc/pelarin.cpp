/*
 * Builds and sends the requests of the service modules. call() posts JSON and hands back the
 * result; cast() sends a GET whose answer is not read. Both assemble the whole request first, with
 * common parameters from the virtual queryParams(), and then move it into a free coroutine that
 * knows nothing of the module. PelarinModule fills those parameters from the app configuration and
 * an account copied at construction.
 */
#include "rpc/pelarin.h"

#include "account/user_model.h"
#include "app_config.h"
#include "rpc/errors.h"

#include <QCoro/QCoroTimer>
#include <QPointer>
#include <QTimer>

namespace pelarin {

namespace {
// The coroutine frame holds the request and the Jrpc pointer, not the module. This pointer is not
// guarded as the one in castIgnoringFailures is, so the Jrpc has to outlive the send.
QCoro::Task<QJsonValue> callResult(Jrpc* jrpc, JrpcRequest request)
{
    const JrpcResponse response = co_await jrpc->send(std::move(request));
    co_return Jrpc::resultOf(response);
}

QCoro::Task<> castIgnoringFailures(QPointer<Jrpc> jrpc, JrpcRequest request)
{
    // Notifications are not urgent: they go out after what the event loop
    // has waiting, such as the first frame at start-up (the first request
    // loads the TLS back end).
    QTimer later;
    later.setSingleShot(true);
    later.start(0);
    co_await qCoro(later).waitForTimeout();
    // The QPointer turns null if the Jrpc was destroyed during the wait, so this test has to come
    // after it.
    if (!jrpc) {
        co_return;
    }
    try {
        co_await jrpc->send(std::move(request));
    } catch (const TransportError&) {
        // Notifications are lost silently when the network fails.
    } catch (const ResponseFormatError&) {
        // The answer is not read.
    }
}
} // namespace

JrpcModule::JrpcModule(Jrpc& jrpc, QString module, QString version)
    : m_jrpc(&jrpc)
    , m_module(std::move(module))
    , m_version(std::move(version))
{
}

QString JrpcModule::path(const QString& method) const
{
    // An empty version falls back to "v1" in version(). Module "plans" with "v2" and method "list"
    // gives /api/v2/plans/list.
    return QStringLiteral("/api/") + version() + QLatin1Char('/') + m_module + QLatin1Char('/') + method;
}

QCoro::Task<QJsonValue> JrpcModule::call(const QString& method, const QJsonObject& params,
                                         const JrpcCacheOptions& extra) const
{
    JrpcRequest request;
    request.httpMethod = QByteArrayLiteral("POST");
    request.url = m_jrpc->url(path(method), queryParams());
    // Without parameters the request has no body at all, not an empty "{}".
    if (!params.isEmpty()) {
        request.body = QJsonDocument(params).toJson(QJsonDocument::Compact);
    }
    request.extra = extra;
    return callResult(m_jrpc, std::move(request));
}

QCoro::Task<> JrpcModule::cast(const QString& method, const QueryItems& params,
                               const JrpcCacheOptions& extra) const
{
    // A parameter replaces a common one of the same key in its place.
    QueryItems query = queryParams();
    // The search covers what this loop has already appended, so of repeated keys the last wins:
    // biz=1 followed by biz=2 leaves a single biz=2.
    for (const auto& param : params) {
        const auto it = std::find_if(query.begin(), query.end(),
                                     [&](const auto& item) { return item.first == param.first; });
        if (it != query.end()) {
            it->second = param.second;
        } else {
            query.append(param);
        }
    }
    JrpcRequest request;
    request.httpMethod = QByteArrayLiteral("GET");
    request.url = m_jrpc->url(path(method), query);
    request.extra = extra;
    return castIgnoringFailures(m_jrpc, std::move(request));
}

PelarinModule::PelarinModule(const AppContext& context, QString module, QString version, Account account)
    : JrpcModule(*context.jrpc, std::move(module), std::move(version))
    , m_config(context.config)
    , m_account(std::move(account))
{
}

Account PelarinModule::accountOf(const AppContext& context)
{
    const UserModel& user = *context.user;
    // The id is set even when the user has none, as 0, which queryParams() leaves out.
    return {user.id().value_or(0), user.token()};
}

QueryItems PelarinModule::queryParams() const
{
    const AppConfig& c = *m_config;
    QueryItems query{
        {QStringLiteral("version"), c.version()},
        {QStringLiteral("version_code"), c.buildNumber()},
        {QStringLiteral("os"), c.os()},
        {QStringLiteral("os_version"), c.osVersion()},
        {QStringLiteral("vendor"), c.vendor()},
        {QStringLiteral("model"), c.model()},
        {QStringLiteral("app"), c.app()},
        {QStringLiteral("channel"), QString::number(c.channel())},
        {QStringLiteral("channel_type"), QString::number(c.channelType())},
    };
    if (!c.udid().isEmpty()) {
        query.append({QStringLiteral("udid"), c.udid()});
    }
    // Two forms of "no account" end here: an unset id, as StatProxy passes, and the 0 from
    // accountOf(). The token is tested on its own.
    if (m_account.id && *m_account.id != 0) {
        query.append({QStringLiteral("id"), QString::number(*m_account.id)});
    }
    if (m_account.token) {
        query.append({QStringLiteral("token"), *m_account.token});
    }
    return query;
}

} // namespace pelarin
