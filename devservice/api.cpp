/*
 * Serves the client's API calls from a table, filled once in the constructor, that maps
 * "version/module/method" to a handler, its HTTP verb and whether it needs a signed-in account. A
 * request goes through find() and then invoke(), which puts the account into the Call before the
 * handler runs; the verb is only recorded in the table, and neither function checks it. Handlers
 * take bounded, typed parameters from the Call, work on the database and the configuration through
 * the shared backend, and return the result as JSON. A refusal leaves a handler as a thrown
 * ApiError, so checks come before the first write.
 */
#include "api.h"

#include "secrets.h"
#include "ssr_uri.h"

#include <QJsonArray>
#include <QLoggingCategory>
#include <QRegularExpression>

namespace devservice {

Q_LOGGING_CATEGORY(lcApi, "devservice.api")

namespace {
// Times go into the database as integers in milliseconds since the epoch, which lets the queries
// compare them directly, as in "expires_at > ?".
qint64 ms(const QDateTime& t)
{
    return t.toMSecsSinceEpoch();
}

// The constructor and find() both build their keys here, so the two cannot drift apart. The login
// method, for instance, is stored and looked up as "v1/users/login".
QString key(const QString& version, const QString& module, const QString& method)
{
    return version + QLatin1Char('/') + module + QLatin1Char('/') + method;
}

// Texts from the client are bounded; these are the bounds.
constexpr qsizetype shortText = 64;
constexpr qsizetype fingerprintLength = 256;
constexpr qsizetype messageLength = 4000;
} // namespace

// Used by both the reset and the change of a password, so the same minimum holds for each. The
// limit of 64 equals the bound usersLogin() puts on the password it reads; if one is raised, the
// other has to follow, or a password could be set that login does not read in full.
QString checkedPassword(const Params& params, const char* key)
{
    const QString password = params.text(key, 64);
    if (password.size() < 6) {
        throw ApiError::badRequest(QStringLiteral("the password needs at least 6 characters"));
    }
    return password;
}

Api::Api(Backend& backend)
    : m_backend(backend)
{
    const auto add = [this](const char* version, const char* module, const char* method, Method m) {
        m_methods.insert(key(QLatin1String(version), QLatin1String(module), QLatin1String(method)), m);
    };
    using V = Verb;
    // The flag after the verb is signedIn. A handler that calls call.self() has to be registered
    // with true, because only then does invoke() look the account up first.
    add("v1", "users", "udid", {V::Post, false, &Api::usersUdid});
    add("v1", "users", "register", {V::Post, false, &Api::usersRegister});
    add("v1", "users", "login", {V::Post, false, &Api::usersLogin});
    add("v1", "users", "forgot", {V::Post, false, &Api::usersForgot});
    add("v1", "users", "change_password", {V::Post, true, &Api::usersChangePassword});
    add("v1", "users", "bind_inviter", {V::Post, true, &Api::usersBindInviter});
    add("v1", "users", "info", {V::Post, true, &Api::usersInfo});
    // The handler itself does not read the account, but the flag still keeps the list from callers
    // who are not signed in.
    add("v1", "nodes", "list", {V::Post, true, &Api::nodesList});
    add("v1", "nodes", "recommended", {V::Post, true, &Api::nodesRecommended});
    add("v1", "nodes", "acquire", {V::Post, true, &Api::nodesAcquire});
    add("v2", "plans", "list", {V::Post, false, &Api::plansList});
    add("v1", "coupons", "list", {V::Post, true, &Api::couponsList});
    add("v1", "orders", "create", {V::Post, true, &Api::ordersCreate});
    add("v1", "orders", "list", {V::Post, true, &Api::ordersList});
    add("v1", "orders", "query", {V::Post, true, &Api::ordersQuery});
    add("v1", "messages", "list", {V::Post, true, &Api::messagesList});
    add("v1", "messages", "create", {V::Post, true, &Api::messagesCreate});
    add("v1", "messages", "unread", {V::Post, true, &Api::messagesUnread});
    add("v1", "messages", "mark", {V::Post, true, &Api::messagesMark});
    add("v1", "system", "config", {V::Post, false, &Api::systemConfig});
    add("v1", "system", "helps", {V::Post, false, &Api::systemHelps});
    add("v1", "system", "check_version", {V::Post, false, &Api::systemCheckVersion});
    add("v1", "share", "info", {V::Post, false, &Api::shareInfo});
    add("v1", "ads", "banners", {V::Post, false, &Api::adsBanners});
    // The one method registered for GET. Its handler accordingly reads the query string, not
    // call.params.
    add("v1", "stats", "event", {V::Get, false, &Api::statsEvent});
}

// Gives null for an unknown method, which the caller must check before invoke(). The pointer leads
// into m_methods, so it holds only while the table is unchanged and this object lives.
const Api::Method* Api::find(const QString& version, const QString& module, const QString& method) const
{
    const auto it = m_methods.constFind(key(version, module, method));
    return it == m_methods.cend() ? nullptr : &*it;
}

QJsonValue Api::invoke(const Method& method, Call& call)
{
    // This has to come before the handler is called, since the handlers behind signedIn use
    // call.self() without checking for an account. For the other methods call.account is left as
    // it came.
    if (method.signedIn) {
        call.account = m_backend.authenticate(call.query);
    }
    return (this->*method.handler)(call);
}

// ---- users

QJsonValue Api::usersUdid(Call& call)
{
    const QString fingerprint = call.params.text("fingerprint", fingerprintLength);
    if (fingerprint.isEmpty()) {
        throw ApiError::badRequest(QStringLiteral("parameter \"fingerprint\" is empty"));
    }
    Store& store = m_backend.store();
    // A known fingerprint gets its earlier udid back, so a device that asks repeatedly keeps one
    // identity and adds one row.
    QSqlQuery found = store.run("SELECT udid FROM devices WHERE fingerprint = ?", {fingerprint});
    if (found.next()) {
        return found.value(0).toString();
    }
    // The client uses it as its MQTT 3.1 client identifier, which that protocol limits to 23 characters.
    const QString udid = randomText(20, u"0123456789abcdef");
    // The new udid is not looked up first: 20 hexadecimal digits allow 16^20, or 2^80, values, so
    // a repeat is not expected.
    store.run("INSERT INTO devices (udid, fingerprint, created_at) VALUES (?, ?, ?)",
              {udid, fingerprint, ms(m_backend.now())});
    return udid;
}

QJsonValue Api::usersRegister(Call& call)
{
    // The udid is taken from the query string, not from the body's parameters. A missing one
    // becomes an empty string, and a longer one is cut to 64 characters instead of being refused.
    const QString udid =
        call.query.queryItemValue(QStringLiteral("udid"), QUrl::FullyDecoded).left(shortText);
    const SignIn signIn = m_backend.createAccount(udid, call.from);
    QJsonObject result{{QStringLiteral("id"), signIn.account.id}, {QStringLiteral("token"), signIn.token}};
    // The key is present only if the new account has such a code, so the client has to treat it as
    // optional.
    if (!signIn.account.ipInviterCode.isEmpty()) {
        result.insert(QStringLiteral("ipInviterCode"), signIn.account.ipInviterCode);
    }
    return result;
}

QJsonValue Api::usersLogin(Call& call)
{
    const QString username = call.params.text("username", shortText);
    const QString password = call.params.text("password", shortText);
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,15}$"));
    // A malformed number, an unknown account and a wrong password all get this same answer, so its
    // text does not tell which account numbers exist.
    const auto wrong = [] {
        return ApiError::unauthorized(QStringLiteral("wrong account number or password"));
    };
    // With at most 15 digits the conversion below cannot overflow: the largest value,
    // 999999999999999, is far below the qint64 limit of about 9.2e18.
    if (!digits.match(username).hasMatch()) {
        throw wrong();
    }
    const auto account = m_backend.account(username.toLongLong());
    if (!account || !verifyPassword(account->passwordHash, password)) {
        throw wrong();
    }
    return QJsonObject{{QStringLiteral("id"), account->id},
                       {QStringLiteral("token"), m_backend.openSession(account->id)}};
}

