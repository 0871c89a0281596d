/*
 * Asks the service for the share texts of one app and invitation code. All four members are
 * required, so a missing one fails the task; an empty invitation code is still sent.
 */
#include "rpc/share.h"

#include "rpc/json_fields.h"

namespace pelarin {

QCoro::Task<ShareInfo> ShareProxy::info(const QString& appName, const QString& inviteCode) const
{
    const QJsonObject params{{QStringLiteral("app_name"), appName},
                             {QStringLiteral("invite_code"), inviteCode}};
    return json::mapResult(call(QStringLiteral("info"), params), [](const QJsonValue& value) {
        const QJsonObject object = json::object(value, "share information");
        return ShareInfo{json::text(object, "url"), json::text(object, "message"),
                         json::text(object, "description"), json::text(object, "rules")};
    });
}

} // namespace pelarin
