/*
 * Sends usage events as GET requests through cast(), which drops transport and format errors. of()
 * takes a snapshot of the user, and event() adds its numbers to a copy of that base, so one object
 * can send several events.
 */
#include "rpc/stat.h"

#include "account/user_model.h"

namespace pelarin {

// The empty account keeps queryParams() from adding an id or token.
StatProxy::StatProxy(const AppContext& context, QueryItems base)
    : PelarinModule(context, QStringLiteral("stats"), QStringLiteral("v1"), {})
    , m_base(std::move(base))
{
}

StatProxy StatProxy::of(const AppContext& context)
{
    const UserModel& user = *context.user;
    QueryItems base;
    // A missing id counts as 0 and leaves the base empty; passing this test also makes *user.id()
    // below valid.
    if (user.id().value_or(0) > 0) {
        const auto flag = [](bool value) {
            return value ? QStringLiteral("true") : QStringLiteral("false");
        };
        base = {
            {QStringLiteral("user_id"), QString::number(*user.id())},
            {QStringLiteral("password"), flag(user.passwordSet())},
            {QStringLiteral("vip"), flag(user.isVip())},
            {QStringLiteral("vip_duration"), QString::number(user.vipDuration())},
        };
    }
    return StatProxy(context, std::move(base));
}

QCoro::Task<> StatProxy::event(int biz, std::optional<qint64> p1, std::optional<qint64> p2,
                               std::optional<qint64> p3, std::optional<qint64> p4) const
{
    QueryItems params = m_base;
    params.append({QStringLiteral("biz"), QString::number(biz)});
    const std::optional<qint64> values[] = {p1, p2, p3, p4};
    for (int i = 0; i < 4; ++i) {
        // Presence is tested, not the value, and each number keeps its position: p1 = 3, p2 unset
        // and p3 = 0 give p1=3 and p3=0.
        if (values[i]) {
            params.append({QStringLiteral("p%1").arg(i + 1), QString::number(*values[i])});
        }
    }
    return cast(QStringLiteral("event"), params, {.noCache = true});
}

} // namespace pelarin
