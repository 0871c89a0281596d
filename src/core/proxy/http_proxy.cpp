/*
 * Runs the local half of a proxy connection: a client on the SOCKS port, a converter that offers
 * HTTP in front of it, and the desktop's proxy setting pointed at the HTTP port. connect() brings
 * them up in that order and checks each program before going on, disconnect() undoes the work, and
 * m_state decides which calls may act. Both programs are kept as Kept records and restarted after
 * a failure until their restart policy gives up. A record of the switched-on proxy, and PID files
 * on Linux, let a later run clean up after one that died.
 */
#include "proxy/http_proxy.h"

#include "platform/files.h"
#include "proxy/platform_channel.h"
#include "util/task.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QPointer>
#include <QProcess>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTcpServer>
#include <qcoro/qcoroprocess.h>
#include <qcoro/qcorosignal.h>
#include <qcoro/qcorotimer.h>

#if defined(Q_OS_UNIX)
#include <csignal>
#include <unistd.h>
#endif

Q_LOGGING_CATEGORY(lcProxy, "pelarin.proxy")

namespace pelarin {

namespace {
const QString socks = QString::number(HttpProxy::socksPort);
const QString http = QString::number(HttpProxy::httpPort);
// Exit statuses of pelarin-sysproxy "on" after which the local proxies still
// serve programs told of them (http_proxy), though the desktop is not.
constexpr int sysproxyNoDesktop = 3;
constexpr int sysproxyNotTaken = 6;
} // namespace

// Each instance key gets folders of its own, so two instances do not overwrite each other's
// record, saved proxy state or PID files. With the key "a" the record lies at "a/system-proxy-on"
// below the application's local data folder.
HttpProxyOptions desktopProxyOptions(const QString& instanceKey)
{
    HttpProxyOptions options;
    const QString data = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation) +
                         QLatin1Char('/') + instanceKey;
    options.recordPath = data + QStringLiteral("/system-proxy-on");
    options.sysproxyState = data + QStringLiteral("/system-proxy-previous.json");
    options.runtimeDir =
        QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation) + QLatin1Char('/') + instanceKey;
    return options;
}

HttpProxy::HttpProxy(StateCallback onStateChanged, HttpProxyOptions options)
    : Proxy(std::move(onStateChanged))
    , m_options(std::move(options))
{
    // Only empty options get a default. An empty recordPath stays empty, which turns off _record()
    // and the undoing of the system proxy in recover().
    const QString beside = QCoreApplication::applicationDirPath();
    if (m_options.runtimeDir.isEmpty()) {
        m_options.runtimeDir =
            QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation) + QStringLiteral("/pelarin");
    }
    if (m_options.sysproxyHelper.isEmpty()) {
        m_options.sysproxyHelper = beside + QStringLiteral("/pelarin-sysproxy");
    }
    if (m_options.sysproxyState.isEmpty()) {
        m_options.sysproxyState = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation) +
                                  QStringLiteral("/system-proxy-previous.json");
    }
    m_ssr.restarts = RestartPolicy(m_options.restartPause);
    m_socks.restarts = RestartPolicy(m_options.restartPause);
    m_timer.setInterval(m_options.checkPeriod);
    QObject::connect(&m_timer, &QTimer::timeout, this, &HttpProxy::_checkTimeout);
}

HttpProxy::~HttpProxy()
{
    // The runners are children: their programs die with them.
    m_timer.stop();
}

// Needs m_profile, which connect() parses beforehand. On Linux it also relies on _findSsrLocal()
// having chosen the client. Nothing is returned when no client can be named, and _startKept() then
// fails the connect.
std::optional<Command> HttpProxy::_ssrLocalCommand() const
{
    switch (m_options.os) {
    case Os::Windows:
        return Command{QStringLiteral("ss-local\\ss-local"), _buildSsrArgs()};
    case Os::MacOS:
        if (!m_resourcePath) {
            return std::nullopt;
        }
        return Command{*m_resourcePath + QStringLiteral("/ss-local"), _buildSsrArgs()};
    case Os::Linux:
        return _linuxLocalClient();
    default:
        return std::nullopt;
    }
}

std::optional<Command> HttpProxy::_linuxLocalClient() const
{
    // The settings travel in a file: a command line is readable by every user.
    const QStringList config{QStringLiteral("-c"), _localConfigPath()};
    if (!m_ssrLocal.isEmpty()) {
        return Command{m_ssrLocal, config};
    }
    // shadowsocks-libev knows no protocol or obfuscation plug-ins: plain nodes only.
    const Profile& p = *m_profile;
    const QString libev = QStandardPaths::findExecutable(QStringLiteral("ss-local"));
    if (p.protocol != QLatin1String("origin") || p.obfs != QLatin1String("plain") || libev.isEmpty()) {
        return std::nullopt;
    }
    return Command{libev, config};
}

