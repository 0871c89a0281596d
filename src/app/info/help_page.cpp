#include "info/help_page.h"

#include "rpc/system.h"
#include "shell/pelarin_app.h"

namespace pelarin {

namespace {
QCoro::Task<QVariantList> loadHelps(SystemProxy system)
{
    const QList<HelpInfo> helps = co_await system.helps();
    co_return HelpPageState::helpItems(helps);
}
} // namespace

HelpPageState::HelpPageState(PelarinApp& app, QObject* parent)
    : PageState(app, pageNumber, parent)
    , m_loader(app)
{
    m_loader.setRetry([this] { load(); });
    connect(&m_loader, &LoaderState::changed, this, &HelpPageState::itemsChanged);
}

QVariantList HelpPageState::helpItems(const QList<HelpInfo>& helps)
{
    QVariantList items;
    items.reserve(helps.size());
    for (qsizetype i = 0; i < helps.size(); ++i) {
        items << QVariantMap{
            {QStringLiteral("header"), QString::number(i + 1) + QStringLiteral("、") + helps[i].q},
            {QStringLiteral("answer"), helps[i].a},
        };
    }
    return items;
}

void HelpPageState::load()
{
    // The module is taken by value: the load does not refer back to the page.
    m_loader.setOperation(loadHelps(SystemProxy::of(context())));
}

void HelpPageState::toggle(int index)
{
    const int next = index == m_openIndex ? -1 : index;
    if (next != m_openIndex) {
        m_openIndex = next;
        Q_EMIT openIndexChanged();
    }
}

} // namespace pelarin
