#include "proxy/http_proxy.h"

#include "platform/files.h"
#include "proxy/platform_channel.h"
#include "util/task.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QProcess>
#include <QSaveFile>

Q_LOGGING_CATEGORY(lcProxy, "pelarin.proxy")

namespace pelarin {

namespace {
const QString socks = QString::number(HttpProxy::socksPort);
const QString http = QString::number(HttpProxy::httpPort);
} // namespace

HttpProxy::HttpProxy(StateCallback onStateChanged, HttpProxyOptions options)
    : Proxy(std::move(onStateChanged))
    , m_options(std::move(options))
{
    _timer.setInterval(m_options.checkPeriod);
    QObject::connect(&_timer, &QTimer::timeout, this, &HttpProxy::_checkTimeout);
}

HttpProxy::~HttpProxy()
{
    // The runners are children: their programs die with them.
    _timer.stop();
}

std::optional<Command> HttpProxy::_ssrLocalCommand() const
{
    switch (m_options.os) {
    case Os::Windows:
        return Command{QStringLiteral("ss-local\\ss-local"), _buildSsrArgs()};
    case Os::MacOS:
        if (!_resourcePath) {
            return std::nullopt;
        }
        return Command{*_resourcePath + QStringLiteral("/ss-local"), _buildSsrArgs()};
    default:
        return std::nullopt;
    }
}

std::optional<Command> HttpProxy::_converterCommand() const
{
    switch (m_options.os) {
    case Os::Windows:
        return Command{QStringLiteral("socks2http"), {http, listenAddress, socks, QStringLiteral("local")}};
    case Os::MacOS:
        if (!_resourcePath) {
            return std::nullopt;
        }
        return Command{*_resourcePath + QStringLiteral("/privoxy"),
                       {QStringLiteral("--no-daemon"), m_options.privoxyConfigPath}};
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
    default:
        return std::nullopt;
    }
}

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
    const Profile& p = *_profile;
    return {QStringLiteral("-s"), p.server,      QStringLiteral("-p"), p.port,
            QStringLiteral("-k"), p.password,    QStringLiteral("-m"), p.method,
            QStringLiteral("-O"), p.protocol,    QStringLiteral("-G"), p.protocolParam,
            QStringLiteral("-o"), p.obfs,        QStringLiteral("-g"), p.obfsParam,
            QStringLiteral("-b"), listenAddress, QStringLiteral("-l"), socks};
}

QByteArray HttpProxy::privoxyConfig()
{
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
    if (state == _state) {
        return;
    }
    _state = state;
    // Reported on a later turn of the event loop, with the state of that moment.
    QTimer::singleShot(0, this, [this] { reportState(_state); });
}

QCoro::Task<ProcessRunner*> HttpProxy::_startShell(Command command, RestartCallback onRestart)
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
    QObject::connect(
        runner, &ProcessRunner::ended, this,
        [this, runner, command, onRestart](std::optional<int> exitCode, const QString& message) {
            if (!exitCode) {
                qCDebug(lcProxy).noquote() << QStringLiteral("shell terminated. reason: ") + message;
                return;
            }
            // Ended by itself: the restart callback retires this runner.
            if (*exitCode == 0) {
                return;
            }
            qCDebug(lcProxy).noquote()
                << QStringLiteral("shell terminated. exitCode: ") + QString::number(*exitCode);
            spawn(
                [](HttpProxy* self, Command command, RestartCallback onRestart) -> QCoro::Task<> {
                    ProcessRunner* next = co_await self->_startShell(command, onRestart);
                    if (next) {
                        qCDebug(lcProxy).noquote() << QStringLiteral("shell restarted.");
                    }
                    onRestart(next);
                }(this, command, onRestart),
                "restart of a local program");
        });
    co_return runner;
}

QCoro::Task<int> HttpProxy::_runShell(Command command)
{
    int code = -1;
    try {
        code = co_await ProcessRunner::run(command);
    } catch (const ProcessError& e) {
        qCDebug(lcProxy).noquote() << QStringLiteral("run shell failed. reason: ") +
                                          QString::fromUtf8(e.what());
    }
    co_return code;
}

namespace {
QCoro::Task<> runEach(QList<Command> commands)
{
    for (const Command& command : commands) {
        co_await HttpProxy::_runShell(command);
    }
}
} // namespace

QCoro::Task<> HttpProxy::_killAll() const
{
    return runEach(_cleanupCommands());
}

