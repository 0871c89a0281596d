#pragma once

#include "rpc/pelarin.h"

namespace pelarin {

// Usage statistics, module "stats": page views and clicks, sent as GET and
// never awaited by the screens. Carries no id or token; the account travels
// in its own base parameters.
class StatProxy : public PelarinModule {
public:
    static constexpr int pageView = 1004;
    static constexpr int clickEvent = 1005;

    StatProxy(const AppContext& context, QueryItems base);
    // Base parameters of the account signed in at this moment (none when signed out).
    static StatProxy of(const AppContext& context);

    const QueryItems& base() const { return m_base; }

    QCoro::Task<> event(int biz, std::optional<qint64> p1 = {}, std::optional<qint64> p2 = {},
                        std::optional<qint64> p3 = {}, std::optional<qint64> p4 = {}) const;
    QCoro::Task<> pv(int page, int source) const { return event(pageView, page, source); }
    QCoro::Task<> click(int page, int id, int value, qint64 elapsedMs) const
    {
        return event(clickEvent, page, id, value, elapsedMs);
    }

private:
    QueryItems m_base;
};

} // namespace pelarin
