#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>
#include <stdexcept>

namespace devservice {

class ConfigError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct NodeConfig {
    qint64 id = 0;
    QString name;
    QString features;
    int type = 1; // 1: open to every account; anything else: members only
    QString iconUri;
    int initialDelay = 0;
    // Where the node really is and how to speak to it.
    QString server;
    int port = 0;
    QString protocol;
    QString method;
    QString obfs;
    QString password;
    QString protocolParam;
    QString obfsParam;
};

struct PlanConfig {
    qint64 id = 0;
    QString name;
    qint64 price = 0; // fen
    int days = 0;     // membership bought
    QString label;
    bool recommended = false;
    int offerHours = 0; // promoted offers run in periods of this many hours
};

struct CouponGrant {
    QString title;
    QString description;
    qint64 discount = 0;  // fen
    qint64 minAmount = 0; // fen
    int validDays = 30;
};

struct AdConfig {
    qint64 id = 0;
    QString picture; // file name of a picture the service serves under /ads/
    QString url;
};

struct HelpEntry {
    QString question;
    QString answer;
};

struct ReleaseConfig {
    qint64 code = 0; // clients with a smaller build number are offered this release
    QString name;
    QString description;
    QString uri; // "{base}" stands for the service's own address
    int type = 1;
    bool force = false;
    // Type 0: the service makes an installer of this many bytes and serves
    // it, signed, under /releases/ (0: none).
    qint64 installerSize = 0;
};

// What the service offers; read from config.json in the data folder, which
// is made from the built-in defaults on first start.
struct ServiceConfig {
    int trialMinutes = 30;
    int inviteRewardDays = 1;
    QString supportGreeting;
    QList<CouponGrant> welcomeCoupons;
    QString payChannel;
    QString payType;
    QList<PlanConfig> plans;
    QList<NodeConfig> nodes;
    QList<AdConfig> ads;
    QList<HelpEntry> helps;
    QString shareDescription;
    QString shareMessage; // {app}, {code} and {url} are replaced
    QString shareRules;
    // Addresses may start with "{base}", the service's own address.
    QString groupUrl;
    QString supportUrl;
    QString websiteUrl;
    std::optional<ReleaseConfig> release;

    // Throws ConfigError naming the first bad entry.
    static ServiceConfig fromJson(const QByteArray& json);
    static QByteArray defaultJson();

    const PlanConfig* plan(qint64 id) const;
    const NodeConfig* node(qint64 id) const;
};

} // namespace devservice
