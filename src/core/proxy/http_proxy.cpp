#include "proxy/http_proxy.h"

#include "proxy/http_proxy_parts.h"
#include "proxy/platform_channel.h"
#include "util/task.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTimer>
#include <qcoro/qcorosignal.h>

Q_LOGGING_CATEGORY(lcProxy, "pelarin.proxy")

namespace pelarin {

namespace {
// Exit statuses of pelarin-sysproxy "on" after which the local proxies still
// serve programs told of them (http_proxy), though the desktop is not.
constexpr int sysproxyNoDesktop = 3;
constexpr int sysproxyNotTaken = 6;
} // namespace

HttpProxyOptions desktopProxyOptions(const QString& instanceKey)
{
    HttpProxyOptions options;
    const QString data = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation) +
                         QLatin1Char('/') + instanceKey;
    options.recordPath = data + QStringLiteral("/system-proxy-on");
    options.sysproxyState = data + QStringLiteral("/system-proxy-previous.json");
    options.runtimeDir =
        QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation) + QLatin1Char('/') + instanceKey;
    // Beside the preferences, which the instance key follows.
    options.rulesDir = QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation);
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

QCoro::Task<bool> HttpProxy::prepare()
{
    // Asked once and then kept. Without the path the macOS commands for both programs are empty
    // and a connect fails, so prepare() has to come before it.
    if (m_options.os == Os::MacOS && !m_resourcePath && m_options.platform) {
        m_resourcePath = co_await m_options.platform->resourcePath();
    }
    co_return true;
}

QCoro::Task<bool> HttpProxy::connect(QString uri, ProxyMode mode)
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
    co_await _killAll();
    m_mode = mode;

    // One co_await per statement: GCC 12 miscompiles co_await inside && chains.
    m_profile = Profile::parse(uri, *m_options.clock);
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
        // One program serves both ports, or the converter the HTTP one.
        up = co_await _serves(_oneProgram() ? m_ssr : m_socks, httpPort);
    }
    bool switched = false;
    int switchCode = -1;
    if (up && attempting()) {
        switched = true;
        switchCode = co_await _setProxyMode();
        up = _switchServes(switchCode);
    }
    for (const Kept* kept : _kept()) {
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
        if (_oneProgram()) {
            // Told now, moving or not: the program says nothing until something moves.
            _reportTraffic();
        }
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

QCoro::Task<bool> HttpProxy::setMode(ProxyMode mode)
{
    m_mode = mode;
    if (_oneProgram()) {
        // The running program switches its next connections itself: no
        // restart, no system-proxy run. A restart later starts it in this mode.
        if (const auto command = _linuxLocalClient(); command && m_ssr.runner) {
            m_ssr.command = *command;
        }
        if (m_state == ProxyState::connected && m_ssr.runner) {
            const QByteArray line = mode == ProxyMode::smart ? "mode smart\n" : "mode global\n";
            if (!m_ssr.runner->writeInput(line)) {
                qCWarning(lcProxy) << "the local client did not take the new mode";
            }
        }
        co_return true;
    }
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

} // namespace pelarin
