#pragma once

#include "connect/ad_banner.h"
#include "node/node.h"
#include "shell/page_state.h"

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

#include <chrono>
#include <optional>

namespace pelarin {

class AdBannerState;
class LoaderState;

// The home page's main content: the node button, the connect button and the
// plan shortcut. It runs the whole connect sequence: account check,
// recommendation, the node's address from the service, the proxy facade.
class ConnectState : public pelarin::SubPageState {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by its page")
    Q_PROPERTY(pelarin::LoaderState* loader READ loader CONSTANT)
    Q_PROPERTY(pelarin::AdBannerState* banner READ banner CONSTANT)
    Q_PROPERTY(bool connecting READ connecting NOTIFY changed)
    // What the connect button shows: 1 while the panel itself is busy,
    // otherwise the facade's state.
    Q_PROPERTY(int buttonState READ buttonState NOTIFY changed)
    // False while busy: the button then has no action.
    Q_PROPERTY(bool actionable READ actionable NOTIFY changed)
    // The expiry line under the connected button: membership for members,
    // the trial otherwise; no label, no line.
    Q_PROPERTY(QString expiryPrefix READ expiryPrefix NOTIFY changed)
    Q_PROPERTY(QString expiryLabel READ expiryLabel NOTIFY changed)
    // While connected, what the connection carries ("↑ 12.3 KB/s ↓ 1.2 MB/s",
    // "本次 35.6 MB"), once the back end tells it; empty otherwise. Not
    // followed while the window rests in the tray.
    Q_PROPERTY(QString trafficRate READ trafficRate NOTIFY trafficChanged)
    Q_PROPERTY(QString trafficTotal READ trafficTotal NOTIFY trafficChanged)
    // While connected, the routing mode in force ("智能模式", "全局模式"); empty
    // otherwise. Shown with the traffic figures, where the local client tells them.
    Q_PROPERTY(QString modeText READ modeText NOTIFY changed)

public:
    static inline const QString noNodeText = QStringLiteral("暂无节点可用，请稍候再试");
    static inline const QString nodeUnavailableText = QStringLiteral("节点不可用，请稍候再试");
    static inline const QString smartModeText = QStringLiteral("智能模式");
    static inline const QString globalModeText = QStringLiteral("全局模式");

    explicit ConnectState(PageState& root, QObject* parent = nullptr);

    LoaderState* loader() const { return m_loader; }
    AdBannerState* banner() const { return m_banner; }
    bool connecting() const { return m_connecting; }
    int buttonState() const;
    bool actionable() const { return !m_connecting; }
    QString expiryPrefix() const;
    QString expiryLabel() const;
    QString trafficRate() const { return m_trafficRate; }
    QString trafficTotal() const { return m_trafficTotal; }
    QString modeText() const;

    // The wait before reconnecting to a newly picked node on iOS.
    std::chrono::milliseconds iosReconnectDelay{2000};

    // Starts the panel's loads (the page calls it once it is shown).
    void start();

    // The connect sequence at start-up, without the user: once the panel's
    // load has finished, through the same steps and checks as the button,
    // with nothing shown on the way (no dialog, no message).
    QCoro::Task<> connectOnStart();

    Q_INVOKABLE void switchVpn();
    Q_INVOKABLE void selectNode();
    Q_INVOKABLE void openPlans();
    Q_INVOKABLE void refresh();

Q_SIGNALS:
    void changed();
    void trafficChanged();

private:
    QCoro::Task<Node> _update();
    // The connect sequence, one guarded step after another: each step
    // reports its own failures and answers whether to go on.
    QCoro::Task<> _connect(std::chrono::milliseconds delay = {});
    QCoro::Task<bool> recommend();
    QCoro::Task<std::optional<QJsonObject>> acquire();
    void startProxy(const QJsonObject& answer);
    QCoro::Task<> _selectNode();
    QCoro::Task<> _showExpired();
    void _showMessage(const QString& text);
    QCoro::Task<> _disposeAuthFailed();
    // Reports a recommendation or acquire failure of the three kinds the
    // panel knows; anything else is thrown on.
    QCoro::Task<> handleFailure(std::exception_ptr failure, bool acquire);
    void setConnecting(bool connecting);
    // The figures from the facade's, told only when their text changes.
    void _updateTraffic();
    // Whether the panel may show a dialog or a message: on the stack, and
    // not connecting on its own at start-up.
    bool _speaks() const { return shown() && !m_quiet; }

    LoaderState* m_loader;
    AdBannerState* m_banner;
    bool m_connecting = false;
    bool m_quiet = false;
    QString m_trafficRate;
    QString m_trafficTotal;
};

} // namespace pelarin
