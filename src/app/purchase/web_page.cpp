/*
 * Hands a payment address to the system and then closes the page. attached() reads the address
 * from the route's arguments, and PageState runs it before start(), which tries to launch it. For
 * a web view, decide() only picks the outcome; navigationRequested() records the views, launches
 * and closes.
 */
#include "purchase/web_page.h"

#include "shell/pelarin_app.h"

#include <QTimer>
#include <QUrl>

namespace pelarin {

WebPageState::WebPageState(PelarinApp& app, QObject* parent)
    : PageState(app, pageNumber, parent)
{
}

void WebPageState::attached()
{
    PageState::attached();
    // Without a route, or without "data" in its arguments, the address is empty.
    m_data = route() ? route()->arguments().toMap().value(QStringLiteral("data")).toString() : QString();
    Q_EMIT dataChanged();
}

void WebPageState::start()
{
    // The desktop builds carry no web engine to show the provider's page in:
    // the address goes to the default browser, as when the Alipay app is missing.
    Platform& platform = app().platform();
    if (platform.canLaunch(QUrl(m_data))) {
        pv(15);
        platform.launch(QUrl(m_data));
    }
    _closeLater();
}

WebPageState::Decision WebPageState::decide(const QString& address, const QString& data, Platform& platform)
{
    if (!address.startsWith(QLatin1String("alipay://")) && !address.startsWith(QLatin1String("alipays://"))) {
        return {};
    }
    // With the address launchable the views are 14, 14; with only the payment address launchable,
    // 14, 15; with neither, 14 alone and nothing opens.
    Decision decision{false, {14}, {}};
    if (platform.canLaunch(QUrl(address))) {
        decision.views << 14;
        decision.open = address;
    } else if (platform.canLaunch(QUrl(data))) {
        decision.views << 15;
        decision.open = data;
    }
    return decision;
}

bool WebPageState::navigationRequested(const QString& address)
{
    const Decision decision = decide(address, m_data, app().platform());
    for (int view : decision.views) {
        pv(view);
    }
    if (!decision.open.isEmpty()) {
        app().platform().launch(QUrl(decision.open));
    }
    if (!decision.follow) {
        _closeLater();
    }
    return decision.follow;
}

void WebPageState::loadFailed(const QString& address)
{
    if (address == m_data) {
        app().messenger().showNetworkError();
        _closeLater();
    }
}

void WebPageState::_closeLater()
{
    // The old value comes back, so only the first call queues a pop, however many navigations
    // follow.
    if (std::exchange(m_closing, true)) {
        return;
    }
    // Not inside the decision that asked for it.
    QTimer::singleShot(0, this, [this] {
        if (mounted()) {
            pop();
        }
    });
}

} // namespace pelarin
