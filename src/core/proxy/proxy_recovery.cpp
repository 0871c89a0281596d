// What a run leaves behind, and undoing it: id files of our programs, the
// crash record of the system proxy, the way out of the process.
#include "platform/files.h"
#include "proxy/http_proxy.h"
#include "proxy/http_proxy_parts.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#if defined(Q_OS_UNIX)
#include <csignal>
#include <unistd.h>
#endif

namespace pelarin {

QCoro::Task<> HttpProxy::_killAll() const
{
    if (m_options.os == Os::Linux) {
        _killRecorded();
        QFile::remove(_localConfigPath());
    }
    return _runEach(_cleanupCommands());
}

namespace {
QString pidFile(const QString& runtimeDir, const Command& command)
{
    return runtimeDir + QLatin1Char('/') + QFileInfo(command.program).fileName() + QStringLiteral(".pid");
}
} // namespace

void HttpProxy::_makeRuntimeDir() const
{
    QDir().mkpath(m_options.runtimeDir);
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
        if (pid <= 1) {
            continue;
        }
        // A recycled id may now belong to anything: only our own program of that name is stopped.
        const QString proc = QStringLiteral("/proc/%1").arg(pid);
        QFile cmdline(proc + QStringLiteral("/cmdline"));
        if (!cmdline.open(QIODevice::ReadOnly) || QFileInfo(proc).ownerId() != ::getuid()) {
            continue;
        }
        const QString argv0 = QString::fromLocal8Bit(cmdline.readAll().split('\0').value(0));
        if (QFileInfo(argv0).fileName() + QStringLiteral(".pid") == name) {
            ::kill(pid_t(pid), SIGTERM);
        }
    }
#endif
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

void HttpProxy::shutdownNow()
{
    m_timer.stop();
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
