/*
 * Fetches the banner list and converts each JSON element to an Ad, asking the cache to treat the
 * answer as fresh for 300 s; maxStale is left unset, so its default governs how long an old list
 * may cover a failure.
 */
#include "rpc/ad.h"

#include "rpc/json_fields.h"

#include <chrono>

namespace pelarin {

using namespace std::chrono_literals;

QCoro::Task<QList<Ad>> AdProxy::banners() const
{
    return json::mapResult(call(QStringLiteral("banners"), {}, {.maxAge = 300s}),
                           [](const QJsonValue& value) {
                               return json::listOf(value, "banners", [](const QJsonValue& element) {
                                   const QJsonObject object = json::object(element, "a banner");
                                   json::integer(object, "id"); // required although nothing uses it
                                   return Ad{json::text(object, "imageUri"), json::text(object, "url")};
                               });
                           });
}

} // namespace pelarin
