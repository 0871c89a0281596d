/*
 * Loads the banners, hands them to the view as a list of maps and decides when the carousel may
 * move by itself. A load runs as a coroutine and passes its result to _setAds(), which resets the
 * page and re-evaluates the timer. The timer just emits advanceRequested(); moving the page is
 * left to whoever listens, through setIndex(). Route changes and holding the carousel lead to the
 * same timer decision.
 */
#include "connect/ad_banner.h"

#include "account/user_model.h"
#include "rpc/ad.h"
#include "shell/pelarin_app.h"
#include "util/task.h"

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcBanner, "pelarin.banner")

namespace pelarin {

AdBannerState::AdBannerState(PageState& root, QObject* parent)
    : SubPageState(root, parent)
{
    m_advance.setInterval(defaultAdvanceInterval);
    connect(&m_advance, &QTimer::timeout, this, &AdBannerState::advanceRequested);
    connect(&app().navigator(), &Navigator::countChanged, this, &AdBannerState::_updateAdvancing);
    // The banners depend on the account (its id and token go with the call).
    connect(app().context().user, &UserModel::changed, this, &AdBannerState::load);
}

void AdBannerState::setIndex(int index)
{
    if (index != m_index) {
        m_index = index;
        Q_EMIT indexChanged();
    }
}

void AdBannerState::setHeld(bool held)
{
    if (held != m_held) {
        m_held = held;
        Q_EMIT heldChanged();
        _updateAdvancing();
    }
}

void AdBannerState::setAdvanceInterval(int ms)
{
    if (ms != m_advance.interval()) {
        m_advance.setInterval(ms);
        Q_EMIT advanceIntervalChanged();
    }
}

void AdBannerState::load()
{
    // The number marks this load as the newest. If load 1 is still waiting when load 2 starts,
    // m_generation is 2 and the answer of load 1 is dropped.
    spawn(_load(++m_generation), "banners");
}

QCoro::Task<> AdBannerState::_load(int generation)
{
    // The object may be destroyed during the wait, so no member is touched afterwards until this
    // pointer has been checked.
    const QPointer<AdBannerState> self(this);
    const AdProxy ads = AdProxy::of(app().context());
    QVariantList loaded;
    bool failed = false;
    try {
        const QList<Ad> banners = co_await ads.banners();
        for (const Ad& ad : banners) {
            loaded << QVariantMap{{QStringLiteral("imageUri"), ad.imageUri}, {QStringLiteral("url"), ad.url}};
        }
    } catch (const std::exception& e) {
        failed = true;
        qCDebug(lcBanner) << "no banners:" << e.what();
    } catch (...) {
        failed = true;
    }
    if (!self || generation != m_generation) {
        co_return;
    }
    // A failed load shows the placeholder, as an empty list does.
    _setAds(failed ? QVariantList() : loaded);
    // Written with this-> because the local list of the same name hides the signal.
    Q_EMIT this->loaded();
}

void AdBannerState::_setAds(QVariantList ads)
{
    // A reload with equal banners keeps the page the user is on and the running period.
    if (ads == m_ads) {
        return;
    }
    m_ads = std::move(ads);
    Q_EMIT adsChanged();
    setIndex(0);
    _updateAdvancing();
}

void AdBannerState::_updateAdvancing()
{
    PageState* host = root();
    const bool advancing = count() > 1 && host && host->route() && app().navigator().top() == host->route();
    if (advancing != m_advancing) {
        m_advancing = advancing;
        Q_EMIT advancingChanged();
    }
    // A new period starts whenever the carousel may move again.
    if (m_advancing && !m_held) {
        // A timer already running is left alone, or every route change would postpone the next
        // advance.
        if (!m_advance.isActive()) {
            m_advance.start();
        }
    } else {
        m_advance.stop();
    }
}

QString AdBannerState::routeOf(const QString& url)
{
    // Only the scheme and one slash go: "pelarin://plans" opens "/plans".
    return url.mid(inAppPrefix.size() - 1);
}

void AdBannerState::tap(int index)
{
    if (index < 0 || index >= count()) {
        return;
    }
    const QString url = m_ads.at(index).toMap().value(QStringLiteral("url")).toString();
    if (url.startsWith(inAppPrefix)) {
        openNamed(routeOf(url), {}, bannerSource);
        return;
    }
    const QUrl address(url);
    if (app().platform().canLaunch(address)) {
        app().platform().launch(address);
    }
}

} // namespace pelarin
