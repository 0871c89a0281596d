#pragma once

#include "rpc/pelarin.h"

#include <QList>

namespace pelarin {

// One question of the help page and its answer.
struct HelpInfo {
    QString q;
    QString a;
    bool operator==(const HelpInfo&) const = default;
};

// A release newer than the client, as the version check reports it.
struct Release {
    QString name;
    QString description;
    // The installer (type 0) or the web page to open (any other type).
    QString uri;
    std::optional<qint64> type; // absent: a web page
    bool force = false;         // mandatory: upgrade or quit
    bool downloads() const { return type == 0; }
    bool operator==(const Release&) const = default;
};

// The service module "system" (API v1).
class SystemProxy : public PelarinModule {
public:
    SystemProxy(const AppContext& context, Account account)
        : PelarinModule(context, QStringLiteral("system"), QStringLiteral("v1"), std::move(account))
    {
    }
    static SystemProxy of(const AppContext& context) { return SystemProxy(context, accountOf(context)); }

    // The service's configuration object; kept for 60 s.
    QCoro::Task<QJsonObject> config() const;
    QCoro::Task<QList<HelpInfo>> helps() const;
    // The newer release for this build number, or nothing when there is none.
    QCoro::Task<std::optional<Release>> checkVersion(const QString& buildNumber) const;

    // Stores "groupUrl", checks "supportUrl", stores "websiteUrl" and
    // "mqttServer", in that order (absent stores nothing-set); a value that is
    // not text throws ResponseFormatError after the earlier ones were stored.
    static void applyConfig(AppConfig& config, const QJsonObject& values);
};

} // namespace pelarin