QJsonValue Api::usersForgot(Call& call)
{
    // The bound leaves room for the numbers ordersCreate() makes: 14 digits of date and time plus
    // 12 random ones, 26 in all.
    const QString tradeNo = call.params.text("trade_no", shortText);
    const QString password = checkedPassword(call.params, "new_password");
    Store& store = m_backend.store();
    // Nobody is signed in here; knowing the number of a paid order is what proves ownership of the
    // account. Orders start in state 0, and only those in state 2 count, so creating an order is
    // not enough.
    QSqlQuery order =
        store.run("SELECT account_id FROM orders WHERE out_trade_no = ? AND state = 2", {tradeNo});
    if (!order.next()) {
        throw ApiError::notFound(QStringLiteral("no paid order with this number"));
    }
    const qint64 accountId = order.value(0).toLongLong();
    // Hashed before the transaction opens, so that the transaction spans nothing but database
    // work.
    const QByteArray hash = hashPassword(password);
    // The new password, the sign-out and the new session belong together. Without the transaction,
    // a failure midway could leave the password changed while the old sessions still work.
    Store::Transaction transaction(store);
    store.run("UPDATE accounts SET password_hash = ? WHERE id = ?", {hash, accountId});
    // Whoever held the account before the reset is signed out.
    m_backend.closeSessions(accountId);
    // Must follow closeSessions(), which would otherwise end the new session along with the old
    // ones.
    const QString token = m_backend.openSession(accountId);
    transaction.commit();
    return QJsonObject{{QStringLiteral("id"), accountId}, {QStringLiteral("token"), token}};
}