QString HttpProxy::_localConfigPath() const
{
    return m_options.runtimeDir + QStringLiteral("/ss-local.json");
}

QByteArray HttpProxy::_localConfig(bool ssr) const
{
    const Profile& p = *m_profile;
    // The profile holds one character per byte; the program reads UTF-8.
    const auto text = [](const QString& latin1) {
        // For example "é" arrives as the two characters C3 and A9: toLatin1() restores these two
        // bytes and fromUtf8() reads them as one character.
        return QString::fromUtf8(latin1.toLatin1());
    };
    QJsonObject json{
        {QStringLiteral("server"), text(p.server)},       {QStringLiteral("server_port"), p.port.toInt()},
        {QStringLiteral("password"), text(p.password)},   {QStringLiteral("method"), text(p.method)},
        {QStringLiteral("local_address"), listenAddress}, {QStringLiteral("local_port"), socksPort}};
    // The fallback client is used for plain nodes only, so its file goes without these four
    // fields.
    if (ssr) {
        json.insert(QStringLiteral("protocol"), text(p.protocol));
        json.insert(QStringLiteral("protocol_param"), text(p.protocolParam));
        json.insert(QStringLiteral("obfs"), text(p.obfs));
        json.insert(QStringLiteral("obfs_param"), text(p.obfsParam));
    }
    return QJsonDocument(json).toJson(QJsonDocument::Compact);
}

QStringList HttpProxy::_ssrLocalCandidates() const
{
    // A configured path is the only candidate: if it fails the probe, the programs beside the
    // application are not tried.
    if (!m_options.ssrLocal.isEmpty()) {
        return {m_options.ssrLocal};
    }
    const QString beside = QCoreApplication::applicationDirPath();
    return {beside + QStringLiteral("/pelarin-ss-local"),
            QDir::cleanPath(beside + QStringLiteral("/../libexec/pelarin/pelarin-ss-local"))};
}

namespace {
// "features: ssr ..." among the lines a local client prints for --capabilities.
bool saysSsr(const QByteArray& output)
{
    const QList<QByteArray> lines = output.split('\n');
    for (const QByteArray& line : lines) {
        // mid(9) skips "features:", and the rest is compared word by word: "features: ssr udp"
        // matches, "features: ssrx" does not.
        if (line.startsWith("features:") && line.mid(9).simplified().split(' ').contains("ssr")) {
            return true;
        }
    }
    return false;
}
} // namespace

QCoro::Task<> HttpProxy::_findSsrLocal()
{
    // Decided by what the program says, not where it lies: Debian's ss-local
    // under our name must not be handed an SSR node.
    m_ssrLocal.clear();
    const QStringList candidates = _ssrLocalCandidates();
    const QStringList arguments{QStringLiteral("--capabilities")};
    for (const QString& candidate : candidates) {
        if (!QFileInfo(candidate).isExecutable()) {
            continue;
        }
        QProcess probe;
        co_await qCoro(probe).start(candidate, arguments);
        // A candidate that ignores the option and starts serving would never end; after three
        // seconds it is killed and the next one is tried.
        const bool ended = co_await qCoro(probe).waitForFinished(std::chrono::seconds(3));
        if (!ended) {
            probe.kill();
            probe.waitForFinished(1000);
            continue;
        }
        const QByteArray output = probe.readAllStandardOutput();
        if (saysSsr(output)) {
            m_ssrLocal = candidate;
            co_return;
        }
        qCDebug(lcProxy).noquote() << candidate + QStringLiteral(" does not speak ShadowsocksR; not used");
    }
}

QString HttpProxy::_converterConfigPath() const
{
    // _startSocksToHttp() writes the file at this path and _converterCommand() passes it to the
    // converter, so the two must agree. On Linux it lies in the instance's own runtime folder.
    return m_options.os == Os::Linux ? m_options.runtimeDir + QStringLiteral("/privoxy.config")
                                     : m_options.privoxyConfigPath;
}

std::optional<Command> HttpProxy::_converterCommand() const
{
    switch (m_options.os) {
    case Os::Windows:
        return Command{QStringLiteral("socks2http"), {http, listenAddress, socks, QStringLiteral("local")}};
    case Os::MacOS:
        if (!m_resourcePath) {
            return std::nullopt;
        }
        return Command{*m_resourcePath + QStringLiteral("/privoxy"),
                       {QStringLiteral("--no-daemon"), m_options.privoxyConfigPath}};
    case Os::Linux: {
        // Debian installs it under sbin, which a user's PATH often lacks.
        QString privoxy = QStandardPaths::findExecutable(QStringLiteral("privoxy"));
        if (privoxy.isEmpty()) {
            privoxy = QStandardPaths::findExecutable(
                QStringLiteral("privoxy"), {QStringLiteral("/usr/sbin"), QStringLiteral("/usr/local/sbin")});
        }
        if (privoxy.isEmpty()) {
            return std::nullopt;
        }
        return Command{privoxy, {QStringLiteral("--no-daemon"), _converterConfigPath()}};
    }
    default:
        return std::nullopt;
    }
}

