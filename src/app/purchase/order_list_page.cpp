/*
 * Loads the account's orders and turns them into rows for the view. The first load and each retry
 * hand a new _load() task to the loader, and the rows change only once a list has arrived.
 */
#include "purchase/order_list_page.h"

#include "components/loader.h"
#include "shell/pelarin_app.h"

namespace pelarin {

OrderListPageState::OrderListPageState(PelarinApp& app, QObject* parent)
    : PageState(app, pageNumber, parent)
    , m_loader(new LoaderState(app, this))
{
    // A task runs once, so a retry needs a new one.
    m_loader->setRetry([this] { m_loader->setOperation(_load()); });
}

void OrderListPageState::start()
{
    m_loader->setOperation(_load());
}

QCoro::Task<QList<Order>> OrderListPageState::_load()
{
    const QPointer<OrderListPageState> self(this);
    QList<Order> orders = co_await OrderProxy::of(context()).list();
    // A failed request throws before this point, so the rows of an earlier load stay. If the page
    // is gone, the list still goes to the caller.
    if (self) {
        m_orders = orders;
        Q_EMIT rowsChanged();
    }
    co_return orders;
}

// An empty label means that the state has no words to show.
QString OrderListPageState::stateLabel(int state)
{
    switch (state) {
    case 1:
        return QStringLiteral("支付中");
    case OrderProxy::paid:
        return QStringLiteral("支付成功");
    case 3:
        return QStringLiteral("支付取消");
    default:
        return {};
    }
}

QVariantList OrderListPageState::rows() const
{
    QVariantList rows;
    for (const Order& order : m_orders) {
        rows.append(QVariantMap{{QStringLiteral("name"), order.name},
                                {QStringLiteral("price"), order.price},
                                {QStringLiteral("createdAt"), order.createdAt},
                                {QStringLiteral("label"), stateLabel(order.state)},
                                {QStringLiteral("paid"), order.state == OrderProxy::paid}});
    }
    return rows;
}

} // namespace pelarin