QJsonValue Api::usersChangePassword(Call& call)
{
    const Account& self = call.self();
    const QString password = checkedPassword(call.params, "new_password");
    // An empty hash means the account has no password yet, so the first one can be set without
    // giving a current one. After that, a missing current password is refused just like a wrong
    // one.
    if (!self.passwordHash.isEmpty()) {
        const auto current = call.params.optionalText("password", shortText);
        if (!current || !verifyPassword(self.passwordHash, *current)) {
            throw ApiError::unauthorized(QStringLiteral("the current password is wrong"));
        }
    }
    const QByteArray hash = hashPassword(password);
    Store::Transaction transaction(m_backend.store());
    m_backend.store().run("UPDATE accounts SET password_hash = ? WHERE id = ?", {hash, self.id});
    // The caller's own token is passed along here, unlike in usersForgot(): this method opens no
    // new session and returns no token for the client to go on with.
    m_backend.closeSessions(self.id, call.query.queryItemValue(QStringLiteral("token"), QUrl::FullyDecoded));
    transaction.commit();
    return QJsonValue::Null;
}

QJsonValue Api::usersBindInviter(Call& call)
{
    const Account& self = call.self();
    // Codes are matched trimmed and in upper case, so " ab12 " finds "AB12". This relies on
    // accounts.invite_code being stored in upper case.
    const QString code = call.params.text("inviter_code", shortText).trimmed().toUpper();
    // Binding happens once. This check also keeps the reward below from being paid again for the
    // same account.
    if (!self.inviterCode.isEmpty()) {
        throw ApiError::forbidden(QStringLiteral("an inviter is bound already"));
    }
    Store& store = m_backend.store();
    QSqlQuery inviter = store.run("SELECT id, created_at FROM accounts WHERE invite_code = ?", {code});
    // The empty code is refused on its own, whatever the query found, so a row with an empty
    // invite_code could never become an inviter.
    if (code.isEmpty() || !inviter.next()) {
        throw ApiError::badRequest(QStringLiteral("no such invitation code"));
    }
    const qint64 inviterId = inviter.value(0).toLongLong();
    if (inviterId == self.id) {
        throw ApiError::forbidden(QStringLiteral("an account cannot invite itself"));
    }
    // Only an older account can have invited this one, which also rules out cycles.
    if (inviter.value(1).toLongLong() > ms(self.createdAt)) {
        throw ApiError::forbidden(QStringLiteral("this account is older than the inviting one"));
    }
    // The binding and the reward are committed together, so the inviter is not rewarded for a
    // binding that failed, nor left without the reward for one that succeeded. The extra days go
    // to the inviter, not to the caller.
    Store::Transaction transaction(store);
    store.run("UPDATE accounts SET inviter_code = ? WHERE id = ?", {code, self.id});
    m_backend.extendMembership(inviterId, m_backend.config().inviteRewardDays);
    transaction.commit();
    return QJsonValue::Null;
}

