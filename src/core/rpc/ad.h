#pragma once

#include "rpc/pelarin.h"

#include <QList>

namespace pelarin {

// One banner picture and where a tap on it leads.
struct Ad {
    QString imageUri;
    QString url;
    bool operator==(const Ad&) const = default;
};

// The service module "ads" (API v1).
class AdProxy : public PelarinModule {
public:
    AdProxy(const AppContext& context, Account account)
        : PelarinModule(context, QStringLiteral("ads"), QStringLiteral("v1"), std::move(account))
    {
    }
    static AdProxy of(const AppContext& context) { return AdProxy(context, accountOf(context)); }

    // In display order; kept for 300 s. One malformed banner fails the call.
    QCoro::Task<QList<Ad>> banners() const;
};

} // namespace pelarin
