/*
 * Loads the banners, decides whether the carousel advances, and acts on taps. Every load takes a
 * new generation number, and only the newest may replace the list, through _setAds. The advancing
 * flag is worked out again when the list, the navigator's route count or the hosting page changes.
 * A change of the account starts a new load.
 */
#include "components/ad_banner.h"

#include "account/user_model.h"
#include "rpc/ad.h"
#include "shell/pelarin_app.h"
#include "util/task.h"

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcBanner, "pelarin.banner")

namespace pelarin {

namespace {
PelarinApp& currentApp()
{
    PelarinApp* app = PelarinApp::current();
    Q_ASSERT_X(app, "AdBannerState", "made before the application");
    return *app;
}
} // namespace

AdBannerState::AdBannerState(QObject* parent)
    : AdBannerState(currentApp(), parent)
{
}

AdBannerState::AdBannerState(PelarinApp& app, QObject* parent)
    : SubPageState(parent)
    , m_app(&app)
{
    // Advancing depends on the top route and on the hosting page, which these two signals cover;
    // changes of the list reach it through _setAds.
    connect(&app.navigator(), &Navigator::countChanged, this, &AdBannerState::_updateAdvancing);
    connect(this, &SubPageState::rootChanged, this, &AdBannerState::_updateAdvancing);
    // The banners depend on the account (its id and token go with the call).
    connect(app.context().user, &UserModel::changed, this, &AdBannerState::load);
}

void AdBannerState::setIndex(int index)
{
    if (index != m_index) {
        m_index = index;
        Q_EMIT indexChanged();
    }
}

void AdBannerState::load()
{
    spawn(_reload(), "banners");
}

QCoro::Task<> AdBannerState::_reload()
{
    if (m_app) {
        // Raising the number here is what makes older loads stale, before the new one has an
        // answer.
        co_await _load(++m_generation);
    }
}

QCoro::Task<> AdBannerState::_load(int generation)
{
    // A copy held by the coroutine, so it can still be read after this object is gone; the
    // destructor sets the value to false.
    const std::shared_ptr<bool> alive = m_alive;
    const AdProxy ads = AdProxy::of(m_app->context());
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
    // The alive flag has to be tested first, because m_generation is a member and may no longer
    // exist. If load 1 ends after load 2 has begun, it compares 1 with 2 and drops its result.
    if (!*alive || generation != m_generation) {
        co_return;
    }
    // A failed load shows the placeholder, as an empty list does.
    _setAds(failed ? QVariantList() : loaded);
}

void AdBannerState::_setAds(QVariantList ads)
{
    // An unchanged list returns early, so a reload with the same banners keeps the page being
    // shown.
    if (ads == m_ads) {
        return;
    }
    m_ads = std::move(ads);
    Q_EMIT adsChanged();
    // The old index may lie beyond the end of the new list, so the carousel starts again at the
    // first banner.
    setIndex(0);
    _updateAdvancing();
}

void AdBannerState::_updateAdvancing()
{
    PageState* host = root();
    const bool advancing =
        count() > 1 && m_app && host && host->route() && m_app->navigator().top() == host->route();
    if (advancing != m_advancing) {
        m_advancing = advancing;
        Q_EMIT advancingChanged();
    }
}

// The prefix has 10 characters, so the cut at 9 keeps its last slash as the start of the route.
// The link must begin with the prefix, which tap checks before calling.
QString AdBannerState::routeOf(const QString& url)
{
    // Only the scheme and one slash go: "pelarin://plans" opens "/plans".
    return url.mid(inAppPrefix.size() - 1);
}

void AdBannerState::tap(int index)
{
    // An index outside the current list, or any index while the list is empty, is ignored before
    // the list is read.
    if (index < 0 || index >= count()) {
        return;
    }
    const QString url = m_ads.at(index).toMap().value(QStringLiteral("url")).toString();
    if (url.startsWith(inAppPrefix)) {
        pushNamed(routeOf(url), {}, bannerSource);
        return;
    }
    const QUrl address(url);
    // Other addresses open outside the client, and only when the platform can launch them;
    // otherwise the tap does nothing.
    if (m_app && m_app->platform().canLaunch(address)) {
        m_app->platform().launch(address);
    }
}

} // namespace pelarin
