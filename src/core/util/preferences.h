#pragma once

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>
#include <QVariant>

#include <optional>
#include <utility>

namespace pelarin {

class SecureStore;

// Every key the client keeps.
namespace prefkeys {
inline const QString id = QStringLiteral("id");
inline const QString token = QStringLiteral("token");
inline const QString username = QStringLiteral("username");
inline const QString passwordSet = QStringLiteral("passwordSet");
inline const QString trialDuration = QStringLiteral("trialDuration");
inline const QString vipExpiredAt = QStringLiteral("vipExpiredAt");
inline const QString trialExpiredAt = QStringLiteral("trialExpiredAt");
inline const QString ipInviterCode = QStringLiteral("ipInviterCode"); // per account
inline const QString lastCouponId = QStringLiteral("lastCouponId");   // per account
inline const QString accepted = QStringLiteral("accepted");
inline const QString udid = QStringLiteral("udid");
inline const QString nodeId = QStringLiteral("node_id");
inline const QString nodeName = QStringLiteral("node_name");
inline const QString nodeIconUri = QStringLiteral("node_icon_uri");
inline const QString proxyMode = QStringLiteral("proxy_mode");
// The settings page's switches. The entry the system reads at login is what
// starts the client; this records the user's choice beside it.
inline const QString startAtLogin = QStringLiteral("start_at_login");
inline const QString connectOnStart = QStringLiteral("connect_on_start");
// Set while the token may be in the protected storage: without it start-up
// never opens the keychain (and never loads its libraries, nor brings up its
// prompts). Cleared when the keychain refused the token, which is then kept
// in the file.
inline const QString tokenInSecureStore = QStringLiteral("tokenInSecureStore");
} // namespace prefkeys

// The persistent key-value store: text, integer and true/false values kept in
// memory and written through on every change, with an atomic replace of one
// JSON file. The token lives in the platform's protected storage when there
// is one.
class PreferenceStore : public QObject {
    Q_OBJECT
public:
    // secure may be null: everything then stays in the file.
    PreferenceStore(QString filePath, SecureStore* secure, QObject* parent = nullptr);

    // Per-user configuration folder of the platform + "preferences.json".
    static QString defaultFilePath();

    QString filePath() const { return m_path; }
    bool isLoaded() const { return m_loaded; }
    // The keychain holds the token but did not give it (locked, its prompt
    // dismissed, no answer): an account exists, and until a read succeeds the
    // token reads as absent and cannot be replaced or removed.
    bool tokenUnreadable() const { return m_tokenUnreadable; }

    // Reads the file (and the token) once; later calls return at once.
    QCoro::Task<> load();
    // Asks the keychain again for a token it did not give; nothing when the
    // token is known. Afterwards tokenUnreadable() tells how it went.
    QCoro::Task<> retryTokenRead();

    // QString, qint64 or bool; an invalid QVariant when absent.
    QVariant value(const QString& key) const;
    // An invalid QVariant removes the key. False when the store rejected the
    // write, and for the token while it is unreadable.
    QCoro::Task<bool> setValue(QString key, QVariant value);

Q_SIGNALS:
    void loadFinished();

private:
    static bool isSecret(const QString& key) { return key == QLatin1String("token"); }
    QCoro::Task<> _readSecureToken();
    bool _setPlain(const QString& key, const QVariant& value);
    // Several keys in one write of the file.
    bool _setPlain(const QList<std::pair<QString, QVariant>>& changes);
    bool _persist();

    QString m_path;
    SecureStore* m_secure;
    QJsonObject m_plain;
    std::optional<QString> m_token; // authoritative copy, wherever it is kept
    bool m_tokenUnreadable = false;
    bool m_loaded = false;
    bool m_loading = false;
};

// Typed access over the store: date-times as epoch milliseconds, removal by
// storing nothing, and keys private to the signed-in account.
class Preferences {
public:
    static QCoro::Task<Preferences> getInstance(PreferenceStore& store);
    explicit Preferences(PreferenceStore& store)
        : m_store(&store)
    {
    }

    std::optional<QString> getString(const QString& key) const;
    std::optional<qint64> getInt(const QString& key) const;
    std::optional<bool> getBool(const QString& key) const;
    std::optional<QDateTime> getDateTime(const QString& key) const;

    QCoro::Task<bool> setString(const QString& key, const std::optional<QString>& value);
    QCoro::Task<bool> setInt(const QString& key, std::optional<qint64> value);
    QCoro::Task<bool> setBool(const QString& key, std::optional<bool> value);
    QCoro::Task<bool> setDateTime(const QString& key, const std::optional<QDateTime>& value);

    // Under "<id>:<key>", with the id stored under "id" at this moment (0 when absent).
    std::optional<qint64> getUserInt(const QString& key) const { return getInt(_getUserKey(key)); }
    std::optional<QString> getUserString(const QString& key) const { return getString(_getUserKey(key)); }
    QCoro::Task<bool> setUserInt(const QString& key, std::optional<qint64> value)
    {
        return setInt(_getUserKey(key), value);
    }
    QCoro::Task<bool> setUserString(const QString& key, const std::optional<QString>& value)
    {
        return setString(_getUserKey(key), value);
    }

private:
    QString _getUserKey(const QString& key) const;

    PreferenceStore* m_store;
};

} // namespace pelarin
