/*
 * Lets one process per key run, by two means that share the key: a lock file decides who holds the
 * place, and a local socket wakes the holder. claim() tries the lock and starts listening once it
 * has it. A process that finds it taken connects to the socket, and the connection alone, whatever
 * its bytes, makes the holder emit activationRequested(). claimQuietly() takes only the lock, so a
 * claim() made beside it meets no listener and waits for the lock instead.
 */
#include "shell/single_instance.h"

#include <QCryptographicHash>
#include <QDir>
#include <QLocalSocket>
#include <QLoggingCategory>
#include <QStandardPaths>

Q_LOGGING_CATEGORY(lcInstance, "pelarin.instance")

namespace pelarin {

namespace {
QString lockFolder()
{
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    return runtime.isEmpty() ? QDir::tempPath() : runtime;
}
} // namespace

SingleInstance::SingleInstance(const QString& key, QObject* parent)
    : QObject(parent)
    , m_name(key)
    , m_lock(QDir(lockFolder()).filePath(key + QStringLiteral(".lock")))
{
    // Held for the whole run: only a holder that died makes it stale.
    m_lock.setStaleLockTime(0);
    connect(&m_server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = m_server.nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            Q_EMIT activationRequested();
            socket->disconnectFromServer();
        }
    });
}

SingleInstance::~SingleInstance()
{
    m_server.close();
}

QString SingleInstance::defaultKey(const QString& preferencesPath)
{
    const QByteArray who = qgetenv("USER") + '\n' + QDir::cleanPath(preferencesPath).toUtf8();
    // Sixteen hex digits are 64 bits of the hash: a short name of fixed length without path
    // separators, fit for the lock file and the socket alike.
    return QStringLiteral("pelarin-") +
           QString::fromLatin1(QCryptographicHash::hash(who, QCryptographicHash::Sha256).toHex().left(16));
}

bool SingleInstance::claim()
{
    if (m_lock.tryLock(0)) {
        listen();
        return true;
    }
    QLocalSocket socket;
    socket.connectToServer(m_name);
    if (socket.waitForConnected(2000)) {
        socket.write("show\n");
        socket.waitForBytesWritten(1000);
        socket.disconnectFromServer();
        return false;
    }
    // The recovery run at login holds the lock for a moment without
    // listening; a client started beside it must not give up.
    if (m_lock.tryLock(int(quietHolderWait.count()))) {
        listen();
        return true;
    }
    qCWarning(lcInstance) << "another client holds the lock but does not answer";
    return false;
}

bool SingleInstance::claimQuietly()
{
    return m_lock.tryLock(0);
}

void SingleInstance::listen()
{
    // On Unix a crashed holder leaves its socket file behind, and listen() would fail on it.
    // Removing it is right only because the lock is already ours here.
    QLocalServer::removeServer(m_name);
    m_server.setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server.listen(m_name)) {
        qCWarning(lcInstance) << "cannot listen for later launches:" << m_server.errorString();
    }
}

} // namespace pelarin
