/*
 * Fetches the configuration, the help entries and a possible newer release, and stores
 * configuration values in AppConfig. config() checks only that the answer is an object and stores
 * nothing; applyConfig() is a separate step that checks the members while storing them.
 */
#include "rpc/system.h"

#include "app_config.h"
#include "rpc/errors.h"
#include "rpc/json_fields.h"

#include <chrono>

namespace pelarin {

using namespace std::chrono_literals;

QCoro::Task<QJsonObject> SystemProxy::config() const
{
    // Opening the menu repeatedly asks the service at most once a minute.
    return json::mapResult(call(QStringLiteral("config"), {}, {.maxAge = 60s}),
                           [](const QJsonValue& value) { return json::object(value, "a configuration"); });
}

QCoro::Task<QList<HelpInfo>> SystemProxy::helps() const
{
    // The inner converter runs once per entry, so a single entry without text for "q" or "a" fails
    // the whole list.
    return json::mapResult(call(QStringLiteral("helps")), [](const QJsonValue& value) {
        return json::listOf(value, "help entries", [](const QJsonValue& entry) {
            const QJsonObject object = json::object(entry, "a help entry");
            return HelpInfo{json::text(object, "q"), json::text(object, "a")};
        });
    });
}

QCoro::Task<std::optional<Release>> SystemProxy::checkVersion(const QString& buildNumber) const
{
    return json::mapResult(
        call(QStringLiteral("check_version"), {{QStringLiteral("code"), buildNumber}}, {.noCache = true}),
        [](const QJsonValue& value) -> std::optional<Release> {
            // Null means no newer release and has to be handled before json::object(), which would
            // throw on it.
            if (value.isNull()) {
                return std::nullopt;
            }
            const QJsonObject object = json::object(value, "a release");
            // Absent and null pass this test, and toBool(false) below turns both into false. A
            // value such as 1 or "true" throws before the other members are read.
            const QJsonValue force = object.value(QStringLiteral("force"));
            if (!force.isUndefined() && !force.isNull() && !force.isBool()) {
                throw ResponseFormatError("\"force\" of a release is not true or false");
            }
            // An absent type stays unset, and downloads() is then false because an unset optional
            // does not equal 0.
            return Release{.name = json::text(object, "name"),
                           .description = json::text(object, "description"),
                           .uri = json::text(object, "uri"),
                           .type = json::optionalInteger(object, "type"),
                           .force = force.toBool(false)};
        });
}

void SystemProxy::applyConfig(AppConfig& config, const QJsonObject& values)
{
    // Each value is read just before it is stored, so a bad one leaves the
    // earlier ones stored and the later ones as they were.
    config.setGroupUrl(json::optionalText(values, "groupUrl").value_or(QString()));
    // The call matters for its exception: a "supportUrl" that is not text stops the two stores
    // below.
    json::optionalText(values, "supportUrl"); // checked, not kept
    config.setWebsiteUrl(json::optionalText(values, "websiteUrl").value_or(QString()));
    // Passed on as an optional, so absent stays distinct from empty text, unlike the two addresses
    // above, where absent becomes an empty string.
    config.setMqttServer(json::optionalText(values, "mqttServer"));
}

} // namespace pelarin
