/*
 * Turns the JSON configuration into a ServiceConfig and refuses it at the first entry that breaks
 * a rule. fromJson walks the sections in order through Reader, which fetches typed values and
 * knows its own place in the document, so an error names the exact entry. Absent optional entries
 * get defaults; keys it does not ask for are ignored. The lookups at the end serve the finished
 * configuration and rely on the ids having been checked as unique.
 */
#include "service_config.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>

namespace devservice {

namespace {
// Reads one object of the file; every accessor names the entry it rejects.
class Reader {
public:
    // `where` is the path of this object from the root. In the second plan it is
    // "config.plans[1]", so a bad price is reported as "config.plans[1].price must be an integer".
    Reader(QJsonObject object, QString where)
        : m_object(std::move(object))
        , m_where(std::move(where))
    {
    }

    // A null entry counts as absent. `required` asks only that the entry is there: an empty string
    // passes.
    QString text(const char* key, const QString& fallback = {}, bool required = false) const
    {
        const QJsonValue v = m_object.value(QLatin1String(key));
        if (v.isUndefined() || v.isNull()) {
            if (required) {
                fail(key, "is required");
            }
            return fallback;
        }
        if (!v.isString()) {
            fail(key, "must be text");
        }
        return v.toString();
    }

    // Leaving out the fallback makes the entry required; there is no separate flag as in text().
    qint64 integer(const char* key, std::optional<qint64> fallback = std::nullopt) const
    {
        const QJsonValue v = m_object.value(QLatin1String(key));
        if (v.isUndefined() || v.isNull()) {
            if (!fallback) {
                fail(key, "is required");
            }
            return *fallback;
        }
        // toInteger() gives 0 for a number that is not whole or does not fit, so 1.5 is compared
        // with 0 and refused, while 30.0 passes as 30.
        if (!v.isDouble() || v.toDouble() != double(v.toInteger())) {
            fail(key, "must be an integer");
        }
        return v.toInteger();
    }

    bool boolean(const char* key, bool fallback) const
    {
        const QJsonValue v = m_object.value(QLatin1String(key));
        if (v.isUndefined() || v.isNull()) {
            return fallback;
        }
        if (!v.isBool()) {
            fail(key, "must be true or false");
        }
        return v.toBool();
    }

    // An absent list is the same as an empty one. The readers are returned in file order, each
    // with its index, counted from 0, in its path. One item that is not an object rejects the
    // file.
    QList<Reader> list(const char* key) const
    {
        const QJsonValue v = m_object.value(QLatin1String(key));
        QList<Reader> items;
        if (v.isUndefined() || v.isNull()) {
            return items;
        }
        if (!v.isArray()) {
            fail(key, "must be a list");
        }
        const QJsonArray array = v.toArray();
        for (qsizetype i = 0; i < array.size(); ++i) {
            const QString where = m_where + QLatin1Char('.') + QLatin1String(key) + QLatin1Char('[') +
                                  QString::number(i) + QLatin1Char(']');
            if (!array.at(i).isObject()) {
                throw ConfigError(where.toStdString() + " must be an object");
            }
            items.append(Reader(array.at(i).toObject(), where));
        }
        return items;
    }

    // Absent gives nullopt so the caller can keep its defaults; an entry of another type is an
    // error.
    std::optional<Reader> object(const char* key) const
    {
        const QJsonValue v = m_object.value(QLatin1String(key));
        if (v.isUndefined() || v.isNull()) {
            return std::nullopt;
        }
        if (!v.isObject()) {
            fail(key, "must be an object");
        }
        return Reader(v.toObject(), m_where + QLatin1Char('.') + QLatin1String(key));
    }

