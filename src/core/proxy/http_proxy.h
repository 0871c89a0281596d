#pragma once

#include "platform/os.h"
#include "platform/process_runner.h"
#include "proxy/profile.h"
#include "proxy/proxy.h"
#include "util/clock.h"

#include <QObject>
#include <QTimer>

#include <chrono>
#include <optional>

namespace pelarin {

class PlatformChannel;

struct HttpProxyOptions {
    Os os = currentOs();
    const Clock* clock = &Clock::system();
    std::chrono::milliseconds checkPeriod{30'000};
    QString privoxyConfigPath = QStringLiteral("/tmp/privoxy.config");
    QString macProxyTool = QStringLiteral("/Library/Application Support/Pelarin/proxy_conf_helper");
    // Where we record that the system proxy is switched on by us, so that a
    // run that did not end cleanly can be undone at the next start. Empty: no record.
    QString recordPath;
    // Asked for the folder of the shipped programs (macOS).
    PlatformChannel* platform = nullptr;

    // Linux. Empty values take the defaults given here.
    // Per-user folder for the Privoxy configuration and the id files of our
    // programs (default: the runtime folder + "/pelarin").
    QString runtimeDir;
    // The local client to try first; adopted only if its --capabilities name "ssr"
    // (default: "pelarin-ss-local" beside the executable, or in ../libexec/pelarin
    // when installed). Without one, plain Shadowsocks nodes use "ss-local" from PATH.
    QString ssrLocal;
    // The system-proxy helper (default: "pelarin-sysproxy" beside the executable)
    // and the file where it keeps the user's previous setting.
    QString sysproxyHelper;
    QString sysproxyState;
};

// The desktop back end: a local ShadowsocksR client, a SOCKS-to-HTTP
// converter and the system proxy pointed at the converter.
class HttpProxy final : public QObject, public Proxy {
    Q_OBJECT
public:
    static constexpr int socksPort = 12308;
    static constexpr int httpPort = 12307;
    static inline const QString listenAddress = QStringLiteral("127.0.0.1");

    HttpProxy(StateCallback onStateChanged, HttpProxyOptions options = {});
    ~HttpProxy() override;

    QCoro::Task<bool> prepare() override;
    QCoro::Task<bool> connect(QString uri, ProxyMode mode) override;
    QCoro::Task<bool> disconnect() override;
    QCoro::Task<bool> setMode(ProxyMode mode) override;
    QCoro::Task<ProxyState> getState() override;
    void dispose() override {}

    // At start-up, before anything else: switches off a system proxy that a
    // run killed while connected left pointing at us, and stops its programs.
    QCoro::Task<> recover();
    // On the way out of the process: system proxy off and programs stopped,
    // without returning to the event loop.
    void shutdownNow();

    ProxyState state() const { return m_state; }
    ProcessRunner* ssrShell() const { return m_ssrShell; }
    ProcessRunner* socksShell() const { return m_socksShell; }
    const std::optional<Profile>& profile() const { return m_profile; }
    static QByteArray privoxyConfig();

private:
    // The program tables; nothing where this system has no such program.
    std::optional<Command> _ssrLocalCommand() const;
    std::optional<Command> _converterCommand() const;
    std::optional<Command> _proxyOnCommand() const;
    std::optional<Command> _proxyOffCommand() const;
    QList<Command> _cleanupCommands() const;
    std::optional<Command> _linuxLocalClient() const;
    QString _converterConfigPath() const;
    // Linux: the local client's settings, a 0600 file in the 0700 runtime folder.
    QString _localConfigPath() const;
    QByteArray _localConfig(bool ssr) const;
    // Linux: finds the first candidate whose --capabilities name "ssr".
    QCoro::Task<> _findSsrLocal();
    QStringList _ssrLocalCandidates() const;
    QStringList _buildSsrArgs() const;

    using RestartCallback = std::function<void(ProcessRunner*)>;
    QCoro::Task<ProcessRunner*> _startShell(Command command, RestartCallback onRestart);
    static QCoro::Task<int> _runShell(Command command);
    // One after another; touches nothing of any object.
    static QCoro::Task<> _runEach(QList<Command> commands);
    // Touches nothing of this object once started, so it may outlive it.
    QCoro::Task<> _killAll() const;
    QCoro::Task<bool> _setProxyMode();
    QCoro::Task<bool> _setProxyNone();
    QCoro::Task<bool> _startSsrLocal();
    QCoro::Task<bool> _startSocksToHttp();
    void _checkTimeout();
    void _setState(ProxyState state);

    QCoro::Task<bool> _startKept(std::optional<Command> command, ProcessRunner* HttpProxy::*field);
    void _stopShell(ProcessRunner* HttpProxy::*field);
    void _retire(ProcessRunner* runner);
    // Linux: id files of the programs we started, so that a later run stops
    // only our own leftovers.
    void _recordPid(const Command& command, qint64 pid) const;
    void _forgetPid(const Command& command, qint64 pid) const;
    void _killRecorded() const;
    void _makeRuntimeDir() const;
    void _record(bool systemProxyOn);

    HttpProxyOptions m_options;
    QString m_ssrLocal;                    // adopted SSR-capable local client (Linux), empty when none
    ProcessRunner* m_ssrShell = nullptr;   // child of this object
    ProcessRunner* m_socksShell = nullptr; // child of this object
    ProxyState m_state = ProxyState::disconnected;
    std::optional<Profile> m_profile;
    QTimer m_timer;
    std::optional<QString> m_resourcePath;
};

} // namespace pelarin
