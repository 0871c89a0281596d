#pragma once

#include "shell/page_state.h"

#include <QPointer>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <memory>

namespace pelarin {

struct Ad;

// The advertisement carousel of the connect panel: the service's banners,
// the page shown, whether it advances by itself, and where a tap leads.
// Failures to load leave it empty; nothing is shown to the user.
class AdBannerState : public SubPageState {
    Q_OBJECT
    QML_ELEMENT
    // {imageUri, url} per banner, in display order; empty while loading or after a failure.
    Q_PROPERTY(QVariantList ads READ ads NOTIFY adsChanged)
    Q_PROPERTY(int count READ count NOTIFY adsChanged)
    // The page shown.
    Q_PROPERTY(int index READ index WRITE setIndex NOTIFY indexChanged)
    // More than one banner and the hosting page is the top route.
    Q_PROPERTY(bool advancing READ advancing NOTIFY advancingChanged)

public:
    static inline const QString inAppPrefix = QStringLiteral("pelarin://");
    // Links into the client open their route with this source number.
    static constexpr int bannerSource = 200;

    // Made from QML: the application is the current one.
    explicit AdBannerState(QObject* parent = nullptr);
    explicit AdBannerState(PelarinApp& app, QObject* parent = nullptr);
    ~AdBannerState() override { *m_alive = false; }

    QVariantList ads() const { return m_ads; }
    int count() const { return int(m_ads.size()); }
    int index() const { return m_index; }
    void setIndex(int index);
    bool advancing() const { return m_advancing; }

    // Starts a new load; an older one still running is ignored when it ends.
    Q_INVOKABLE void load();
    // The same, finished when the answer has been taken in.
    QCoro::Task<> _reload();
    // A tap on the page: a route of the client, or an address opened outside.
    Q_INVOKABLE void tap(int index);

    // The route a "pelarin://" link names: the prefix less its last slash.
    static QString routeOf(const QString& url);

Q_SIGNALS:
    void adsChanged();
    void indexChanged();
    void advancingChanged();

private:
    QCoro::Task<> _load(int generation);
    void _setAds(QVariantList ads);
    void _updateAdvancing();

    QPointer<PelarinApp> m_app;
    QVariantList m_ads;
    int m_index = 0;
    bool m_advancing = false;
    int m_generation = 0;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace pelarin