void HttpProxy::_record(bool systemProxyOn)
{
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

QCoro::Task<bool> HttpProxy::_setProxyMode()
{
    const auto command = _proxyOnCommand();
    if (!command) {
        co_return false;
    }
    // Recorded before switching, so that a crash in between is still undone.
    _record(true);
    const bool applied = co_await _runShell(*command) == 0;
    if (!applied && _state != ProxyState::connected) {
        _record(false);
    }
    co_return applied;
}

QCoro::Task<bool> HttpProxy::_setProxyNone()
{
    const auto command = _proxyOffCommand();
    if (!command) {
        co_return false;
    }
    const bool applied = co_await _runShell(*command) == 0;
    if (applied) {
        _record(false);
    }
    co_return applied;
}

QCoro::Task<bool> HttpProxy::_startKept(std::optional<Command> command, ProcessRunner* HttpProxy::*field)
{
    if (!command) {
        co_return false;
    }
    this->*field = co_await _startShell(*command, [this, field](ProcessRunner* next) {
        if (!(this->*field)) {
            // Torn down while restarting: the new program must not outlive the connection.
            if (next) {
                _retire(next);
            }
            return;
        }
        (this->*field)->deleteLater(); // the runner whose program ended
        this->*field = next;
        if (!next) {
            spawn(disconnect().then([](bool) {}), "disconnect after a failed restart");
        }
    });
    co_return bool(this->*field);
}

QCoro::Task<bool> HttpProxy::_startSsrLocal()
{
    return _startKept(_ssrLocalCommand(), &HttpProxy::_ssrShell);
}

QCoro::Task<bool> HttpProxy::_startSocksToHttp()
{
    if (m_options.os == Os::MacOS && !replaceFile(m_options.privoxyConfigPath, privoxyConfig())) {
        qCWarning(lcProxy) << "cannot write" << m_options.privoxyConfigPath;
        co_return false;
    }
    co_return co_await _startKept(_converterCommand(), &HttpProxy::_socksShell);
}

void HttpProxy::_retire(ProcessRunner* runner)
{
    if (runner->isRunning()) {
        // Deleted once its end (and the log line for it) has been reported.
        QObject::connect(runner, &ProcessRunner::ended, runner, &QObject::deleteLater);
        runner->kill();
    } else {
        runner->deleteLater();
    }
}

void HttpProxy::_stopShell(ProcessRunner* HttpProxy::*field)
{
    if (ProcessRunner* runner = std::exchange(this->*field, nullptr)) {
        _retire(runner);
    }
}

QCoro::Task<bool> HttpProxy::prepare()
{
    if (m_options.os == Os::MacOS && !_resourcePath && m_options.platform) {
        _resourcePath = co_await m_options.platform->resourcePath();
    }
    co_return true;
}

QCoro::Task<bool> HttpProxy::connect(QString uri, ProxyMode)
{
    if (_state == ProxyState::connecting || _state == ProxyState::disconnecting) {
        co_return false;
    }
    if (_state == ProxyState::connected) {
        co_await disconnect();
    }
    _setState(ProxyState::connecting);
    co_await _killAll();

    // One co_await per statement: GCC 12 miscompiles co_await inside && chains.
    _profile = Profile::parse(uri, *m_options.clock);
    bool up = _profile.has_value();
    if (up) {
        up = co_await _startSsrLocal();
    }
    if (up) {
        up = co_await _startSocksToHttp();
    }
    if (up) {
        up = co_await _setProxyMode();
    }
    if (up) {
        _setState(ProxyState::connected);
        _timer.start();
    }

    if (_state != ProxyState::connected) {
        _stopShell(&HttpProxy::_ssrShell);
        _stopShell(&HttpProxy::_socksShell);
        spawn(_killAll(), "clean-up after a failed connect");
        _setState(ProxyState::disconnected);
    }
    co_return _state == ProxyState::connected;
}

QCoro::Task<bool> HttpProxy::disconnect()
{
    if (_state != ProxyState::connected) {
        co_return true;
    }
    _setState(ProxyState::disconnecting);
    _timer.stop();
    co_await _setProxyNone();
    _stopShell(&HttpProxy::_socksShell);
    _stopShell(&HttpProxy::_ssrShell);
    spawn(_killAll(), "clean-up after disconnect");
    _setState(ProxyState::disconnected);
    co_return true;
}

QCoro::Task<bool> HttpProxy::setMode(ProxyMode)
{
    if (_state == ProxyState::connected) {
        co_await _setProxyMode();
    }
    co_return true;
}

QCoro::Task<ProxyState> HttpProxy::getState()
{
    co_return _state;
}

void HttpProxy::_checkTimeout()
{
    const qint64 remaining = _profile ? _profile->duration() : 0;
    if (remaining == 0) {
        spawn(disconnect().then([](bool) {}), "disconnect at the end of the allowance");
    }
}

QCoro::Task<> HttpProxy::recover()
{
    if (m_options.recordPath.isEmpty() || !QFile::exists(m_options.recordPath)) {
        co_return;
    }
    qCInfo(lcProxy) << "the last run left the system proxy on: switching it off";
    co_await prepare();
    co_await _setProxyNone();
    co_await _killAll();
}

void HttpProxy::shutdownNow()
{
    _timer.stop();
    const bool ours = _state != ProxyState::disconnected ||
                      (!m_options.recordPath.isEmpty() && QFile::exists(m_options.recordPath));
    if (ours) {
        if (const auto command = _proxyOffCommand()) {
            QProcess off;
            off.start(resolveProgram(command->program), command->arguments);
            if (off.waitForFinished(5000) && off.exitStatus() == QProcess::NormalExit &&
                off.exitCode() == 0) {
                _record(false);
            }
        }
    }
    // Deleting a runner kills its program and waits for it.
    delete std::exchange(_socksShell, nullptr);
    delete std::exchange(_ssrShell, nullptr);
    _state = ProxyState::disconnected;
}

} // namespace pelarin
