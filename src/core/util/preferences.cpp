#include "util/preferences.h"

#include "platform/secure_store.h"

#include <QCoro/QCoroSignal>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QSaveFile>
#include <QStandardPaths>

Q_LOGGING_CATEGORY(lcPrefs, "pelarin.preferences")

namespace pelarin {

PreferenceStore::PreferenceStore(QString filePath, SecureStore* secure, QObject* parent)
    : QObject(parent)
    , m_path(std::move(filePath))
    , m_secure(secure)
{
}

QString PreferenceStore::defaultFilePath()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation) +
           QStringLiteral("/preferences.json");
}

QCoro::Task<> PreferenceStore::load()
{
    if (m_loaded) {
        co_return;
    }
    if (m_loading) {
        co_await qCoro(this, &PreferenceStore::loadFinished);
        co_return;
    }
    m_loading = true;

    QFile file(m_path);
    if (file.open(QIODevice::ReadOnly)) {
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
        file.close();
        if (error.error == QJsonParseError::NoError && document.isObject()) {
            m_plain = document.object();
        } else {
            // Only a hand-edited or foreign file gets here: writes are atomic.
            const QString aside = m_path + QStringLiteral(".unreadable");
            QFile::remove(aside);
            QFile::rename(m_path, aside);
            qCWarning(lcPrefs) << "preference file unreadable, moved aside to" << aside;
        }
    }

    if (m_plain.contains(prefkeys::token)) {
        m_token = m_plain.value(prefkeys::token).toString();
    }
    // A token the keychain refused stays in the file, unmarked: asking again at
    // every start would bring its prompts back each time. It moves there with
    // the next token.
    if (m_secure && m_plain.value(prefkeys::tokenInSecureStore).toBool()) {
        co_await _readSecureToken();
    }

    m_loaded = true;
    m_loading = false;
    Q_EMIT loadFinished();
}

QCoro::Task<> PreferenceStore::retryTokenRead()
{
    if (m_tokenUnreadable) {
        co_await _readSecureToken();
    }
}

QCoro::Task<> PreferenceStore::_readSecureToken()
{
    try {
        // The keychain's copy wins over one a write cut short left in the file.
        if (auto secret = co_await m_secure->read(prefkeys::token)) {
            m_token = std::move(secret);
        }
        m_tokenUnreadable = false;
    } catch (const SecureStoreError& e) {
        m_tokenUnreadable = true;
        qCWarning(lcPrefs) << "the keychain did not give the token:" << e.what();
    }
}

QVariant PreferenceStore::value(const QString& key) const
{
    if (isSecret(key)) {
        return m_token && !m_tokenUnreadable ? QVariant(*m_token) : QVariant();
    }
    const QJsonValue v = m_plain.value(key);
    switch (v.type()) {
    case QJsonValue::String:
        return v.toString();
    case QJsonValue::Bool:
        return v.toBool();
    case QJsonValue::Double:
        return v.toInteger();
    default:
        return {};
    }
}

QCoro::Task<bool> PreferenceStore::setValue(QString key, QVariant value)
{
    if (!isSecret(key)) {
        co_return _setPlain(key, value);
    }
    if (m_tokenUnreadable) {
        // The account in the keychain is unseen: nothing replaces or removes it.
        qCWarning(lcPrefs) << "the token is not changed while the keychain does not give it";
        co_return false;
    }
    const std::optional<QString> token =
        value.isValid() ? std::optional<QString>(value.toString()) : std::nullopt;
    // Account updates store the same token again and again; the keychain is not asked each time.
    if (m_loaded && token == m_token) {
        co_return true;
    }
    // Readers see the new token at once, wherever it ends up being kept.
    m_token = token;
    // Nothing to take out of a secure storage this store never put anything in.
    if (!m_secure || (!m_token && !m_plain.value(prefkeys::tokenInSecureStore).toBool())) {
        co_return _setPlain(key, value);
    }
    try {
        if (m_token) {
            // Marked first: a token in the keychain is never left unmarked.
            _setPlain(prefkeys::tokenInSecureStore, true);
            co_await m_secure->write(key, *m_token);
            // Kept in protected storage only: drop any copy in the clear.
            co_return _setPlain(key, QVariant());
        }
        co_await m_secure->remove(key);
    } catch (const SecureStoreError& e) {
        qCDebug(lcPrefs) << "secure storage unavailable, keeping the token in the preference file:"
                         << e.what();
    }
    // In the file, unmarked: later starts do not ask the keychain. An entry it
    // could not remove is ignored from now on, and overwritten by the next token.
    co_return _setPlain({{key, value}, {prefkeys::tokenInSecureStore, QVariant()}});
}

