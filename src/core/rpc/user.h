#pragma once

#include "rpc/pelarin.h"

#include <QJsonObject>

namespace pelarin {

// What register, login and forgot answer.
struct SignInResult {
    std::optional<qint64> id; // may be null: the signed-in id stays
    QString token;
    std::optional<QString> ipInviterCode;
};

// The service's user module "users".
class User : public PelarinModule {
public:
    User(const AppContext& context, Account account);
    // Bound to the account signed in at this moment.
    static User of(const AppContext& context) { return User(context, accountOf(context)); }
    // Without account id and token: device id, registration and sign-in.
    static User bare(const AppContext& context) { return User(context, {}); }

    QCoro::Task<QString> udid(const QString& fingerprint) const;
    // An account information object for UserModel::updateUserInfo.
    QCoro::Task<QJsonObject> info() const;
    QCoro::Task<SignInResult> register_() const;
    QCoro::Task<SignInResult> login(const QString& username, const QString& password) const;
    QCoro::Task<SignInResult> forgot(const QString& tradeNo, const QString& newPassword) const;
    QCoro::Task<> changePassword(const QString& newPassword, const std::optional<QString>& password) const;
    QCoro::Task<> bindInviter(const QString& inviterCode) const;

private:
    static SignInResult _signInResult(const QJsonValue& value);
};

} // namespace pelarin