std::optional<Command> HttpProxy::_proxyOnCommand() const
{
    switch (m_options.os) {
    case Os::Windows:
        return Command{QStringLiteral("sysproxy"),
                       {QStringLiteral("global"), listenAddress + QLatin1Char(':') + http}};
    case Os::MacOS:
        return Command{m_options.macProxyTool,
                       {QStringLiteral("-m"), QStringLiteral("global"), QStringLiteral("-p"), socks,
                        QStringLiteral("-r"), http}};
    case Os::Linux:
        // Without the helper there is no command: _setProxyMode() then gives -1, which
        // _switchServes() refuses, and the connect fails.
        if (!QFileInfo(m_options.sysproxyHelper).isExecutable()) {
            return std::nullopt;
        }
        return Command{m_options.sysproxyHelper,
                       {QStringLiteral("on"), QStringLiteral("--host"), listenAddress,
                        QStringLiteral("--port"), http, QStringLiteral("--state"), m_options.sysproxyState}};
    default:
        return std::nullopt;
    }
}

std::optional<Command> HttpProxy::_proxyOffCommand() const
{
    switch (m_options.os) {
    case Os::Windows:
        return Command{QStringLiteral("sysproxy"), {QStringLiteral("set"), QStringLiteral("1"), QString()}};
    case Os::MacOS:
        return Command{m_options.macProxyTool, {QStringLiteral("-m"), QStringLiteral("off")}};
    case Os::Linux:
        if (!QFileInfo(m_options.sysproxyHelper).isExecutable()) {
            return std::nullopt;
        }
        return Command{m_options.sysproxyHelper,
                       {QStringLiteral("off"), QStringLiteral("--state"), m_options.sysproxyState}};
    default:
        return std::nullopt;
    }
}

// Windows and macOS stop leftover programs by name. Linux gets an empty list because _killAll()
// works from the PID files there.
QList<Command> HttpProxy::_cleanupCommands() const
{
    switch (m_options.os) {
    case Os::Windows: {
        const auto taskkill = [](const QString& image) {
            return Command{QStringLiteral("taskkill"),
                           {QStringLiteral("/f"), QStringLiteral("/t"), QStringLiteral("/im"), image}};
        };
        return {taskkill(QStringLiteral("ss-local.exe")), taskkill(QStringLiteral("socks2http.exe"))};
    }
    case Os::MacOS:
        return {Command{QStringLiteral("killall"), {QStringLiteral("ss-local")}},
                Command{QStringLiteral("killall"), {QStringLiteral("privoxy")}}};
    default:
        return {};
    }
}

QStringList HttpProxy::_buildSsrArgs() const
{
    const Profile& p = *m_profile;
    // An empty parameter is still passed as an argument of its own, so each option keeps its value
    // and the pairs after it do not shift.
    return {QStringLiteral("-s"), p.server,      QStringLiteral("-p"), p.port,
            QStringLiteral("-k"), p.password,    QStringLiteral("-m"), p.method,
            QStringLiteral("-O"), p.protocol,    QStringLiteral("-G"), p.protocolParam,
            QStringLiteral("-o"), p.obfs,        QStringLiteral("-g"), p.obfsParam,
            QStringLiteral("-b"), listenAddress, QStringLiteral("-l"), socks};
}

QByteArray HttpProxy::privoxyConfig()
{
    // The ports are written out here: 12307 has to equal httpPort and 12308 socksPort, or
    // _serves() would watch a port the converter never opens. Privoxy lets the last matching
    // forward line win, so the 192.168, 10 and 127 ranges must stay below the general rule to go
    // out directly.
    return QByteArrayLiteral("listen-address 127.0.0.1:12307\n"
                             "toggle 1\n"
                             "enable-remote-toggle 1\n"
                             "enable-remote-http-toggle 1\n"
                             "enable-edit-actions 0\n"
                             "enforce-blocks 0\n"
                             "buffer-limit 4096\n"
                             "forwarded-connect-retries  0\n"
                             "accept-intercepted-requests 0\n"
                             "allow-cgi-request-crunching 0\n"
                             "split-large-forms 0\n"
                             "keep-alive-timeout 5\n"
                             "socket-timeout 60\n"
                             "\n"
                             "forward-socks5 / 0.0.0.0:12308 .\n"
                             "forward         192.168.*.*/     .\n"
                             "forward         10.*.*.*/        .\n"
                             "forward         127.*.*.*/       .\n"
                             "      ");
}

