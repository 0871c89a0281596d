#pragma once

#include "rpc/pelarin.h"

namespace pelarin {

// The service module "coupons" (API v1).
class CouponProxy : public PelarinModule {
public:
    CouponProxy(const AppContext& context, Account account)
        : PelarinModule(context, QStringLiteral("coupons"), QStringLiteral("v1"), std::move(account))
    {
    }
    static CouponProxy of(const AppContext& context) { return CouponProxy(context, accountOf(context)); }
};

} // namespace pelarin
