/*
 * Turns the calls of one RPC module into coroutines with typed results. Each method builds its
 * JSON parameters, starts call() with a cache option and passes the pending call to an adapter:
 * asText, asObject, discard or json::mapResult with _signInResult. Where a result is wanted, a
 * reply of the wrong shape ends in ResponseFormatError, so callers get a checked value or an
 * exception.
 */
#include "rpc/user.h"

#include "rpc/errors.h"
#include "rpc/json_fields.h"

namespace pelarin {

namespace {
const JrpcCacheOptions noCache{.noCache = true};

// The pending call is taken by value so that it lives in this coroutine's frame: the User methods
// are plain functions and have returned by the time it is awaited. A null reply becomes a null
// QString, while a number or an object throws.
QCoro::Task<QString> asText(QCoro::Task<QJsonValue> call)
{
    const QJsonValue value = co_await std::move(call);
    if (value.isNull()) {
        co_return QString();
    }
    if (!value.isString()) {
        throw ResponseFormatError("expected a text result");
    }
    co_return value.toString();
}

QCoro::Task<QJsonObject> asObject(QCoro::Task<QJsonValue> call)
{
    const QJsonValue value = co_await std::move(call);
    if (!value.isObject()) {
        throw ResponseFormatError("expected an object result");
    }
    co_return value.toObject();
}

QCoro::Task<> discard(QCoro::Task<QJsonValue> call)
{
    // Only the value is dropped; an exception from the call still reaches the caller.
    co_await std::move(call);
}
} // namespace

User::User(const AppContext& context, Account account)
    : PelarinModule(context, QStringLiteral("users"), QStringLiteral("v1"), std::move(account))
{
}

SignInResult User::_signInResult(const QJsonValue& value)
{
    // For anything but an object toObject() is empty, so the lookups come out undefined and the
    // shape can be checked once, below.
    const QJsonObject object = value.toObject();
    const QJsonValue id = object.value(QLatin1String("id"));
    const QJsonValue token = object.value(QLatin1String("token"));
    const QJsonValue inviter = object.value(QLatin1String("ipInviterCode"));
    const bool idAbsent = id.isUndefined() || id.isNull();
    // toInteger() gives 0 for a number with a fraction, so an id of 12.5 compares 12.5 with 0.0
    // and is refused, while 12 passes. A missing or null id is accepted.
    if (!value.isObject() || !(idAbsent || (id.isDouble() && id.toDouble() == double(id.toInteger()))) ||
        !token.isString() || !(inviter.isUndefined() || inviter.isNull() || inviter.isString())) {
        throw ResponseFormatError("malformed sign-in result");
    }
    SignInResult result{idAbsent ? std::nullopt : std::optional<qint64>(id.toInteger()), token.toString(),
                        std::nullopt};
    if (inviter.isString()) {
        result.ipInviterCode = inviter.toString();
    }
    return result;
}

QCoro::Task<QString> User::udid(const QString& fingerprint) const
{
    return asText(call(QStringLiteral("udid"), {{QStringLiteral("fingerprint"), fingerprint}}, noCache));
}

QCoro::Task<QJsonObject> User::info() const
{
    QJsonObject params;
    if (token()) {
        params.insert(QStringLiteral("token"), *token());
    }
    return asObject(call(QStringLiteral("info"), params, {.forceRefresh = true}));
}

QCoro::Task<SignInResult> User::register_() const
{
    return json::mapResult(call(QStringLiteral("register"), {}, noCache), _signInResult);
}

QCoro::Task<SignInResult> User::login(const QString& username, const QString& password) const
{
    return json::mapResult(
        call(QStringLiteral("login"),
             {{QStringLiteral("username"), username}, {QStringLiteral("password"), password}}, noCache),
        _signInResult);
}

QCoro::Task<SignInResult> User::forgot(const QString& tradeNo, const QString& newPassword) const
{
    return json::mapResult(
        call(QStringLiteral("forgot"),
             {{QStringLiteral("trade_no"), tradeNo}, {QStringLiteral("new_password"), newPassword}}, noCache),
        _signInResult);
}

QCoro::Task<> User::changePassword(const QString& newPassword, const std::optional<QString>& password) const
{
    QJsonObject params{{QStringLiteral("new_password"), newPassword}};
    if (token()) {
        params.insert(QStringLiteral("token"), *token());
    }
    // Without a value the key is left out altogether; an empty string is still sent.
    if (password) {
        params.insert(QStringLiteral("password"), *password);
    }
    return discard(call(QStringLiteral("change_password"), params, noCache));
}

QCoro::Task<> User::bindInviter(const QString& inviterCode) const
{
    return discard(
        call(QStringLiteral("bind_inviter"), {{QStringLiteral("inviter_code"), inviterCode}}, noCache));
}

} // namespace pelarin
