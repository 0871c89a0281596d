#pragma once

#include "node/node.h"
#include "shell/page_state.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

#include <chrono>

namespace pelarin {

class LoaderState;
class PelarinApp;

// The home page's main content: the node button, the connect button and the
// plan shortcut. It runs the whole connect sequence: account check,
// recommendation, the node's address from the service, the proxy facade.
class ConnectState : public SubPageState {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by its page")
    Q_PROPERTY(pelarin::LoaderState* loader READ loader CONSTANT)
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

public:
    static inline const QString noNodeText = QStringLiteral("暂无节点可用，请稍候再试");
    static inline const QString nodeUnavailableText = QStringLiteral("节点不可用，请稍候再试");

    ConnectState(PelarinApp& app, PageState& root, QObject* parent = nullptr);

    LoaderState* loader() const { return m_loader; }
    bool connecting() const { return _connecting; }
    int buttonState() const;
    bool actionable() const { return !_connecting; }
    QString expiryPrefix() const;
    QString expiryLabel() const;

    // The wait before reconnecting to a newly picked node on iOS.
    std::chrono::milliseconds iosReconnectDelay{2000};

    // Starts the panel's load (the page calls it once it is shown).
    void start();

    Q_INVOKABLE void switchVpn();
    Q_INVOKABLE void selectNode();
    Q_INVOKABLE void openPlans();
    Q_INVOKABLE void refresh();

    QCoro::Task<Node> _update();
    QCoro::Task<> _connect(std::chrono::milliseconds delay = {});
    QCoro::Task<> _selectNode();
    QCoro::Task<> _showExpired();
    void _showMessage(const QString& text);
    QCoro::Task<> _disposeAuthFailed();

Q_SIGNALS:
    void changed();

private:
    // Still on screen: messages, dialogs and navigation make sense.
    bool _shown() const;
    void _setConnecting(bool connecting);
    // The failure of a recommendation or acquire call; true when it was one of
    // the three kinds the panel reports (anything else passes on).
    QCoro::Task<bool> _handleFailure(std::exception_ptr failure, bool acquire);

    PelarinApp* m_app;
    LoaderState* m_loader;
    bool _connecting = false;
};

} // namespace pelarin