QJsonValue Api::usersInfo(Call& call)
{
    return m_backend.accountInfo(call.self());
}

// ---- nodes

QJsonObject Api::_node(const NodeConfig& node) const
{
    // What a client may see of a node without acquiring it. The connection uri is not part of
    // this; it is handed out by nodesAcquire() after its checks.
    QJsonObject o{{QStringLiteral("id"), node.id},
                  {QStringLiteral("name"), node.name},
                  {QStringLiteral("features"), node.features},
                  {QStringLiteral("type"), node.type},
                  {QStringLiteral("initialDelay"), node.initialDelay}};
    // Without an icon the key is left out, not sent as an empty string.
    if (!node.iconUri.isEmpty()) {
        o.insert(QStringLiteral("iconUri"), m_backend.expand(node.iconUri));
    }
    return o;
}

// Null if the account may use none of the nodes: the list is empty, or it holds only members-only
// nodes and the account is no member. The result points into the configuration and is not owned by
// the caller.
const NodeConfig* Api::_recommendedNode(const Account& account) const
{
    // The quickest node the account may use, members-only ones first for members.
    const bool vip = account.isVip(m_backend.now());
    const NodeConfig* best = nullptr;
    for (const NodeConfig& n : m_backend.config().nodes) {
        const bool membersOnly = n.type != 1;
        if (membersOnly && !vip) {
            continue;
        }
        // Membership outranks delay, and delay decides within a group. Take A (type 1, delay 30),
        // B (type 2, delay 80) and C (type 2, delay 60) in this order: for a member B replaces A
        // despite its delay, then C replaces B because 60 < 80. A non-member gets A. With equal
        // delays the node listed first stays.
        const bool better = !best || (membersOnly && best->type == 1) ||
                            (membersOnly == (best->type != 1) && n.initialDelay < best->initialDelay);
        if (better) {
            best = &n;
        }
    }
    return best;
}

QJsonValue Api::nodesList(Call&)
{
    QJsonArray nodes;
    // Members-only nodes are listed for everyone; it is nodesAcquire() that refuses them to other
    // accounts.
    for (const NodeConfig& n : m_backend.config().nodes) {
        nodes.append(_node(n));
    }
    return nodes;
}

QJsonValue Api::nodesRecommended(Call& call)
{
    // Remaining trial time is not looked at, so an account that has used up its trial still gets a
    // recommendation and is turned down only when it tries to acquire the node.
    const NodeConfig* node = _recommendedNode(call.self());
    return node ? QJsonValue(_node(*node)) : QJsonValue::Null;
}

QJsonValue Api::nodesAcquire(Call& call)
{
    const Account& self = call.self();
    const qint64 nodeId = call.params.integer("node_id");
    // 0 is the client's "smart node": the choice is left to the service.
    const NodeConfig* node = nodeId == 0 ? _recommendedNode(self) : m_backend.config().node(nodeId);
    // Covers both an unknown id and a smart choice that found no node the account may use.
    if (!node) {
        throw ApiError::notFound(QStringLiteral("node not found"));
    }
    // Taken once, so membership and trial time are judged at the same instant.
    const QDateTime t = m_backend.now();
    const bool vip = self.isVip(t);
    const qint64 trial = self.trialSeconds(t);
    // Trial time matters only without a membership; a member gets past this with no trial left.
    if (!vip && trial <= 0) {
        throw ApiError::forbidden(QStringLiteral("no usage time left"));
    }
    // Reached only by a request for a specific node, since _recommendedNode() already skips
    // members-only nodes for these accounts.
    if (!vip && node->type != 1) {
        throw ApiError::forbidden(QStringLiteral("this node is for members only"));
    }
    // The answer is the account's current information with the uri added, so the client can
    // refresh both from one call. The remaining trial seconds go into the uri for non-members
    // only; for members they are left out.
    QJsonObject result = m_backend.accountInfo(self);
    result.insert(QStringLiteral("uri"), ssrUri(*node, vip ? std::nullopt : std::optional<qint64>(trial)));
    return result;
}