bool PreferenceStore::_setPlain(const QString& key, const QVariant& value)
{
    return _setPlain({{key, value}});
}

bool PreferenceStore::_setPlain(const QList<std::pair<QString, QVariant>>& changes)
{
    QJsonObject next = m_plain;
    for (const auto& [key, value] : changes) {
        if (!value.isValid()) {
            next.remove(key);
            continue;
        }
        switch (value.typeId()) {
        case QMetaType::Bool:
            next.insert(key, value.toBool());
            break;
        case QMetaType::QString:
            next.insert(key, value.toString());
            break;
        case QMetaType::Int:
        case QMetaType::LongLong:
        case QMetaType::UInt:
        case QMetaType::ULongLong:
            next.insert(key, value.toLongLong());
            break;
        default:
            qCWarning(lcPrefs) << "unsupported preference type for" << key << value.typeName();
            return false;
        }
    }
    // The file is rewritten whole on every change: unchanged values write nothing.
    if (next == m_plain) {
        return true;
    }
    m_plain = next;
    return _persist();
}

bool PreferenceStore::_persist()
{
    QDir().mkpath(QFileInfo(m_path).absolutePath());
    // A new file renamed over the old one: a crash leaves the old or the new store, never half of one.
    QSaveFile file(m_path);
    if (!file.open(QIODevice::WriteOnly)) {
        qCWarning(lcPrefs) << "cannot write" << m_path << file.errorString();
        return false;
    }
    // The file may hold the token where no protected storage exists.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    file.write(QJsonDocument(m_plain).toJson(QJsonDocument::Indented));
    if (!file.commit()) {
        qCWarning(lcPrefs) << "cannot write" << m_path << file.errorString();
        return false;
    }
    return true;
}

QCoro::Task<Preferences> Preferences::getInstance(PreferenceStore& store)
{
    co_await store.load();
    co_return Preferences(store);
}

std::optional<QString> Preferences::getString(const QString& key) const
{
    const QVariant v = m_store->value(key);
    if (v.typeId() != QMetaType::QString) {
        return std::nullopt;
    }
    return v.toString();
}

std::optional<qint64> Preferences::getInt(const QString& key) const
{
    const QVariant v = m_store->value(key);
    if (v.typeId() != QMetaType::LongLong) {
        return std::nullopt;
    }
    return v.toLongLong();
}

std::optional<bool> Preferences::getBool(const QString& key) const
{
    const QVariant v = m_store->value(key);
    if (v.typeId() != QMetaType::Bool) {
        return std::nullopt;
    }
    return v.toBool();
}

std::optional<QDateTime> Preferences::getDateTime(const QString& key) const
{
    const auto ms = getInt(key);
    if (!ms) {
        return std::nullopt;
    }
    return QDateTime::fromMSecsSinceEpoch(*ms).toLocalTime();
}

QCoro::Task<bool> Preferences::setString(const QString& key, const std::optional<QString>& value)
{
    return m_store->setValue(key, value ? QVariant(*value) : QVariant());
}

QCoro::Task<bool> Preferences::setInt(const QString& key, std::optional<qint64> value)
{
    return m_store->setValue(key, value ? QVariant(*value) : QVariant());
}

QCoro::Task<bool> Preferences::setBool(const QString& key, std::optional<bool> value)
{
    return m_store->setValue(key, value ? QVariant(*value) : QVariant());
}

QCoro::Task<bool> Preferences::setDateTime(const QString& key, const std::optional<QDateTime>& value)
{
    return setInt(key, value ? std::optional<qint64>(value->toMSecsSinceEpoch()) : std::nullopt);
}

QString Preferences::_getUserKey(const QString& key) const
{
    return QString::number(getInt(prefkeys::id).value_or(0)) + QLatin1Char(':') + key;
}

} // namespace pelarin
