#pragma once

#include "rpc/pelarin.h"

namespace pelarin {

// The service module "messages" (API v1).
class MessageProxy : public PelarinModule {
public:
    MessageProxy(const AppContext& context, Account account)
        : PelarinModule(context, QStringLiteral("messages"), QStringLiteral("v1"), std::move(account))
    {
    }
    static MessageProxy of(const AppContext& context) { return MessageProxy(context, accountOf(context)); }
};

} // namespace pelarin