// ---- plans, coupons, orders

QJsonValue Api::plansList(Call&)
{
    const qint64 nowSeconds = m_backend.now().toSecsSinceEpoch();
    QJsonArray plans;
    for (const PlanConfig& p : m_backend.config().plans) {
        QJsonObject o{{QStringLiteral("id"), p.id},
                      {QStringLiteral("name"), p.name},
                      {QStringLiteral("price"), p.price},
                      {QStringLiteral("label"), p.label.isEmpty() ? QJsonValue() : QJsonValue(p.label)},
                      {QStringLiteral("recommended"), p.recommended},
                      {QStringLiteral("expiredAt"), QJsonValue()}};
        if (p.offerHours > 0) {
            // Offers run in back-to-back periods; this one ends at the next boundary.
            const qint64 period = qint64(p.offerHours) * 3600;
            // Periods are counted from the epoch, so every client sees the same end, even after a
            // restart. With 24 hours the period is 86400 s: at second 1000000 the division gives
            // 11, and the offer ends at 12 * 86400 = 1036800. Exactly on a boundary the next one
            // is taken, so the end is always in the future. The value is a number of seconds,
            // while plans without an offer keep the null set above.
            o.insert(QStringLiteral("expiredAt"), (nowSeconds / period + 1) * period);
        }
        plans.append(o);
    }
    return plans;
}

QJsonValue Api::couponsList(Call& call)
{
    // The id works as a cursor: the client sends the last coupon it knows and gets only those with
    // higher ids. Without it the search starts after 0. Used and expired coupons are left out in
    // either case.
    const qint64 after = call.params.optionalInteger("coupon_id").value_or(0);
    QSqlQuery q = m_backend.store().run(
        "SELECT id, title, description, discount, min_amount, expires_at FROM coupons"
        " WHERE account_id = ? AND used_at IS NULL AND expires_at > ? AND id > ? ORDER BY id",
        {call.self().id, ms(m_backend.now()), after});
    QJsonArray coupons;
    while (q.next()) {
        coupons.append(QJsonObject{{QStringLiteral("id"), q.value(0).toLongLong()},
                                   {QStringLiteral("title"), q.value(1).toString()},
                                   {QStringLiteral("description"), q.value(2).toString()},
                                   {QStringLiteral("discount"), q.value(3).toLongLong()},
                                   {QStringLiteral("minAmount"), q.value(4).toLongLong()},
                                   {QStringLiteral("expiredAt"), Backend::iso(q.value(5).toLongLong())}});
    }
    return coupons;
}

QJsonValue Api::ordersCreate(Call& call)
{
    const Account& self = call.self();
    const qint64 planId = call.params.integer("plan_id");
    const qint64 couponId = call.params.optionalInteger("coupon_id").value_or(0);
    const PlanConfig* plan = m_backend.config().plan(planId);
    if (!plan) {
        throw ApiError::notFound(QStringLiteral("plan not found"));
    }
    Store& store = m_backend.store();
    const QDateTime t = m_backend.now();
    qint64 amount = plan->price;
    // Stays null without a coupon, which stores NULL in coupon_id.
    QVariant coupon;
    if (couponId != 0) {
        // The conditions match those of couponsList(). A coupon that is used, expired or another
        // account's is reported the same way as one that does not exist.
        QSqlQuery q = store.run("SELECT discount, min_amount FROM coupons"
                                " WHERE id = ? AND account_id = ? AND used_at IS NULL AND expires_at > ?",
                                {couponId, self.id, ms(t)});
        if (!q.next()) {
            throw ApiError::notFound(QStringLiteral("coupon not found"));
        }
        const qint64 discount = q.value(0).toLongLong();
        // The discount must be below the price, so the amount to pay stays above zero, and the
        // minimum is compared with the full price, before the discount. For a price of 3000, a
        // coupon of 500 with a minimum of 2000 gives 2500, while one of 3000 is refused.
        if (discount >= plan->price || q.value(1).toLongLong() > plan->price) {
            throw ApiError::badRequest(QStringLiteral("the coupon cannot be used with this plan"));
        }
        amount -= discount;
        // The coupon is only noted on the order; used_at is not set here, so an order that is
        // never paid does not use it up.
        coupon = couponId;
    }
    // The number also recovers the account ("forgot"), so most of it is random.
    const QString tradeNo = t.toString(QStringLiteral("yyyyMMddHHmmss")) + randomDigits(12);
    const QString payKey = randomText(32, u"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789");
    // The plan's name, days and price are copied into the order, so changing the configuration
    // later does not alter what was ordered.
    store.run("INSERT INTO orders (out_trade_no, pay_key, account_id, plan_id, plan_name, days, amount,"
              " coupon_id, state, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, 0, ?)",
              {tradeNo, payKey, self.id, plan->id, plan->name, plan->days, amount, coupon, ms(t)});
    return QJsonObject{{QStringLiteral("payChannel"), m_backend.config().payChannel},
                       {QStringLiteral("payType"), m_backend.config().payType},
                       {QStringLiteral("outTradeNo"), tradeNo},
                       {QStringLiteral("data"),
                        m_backend.url(QStringLiteral("/pay/") + tradeNo + QStringLiteral("?key=") + payKey)}};
}