void HttpProxy::_setState(ProxyState state)
{
    // Setting the current state again reports nothing, so shutdownNow() and a connect() it
    // interrupted can both set disconnected with a single report. Two quick changes give two
    // reports of the later state: connecting and then disconnected within one turn is told as
    // disconnected twice.
    if (state == m_state) {
        return;
    }
    m_state = state;
    // Reported on a later turn of the event loop, with the state of that moment.
    QTimer::singleShot(0, this, [this] { reportState(m_state); });
    if (state == ProxyState::connected || state == ProxyState::disconnected) {
        // Queued: whoever waits for it resumes after this step has finished.
        QMetaObject::invokeMethod(this, &HttpProxy::settled, Qt::QueuedConnection);
    }
}

// Starts one program and gives its runner, or null when it cannot start; the ProcessError goes no
// further than the log. The record behind `kept` is used again when the program ends, so it must
// live as long as the runner. Callers store the runner themselves, after checking that the
// connection still wants it.
QCoro::Task<ProcessRunner*> HttpProxy::_startShell(Command command, Kept* kept)
{
    auto* runner = new ProcessRunner(this);
    try {
        co_await runner->start(command);
    } catch (const ProcessError& e) {
        qCDebug(lcProxy).noquote() << QStringLiteral("start shell failed. reason: ") +
                                          QString::fromUtf8(e.what());
        runner->deleteLater();
        co_return nullptr;
    }
    // Taken while the program runs: QProcess gives 0 once it has ended, and _forgetPid() needs the
    // number then.
    const qint64 pid = runner->processId();
    _recordPid(command, pid);
    QObject::connect(runner, &ProcessRunner::ended, this,
                     [this, kept, runner, command, pid](std::optional<int> exitCode, const QString& message) {
                         _forgetPid(command, pid);
                         _onEnded(*kept, runner, exitCode, message);
                     });
    co_return runner;
}

// Sorts the ends of a program: no exit code means kill() stopped it, zero is left alone, and any
// other code is a failure that may lead to a restart. A crash arrives as a negative number, such
// as -11 for signal 11, and so counts as a failure.
void HttpProxy::_onEnded(Kept& kept, ProcessRunner* runner, std::optional<int> exitCode,
                         const QString& message)
{
    if (!exitCode) {
        qCDebug(lcProxy).noquote() << QStringLiteral("shell terminated. reason: ") + message;
        return;
    }
    if (*exitCode == 0) {
        return;
    }
    qCDebug(lcProxy).noquote() << QStringLiteral("shell terminated. exitCode: ") + QString::number(*exitCode);
    if (kept.runner != runner) {
        return; // no longer part of a connection
    }
    if (m_state == ProxyState::connecting) {
        return; // it never served: the attempt that started it fails
    }
    // The policy gets the start time and the present moment, and answers with the pause before the
    // next start, or with nothing when the program is to be given up.
    const auto pause = kept.restarts.ended(kept.startedAt, RestartPolicy::Clock::now());
    if (!pause) {
        qCWarning(lcProxy).noquote() << QFileInfo(kept.command.program).fileName()
                                     << "keeps ending: the connection is given up";
        _giveUp();
        return;
    }
    // Bound to the runner: a teardown during the pause retires it, and the restart with it.
    QTimer::singleShot(*pause, runner, [this, &kept, runner] {
        spawn(_restart(kept, runner), "restart of a local program");
    });
}

// Uses the ended runner as a token: it stays in kept.runner during the pause, so a different value
// there means that a teardown or restartLocal() has taken over. The check is repeated after the
// start because either can happen while this coroutine is suspended.
QCoro::Task<> HttpProxy::_restart(Kept& kept, ProcessRunner* ended)
{
    if (kept.runner != ended) {
        co_return;
    }
    ProcessRunner* next = co_await _startShell(kept.command, &kept);
    if (kept.runner != ended) {
        // Torn down while starting: the new program must not outlive the connection.
        if (next) {
            _retire(next);
        }
        co_return;
    }
    ended->deleteLater();
    kept.runner = next;
    if (!next) {
        _giveUp();
        co_return;
    }
    kept.startedAt = RestartPolicy::Clock::now();
    qCDebug(lcProxy).noquote() << QStringLiteral("shell restarted.");
}

// Replaces both programs while the state stays connected and the desktop's setting stays as it is.
// The SOCKS client comes first because the converter forwards to it. After each wait the object
// and the state are checked again, since a disconnect or a destruction may have come in between.
// On false the caller decides what follows: no disconnect is started here.
QCoro::Task<bool> HttpProxy::restartLocal()
{
    if (m_state != ProxyState::connected) {
        co_return false;
    }
    const QPointer<HttpProxy> self(this);
    for (Kept* kept : {&m_ssr, &m_socks}) {
        // Emptying the record first makes a late end of the old program foreign to _onEnded(), and
        // a _restart() already pending for it stops at its first check.
        if (ProcessRunner* old = std::exchange(kept->runner, nullptr)) {
            // Gone before the next one starts: the new one needs its port.
            if (old->isRunning()) {
                old->kill();
                co_await qCoro(old, &ProcessRunner::ended, std::chrono::seconds(3));
                if (!self) {
                    co_return false;
                }
            }
            old->deleteLater(); // a restart pending for it goes with it
        }
        if (m_state != ProxyState::connected) {
            co_return false;
        }
        ProcessRunner* next = co_await _startShell(kept->command, kept);
        if (!self) {
            co_return false;
        }
        if (m_state != ProxyState::connected) {
            // Torn down while starting: the new program must not outlive the connection.
            if (next) {
                _retire(next);
            }
            co_return false;
        }
        kept->runner = next;
        kept->startedAt = RestartPolicy::Clock::now();
        if (!next) {
            co_return false;
        }
    }
    qCInfo(lcProxy) << "local programs started again";
    co_return true;
}

