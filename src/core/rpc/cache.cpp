/*
 * Keeps answers in a hash and judges their age only when they are looked up. An entry past maxAge
 * stays in place, because onError may still use it until maxStale; both ages run from the moment
 * of storing. With the defaults, a 60 s old entry is ignored by onRequest but can replace a
 * failure, and at 600 s it serves neither.
 */
#include "rpc/cache.h"

namespace pelarin {

JrpcCacheItem::JrpcCacheItem(JrpcResponse response, std::chrono::microseconds maxAge,
                             std::chrono::microseconds maxStale, const Clock& clock)
    : m_response(std::move(response))
    , m_maxAge(maxAge)
    , m_maxStale(maxStale)
    , m_stopwatch(clock)
{
}

JrpcCacheInterceptor::JrpcCacheInterceptor(const Clock& clock)
    : m_clock(&clock)
{
}

QString JrpcCacheInterceptor::_makeKey(const JrpcRequest& request)
{
    // The body is compact JSON of a QJsonObject, whose keys are sorted: equal
    // parameter maps give equal texts.
    return request.url.toString(QUrl::FullyEncoded) +
           (request.body ? QString::fromUtf8(*request.body) : QStringLiteral("null"));
}

// forceRefresh skips only this lookup; if the network then fails, onError may still return the
// stored answer.
std::optional<JrpcResponse> JrpcCacheInterceptor::onRequest(const JrpcRequest& request) const
{
    if (request.extra.forceRefresh) {
        return std::nullopt;
    }
    const auto it = m_items.constFind(_makeKey(request));
    if (it == m_items.cend() || it->expired()) {
        return std::nullopt;
    }
    return it->response();
}

void JrpcCacheInterceptor::onResponse(const JrpcRequest& request, const JrpcResponse& response)
{
    const JrpcCacheOptions& extra = request.extra;
    if (response.status != 200 || extra.noCache) {
        return;
    }
    // Inserting under an existing key replaces the entry and restarts both of its ages.
    m_items.insert(_makeKey(request), JrpcCacheItem(response, extra.maxAge.value_or(defaultMaxAge),
                                                    extra.maxStale.value_or(defaultMaxStale), *m_clock));
}

std::optional<JrpcResponse> JrpcCacheInterceptor::onError(const JrpcRequest& request) const
{
    const auto it = m_items.constFind(_makeKey(request));
    if (it == m_items.cend() || it->staleExpired()) {
        return std::nullopt;
    }
    return it->response();
}

} // namespace pelarin