QJsonValue Api::ordersList(Call& call)
{
    // Newest first and at most 200; there is no cursor for older ones.
    QSqlQuery q = m_backend.store().run("SELECT plan_name, amount, state, created_at FROM orders WHERE "
                                        "account_id = ? ORDER BY id DESC LIMIT 200",
                                        {call.self().id});
    QJsonArray orders;
    while (q.next()) {
        // Formatted in this machine's local time without a zone, unlike the coupon and message
        // times, which go through Backend::iso().
        const QDateTime created = QDateTime::fromMSecsSinceEpoch(q.value(3).toLongLong()).toLocalTime();
        orders.append(QJsonObject{
            {QStringLiteral("name"), q.value(0).toString()},
            {QStringLiteral("price"), Backend::price(q.value(1).toLongLong())},
            {QStringLiteral("state"), q.value(2).toInt()},
            {QStringLiteral("createdAt"), created.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))}});
    }
    return orders;
}

QJsonValue Api::ordersQuery(Call& call)
{
    const QString tradeNo = call.params.text("out_trade_no", shortText);
    call.params.boolean("force", false); // checked for its type; every query reads the current state
    // Limited to the caller's own orders, so another account's number is answered as not found.
    QSqlQuery q = m_backend.store().run("SELECT state FROM orders WHERE out_trade_no = ? AND account_id = ?",
                                        {tradeNo, call.self().id});
    if (!q.next()) {
        throw ApiError::notFound(QStringLiteral("order not found"));
    }
    return QJsonObject{{QStringLiteral("state"), q.value(0).toInt()}};
}

// ---- messages

QJsonValue Api::messagesList(Call& call)
{
    // Also a cursor, here with pages of up to 500, oldest first. With ids 1 to 1200, asking after
    // 0 gives 1 to 500, after 500 gives 501 to 1000, and after 1000 the rest.
    const qint64 after = call.params.optionalInteger("message_id").value_or(0);
    QSqlQuery q = m_backend.store().run("SELECT id, content, type, direction, uid, created_at FROM messages"
                                        " WHERE account_id = ? AND id > ? ORDER BY id LIMIT 500",
                                        {call.self().id, after});
    QJsonArray messages;
    while (q.next()) {
        messages.append(QJsonObject{{QStringLiteral("id"), q.value(0).toLongLong()},
                                    {QStringLiteral("content"), q.value(1).toString()},
                                    {QStringLiteral("type"), q.value(2).toInt()},
                                    {QStringLiteral("direction"), q.value(3).toInt()},
                                    {QStringLiteral("uid"), q.value(4).toString()},
                                    {QStringLiteral("createdAt"), Backend::iso(q.value(5).toLongLong())}});
    }
    return messages;
}

