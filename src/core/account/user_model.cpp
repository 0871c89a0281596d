/*
 * Holds the account in memory, mirrors it to the preference store and turns expiry times into
 * remaining seconds and display text. ensure() fills the fields through _load(). setToken(),
 * clearToken() and updateUserInfo() edit the fields first and end in _disposeChanged(), which
 * saves and then, unless told otherwise, emits changed(), so listeners run after the writes. The
 * time getters read the injected clock at each call, so their results can change without a signal.
 */
#include "account/user_model.h"

#include "rpc/errors.h"
#include "util/datetime.h"
#include "util/preferences.h"

#include <cmath>

namespace pelarin {

UserModel::UserModel(PreferenceStore& store, const Clock& clock, QObject* parent)
    : QObject(parent)
    , m_store(&store)
    , m_clock(&clock)
{
}

qint64 UserModel::_secondsUntil(const QDateTime& instant) const
{
    // Integer division truncates toward zero, as the whole seconds must.
    return m_clock->now().msecsTo(instant) / 1000;
}

bool UserModel::isVip() const
{
    // The limit is exclusive: at the very instant of expiry the membership is over. Without a
    // stored time there is no membership.
    return m_vipExpiredAt && m_clock->now() < *m_vipExpiredAt;
}

qint64 UserModel::trialDuration() const
{
    // An expiry time takes precedence and gives a live countdown that turns negative once it has
    // passed. Without one the stored seconds are returned, and those do not shrink with the clock.
    return m_trialExpiredAt ? _secondsUntil(*m_trialExpiredAt) : m_trialDuration;
}

qint64 UserModel::vipDuration() const
{
    return m_vipExpiredAt ? _secondsUntil(*m_vipExpiredAt) : 0;
}

QString UserModel::vipExpiredAt() const
{
    return m_vipExpiredAt ? formatExpiry(*m_vipExpiredAt) : QString();
}

QString UserModel::trialExpiredAt() const
{
    return m_trialExpiredAt ? formatExpiry(*m_trialExpiredAt) : QString();
}

QString UserModel::durationInfo() const
{
    // Membership is tested first, so its text wins over a trial that is still running.
    if (isVip()) {
        return QStringLiteral("会员将于 ") + vipExpiredAt() + QStringLiteral(" 过期");
    }
    const qint64 trial = trialDuration();
    // Less than one whole second left counts as over. A lapsed membership is then reported with
    // its date; an account without a membership time gets the plain trial text.
    if (trial < 1) {
        return m_vipExpiredAt ? QStringLiteral("会员已于 ") + vipExpiredAt() + QStringLiteral(" 过期")
                              : QStringLiteral("试用已到期");
    }
    if (!m_trialExpiredAt) {
        // Rounds up so that a started minute still counts: 61 seconds give (61 + 59) / 60 = 2, 60
        // give 1, and 1 gives 1 instead of 0.
        const qint64 minutes = (trial + 59) / 60;
        return QStringLiteral("试用剩余时间") + QString::number(minutes) + QStringLiteral("分钟");
    }
    return QStringLiteral("试用将于 ") + trialExpiredAt() + QStringLiteral(" 过期");
}

QCoro::Task<> UserModel::ensure()
{
    if (!m_loaded) {
        co_await _load();
    }
}

QCoro::Task<> UserModel::_load()
{
    const Preferences prefs = co_await Preferences::getInstance(*m_store);
    m_id = prefs.getInt(prefkeys::id);
    m_token = prefs.getString(prefkeys::token);
    m_username = prefs.getString(prefkeys::username);
    m_passwordSet = prefs.getBool(prefkeys::passwordSet).value_or(false);
    m_trialDuration = prefs.getInt(prefkeys::trialDuration).value_or(0);
    m_vipExpiredAt = prefs.getDateTime(prefkeys::vipExpiredAt);
    m_trialExpiredAt = prefs.getDateTime(prefkeys::trialExpiredAt);
    m_ipInviterCode = prefs.getUserString(prefkeys::ipInviterCode);
    // Set last, so a load that throws leaves the model unloaded and the next ensure() tries again.
    m_loaded = true;
}

QCoro::Task<> UserModel::_save()
{
    Preferences prefs = co_await Preferences::getInstance(*m_store);
    // "id" first: per-account keys written afterwards belong to this account.
    co_await prefs.setInt(prefkeys::id, m_id);
    co_await prefs.setString(prefkeys::token, m_token);
    co_await prefs.setString(prefkeys::username, m_username);
    // False is handed over as nothing, and so is a trial below one second in the next write;
    // _load() turns a missing value back into false or 0.
    co_await prefs.setBool(prefkeys::passwordSet, m_passwordSet ? std::optional<bool>(true) : std::nullopt);
    co_await prefs.setInt(prefkeys::trialDuration,
                          m_trialDuration >= 1 ? std::optional<qint64>(m_trialDuration) : std::nullopt);
    co_await prefs.setDateTime(prefkeys::vipExpiredAt, m_vipExpiredAt);
    co_await prefs.setDateTime(prefkeys::trialExpiredAt, m_trialExpiredAt);
}

QCoro::Task<> UserModel::_disposeChanged(bool notify)
{
    // If saving throws, changed() is not emitted, although the fields in memory already hold the
    // new values.
    co_await _save();
    if (notify) {
        Q_EMIT changed();
    }
}

QCoro::Task<> UserModel::setToken(std::optional<qint64> id, std::optional<QString> token)
{
    // Without an id the current account is kept and only the token changes. Going from no id to 7
    // counts as a switch just as going from 5 to 7 does, and clears the account's fields.
    const std::optional<qint64> newId = id ? id : m_id;
    if (newId != m_id) {
        m_username.reset();
        m_trialDuration = 0;
        m_passwordSet = false;
        m_trialExpiredAt.reset();
        m_vipExpiredAt.reset();
        m_inviteCode.reset();
        m_inviterCode.reset();
        m_ipInviterCode.reset();
    }
    m_id = newId;
    m_token = std::move(token);
    co_await _disposeChanged();
}

QCoro::Task<> UserModel::clearToken()
{
    // The id and the account's data stay, so a later setToken() with the same id does not reset
    // them.
    m_token.reset();
    co_await _disposeChanged(false);
}

QCoro::Task<> UserModel::updateUserInfo(QJsonObject info)
{
    // A JSON null is treated like a missing member: it passes the type checks and leaves the field
    // as it is.
    const auto present = [&](const char* key) {
        const QJsonValue v = info.value(QLatin1String(key));
        return !(v.isUndefined() || v.isNull());
    };
    const auto requireType = [&](const char* key, bool ok) {
        if (present(key) && !ok) {
            throw ResponseFormatError(std::string("account information: wrong type of ") + key);
        }
    };
    const auto value = [&](const char* key) {
        return info.value(QLatin1String(key));
    };
    // Every type check runs before the first assignment; mixing the two would leave a half-merged
    // account behind when a later member throws.
    for (const char* key : {"username", "inviteCode", "inviterCode", "trialExpiredAt", "vipExpiredAt"}) {
        requireType(key, value(key).isString());
    }
    const QJsonValue trial = value("trialDuration");
    // toInteger() gives 0 for a number with a fraction, so 90.5 fails the comparison (90.5 against
    // 0) while 90.0 passes.
    requireType("trialDuration", trial.isDouble() && trial.toDouble() == double(trial.toInteger()));
    requireType("passwordSet", value("passwordSet").isBool());

    if (present("username")) {
        m_username = value("username").toString();
    }
    if (present("inviteCode")) {
        m_inviteCode = value("inviteCode").toString();
    }
    if (present("inviterCode")) {
        m_inviterCode = value("inviterCode").toString();
    }
    if (present("trialDuration")) {
        m_trialDuration = trial.toInteger();
    }
    if (present("passwordSet")) {
        m_passwordSet = value("passwordSet").toBool();
    }
    // A text that does not parse keeps the old time.
    if (present("trialExpiredAt")) {
        if (auto parsed = parseIsoDateTime(value("trialExpiredAt").toString())) {
            m_trialExpiredAt = parsed;
        }
    }
    if (present("vipExpiredAt")) {
        if (auto parsed = parseIsoDateTime(value("vipExpiredAt").toString())) {
            m_vipExpiredAt = parsed;
        }
    }
    co_await _disposeChanged();
}

QCoro::Task<> UserModel::setIpInviterCode(QString code)
{
    m_ipInviterCode = code;
    Preferences prefs = co_await Preferences::getInstance(*m_store);
    if (!prefs.getUserString(prefkeys::ipInviterCode)) {
        co_await prefs.setUserString(prefkeys::ipInviterCode, code);
    }
}

} // namespace pelarin
