// The local programs of a connection: started, watched, started again.
#include "platform/files.h"
#include "proxy/http_proxy.h"
#include "proxy/http_proxy_parts.h"
#include "proxy/local_status.h"
#include "util/task.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QPointer>
#include <QTcpServer>
#include <QTimer>
#include <qcoro/qcorosignal.h>
#include <qcoro/qcorotimer.h>

namespace pelarin {

// The programs this connection keeps running, in the order restartLocal goes through them. m_socks
// is left out when one program does the whole job, matching _startSocksToHttp, which starts
// nothing in that case.
QList<HttpProxy::Kept*> HttpProxy::_kept()
{
    if (_oneProgram()) {
        return {&m_ssr};
    }
    return {&m_ssr, &m_socks};
}

// Starts one program and ties its end to _onEnded. A failed start is logged and gives nullptr
// rather than an exception, so callers test the result. The runner is not stored in kept here: the
// caller does that after the await, once it knows the connection still wants it.
QCoro::Task<ProcessRunner*> HttpProxy::_startShell(Command command, Kept* kept)
{
    auto* runner = new ProcessRunner(this);
    if (kept->readsStatus) {
        // Set up before the start, so that the first status lines already find their receiver.
        runner->keepInput();
        runner->readLines();
        QObject::connect(runner, &ProcessRunner::lineRead, this,
                         [this, runner](const QByteArray& line) { _onStatusLine(runner, line); });
    }
    try {
        co_await runner->start(command);
    } catch (const ProcessError& e) {
        qCDebug(lcProxy).noquote() << QStringLiteral("start shell failed. reason: ") +
                                          QString::fromUtf8(e.what());
        runner->deleteLater();
        co_return nullptr;
    }
    const qint64 pid = runner->processId();
    _recordPid(command, pid);
    if (kept->readsStatus) {
        // A program started again counts from zero: the session goes on from
        // what the ones before it carried.
        m_trafficBefore.up += m_traffic.up;
        // Example: with 1000 bytes in m_trafficBefore.down and 500 in m_traffic.down, the base
        // becomes 1500; when the new program reports 20, _reportTraffic tells 1520. The sum has to
        // be taken before m_traffic is cleared below.
        m_trafficBefore.down += m_traffic.down;
        const bool wasMoving = m_traffic.upRate != 0 || m_traffic.downRate != 0;
        m_traffic = {};
        m_statusRunner = runner;
        // The new program may say nothing for a while, and the last rates would stay on show; this
        // tells the same totals with rates of zero.
        if (wasMoving) {
            _reportTraffic();
        }
    }
    QObject::connect(runner, &ProcessRunner::ended, this,
                     [this, kept, runner, command, pid](std::optional<int> exitCode, const QString& message) {
                         // The pid is forgotten on every reported end, before _onEnded decides
                         // whether the program is started again.
                         _forgetPid(command, pid);
                         _onEnded(*kept, runner, exitCode, message);
                     });
    co_return runner;
}

// Decides what the end of a program means. Without an exit code, or with code 0, nothing is
// started again. Any other code leads to a restart after a pause, provided the runner is still the
// one in kept and no attempt is under way.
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
    // _stopShell and restartLocal take the runner out of kept before they kill it, so an end
    // brought about on purpose stops here and causes no restart.
    if (kept.runner != runner) {
        return; // no longer part of a connection
    }
    if (m_state == ProxyState::connecting) {
        return; // it never served: the attempt that started it fails
    }
    // The policy gets the start time and the time of the end, and answers with the pause before
    // the next start, or with nothing when the connection is to be given up.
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

// Replaces an ended runner with a new one for the same command. The ended runner stays in
// kept.runner during the start and serves as a marker: if it is no longer there afterwards,
// someone else has taken over the slot.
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
    // Stored even when null, so that kept does not point to the runner just handed to deleteLater.
    kept.runner = next;
    if (!next) {
        _giveUp();
        co_return;
    }
    kept.startedAt = RestartPolicy::Clock::now();
    qCDebug(lcProxy).noquote() << QStringLiteral("shell restarted.");
}