void HttpProxy::lost()
{
    // A report that arrives while connecting or disconnecting is ignored, because that step
    // already settles the outcome.
    if (m_state == ProxyState::connected) {
        _giveUp();
    }
}

void HttpProxy::_giveUp()
{
    // The failure is reported before the disconnect begins, so the listener has the reason before
    // the state changes. The disconnect is spawned because the callers do not wait for it.
    reportFailure(nodeFailedText);
    spawn(disconnect().then([](bool) {}), "disconnect after a local program kept ending");
}

QCoro::Task<int> HttpProxy::_runShell(Command command)
{
    // Stays -1 when the program cannot be started. _runEach() ignores the codes, so a clean-up
    // command that finds nothing to stop does not keep the next one from running.
    int code = -1;
    try {
        code = co_await ProcessRunner::run(command);
    } catch (const ProcessError& e) {
        qCDebug(lcProxy).noquote() << QStringLiteral("run shell failed. reason: ") +
                                          QString::fromUtf8(e.what());
    }
    co_return code;
}

QCoro::Task<> HttpProxy::_runEach(QList<Command> commands)
{
    for (const Command& command : commands) {
        co_await _runShell(command);
    }
}

QCoro::Task<> HttpProxy::_killAll() const
{
    // This function is no coroutine itself: the Linux clean-up is complete when the call returns,
    // even where the returned task is only spawned. The settings file goes too, because it holds
    // the node's password.
    if (m_options.os == Os::Linux) {
        _killRecorded();
        QFile::remove(_localConfigPath());
    }
    return _runEach(_cleanupCommands());
}

namespace {
QString pidFile(const QString& runtimeDir, const Command& command)
{
    // "/usr/sbin/privoxy" gives "privoxy.pid" in the runtime folder. _killRecorded() rebuilds this
    // name from a running process to recognise it, so both places must use the same pattern.
    return runtimeDir + QLatin1Char('/') + QFileInfo(command.program).fileName() + QStringLiteral(".pid");
}
} // namespace

