#pragma once

#include "platform/os.h"
#include "platform/process_queue.h"
#include "platform/process_runner.h"
#include "proxy/profile.h"
#include "proxy/proxy.h"
#include "proxy/restart_policy.h"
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
    // The first pause before a local program that ended by itself is started again.
    std::chrono::milliseconds restartPause{500};
    // Refuse to connect while something else listens on the local ports, and
    // count a local program as serving once it listens on its port.
    bool probePorts = true;
    // A local program that has not listened by then fails the connect.
    std::chrono::milliseconds listenTimeout{5'000};
    // macOS: the converter's configuration.
    QString privoxyConfigPath = QStringLiteral("/tmp/privoxy.config");
    QString macProxyTool = QStringLiteral("/Library/Application Support/Pelarin/proxy_conf_helper");
    // Where we record that the system proxy is switched on by us, so that a
    // run that did not end cleanly can be undone at the next start. Empty: no record.
    QString recordPath;
    // Asked for the folder of the shipped programs (macOS).
    PlatformChannel* platform = nullptr;

    // Linux. Empty values take the defaults given here.
    // Per-user folder for the local client's settings and the id files of our
    // programs (default: the runtime folder + "/pelarin").
    QString runtimeDir;
    // The local client, which serves SOCKS and HTTP itself; adopted only if its
    // --capabilities name "ssr" (default: "pelarin-ss-local" beside the
    // executable, or in ../libexec/pelarin when installed). Without one no node connects.
    QString ssrLocal;
    // The system-proxy helper (default: "pelarin-sysproxy" beside the executable)
    // and the file where it keeps the user's previous setting.
    QString sysproxyHelper;
    QString sysproxyState;
    // The folder of the user's smart-mode overrides (the client's configuration
    // folder), handed to the local client; empty: none.
    QString rulesDir;
};

// The desktop back end's files for one client, named by its single-instance
// key: two clients with their own configuration never share a crash record,
// a saved desktop setting, a runtime folder or id files.
HttpProxyOptions desktopProxyOptions(const QString& instanceKey);

// The desktop back end: local programs and the system proxy pointed at their
// HTTP port. Where the local client is our own (Linux) it is the one program
// and serves both ports; elsewhere a SOCKS-to-HTTP converter stands in front
// of it.
class HttpProxy final : public QObject, public Proxy {
    Q_OBJECT
public:
    static constexpr int socksPort = 12308;
    static constexpr int httpPort = 12307;
    static inline const QString listenAddress = QStringLiteral("127.0.0.1");
    static inline const QString nodeFailedText = QStringLiteral("节点连接失败，请稍候再试");
    static inline const QString portsBusyText =
        QStringLiteral("本地端口 12307/12308 正被另一个程序使用（可能是另一个 Pelarin），请先将其关闭");
    static inline const QString noSystemProxyText =
        QStringLiteral("当前桌面不支持系统代理，可在设置中复制代理环境变量");
    static inline const QString proxyNotTakenText =
        QStringLiteral("桌面未采用系统代理设置，可在设置中复制代理环境变量");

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
    // without returning to the event loop. The state is reported as usual,
    // for a session end that is cancelled after all.
    void shutdownNow();

    // Stops the local programs and starts them again, as the restart of a
    // program that ended does; false when that could not be done or the
    // connection ended meanwhile.
    QCoro::Task<bool> restartLocal();
    // The connection no longer carries anything and cannot be restored: it
    // ends as when a local program keeps ending.
    void lost();

    ProxyState state() const { return m_state; }
    ProcessRunner* ssrShell() const { return m_ssr.runner; }
    ProcessRunner* socksShell() const { return m_socks.runner; }
    const std::optional<Profile>& profile() const { return m_profile; }
    static QByteArray privoxyConfig();

Q_SIGNALS:
    // A connect or disconnect has come to its end.
    void settled();
    // What the local client says it carried (totals of the connection, rates
    // of the last second), told only when it has something new to say.
    void traffic(quint64 up, quint64 down, quint64 upRate, quint64 downRate);
    // `count` tunnels in a row were closed because the node did not answer.
    void nodeUnresponsive(int count);

private:
    // A program kept running while connected, started again when it ends by itself.
    struct Kept {
        ProcessRunner* runner = nullptr; // child of this object
        Command command;
        RestartPolicy restarts;
        RestartPolicy::Clock::time_point startedAt;
        // Started with --status: its output is read as status lines, and it
        // takes commands (the mode) on its standard input.
        bool readsStatus = false;
    };

