#pragma once

#include "app_context.h"
#include "rpc/jrpc.h"

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <algorithm>
#include <optional>

namespace pelarin {

class AppConfig;

// What every service module shares: its name and API version, and the two
// ways of calling the service. A module object is made for one use; its
// tasks do not refer back to it, so it may go away before they finish.
class JrpcModule {
public:
    JrpcModule(Jrpc& jrpc, QString module, QString version);
    virtual ~JrpcModule() = default;

    const QString& module() const { return m_module; }
    QString version() const { return m_version.isEmpty() ? QStringLiteral("v1") : m_version; }
    // "/api/<version>/<module>/<method>"
    QString path(const QString& method) const;

    // POST with the parameters as JSON body; the call's "result".
    QCoro::Task<QJsonValue> call(const QString& method, const QJsonObject& params = {},
                                 const JrpcCacheOptions& extra = {}) const;
    // GET with the parameters in the query; failures of the HTTP client are dropped.
    QCoro::Task<> cast(const QString& method, const QueryItems& params = {},
                       const JrpcCacheOptions& extra = {}) const;

    virtual QueryItems queryParams() const = 0;

private:
    Jrpc* m_jrpc;
    QString m_module;
    QString m_version;
};

// The signed-in account a module speaks for.
struct Account {
    std::optional<qint64> id;
    std::optional<QString> token;
};

// Base of every service module: the common query parameters identifying the
// installation, the device and the account.
class PelarinModule : public JrpcModule {
public:
    PelarinModule(const AppContext& context, QString module, QString version, Account account);

    // The account signed in at this moment (id 0 when there is none).
    static Account accountOf(const AppContext& context);

    const std::optional<qint64>& id() const { return m_account.id; }
    const std::optional<QString>& token() const { return m_account.token; }
    QueryItems queryParams() const override;

private:
    const AppConfig* m_config;
    Account m_account;
};

} // namespace pelarin