void HttpProxy::_makeRuntimeDir() const
{
    QDir().mkpath(m_options.runtimeDir);
    // Set on each call, so a folder that already existed is also closed to other users before
    // settings or PID files are written into it.
    QFile::setPermissions(m_options.runtimeDir,
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

void HttpProxy::_recordPid(const Command& command, qint64 pid) const
{
    if (m_options.os != Os::Linux) {
        return;
    }
    _makeRuntimeDir();
    replaceFile(pidFile(m_options.runtimeDir, command), QByteArray::number(pid));
}

void HttpProxy::_forgetPid(const Command& command, qint64 pid) const
{
    if (m_options.os != Os::Linux) {
        return;
    }
    QFile file(pidFile(m_options.runtimeDir, command));
    // The file is removed only while it still holds this number. If a restart has already recorded
    // 412 under the same name, the late end of process 400 must leave that entry alone.
    if (file.open(QIODevice::ReadOnly) && file.readAll().trimmed().toLongLong() == pid) {
        file.remove();
    }
}

void HttpProxy::_killRecorded() const
{
#if defined(Q_OS_UNIX)
    const QDir dir(m_options.runtimeDir);
    for (const QString& name : dir.entryList({QStringLiteral("*.pid")}, QDir::Files)) {
        QFile file(dir.filePath(name));
        const qint64 pid = file.open(QIODevice::ReadOnly) ? file.readAll().trimmed().toLongLong() : 0;
        file.close();
        file.remove();
        // An unreadable file or text that is not a number gives 0. For kill(), 0 would mean our
        // own process group, and 1 is the init process, so neither may get through.
        if (pid <= 1) {
            continue;
        }
        // A recycled id may now belong to anything: only our own program of that name is stopped.
        const QString proc = QStringLiteral("/proc/%1").arg(pid);
        QFile cmdline(proc + QStringLiteral("/cmdline"));
        if (!cmdline.open(QIODevice::ReadOnly) || QFileInfo(proc).ownerId() != ::getuid()) {
            continue;
        }
        // The command line in /proc separates arguments by zero bytes, and the first one is the
        // program. "/usr/sbin/privoxy" matches "privoxy.pid"; an unrelated program that now has
        // the number does not.
        const QString argv0 = QString::fromLocal8Bit(cmdline.readAll().split('\0').value(0));
        if (QFileInfo(argv0).fileName() + QStringLiteral(".pid") == name) {
            ::kill(pid_t(pid), SIGTERM);
        }
    }
#endif
}

void HttpProxy::_record(bool systemProxyOn)
{
    // recover() and shutdownNow() only ask whether this file exists, not what it says. An "off"
    // that succeeded removes it, so a file that remains means that the desktop may still point at
    // our port.
    if (m_options.recordPath.isEmpty()) {
        return;
    }
    if (!systemProxyOn) {
        QFile::remove(m_options.recordPath);
        return;
    }
    QDir().mkpath(QFileInfo(m_options.recordPath).absolutePath());
    QSaveFile file(m_options.recordPath);
    if (file.open(QIODevice::WriteOnly)) {
        file.write(QByteArrayLiteral("system proxy on\n"));
        file.commit();
    }
}

// Goes through m_helpers, so an "on" and an "off" never run side by side. The record is written in
// the run's own turn: written earlier, it could be deleted by an "off" still waiting ahead in the
// queue. Without a command nothing is recorded and the result is -1.
QCoro::Task<int> HttpProxy::_setProxyMode()
{
    const auto command = _proxyOnCommand();
    if (!command) {
        co_return -1;
    }
    // Recorded before switching, so that a crash in between is still undone;
    // a failed switch may have applied part of it, so the record stays until
    // an "off" has succeeded.
    co_return co_await m_helpers.run(*command, [this] { _record(true); });
}

bool HttpProxy::_switchServes(int code) const
{
    // Code 3 keeps a connection on Linux but fails it on Windows or macOS, where another tool
    // gives the codes and only 0 counts.
    return code == 0 ||
           (m_options.os == Os::Linux && (code == sysproxyNoDesktop || code == sysproxyNotTaken));
}

void HttpProxy::_tellSwitch(int code)
{
    if (code == 0 || !_switchServes(code)) {
        return;
    }
    const bool noDesktop = code == sysproxyNoDesktop;
    qCInfo(lcProxy) << (noDesktop ? "this desktop has no system proxy setting"
                                  : "the desktop did not take the system proxy setting");
    // The log line appears on each connect, but each of the two notices is shown once in the life
    // of this object.
    bool& told = noDesktop ? m_toldNoSystemProxy : m_toldNotTaken;
    if (!std::exchange(told, true)) {
        // After the state, so that the message comes with "connected" on screen.
        QTimer::singleShot(
            0, this, [this, noDesktop] { reportNotice(noDesktop ? noSystemProxyText : proxyNotTakenText); });
    }
}

// Gives true only when the "off" command ended with 0, and only then is the record deleted. After
// a failure it stays, so that recover() or shutdownNow() can try again.
QCoro::Task<bool> HttpProxy::_setProxyNone()
{
    const auto command = _proxyOffCommand();
    if (!command) {
        co_return false;
    }
    co_return co_await m_helpers.run(*command, {}, [this](int code) {
        if (code == 0) {
            _record(false);
        }
    }) == 0;
}

QCoro::Task<bool> HttpProxy::_startKept(std::optional<Command> command, Kept& kept)
{
    if (!command) {
        co_return false;
    }
    // The command is stored for later restarts, and the policy is reset so that failures from an
    // earlier connection do not count against this one.
    kept.command = *command;
    kept.restarts.reset();
    kept.startedAt = RestartPolicy::Clock::now();
    kept.runner = co_await _startShell(*command, &kept);
    co_return kept.runner != nullptr;
}

QCoro::Task<bool> HttpProxy::_startSsrLocal()
{
    if (m_options.os == Os::Linux) {
        // The search comes first because its result decides both the form of the settings file and
        // the client that _ssrLocalCommand() picks. The file has to be in place before the client
        // starts and reads it.
        co_await _findSsrLocal();
        _makeRuntimeDir();
        // replaceFile creates the file 0600, as QTemporaryFile does.
        if (!replaceFile(_localConfigPath(), _localConfig(!m_ssrLocal.isEmpty()))) {
            qCWarning(lcProxy) << "cannot write" << _localConfigPath();
            co_return false;
        }
    }
    co_return co_await _startKept(_ssrLocalCommand(), m_ssr);
}

QCoro::Task<bool> HttpProxy::_startSocksToHttp()
{
    if (m_options.os == Os::MacOS || m_options.os == Os::Linux) {
        if (m_options.os == Os::Linux) {
            _makeRuntimeDir();
        }
        if (!replaceFile(_converterConfigPath(), privoxyConfig())) {
            qCWarning(lcProxy) << "cannot write" << _converterConfigPath();
            co_return false;
        }
    }
    co_return co_await _startKept(_converterCommand(), m_socks);
}

void HttpProxy::_retire(ProcessRunner* runner)
{
    // Deleting a runner whose program still runs would block the event loop, since its destructor
    // kills the program and waits up to 3000 ms. Killing first and deleting on the ended signal
    // avoids that wait.
    if (runner->isRunning()) {
        // Deleted once its end (and the log line for it) has been reported.
        QObject::connect(runner, &ProcessRunner::ended, runner, &QObject::deleteLater);
        runner->kill();
    } else {
        runner->deleteLater();
    }
}

void HttpProxy::_stopShell(Kept& kept)
{
    // The record is emptied before the kill, so whatever the program still reports is no longer
    // taken for a failure of the connection.
    if (ProcessRunner* runner = std::exchange(kept.runner, nullptr)) {
        _retire(runner);
    }
}

namespace {
bool portFree(quint16 port)
{
    // Tests the port by binding it: listen() fails while another socket holds it. The probe closes
    // on return, so the port is free again for the program that needs it.
    QTcpServer probe;
    return probe.listen(QHostAddress(HttpProxy::listenAddress), port);
}
} // namespace

QCoro::Task<bool> HttpProxy::_localPortsFree() const
{
    if (!m_options.probePorts) {
        co_return true;
    }
    // Our own programs of a moment ago may take a little while to go.
    for (int attempt = 0; attempt < 40; ++attempt) {
        if (portFree(socksPort) && portFree(httpPort)) {
            co_return true;
        }
        QTimer timer;
        timer.setSingleShot(true);
        timer.start(std::chrono::milliseconds(50));
        co_await qCoro(timer).waitForTimeout();
    }
    co_return false;
}

// Waits until the program listens, which shows as its port no longer being free. This reading
// holds because _localPortsFree() found both ports free before the programs were started. Gives
// false when the program ends first, when listenTimeout passes, or when this object is destroyed
// during a pause.
QCoro::Task<bool> HttpProxy::_serves(const Kept& kept, quint16 port)
{
    if (!m_options.probePorts) {
        co_return true; // stand-ins that listen nowhere serve once started
    }
    const QPointer<HttpProxy> self(this);
    const QString name = QFileInfo(kept.command.program).fileName();
    QElapsedTimer waited;
    waited.start();
    // A program binds within milliseconds: look again soon, then less often.
    std::chrono::milliseconds pause{5};
    while (true) {
        if (!kept.runner || !kept.runner->isRunning()) {
            qCWarning(lcProxy).noquote() << name << "ended before it listened on port" << port;
            co_return false;
        }
        if (!portFree(port)) {
            co_return true;
        }
        if (std::chrono::milliseconds(waited.elapsed()) >= m_options.listenTimeout) {
            qCWarning(lcProxy).noquote() << name << "did not listen on port" << port << "in time";
            co_return false;
        }
        QTimer timer;
        timer.setSingleShot(true);
        timer.start(pause);
        co_await qCoro(timer).waitForTimeout();
        if (!self) {
            co_return false;
        }
        // The pauses run 5, 10, 20, 40 and then 50 ms, where they stay.
        pause = std::min(pause * 2, std::chrono::milliseconds(50));
    }
}

QCoro::Task<bool> HttpProxy::prepare()
{
    // Asked once and then kept. Without the path the macOS commands for both programs are empty
    // and a connect fails, so prepare() has to come before it.
    if (m_options.os == Os::MacOS && !m_resourcePath && m_options.platform) {
        m_resourcePath = co_await m_options.platform->resourcePath();
    }
    co_return true;
}

// Runs the steps one after another, each only if the one before succeeded and the attempt is still
// ours. A failure at any step falls through to the common clean-up at the end. A call during
// another connect or disconnect is refused at once, and a call while connected disconnects first.
QCoro::Task<bool> HttpProxy::connect(QString uri, ProxyMode)
{
    if (m_state == ProxyState::connecting || m_state == ProxyState::disconnecting) {
        co_return false;
    }
    if (m_state == ProxyState::connected) {
        co_await disconnect();
    }
    _setState(ProxyState::connecting);
    // Each step goes on only while the attempt is still ours: shutdownNow ends it.
    const auto attempting = [this] {
        return m_state == ProxyState::connecting;
    };
    // Leftovers of an earlier run go first, since they could still hold the two ports that are
    // probed next.
    co_await _killAll();

    // One co_await per statement: GCC 12 miscompiles co_await inside && chains.
    m_profile = Profile::parse(uri, *m_options.clock);
    // A URI that cannot be parsed takes the same way out as a failed step: `up` is false, the
    // steps are skipped and the state returns to disconnected.
    bool up = m_profile.has_value() && attempting();
    if (up) {
        up = co_await _localPortsFree();
        if (!up) {
            reportFailure(portsBusyText);
        }
    }
    if (up && attempting()) {
        up = co_await _startSsrLocal();
    }
    if (up && attempting()) {
        up = co_await _serves(m_ssr, socksPort);
    }
    if (up && attempting()) {
        up = co_await _startSocksToHttp();
    }
    if (up && attempting()) {
        up = co_await _serves(m_socks, httpPort);
    }
    // Says that the switch was tried, not that it worked: a failed or interrupted "on" is undone
    // as well.
    bool switched = false;
    int switchCode = -1;
    if (up && attempting()) {
        switched = true;
        switchCode = co_await _setProxyMode();
        up = _switchServes(switchCode);
    }
    for (const Kept* kept : {&m_ssr, &m_socks}) {
        if (up && !kept->runner->isRunning()) {
            qCWarning(lcProxy).noquote()
                << QFileInfo(kept->command.program).fileName() << "ended while connecting";
            up = false;
        }
    }
    if (up && attempting()) {
        m_timer.start();
        qCInfo(lcProxy) << "connected";
        _setState(ProxyState::connected);
        _tellSwitch(switchCode);
        co_return true;
    }
    if (switched) {
        // Part of it may have been applied: switched off again, the record kept until that succeeds.
        co_await _setProxyNone();
    }
    _stopShell(m_ssr);
    _stopShell(m_socks);
    spawn(_killAll(), "clean-up after a failed connect");
    _setState(ProxyState::disconnected);
    co_return false;
}

QCoro::Task<bool> HttpProxy::disconnect()
{
    // A disconnect asked for during a connect undoes what that connect makes.
    while (m_state == ProxyState::connecting || m_state == ProxyState::disconnecting) {
        co_await qCoro(this, &HttpProxy::settled);
    }
    if (m_state != ProxyState::connected) {
        co_return true;
    }
    _setState(ProxyState::disconnecting);
    m_timer.stop();
    // The desktop is switched back before the programs stop, so that other programs are not sent
    // to a port where nothing listens. The converter then goes before the client it forwards to.
    co_await _setProxyNone();
    _stopShell(m_socks);
    _stopShell(m_ssr);
    spawn(_killAll(), "clean-up after disconnect");
    qCInfo(lcProxy) << "disconnected";
    _setState(ProxyState::disconnected);
    co_return true;
}

QCoro::Task<bool> HttpProxy::setMode(ProxyMode)
{
    if (m_state == ProxyState::connected) {
        co_await _setProxyMode();
    }
    co_return true;
}

QCoro::Task<ProxyState> HttpProxy::getState()
{
    co_return m_state;
}

void HttpProxy::_checkTimeout()
{
    // The timer calls this once per checkPeriod while connected. Only a remainder of exactly 0
    // ends the connection, and a missing profile counts as 0.
    const qint64 remaining = m_profile ? m_profile->duration() : 0;
    if (remaining == 0) {
        m_timer.stop(); // one end, however long the disconnect takes
        reportAllowanceEnd();
        spawn(disconnect().then([](bool) {}), "disconnect at the end of the allowance");
    }
}

// Cleans up after a run that ended without its own teardown, and is meant to run before the first
// connect. The record is the sign that the system proxy may still be on; without it only the Linux
// settings file is removed. If the "off" fails, the record remains for the next attempt.
QCoro::Task<> HttpProxy::recover()
{
    if (m_options.os == Os::Linux) {
        QFile::remove(_localConfigPath()); // a run that died kept the node's password there
    }
    if (m_options.recordPath.isEmpty() || !QFile::exists(m_options.recordPath)) {
        co_return;
    }
    qCInfo(lcProxy) << "the last run left the system proxy on: switching it off";
    co_await prepare();
    co_await _setProxyNone();
    co_await _killAll();
}

// Does the teardown without awaiting anything, for a moment when the event loop may not turn
// again. It can therefore block: up to 5000 ms for the "off" command, then while each deleted
// runner waits for its program. A connect() that is still suspended finds the state changed when
// it resumes and goes to its clean-up.
void HttpProxy::shutdownNow()
{
    m_timer.stop();
    // A record that exists although the state is disconnected comes from an "off" that failed
    // earlier, so it is tried once more here.
    const bool ours = m_state != ProxyState::disconnected ||
                      (!m_options.recordPath.isEmpty() && QFile::exists(m_options.recordPath));
    if (ours) {
        // An "on" still running is stopped first, or it could end after the "off".
        const auto command = _proxyOffCommand();
        if (command && m_helpers.runNow(*command, 5000) == 0) {
            _record(false);
        }
    }
    // Deleting a runner kills its program and waits for it.
    delete std::exchange(m_socks.runner, nullptr);
    delete std::exchange(m_ssr.runner, nullptr);
    if (m_options.os == Os::Linux) {
        QFile::remove(_localConfigPath());
    }
    // Told through the usual path: if the session end is cancelled, the
    // client goes on, disconnected, and can connect again.
    _setState(ProxyState::disconnected);
}

} // namespace pelarin
