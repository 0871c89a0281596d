/*
 * Applies the rules for accounts, sessions, orders and messages on top of SQL in the shared store.
 * createAccount and openSession hand out a token but store its digest, which authenticate later
 * searches for. confirmPayment feeds extendMembership, and support replies pass through addMessage
 * before their id is published over MQTT. Instants are stored as milliseconds since the epoch and
 * read back as UTC, with the current time coming from the injected clock.
 */
#include "backend.h"

#include "api_error.h"
#include "mqtt_publisher.h"
#include "secrets.h"

#include <QLoggingCategory>

namespace devservice {

Q_LOGGING_CATEGORY(lcBackend, "devservice.backend")

namespace {
constexpr int maxSessionsPerAccount = 20;
// One day: how long an opened invitation page still counts when createAccount looks for an inviter
// by address.
constexpr qint64 inviteMemoryMs = 24LL * 3600 * 1000;
// No 0/O or 1/I: codes are read aloud and typed by hand.
constexpr QStringView inviteAlphabet = u"ABCDEFGHJKLMNPQRSTUVWXYZ23456789";

qint64 ms(const QDateTime& t)
{
    return t.toMSecsSinceEpoch();
}

// Reads columns by position, so the order must match the SELECT in account(). A null in column 6
// leaves vipExpiresAt unset; converting it would give an expiry in 1970 instead.
Account accountFrom(const QSqlQuery& q)
{
    Account a;
    a.id = q.value(0).toLongLong();
    a.passwordHash = q.value(1).toByteArray();
    a.inviteCode = q.value(2).toString();
    a.inviterCode = q.value(3).toString();
    a.ipInviterCode = q.value(4).toString();
    a.trialExpiresAt = QDateTime::fromMSecsSinceEpoch(q.value(5).toLongLong(), Qt::UTC);
    if (!q.value(6).isNull()) {
        a.vipExpiresAt = QDateTime::fromMSecsSinceEpoch(q.value(6).toLongLong(), Qt::UTC);
    }
    a.createdAt = QDateTime::fromMSecsSinceEpoch(q.value(7).toLongLong(), Qt::UTC);
    return a;
}
} // namespace

Backend::Backend(Store& store, ServiceConfig config, Clock clock, QUrl publicBase, QString mqttHost,
                 MqttPublisher* mqtt)
    : m_store(store)
    , m_config(std::move(config))
    , m_clock(std::move(clock))
    , m_base(std::move(publicBase))
    , m_mqttHost(std::move(mqttHost))
    , m_mqtt(mqtt)
{
}

QString Backend::url(const QString& path) const
{
    return m_base.toString(QUrl::FullyEncoded) + path;
}

// Replaces the marker at the very start and nowhere else: "{base}/a.png" becomes the public base
// plus "/a.png", while other addresses come back unchanged.
QString Backend::expand(const QString& address) const
{
    static const QString base = QStringLiteral("{base}");
    return address.startsWith(base) ? url(address.mid(base.size())) : address;
}

std::optional<Account> Backend::account(qint64 id)
{
    QSqlQuery q = m_store.run("SELECT id, password_hash, invite_code, inviter_code, ip_inviter_code,"
                              " trial_expires_at, vip_expires_at, created_at FROM accounts WHERE id = ?",
                              {id});
    if (!q.next()) {
        return std::nullopt;
    }
    return accountFrom(q);
}

Account Backend::authenticate(const QUrlQuery& query)
{
    bool ok = false;
    const qint64 id = query.queryItemValue(QStringLiteral("id")).toLongLong(&ok);
    const QString token = query.queryItemValue(QStringLiteral("token"), QUrl::FullyDecoded);
    // Malformed sign-ins are refused before any digest or query is made; the length limit bounds
    // the text that gets hashed.
    if (!ok || id <= 0 || token.isEmpty() || token.size() > 128) {
        throw ApiError::unauthorized(QStringLiteral("please sign in"));
    }
    const QByteArray digest = tokenDigest(token);
    QSqlQuery q = m_store.run("SELECT token_digest FROM sessions WHERE account_id = ?", {id});
    bool found = false;
    // sameSecret stands left of the ||, so an earlier match cannot short-circuit the comparisons
    // that remain.
    while (q.next()) {
        // Every stored digest is compared, in constant time each.
        found = sameSecret(q.value(0).toByteArray(), digest) || found;
    }
    if (!found) {
        throw ApiError::unauthorized(QStringLiteral("the sign-in is no longer valid"));
    }
    const auto a = account(id);
    if (!a) {
        throw ApiError::unauthorized(QStringLiteral("the sign-in is no longer valid"));
    }
    return *a;
}

// The account, its coupons, the greeting and the first session are written inside one transaction
// and committed together, so no other reader sees an account with half of its welcome.
SignIn Backend::createAccount(const QString& udid, const QHostAddress& from)
{
    const QDateTime t = now();
    Store::Transaction transaction(m_store);

    QString inviteCode;
    // The alphabet has 32 symbols, so six places give about 1.07 billion codes and a retry is
    // rare. The code must be unique because the new row is found again through it below.
    do {
        inviteCode = randomText(6, inviteAlphabet);
    } while (m_store.run("SELECT 1 FROM accounts WHERE invite_code = ?", {inviteCode}).next());

    // An invitation page opened lately from the same address names the inviter.
    QVariant ipInviter;
    QSqlQuery invite = m_store.run("SELECT code FROM invites WHERE address = ? AND seen_at > ?",
                                   {from.toString(), ms(t) - inviteMemoryMs});
    if (invite.next()) {
        ipInviter = invite.value(0);
    }

    // Ids continue from the highest one; an empty table starts at 100001. An empty udid is stored
    // as NULL, as is a missing inviter. The trial minutes are widened to 64 bits before the
    // multiplication so that it cannot overflow an int.
    m_store.run("INSERT INTO accounts (id, udid, invite_code, ip_inviter_code, trial_expires_at, created_at)"
                " VALUES ((SELECT COALESCE(MAX(id), 100000) + 1 FROM accounts), ?, ?, ?, ?, ?)",
                {udid.isEmpty() ? QVariant() : QVariant(udid), inviteCode, ipInviter,
                 ms(t.addSecs(qint64(m_config.trialMinutes) * 60)), ms(t)});
    QSqlQuery last = m_store.run("SELECT id FROM accounts WHERE invite_code = ?", {inviteCode});
    last.next();
    const qint64 accountId = last.value(0).toLongLong();

    for (const CouponGrant& g : m_config.welcomeCoupons) {
        m_store.run("INSERT INTO coupons (account_id, title, description, discount, min_amount, expires_at)"
                    " VALUES (?, ?, ?, ?, ?, ?)",
                    {accountId, g.title, g.description, g.discount, g.minAmount, ms(t.addDays(g.validDays))});
    }
    // Uses type 0 and direction 1, the direction reply() uses too, but sends no MQTT notice.
    if (!m_config.supportGreeting.isEmpty()) {
        addMessage(accountId, m_config.supportGreeting, 0, 1, randomText(8, u"0123456789abcdef"));
    }
    const QString token = openSession(accountId);
    transaction.commit();
    qCInfo(lcBackend) << "account" << accountId << "registered";
    // Read back after the commit, so the result carries the stored values.
    return {*account(accountId), token};
}

QString Backend::openSession(qint64 accountId)
{
    const QString token = newToken();
    m_store.run("INSERT INTO sessions (token_digest, account_id, created_at) VALUES (?, ?, ?)",
                {tokenDigest(token), accountId, ms(now())});
    // Keeps the 20 newest sessions, so a 21st sign-in drops the oldest. rowid settles the order of
    // sessions opened within the same millisecond.
    m_store.run(
        "DELETE FROM sessions WHERE account_id = ? AND token_digest NOT IN"
        " (SELECT token_digest FROM sessions WHERE account_id = ? ORDER BY created_at DESC, rowid DESC"
        " LIMIT ?)",
        {accountId, accountId, maxSessionsPerAccount});
    return token;
}

void Backend::closeSessions(qint64 accountId, const QString& keepToken)
{
    if (keepToken.isEmpty()) {
        m_store.run("DELETE FROM sessions WHERE account_id = ?", {accountId});
    } else {
        m_store.run("DELETE FROM sessions WHERE account_id = ? AND token_digest != ?",
                    {accountId, tokenDigest(keepToken)});
    }
}

// Adds days to the current end while the membership runs, otherwise to the present moment. With 5
// days left, 30 more end 35 days from now; after an expiry they end 30 days from now. An unknown
// account or a count of zero or less changes nothing.
void Backend::extendMembership(qint64 accountId, int days)
{
    const auto a = account(accountId);
    if (!a || days <= 0) {
        return;
    }
    const QDateTime t = now();
    const QDateTime from = a->isVip(t) ? *a->vipExpiresAt : t;
    m_store.run("UPDATE accounts SET vip_expires_at = ? WHERE id = ?", {ms(from.addDays(days)), accountId});
}

QJsonObject Backend::accountInfo(const Account& a) const
{
    const QDateTime t = now();
    QJsonObject info{
        {QStringLiteral("username"), a.username()},
        {QStringLiteral("inviteCode"), a.inviteCode},
        {QStringLiteral("passwordSet"), !a.passwordHash.isEmpty()},
        {QStringLiteral("trialDuration"), a.trialSeconds(t)},
        {QStringLiteral("trialExpiredAt"), iso(a.trialExpiresAt)},
    };
    // Unset optional values are left out of the object rather than sent as empty or null.
    if (!a.inviterCode.isEmpty()) {
        info.insert(QStringLiteral("inviterCode"), a.inviterCode);
    }
    if (a.vipExpiresAt) {
        info.insert(QStringLiteral("vipExpiredAt"), iso(*a.vipExpiresAt));
    }
    return info;
}

bool Backend::confirmPayment(const QString& outTradeNo)
{
    Store::Transaction transaction(m_store);
    QSqlQuery q = m_store.run("SELECT account_id, days, coupon_id, state FROM orders WHERE out_trade_no = ?",
                              {outTradeNo});
    if (!q.next()) {
        throw ApiError::notFound(QStringLiteral("order not found"));
    }
    const qint64 accountId = q.value(0).toLongLong();
    // State 2 is the paid state written below. Leaving here keeps a repeated confirmation from
    // extending the membership twice.
    if (q.value(3).toInt() == 2) {
        return false;
    }
    const QDateTime t = now();
    m_store.run("UPDATE orders SET state = 2, paid_at = ? WHERE out_trade_no = ?", {ms(t), outTradeNo});
    if (!q.value(2).isNull()) {
        // The used_at condition preserves the first time of use if the coupon was already marked.
        m_store.run("UPDATE coupons SET used_at = ? WHERE id = ? AND used_at IS NULL", {ms(t), q.value(2)});
    }
    // Runs before the commit so that the paid state and the added days are stored together.
    extendMembership(accountId, q.value(1).toInt());
    transaction.commit();
    qCInfo(lcBackend) << "order of account" << accountId << "paid";
    return true;
}

qint64 Backend::addMessage(qint64 accountId, const QString& content, int type, int direction,
                           const QString& uid)
{
    m_store.run("INSERT INTO messages (account_id, content, type, direction, uid, created_at)"
                " VALUES (?, ?, ?, ?, ?, ?)",
                {accountId, content, type, direction, uid, ms(now())});
    // The id is read back through account and uid, so callers must pass a uid that names one
    // message within the account.
    QSqlQuery q = m_store.run("SELECT id FROM messages WHERE account_id = ? AND uid = ?", {accountId, uid});
    q.next();
    return q.value(0).toLongLong();
}

// Stores the message first because the notice carries nothing but its id. Without a publisher the
// reply is just stored.
qint64 Backend::reply(qint64 accountId, const QString& content, int type)
{
    const qint64 id = addMessage(accountId, content, type, 1, randomText(8, u"0123456789abcdef"));
    if (m_mqtt) {
        // The client subscribes to "clients/" + its user name, which is the account number.
        m_mqtt->publish(QStringLiteral("clients/") + QString::number(accountId), QByteArray::number(id));
    }
    return id;
}

QString Backend::iso(const QDateTime& instant)
{
    return instant.toUTC().toString(Qt::ISODateWithMs);
}

QString Backend::iso(qint64 msSinceEpoch)
{
    return iso(QDateTime::fromMSecsSinceEpoch(msSinceEpoch, Qt::UTC));
}

// Splits the absolute amount and writes the sign separately, since -5 / 100 is 0 and would lose
// the minus: -5 gives ¥-0.05. The remainder is padded to two digits, so 123405 gives ¥1234.05.
QString Backend::price(qint64 fen)
{
    return QStringLiteral("¥%1%2.%3")
        .arg(fen < 0 ? QStringLiteral("-") : QString())
        .arg(qAbs(fen) / 100)
        .arg(qAbs(fen) % 100, 2, 10, QLatin1Char('0'));
}

} // namespace devservice