// Stops and starts the kept programs one after the other while the connection stays up. Each await
// lets other code run, so the object's existence and the connected state are checked again after
// them. A failed start is told through the result alone; _giveUp is not called here.
QCoro::Task<bool> HttpProxy::restartLocal()
{
    if (m_state != ProxyState::connected) {
        co_return false;
    }
    const QPointer<HttpProxy> self(this);
    for (Kept* kept : _kept()) {
        // Emptying the slot first makes _onEnded treat the coming end as that of a foreign runner;
        // otherwise the kill could set off a second restart.
        if (ProcessRunner* old = std::exchange(kept->runner, nullptr)) {
            // Gone before the next one starts: the new one needs its port.
            if (old->isRunning()) {
                old->kill();
                // Waits three seconds at most, then goes on whether or not the end was reported.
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
    if (m_state == ProxyState::connected) {
        _giveUp();
    }
}

// Tells the reason before the disconnect begins. The disconnect is spawned because the callers do
// not wait for it, and its bool is dropped to give spawn a task without a result.
void HttpProxy::_giveUp()
{
    reportFailure(nodeFailedText);
    spawn(disconnect().then([](bool) {}), "disconnect after a local program kept ending");
}

// Runs a command to its end and returns its exit code; -1 stands for a command that threw
// ProcessError.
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

// Runs the commands strictly in turn. Exit codes are ignored, so one failing command does not keep
// the later ones from running. The list is taken by value because it has to live across the
// awaits.
QCoro::Task<> HttpProxy::_runEach(QList<Command> commands)
{
    for (const Command& command : commands) {
        co_await _runShell(command);
    }
}

QCoro::Task<bool> HttpProxy::_startKept(std::optional<Command> command, Kept& kept)
{
    if (!command) {
        co_return false;
    }
    // Kept for later: _restart and restartLocal start the program again from this copy.
    kept.command = *command;
    kept.restarts.reset();
    // A new connection counts from zero. This must precede _startShell, which adds m_traffic to
    // m_trafficBefore and would otherwise carry over figures of the previous session.
    if (kept.readsStatus) {
        m_trafficBefore = {};
        m_traffic = {};
    }
    kept.startedAt = RestartPolicy::Clock::now();
    kept.runner = co_await _startShell(*command, &kept);
    co_return kept.runner != nullptr;
}

QCoro::Task<bool> HttpProxy::_startSsrLocal()
{
    if (m_options.os == Os::Linux) {
        co_await _findSsrLocal();
        if (m_ssrLocal.isEmpty()) {
            qCWarning(lcProxy) << "no local client that speaks ShadowsocksR (pelarin-ss-local) was found";
            co_return false;
        }
        _makeRuntimeDir();
        // replaceFile creates the file 0600, as QTemporaryFile does.
        if (!replaceFile(_localConfigPath(), _localConfig())) {
            qCWarning(lcProxy) << "cannot write" << _localConfigPath();
            co_return false;
        }
    }
    // Set before _startKept, since both it and _startShell read the flag to decide whether status
    // lines are followed.
    m_ssr.readsStatus = _oneProgram();
    co_return co_await _startKept(_ssrLocalCommand(), m_ssr);
}

QCoro::Task<bool> HttpProxy::_startSocksToHttp()
{
    if (_oneProgram()) {
        co_return true;
    }
    if (m_options.os == Os::MacOS && !replaceFile(m_options.privoxyConfigPath, privoxyConfig())) {
        qCWarning(lcProxy) << "cannot write" << m_options.privoxyConfigPath;
        co_return false;
    }
    co_return co_await _startKept(_converterCommand(), m_socks);
}

// Ends a runner that has left its slot, or is not going to get one. Clearing m_statusRunner makes
// _onStatusLine drop whatever the program still prints while it goes down.
void HttpProxy::_retire(ProcessRunner* runner)
{
    if (runner == m_statusRunner) {
        m_statusRunner = nullptr;
    }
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
    if (ProcessRunner* runner = std::exchange(kept.runner, nullptr)) {
        _retire(runner);
    }
}

namespace {
// Tries to listen on the port; the probe lets go of it again when it is destroyed on return. A
// failed listen counts as taken, whatever its cause.
bool portFree(quint16 port)
{
    QTcpServer probe;
    return probe.listen(QHostAddress(HttpProxy::listenAddress), port);
}
} // namespace

// Both ports must be free in the same look. With 40 looks and 50 ms after each, it gives up after
// about two seconds.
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

// Waits until something holds the port, which is taken as the program listening. The probe cannot
// tell who holds it, so the runner is checked first in each round: a program that has ended does
// not pass for one that serves.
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
        // The pauses run 5, 10, 20, 40 and then 50 ms, as 80 is cut to the limit.
        pause = std::min(pause * 2, std::chrono::milliseconds(50));
    }
}

void HttpProxy::_onStatusLine(const ProcessRunner* runner, const QByteArray& line)
{
    // Lines of a program being stopped, or of one started after the end, do not count.
    if (runner != m_statusRunner || (m_state != ProxyState::connecting && m_state != ProxyState::connected)) {
        return;
    }
    const StatusLine status = parseStatusLine(line);
    if (const auto* carried = std::get_if<TrafficLine>(&status)) {
        m_traffic = carried->traffic;
        _reportTraffic();
    } else if (const auto* silent = std::get_if<NoAnswerLine>(&status)) {
        qCInfo(lcProxy) << "the node left" << silent->count << "tunnels in a row without an answer";
        Q_EMIT nodeUnresponsive(silent->count);
        reportUnresponsive(silent->count);
    } else {
        qCDebug(lcProxy) << "a line of the local client that is no status line was ignored";
    }
}

// The totals cover all programs of the session, while the rates are those of the current one. They
// go out twice: as this object's signal and through the callback set on the Proxy base.
void HttpProxy::_reportTraffic()
{
    const Traffic session{m_trafficBefore.up + m_traffic.up, m_trafficBefore.down + m_traffic.down,
                          m_traffic.upRate, m_traffic.downRate};
    Q_EMIT traffic(session.up, session.down, session.upRate, session.downRate);
    reportTraffic(session);
}

} // namespace pelarin
