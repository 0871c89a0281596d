#pragma once

#include "shell/page_state.h"

#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

namespace pelarin {

struct Ad;

// The advertisement carousel of the connect panel: the service's banners,
// the page shown, whether it advances by itself, and where a tap leads.
// Failures to load leave it empty; nothing is shown to the user.
class AdBannerState : public pelarin::SubPageState {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by its page")
    // {imageUri, url} per banner, in display order; empty while loading or after a failure.
    Q_PROPERTY(QVariantList ads READ ads NOTIFY adsChanged)
    Q_PROPERTY(int count READ count NOTIFY adsChanged)
    // The page shown.
    Q_PROPERTY(int index READ index WRITE setIndex NOTIFY indexChanged)
    // More than one banner and the hosting page is the top route.
    Q_PROPERTY(bool advancing READ advancing NOTIFY advancingChanged)
    // The user holds or drags the carousel: it does not advance meanwhile.
    Q_PROPERTY(bool held READ held WRITE setHeld NOTIFY heldChanged)
    // Milliseconds between two advances.
    Q_PROPERTY(
        int advanceInterval READ advanceInterval WRITE setAdvanceInterval NOTIFY advanceIntervalChanged)
    // Shown in place of a picture that could not be loaded.
    Q_PROPERTY(QUrl fallbackPicture READ fallbackPicture CONSTANT)

public:
    static inline const QString inAppPrefix = QStringLiteral("pelarin://");
    // Links into the client open their route with this source number.
    static constexpr int bannerSource = 200;
    static constexpr std::chrono::milliseconds defaultAdvanceInterval{4000};

    explicit AdBannerState(PageState& root, QObject* parent = nullptr);

    QVariantList ads() const { return m_ads; }
    int count() const { return int(m_ads.size()); }
    int index() const { return m_index; }
    void setIndex(int index);
    bool advancing() const { return m_advancing; }
    bool held() const { return m_held; }
    void setHeld(bool held);
    int advanceInterval() const { return m_advance.interval(); }
    void setAdvanceInterval(int ms);
    static QUrl fallbackPicture() { return QUrl(QStringLiteral("qrc:/assets/images/banner.png")); }

    // Starts a new load; an older one still running is ignored when it ends.
    Q_INVOKABLE void load();
    // A tap on the page: a route of the client, or an address opened outside.
    Q_INVOKABLE void tap(int index);

    // The route a "pelarin://" link names: the prefix less its last slash.
    static QString routeOf(const QString& url);

Q_SIGNALS:
    void adsChanged();
    void indexChanged();
    void advancingChanged();
    void heldChanged();
    void advanceIntervalChanged();
    // Time to slide to the next page.
    void advanceRequested();
    // A load ended and its answer (or its failure) was taken in.
    void loaded();

private:
    QCoro::Task<> _load(int generation);
    void _setAds(QVariantList ads);
    void _updateAdvancing();

    QVariantList m_ads;
    int m_index = 0;
    bool m_advancing = false;
    bool m_held = false;
    int m_generation = 0;
    QTimer m_advance;
};

} // namespace pelarin