    // Whether the local client also serves the HTTP port, with no converter.
    bool _oneProgram() const;
    // The programs this system keeps running while connected.
    QList<Kept*> _kept();

    // The program tables; nothing where this system has no such program.
    std::optional<Command> _ssrLocalCommand() const;
    std::optional<Command> _converterCommand() const;
    std::optional<Command> _proxyOnCommand() const;
    std::optional<Command> _proxyOffCommand() const;
    QList<Command> _cleanupCommands() const;
    std::optional<Command> _linuxLocalClient() const;
    // Linux: the local client's settings, a 0600 file in the 0700 runtime folder.
    QString _localConfigPath() const;
    QByteArray _localConfig() const;
    // Linux: finds the first candidate whose --capabilities name "ssr".
    QCoro::Task<> _findSsrLocal();
    QStringList _ssrLocalCandidates() const;
    QStringList _buildSsrArgs() const;

    QCoro::Task<ProcessRunner*> _startShell(Command command, Kept* kept);
    void _onEnded(Kept& kept, ProcessRunner* runner, std::optional<int> exitCode, const QString& message);
    QCoro::Task<> _restart(Kept& kept, ProcessRunner* ended);
    void _giveUp();
    static QCoro::Task<int> _runShell(Command command);
    // One after another; touches nothing of any object.
    static QCoro::Task<> _runEach(QList<Command> commands);
    // Touches nothing of this object once started, so it may outlive it.
    QCoro::Task<> _killAll() const;
    // The switch's exit status (0: applied), -1 when there is no switch here.
    QCoro::Task<int> _setProxyMode();
    // Whether a connection goes on after the switch ended with `code`, and
    // the user told, once per run, when the desktop does not honour it.
    bool _switchServes(int code) const;
    void _tellSwitch(int code);
    QCoro::Task<bool> _setProxyNone();
    QCoro::Task<bool> _startSsrLocal();
    QCoro::Task<bool> _startSocksToHttp();
    // Waits a moment for our own programs that are still going away.
    QCoro::Task<bool> _localPortsFree() const;
    // Whether the program listens on its port before it ends or the time-out passes.
    QCoro::Task<bool> _serves(const Kept& kept, quint16 port);
    void _checkTimeout();
    void _onStatusLine(const ProcessRunner* runner, const QByteArray& line);
    void _reportTraffic();
    void _setState(ProxyState state);

    QCoro::Task<bool> _startKept(std::optional<Command> command, Kept& kept);
    void _stopShell(Kept& kept);
    void _retire(ProcessRunner* runner);
    // Linux: id files of the programs we started, so that a later run stops
    // only our own leftovers.
    void _recordPid(const Command& command, qint64 pid) const;
    void _forgetPid(const Command& command, qint64 pid) const;
    void _killRecorded() const;
    void _makeRuntimeDir() const;
    void _record(bool systemProxyOn);

    HttpProxyOptions m_options;
    QString m_ssrLocal; // adopted SSR-capable local client (Linux), empty when none
    Kept m_ssr;
    Kept m_socks;
    // Every run of the system-proxy tool, one after another.
    ProcessQueue m_helpers;
    ProxyState m_state = ProxyState::disconnected;
    std::optional<Profile> m_profile;
    ProxyMode m_mode = ProxyMode::all;
    QTimer m_timer;
    std::optional<QString> m_resourcePath;
    bool m_toldNoSystemProxy = false;
    bool m_toldNotTaken = false;
    // The local client whose status lines count, and what it and the ones
    // before it in this connection carried.
    const ProcessRunner* m_statusRunner = nullptr;
    Traffic m_trafficBefore;
    Traffic m_traffic;
};

} // namespace pelarin