QJsonValue Api::messagesCreate(Call& call)
{
    const Account& self = call.self();
    const QString content = call.params.text("content", messageLength);
    const qint64 type = call.params.integer("type");
    const qint64 direction = call.params.integer("direction");
    const QString uid = call.params.text("uid", 32);
    static const QRegularExpression uidForm(QStringLiteral("^[0-9A-Za-z]{1,32}$"));
    // Only the test ignores surrounding blanks; the content itself is stored as it was sent.
    if (content.trimmed().isEmpty()) {
        throw ApiError::badRequest(QStringLiteral("parameter \"content\" is empty"));
    }
    // Checked as a qint64, before it is narrowed to int for addMessage().
    if (type < 0 || type > 3) {
        throw ApiError::badRequest(QStringLiteral("parameter \"type\" must be 0 to 3"));
    }
    // Direction 1 marks what messagesUnread() and messagesMark() count as incoming for the
    // account, so a client must not write it.
    if (direction != 0) {
        throw ApiError::badRequest(QStringLiteral("clients write with direction 0"));
    }
    if (!uidForm.match(uid).hasMatch()) {
        throw ApiError::badRequest(QStringLiteral("parameter \"uid\" must be letters and digits"));
    }
    // A message sent again with the same uid is the same message.
    QSqlQuery existing =
        m_backend.store().run("SELECT id FROM messages WHERE account_id = ? AND uid = ?", {self.id, uid});
    // A client can therefore repeat a request whose answer it lost and get the same id. The new
    // content is neither compared with the stored one nor saved.
    if (existing.next()) {
        return existing.value(0).toLongLong();
    }
    return m_backend.addMessage(self.id, content, int(type), 0, uid);
}

QJsonValue Api::messagesUnread(Call& call)
{
    QSqlQuery q = m_backend.store().run(
        "SELECT COUNT(*) FROM messages WHERE account_id = ? AND direction = 1 AND read_at IS NULL",
        {call.self().id});
    // COUNT(*) yields one row even if nothing matches, so there is no empty case to handle.
    q.next();
    return q.value(0).toLongLong();
}

QJsonValue Api::messagesMark(Call& call)
{
    // Marks everything unread up to and including this id and returns how many messages changed.
    // With 3, 5 and 8 unread, marking 5 returns 2 and leaves 8; a second call returns 0. Messages
    // read earlier keep their first read time.
    const qint64 upTo = call.params.integer("message_id");
    QSqlQuery q =
        m_backend.store().run("UPDATE messages SET read_at = ? WHERE account_id = ? AND direction = 1"
                              " AND read_at IS NULL AND id <= ?",
                              {ms(m_backend.now()), call.self().id, upTo});
    return q.numRowsAffected();
}

// ---- system, share, ads, stats

QJsonValue Api::systemConfig(Call&)
{
    const ServiceConfig& c = m_backend.config();
    QJsonObject config{{QStringLiteral("mqttServer"), m_backend.mqttHost()}};
    // Addresses that are not configured are left out of the answer, so the client has to expect
    // any of these keys to be missing. Only mqttServer is always sent.
    const auto put = [&](const char* key, const QString& address) {
        if (!address.isEmpty()) {
            config.insert(QLatin1String(key), m_backend.expand(address));
        }
    };
    put("groupUrl", c.groupUrl);
    put("supportUrl", c.supportUrl);
    put("websiteUrl", c.websiteUrl);
    return config;
}

QJsonValue Api::systemHelps(Call&)
{
    QJsonArray helps;
    for (const HelpEntry& h : m_backend.config().helps) {
        helps.append(QJsonObject{{QStringLiteral("q"), h.question}, {QStringLiteral("a"), h.answer}});
    }
    return helps;
}

QJsonValue Api::systemCheckVersion(Call& call)
{
    // The client sends its build number as text; a number is taken too.
    qint64 code = 0;
    if (call.params.isNumber("code")) {
        code = call.params.integer("code");
    } else {
        bool ok = false;
        // Bounded to 18 characters because 18 digits always fit a qint64.
        code = call.params.text("code", 18).toLongLong(&ok);
        if (!ok) {
            throw ApiError::badRequest(QStringLiteral("parameter \"code\" must be a build number"));
        }
    }
    const auto& release = m_backend.config().release;
    // Null tells the client there is nothing newer. With a release of code 120, a client at 119 is
    // offered it, while 120 and 121 get null, as does everyone if no release is configured.
    if (!release || code >= release->code) {
        return QJsonValue::Null;
    }
    return QJsonObject{{QStringLiteral("name"), release->name},
                       {QStringLiteral("description"), release->description},
                       {QStringLiteral("uri"), m_backend.expand(release->uri)},
                       {QStringLiteral("type"), release->type},
                       {QStringLiteral("force"), release->force}};
}

