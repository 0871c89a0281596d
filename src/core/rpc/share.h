#pragma once

#include "rpc/pelarin.h"

namespace pelarin {

// What the share page shows; every member is required text.
struct ShareInfo {
    QString url;         // encoded in the QR code
    QString message;     // copied by the invitation-link button
    QString description; // next to the QR code
    QString rules;       // the reward rules
    bool operator==(const ShareInfo&) const = default;
};

// The service module "share" (API v1).
class ShareProxy : public PelarinModule {
public:
    ShareProxy(const AppContext& context, Account account)
        : PelarinModule(context, QStringLiteral("share"), QStringLiteral("v1"), std::move(account))
    {
    }
    static ShareProxy of(const AppContext& context) { return ShareProxy(context, accountOf(context)); }

    // "app_name" and "invite_code" (empty text when the user has none).
    QCoro::Task<ShareInfo> info(const QString& appName, const QString& inviteCode) const;
};

} // namespace pelarin
