#pragma once

#include "app_context.h"
#include "components/messenger.h"
#include "shell/navigator.h"
#include "shell/platform.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QObject>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>

class QQmlEngine;
class QJSEngine;
class QQuickWindow;

namespace pelarin {

class PelarinApp;
class Autostart;
class Downloader;
class InstallerCheck;
class LatencyProber;
class PlatformChannel;
class VpnProxy;

// What a route name opens: the QML file that shows it and, where the page
// has logic, the object behind it (made anew for every navigation).
struct RouteSpec {
    QUrl source;
    std::function<QObject*(PelarinApp&)> controller;
};

using RouteTable = QHash<QString, RouteSpec>;

// Address of a QML file of the application's module.
QUrl qmlUrl(const QString& path);

// The named routes of the client and its first screen.
RouteTable defaultRoutes();
RouteSpec homeRoute();

// The root of the application: the process-wide objects every screen reads,
// the route table, the route stack and the snack bar. One per window.
class PelarinApp : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(pelarin::Navigator* navigator READ navigatorObject CONSTANT)
    Q_PROPERTY(pelarin::Messenger* messenger READ messengerObject CONSTANT)
    Q_PROPERTY(QString os READ osText CONSTANT)
    // Hidden in the tray: the window holds no page views until shown again.
    Q_PROPERTY(bool resting READ resting NOTIFY restingChanged)

public:
    struct Globals {
        AppContext context;
        VpnProxy* vpn = nullptr;
        Platform* platform = nullptr;
        // The desktop host's channel: close requests and the way out. May be none.
        PlatformChannel* channel = nullptr;
        // Whether a downloaded installer may be opened; none: the system's own.
        InstallerCheck* installerCheck = nullptr;
        // Start at login; none: the system's own, made when first asked for.
        Autostart* autostart = nullptr;
        // Whether the Linux desktop applies a system proxy setting; none: this one is looked at.
        std::function<bool()> systemProxyHonoured;
        // Measures the nodes' round trips; none: no figures, the service's stay.
        LatencyProber* prober = nullptr;
    };

    PelarinApp(Globals globals, RouteTable routes, QObject* parent = nullptr);
    ~PelarinApp() override;

    // The instance QML sees; the latest one made.
    static PelarinApp* current();
    static PelarinApp* create(QQmlEngine*, QJSEngine*);

    const AppContext& context() const { return m_globals.context; }
    VpnProxy& vpn() const { return *m_globals.vpn; }
    Platform& platform() const { return *m_globals.platform; }
    PlatformChannel* platformChannel() const { return m_globals.channel; }
    Os os() const { return m_globals.platform->os(); }
    Navigator& navigator() { return m_navigator; }
    // Installer downloads, with the service client's trust rules.
    Downloader& downloader();
    InstallerCheck& installerCheck();
    // Start at login on this system; none on the phones.
    Autostart* autostart();
    // False on a Linux desktop with no proxy setting of its own (sway, Hyprland),
    // and once the system-proxy helper found none there this run.
    bool systemProxyHonoured() const;
    Messenger& messenger() { return m_messenger; }
    LatencyProber* prober() const { return m_globals.prober; }
    // While held, a connect attempt that fails is not told: the connect at
    // start-up, made without the user, says nothing.
    void holdConnectFailures(bool hold) { m_connectFailuresHeld += hold ? 1 : -1; }
    QString title() const;
    bool resting() const { return m_resting; }
    void setResting(bool resting);

    // Shows the first screen.
    void start();

    // The window the application draws in. Until its first frame (or a
    // second at most, for a window that is not drawn), `firstFrame` waits: the
    // start-up page is seen before its checks replace it. Hiding the window
    // pauses the application, showing it resumes it.
    void drawIn(QQuickWindow& window);
    // Returns at once when there is no window or it has drawn.
    QCoro::Task<> firstFrame();

    // Opens the address outside the client when the system can; otherwise nothing.
    Q_INVOKABLE void openUrl(const QUrl& url);

    bool hasRoute(const QString& name) const { return m_routes.contains(name); }
    // A new route for the name, or nothing (logged) when the table has no such route.
    Route* makeRoute(const QString& name, const QVariant& arguments);
    // A dialog shown by the QML file; with `take` the route owns the controller.
    Route* makeDialog(const QUrl& source, QObject* controller, Route::Options options, bool take);

    // A login that is no longer valid: token dropped, proxy disconnected,
    // message, and the welcome page as the only page left.
    QCoro::Task<> loginExpired();

Q_SIGNALS:
    void firstFrameDrawn();
    void restingChanged();

private:
    void _adopt(Route* route, QObject* controller);
    Navigator* navigatorObject() { return &m_navigator; }
    Messenger* messengerObject() { return &m_messenger; }
    QString osText() const;

    Globals m_globals;
    RouteTable m_routes;
    Navigator m_navigator;
    Messenger m_messenger;
    std::unique_ptr<Downloader> m_downloader;
    std::unique_ptr<InstallerCheck> m_systemCheck;
    std::unique_ptr<Autostart> m_systemAutostart;
    bool m_noSystemProxyFound = false;
    int m_connectFailuresHeld = 0;
    bool m_awaitingFirstFrame = false;
    bool m_loginExpiring = false;
    bool m_resting = false;
};

} // namespace pelarin