QJsonValue Api::shareInfo(Call& call)
{
    const QString app = call.params.optionalText("app_name", shortText).value_or(QStringLiteral("Pelarin"));
    const QString code = call.params.optionalText("invite_code", shortText).value_or(QString());
    const ServiceConfig& c = m_backend.config();
    // The code becomes part of a path and is percent-encoded for it, while the message below gets
    // it unchanged. It is not looked up here, so an unknown code yields a link as well.
    const QString url =
        code.isEmpty()
            ? m_backend.url(QStringLiteral("/download"))
            : m_backend.url(QStringLiteral("/invite/") + QString::fromLatin1(QUrl::toPercentEncoding(code)));
    QString message = c.shareMessage;
    // The placeholders are filled one after another, each over the whole text so far, so what an
    // earlier step put in is searched by the later ones.
    message.replace(QStringLiteral("{app}"), app)
        .replace(QStringLiteral("{code}"), code)
        .replace(QStringLiteral("{url}"), url);
    return QJsonObject{{QStringLiteral("url"), url},
                       {QStringLiteral("message"), message},
                       {QStringLiteral("description"), c.shareDescription},
                       {QStringLiteral("rules"), c.shareRules}};
}

QJsonValue Api::adsBanners(Call&)
{
    QJsonArray ads;
    for (const AdConfig& a : m_backend.config().ads) {
        // The picture is served from this service's own /ads/ path, while the target url is passed
        // on exactly as configured.
        ads.append(
            QJsonObject{{QStringLiteral("id"), a.id},
                        {QStringLiteral("imageUri"), m_backend.url(QStringLiteral("/ads/") + a.picture)},
                        {QStringLiteral("url"), a.url}});
    }
    return ads;
}

QJsonValue Api::statsEvent(Call& call)
{
    const QUrlQuery& q = call.query;
    // An absent optional value becomes a null QVariant and is stored as NULL. One that is present
    // has to be an integer, so "p1=" with nothing after it is refused, not treated as absent.
    const auto number = [&](const char* key, bool required) -> QVariant {
        const QString name = QLatin1String(key);
        if (!q.hasQueryItem(name)) {
            if (required) {
                throw ApiError::badRequest(QStringLiteral("parameter \"%1\" is required").arg(name));
            }
            return {};
        }
        bool ok = false;
        const qint64 v = q.queryItemValue(name).toLongLong(&ok);
        if (!ok) {
            throw ApiError::badRequest(QStringLiteral("parameter \"%1\" must be an integer").arg(name));
        }
        return v;
    };
    // Required, so an event without it is refused before anything is written.
    const QVariant biz = number("biz", true);
    // The user_id is what the client reports; no sign-in is needed for this method, so it is not
    // compared with any account.
    const QVariant p1 = number("p1", false), p2 = number("p2", false), p3 = number("p3", false),
                   p4 = number("p4", false), userId = number("user_id", false);
    // Texts are treated more leniently than numbers: empty and absent both become NULL, and long
    // ones are cut to 64 characters.
    const auto text = [&](const char* key) -> QVariant {
        const QString v = q.queryItemValue(QLatin1String(key), QUrl::FullyDecoded);
        return v.isEmpty() ? QVariant() : QVariant(v.left(shortText));
    };
    // Inserted before the pruning, so the newest id already counts. If it is 25000, rows up to
    // 15000 are deleted and at most 10000 remain.
    m_backend.store().run(
        "INSERT INTO events (received_at, udid, user_id, os, version, biz, p1, p2, p3, p4)"
        " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        {ms(m_backend.now()), text("udid"), userId, text("os"), text("version"), biz, p1, p2, p3, p4});
    // Keep the table small: only the most recent events are of interest here.
    m_backend.store().run("DELETE FROM events WHERE id <= (SELECT MAX(id) FROM events) - 10000");
    return QJsonValue::Null;
}

} // namespace devservice
