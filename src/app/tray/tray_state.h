#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <chrono>
#include <functional>
#include <memory>

class QQmlEngine;
class QQuickWindow;

namespace pelarin {

class ConnectState;
class HomePageState;
class PelarinApp;
class TrayHostWatch;

// The tray icon's side of the client: its picture and tooltip follow the
// connection, its menu shows the window, connects or disconnects through the
// home page's own connect sequence, and quits by the close rules. Where no
// tray host exists the icon is never shown and the window behaves as before;
// a host that comes later (a panel starting after the client at login) gets
// the icon then.
class TrayState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made with the window")
    // 0 disconnected, 1 connecting (or disconnecting), 2 connected.
    Q_PROPERTY(int status READ status NOTIFY changed)
    Q_PROPERTY(QUrl iconSource READ iconSource NOTIFY changed)
    // While connected it also shows what the connection carries; told only when its text changes.
    Q_PROPERTY(QString tooltip READ tooltip NOTIFY tooltipChanged)
    // Each entry: key (what `activate` takes), title, enabled.
    Q_PROPERTY(QVariantList entries READ entries NOTIFY changed)
    // Whether the desktop has a tray host; reported by the icon.
    Q_PROPERTY(bool available READ available WRITE setAvailable NOTIFY availableChanged)

public:
    static inline const QString showKey = QStringLiteral("show");
    static inline const QString connectKey = QStringLiteral("connect");
    static inline const QString quitKey = QStringLiteral("quit");
    static inline const QString disconnectedText = QStringLiteral("未连接");

    // The window may be none (tests of the menu alone).
    explicit TrayState(PelarinApp& app, QQuickWindow* window = nullptr, QObject* parent = nullptr);
    ~TrayState() override;

    int status() const;
    QUrl iconSource() const;
    QString tooltip() const;
    QVariantList entries() const;
    bool available() const { return m_available; }
    void setAvailable(bool available);

    // Whether the desktop has a tray host; asked before the icon is made,
    // since an icon made without one only complains.
    std::function<bool()> hostPresent;
    // After hiding, the wait for the page views' deletion before the rest is released.
    static constexpr std::chrono::milliseconds releaseDelay{200};

    // Makes the icon in the engine (Qt.labs.platform) where a tray host
    // exists, then shows the window unless `minimized` asks for the tray.
    // Without a host it watches for one; when it comes, the icon is made and
    // a window started minimised goes to the tray.
    void start(QQmlEngine& engine, bool minimized);
    // The window's first placing, once the tray's availability is known.
    void placeWindow(bool minimized);

    Q_INVOKABLE void activate(const QString& key);
    // A click on the icon: shows a hidden window, hides a shown one.
    Q_INVOKABLE void iconActivated();

    void showWindow();
    // Hides the window and gives back what it drew with.
    void hideWindow();

    // The tray's own balloon, for desktops without a notification service.
    void showMessage(const QString& title, const QString& body);
    QObject* icon() const { return m_icon.get(); }

Q_SIGNALS:
    void changed();
    void availableChanged();
    void tooltipChanged();
    void messageRequested(const QString& title, const QString& body);

private:
    HomePageState* _home() const;
    ConnectState* _panel() const;
    void _watchPanel();
    void _onRoutesChanged();
    void _onSnackbar();
    void _release();
    // Makes the icon where a host is there now; whether there was one.
    bool _makeIcon();
    void _onHostAppeared();
    void _updateTooltip();

    PelarinApp* m_app;
    QPointer<QQuickWindow> m_window;
    QPointer<ConnectState> m_watchedPanel;
    std::unique_ptr<QObject> m_icon;
    QPointer<QQmlEngine> m_engine;
    std::unique_ptr<TrayHostWatch> m_hostWatch;
    bool m_startedMinimized = false;
    QTimer m_release;
    bool m_available = false;
    // A connect started from the menu whose messages must be seen.
    bool m_menuConnect = false;
    QString m_tooltip;
};

} // namespace pelarin
