#pragma once

#include "api_error.h"
#include "backend.h"

#include <QHash>
#include <QHostAddress>
#include <QJsonValue>
#include <QUrlQuery>

#include <optional>

namespace devservice {

// One call of the API: its parameters (JSON body, or the query for GET),
// the common query parameters, and the signed-in account when the method
// needs one.
struct Call {
    Params params;
    QUrlQuery query;
    QHostAddress from;
    std::optional<Account> account;
    const Account& self() const { return *account; }
};

// The service modules behind /api/<version>/<module>/<method>.
class Api {
public:
    enum class Verb { Post, Get };

    explicit Api(Backend& backend);

    struct Method {
        Verb verb = Verb::Post;
        bool signedIn = false;
        QJsonValue (Api::*handler)(Call&) = nullptr;
    };
    // Nothing for an unknown version, module or method.
    const Method* find(const QString& version, const QString& module, const QString& method) const;
    // The call's result; throws ApiError.
    QJsonValue invoke(const Method& method, Call& call);

private:
    QJsonValue usersUdid(Call&);
    QJsonValue usersRegister(Call&);
    QJsonValue usersLogin(Call&);
    QJsonValue usersForgot(Call&);
    QJsonValue usersChangePassword(Call&);
    QJsonValue usersBindInviter(Call&);
    QJsonValue usersInfo(Call&);
    QJsonValue nodesList(Call&);
    QJsonValue nodesRecommended(Call&);
    QJsonValue nodesAcquire(Call&);
    QJsonValue plansList(Call&);
    QJsonValue couponsList(Call&);
    QJsonValue ordersCreate(Call&);
    QJsonValue ordersList(Call&);
    QJsonValue ordersQuery(Call&);
    QJsonValue messagesList(Call&);
    QJsonValue messagesCreate(Call&);
    QJsonValue messagesUnread(Call&);
    QJsonValue messagesMark(Call&);
    QJsonValue systemConfig(Call&);
    QJsonValue systemHelps(Call&);
    QJsonValue systemCheckVersion(Call&);
    QJsonValue shareInfo(Call&);
    QJsonValue adsBanners(Call&);
    QJsonValue statsEvent(Call&);

    const NodeConfig* _recommendedNode(const Account& account) const;
    QJsonObject _node(const NodeConfig& node) const;

    Backend& m_backend;
    QHash<QString, Method> m_methods;
};

// A new password: 6 to 64 characters.
QString checkedPassword(const Params& params, const char* key);

} // namespace devservice
