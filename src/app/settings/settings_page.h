#pragma once

#include "shell/page_state.h"

#include <QCoro/QCoroTask>
#include <QtQml/qqmlregistration.h>

namespace pelarin {

// "设置": start at login (the system's entry is the truth, read when the
// page opens), connect on start, the way to the proxy mode and, where the
// desktop has no proxy setting of its own, the lines for a terminal.
class SettingsPageState : public pelarin::PageState {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the route table")
    Q_PROPERTY(bool startAtLogin READ startAtLogin NOTIFY changed)
    Q_PROPERTY(bool connectOnStart READ connectOnStart NOTIFY changed)
    // No entry the system could read at login (the phones): no row.
    Q_PROPERTY(bool startAtLoginOffered READ startAtLoginOffered CONSTANT)
    Q_PROPERTY(bool proxyLinesOffered READ proxyLinesOffered CONSTANT)
    Q_PROPERTY(QString proxyModeName READ proxyModeName NOTIFY changed)

public:
    static inline const QString copiedText = QStringLiteral("已复制");
    static inline const QString failedText = QStringLiteral("设置失败，请稍候再试");

    explicit SettingsPageState(PelarinApp& app, QObject* parent = nullptr);

    // The export lines of the local HTTP proxy for a terminal.
    static QString proxyLines();

    bool startAtLogin() const { return m_startAtLogin; }
    bool connectOnStart() const { return m_connectOnStart; }
    bool startAtLoginOffered() const { return m_startAtLoginOffered; }
    bool proxyLinesOffered() const { return m_proxyLinesOffered; }
    QString proxyModeName() const;

    // The switches, with the position the user moved them to.
    Q_INVOKABLE void setStartAtLogin(bool on);
    Q_INVOKABLE void setConnectOnStart(bool on);
    Q_INVOKABLE void openProxyMode();
    Q_INVOKABLE void copyProxyLines();

Q_SIGNALS:
    void changed();

protected:
    void start() override;

private:
    QCoro::Task<> _readStartAtLogin();
    QCoro::Task<> _storeStartAtLogin(bool on);
    QCoro::Task<> _storeConnectOnStart(bool on);

    bool m_startAtLogin = false;
    bool m_connectOnStart = false;
    bool m_startAtLoginOffered;
    bool m_proxyLinesOffered;
};

} // namespace pelarin