    // Being [[noreturn]], it lets the accessors go on as if the check had passed: integer()
    // dereferences its fallback right after calling it.
    [[noreturn]] void fail(const char* key, const char* problem) const
    {
        throw ConfigError((m_where + QLatin1Char('.') + QLatin1String(key)).toStdString() + ' ' + problem);
    }

private:
    QJsonObject m_object;
    QString m_where;
};

// plan() and node() return the first match, so a second entry with the same id could never be
// found.
template <typename T> void requireUniqueIds(const QList<T>& items, const char* what)
{
    QSet<qint64> seen;
    for (const T& item : items) {
        if (seen.contains(item.id)) {
            throw ConfigError(std::string("duplicate id ") + std::to_string(item.id) + " in " + what);
        }
        seen.insert(item.id);
    }
}
} // namespace

// Read from the resources built into the program. DevService writes this text out as the first
// config.json, so it has to pass fromJson itself.
QByteArray ServiceConfig::defaultJson()
{
    QFile file(QStringLiteral(":/devservice/defaults/config.json"));
    if (!file.open(QIODevice::ReadOnly)) {
        throw ConfigError("the built-in configuration is missing");
    }
    return file.readAll();
}

ServiceConfig ServiceConfig::fromJson(const QByteArray& json)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        throw ConfigError("not a JSON object: " + error.errorString().toStdString());
    }
    const Reader root(document.object(), QStringLiteral("config"));
    ServiceConfig c;
    c.trialMinutes = int(root.integer("trialMinutes", 30));
    c.inviteRewardDays = int(root.integer("inviteRewardDays", 1));
    c.supportGreeting = root.text("supportGreeting");

    for (const Reader& r : root.list("welcomeCoupons")) {
        // The values follow the order of the struct's members, so the two must be changed
        // together. discount has no fallback and is required.
        CouponGrant g{r.text("title", {}, true), r.text("description"), r.integer("discount"),
                      r.integer("minAmount", 0), int(r.integer("validDays", 30))};
        if (g.discount <= 0) {
            r.fail("discount", "must be positive");
        }
        c.welcomeCoupons.append(g);
    }

    const auto payment = root.object("payment");
    c.payChannel = payment ? payment->text("channel", QStringLiteral("alipay")) : QStringLiteral("alipay");
    c.payType = payment ? payment->text("type", QStringLiteral("h5")) : QStringLiteral("h5");
    // Dereferencing `payment` below needs no check: without that section the type is "h5" and this
    // branch is not taken.
    if (c.payType != QLatin1String("h5") && c.payType != QLatin1String("qrcode")) {
        payment->fail("type", "must be \"h5\" or \"qrcode\"");
    }

    for (const Reader& r : root.list("plans")) {
        PlanConfig p;
        p.id = r.integer("id");
        p.name = r.text("name", {}, true);
        p.price = r.integer("price");
        p.days = int(r.integer("days"));
        p.label = r.text("label");
        p.recommended = r.boolean("recommended", false);
        p.offerHours = int(r.integer("offerHours", 0));
        if (p.price <= 0 || p.days <= 0) {
            // fail() puts the key in front, so the message reads "config.plans[0].price and days
            // must be positive" for either value.
            r.fail("price", "and days must be positive");
        }
        c.plans.append(p);
    }
    requireUniqueIds(c.plans, "plans");

    for (const Reader& r : root.list("nodes")) {
        NodeConfig n;
        n.id = r.integer("id");
        if (n.id <= 0) {
            r.fail("id", "must be positive (0 is the smart node)");
        }
        n.name = r.text("name", {}, true);
        n.features = r.text("features");
        n.type = int(r.integer("type"));
        n.iconUri = r.text("iconUri");
        n.initialDelay = int(r.integer("initialDelay", 0));
        n.server = r.text("server", {}, true);
        n.port = int(r.integer("port"));
        n.protocol = r.text("protocol", QStringLiteral("origin"));
        n.method = r.text("method", {}, true);
        n.obfs = r.text("obfs", QStringLiteral("plain"));
        n.password = r.text("password", {}, true);
        n.protocolParam = r.text("protocolParam");
        n.obfsParam = r.text("obfsParam");
        // The client splits the profile at ":" and "/", so neither may appear in its pieces.
        for (const QString& piece : {n.server, n.protocol, n.method, n.obfs}) {
            if (piece.isEmpty() || piece.contains(QLatin1Char(':')) || piece.contains(QLatin1Char('/'))) {
                r.fail("server", "protocol, method and obfs must be non-empty and free of ':' and '/'");
            }
        }
        c.nodes.append(n);
    }
    requireUniqueIds(c.nodes, "nodes");

    // The first character must be a letter or digit and slashes are not allowed, so ".." and
    // "a/b.png" are refused and a name cannot lead out of the pictures folder.
    static const QRegularExpression pictureName(QStringLiteral("^[A-Za-z0-9][A-Za-z0-9._-]*$"));
    for (const Reader& r : root.list("ads")) {
        AdConfig a{r.integer("id"), r.text("picture", {}, true), r.text("url", {}, true)};
        if (!pictureName.match(a.picture).hasMatch()) {
            r.fail("picture", "must be a plain file name");
        }
        c.ads.append(a);
    }

    for (const Reader& r : root.list("helps")) {
        c.helps.append({r.text("q", {}, true), r.text("a", {}, true)});
    }

    if (const auto share = root.object("share")) {
        c.shareDescription = share->text("description");
        c.shareMessage = share->text("message");
        c.shareRules = share->text("rules");
    }
    if (const auto system = root.object("system")) {
        c.groupUrl = system->text("groupUrl");
        c.supportUrl = system->text("supportUrl");
        c.websiteUrl = system->text("websiteUrl");
    }
    // Without this section c.release stays empty and no installer is prepared. The defaults, type
    // 1 and size 0, also lead prepareRelease to make none.
    if (const auto release = root.object("release")) {
        ReleaseConfig r;
        r.code = release->integer("code");
        r.name = release->text("name", {}, true);
        r.description = release->text("description");
        r.uri = release->text("uri");
        r.type = int(release->integer("type", 1));
        r.force = release->boolean("force", false);
        r.installerSize = release->integer("installerSize", 0);
        // The shift binds tighter than the comparison, so the upper limit is 1073741824 bytes,
        // itself allowed. The installer is built in memory, which makes a limit necessary.
        if (r.installerSize < 0 || r.installerSize > qint64(1) << 30) {
            throw ConfigError("release.installerSize must be between 0 and 1 GiB");
        }
        c.release = r;
    }
    return c;
}

// The pointer refers to an element of `plans`: it is valid only while this configuration lives and
// the list is unchanged. An unknown id gives nullptr, which callers must check.
const PlanConfig* ServiceConfig::plan(qint64 id) const
{
    for (const PlanConfig& p : plans) {
        if (p.id == id) {
            return &p;
        }
    }
    return nullptr;
}

// Id 0 gives nullptr for a configuration from fromJson, which accepts only positive node ids. The
// pointer is valid under the same conditions as that of plan().
const NodeConfig* ServiceConfig::node(qint64 id) const
{
    for (const NodeConfig& n : nodes) {
        if (n.id == id) {
            return &n;
        }
    }
    return nullptr;
}

} // namespace devservice
