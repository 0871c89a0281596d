/*
 * Stores, reads and deletes credentials through qtkeychain jobs, each awaited as a coroutine. An
 * operation builds its job in its own coroutine frame, runs it through finish() and turns an error
 * it does not tolerate into a SecureStoreError through fail(). Where the Secret Service may be in
 * use, a read that finds nothing is checked against it over D-Bus before the entry is reported as
 * missing.
 */
#include "platform/secure_store.h"

#include <QCoro/QCoroSignal>
#include <qt6keychain/keychain.h>

#if defined(Q_OS_UNIX) && !defined(Q_OS_DARWIN) && !defined(Q_OS_ANDROID)
#define PELARIN_SECRET_SERVICE
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QMap>
#endif

namespace pelarin {

namespace {
QCoro::Task<> finish(QKeychain::Job& job)
{
    // The job lives in the caller's coroutine frame, so it must not delete itself; the caller also
    // reads its error and data after the await.
    job.setAutoDelete(false);
    job.start();
    co_await qCoro(&job, &QKeychain::Job::finished);
}

[[noreturn]] void fail(const QKeychain::Job& job)
{
    throw SecureStoreError("secure storage: " + job.errorString().toStdString());
}

#ifdef PELARIN_SECRET_SERVICE
// libsecret answers a lookup in a locked keyring whose unlock prompt was
// dismissed (or could not be shown) as "no such entry". The Secret Service
// lists locked items without unlocking them, and without a prompt: an entry
// among them exists but cannot be read now.
QCoro::Task<> requireNoLockedEntry(const QString& service, const QString& key)
{
    // QtDBus can only marshal the map once its type is registered; the static does that on the
    // first call.
    static const QMetaType registered = qDBusRegisterMetaType<QMap<QString, QString>>();
    Q_UNUSED(registered);
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.secrets"), QStringLiteral("/org/freedesktop/secrets"),
        QStringLiteral("org.freedesktop.Secret.Service"), QStringLiteral("SearchItems"));
    // Not running: the lookup went to another keychain (KWallet), whose answer holds.
    call.setAutoStartService(false);
    // The attributes qtkeychain stores its entries under.
    const QMap<QString, QString> attributes{{QStringLiteral("user"), key},
                                            {QStringLiteral("server"), service}};
    call << QVariant::fromValue(attributes);
    QDBusPendingCallWatcher watcher(QDBusConnection::sessionBus().asyncCall(call, 5000));
    if (!watcher.isFinished()) {
        co_await qCoro(&watcher, &QDBusPendingCallWatcher::finished);
    }
    const QDBusPendingReply<QList<QDBusObjectPath>, QList<QDBusObjectPath>> reply = watcher;
    if (reply.isError()) {
        const QDBusError error = reply.error();
        // With no service, no bus or no owner of the name, there is no keyring here that could
        // hold a locked entry, so "missing" stands. Other errors, a timeout after 5000 ms
        // included, leave the question open and throw.
        if (error.type() == QDBusError::ServiceUnknown || error.type() == QDBusError::Disconnected ||
            error.name() == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner")) {
            co_return;
        }
        throw SecureStoreError("secure storage: cannot tell a missing entry from a locked one: " +
                               error.message().toStdString());
    }
    // The reply lists unlocked matches first and locked ones second; one locked match is enough to
    // refuse the answer "missing".
    if (!reply.argumentAt<1>().isEmpty()) {
        throw SecureStoreError("secure storage: the entry is in a locked keyring");
    }
}
#endif
} // namespace

KeychainSecureStore::KeychainSecureStore(QString service)
    : m_service(std::move(service))
{
}

QCoro::Task<std::optional<QString>> KeychainSecureStore::read(QString key)
{
    QKeychain::ReadPasswordJob job(m_service);
    job.setKey(key);
    co_await finish(job);
    if (job.error() == QKeychain::EntryNotFound) {
#ifdef PELARIN_SECRET_SERVICE
        co_await requireNoLockedEntry(m_service, key);
#endif
        co_return std::nullopt;
    }
    if (job.error() != QKeychain::NoError) {
        fail(job);
    }
    co_return job.textData();
}

QCoro::Task<> KeychainSecureStore::write(QString key, QString value)
{
    QKeychain::WritePasswordJob job(m_service);
    job.setKey(key);
    job.setTextData(value);
    co_await finish(job);
    if (job.error() != QKeychain::NoError) {
        fail(job);
    }
}

QCoro::Task<> KeychainSecureStore::remove(QString key)
{
    QKeychain::DeletePasswordJob job(m_service);
    job.setKey(key);
    co_await finish(job);
    // A missing entry is already the state the caller wants.
    if (job.error() != QKeychain::NoError && job.error() != QKeychain::EntryNotFound) {
        fail(job);
    }
}

} // namespace pelarin
