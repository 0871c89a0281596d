#pragma once

#include "util/clock.h"

#include <QHash>
#include <QJsonDocument>
#include <QList>
#include <QNetworkReply>
#include <QUrl>

#include <chrono>
#include <optional>

namespace pelarin {

// Options that travel with a request to the cache stage and are never sent.
struct JrpcCacheOptions {
    bool noCache = false;                            // do not store a successful answer
    bool forceRefresh = false;                       // do not answer from memory (the answer is still stored)
    std::optional<std::chrono::microseconds> maxAge; // default 10 s
    std::optional<std::chrono::microseconds> maxStale; // default 600 s
};

struct JrpcRequest {
    QByteArray httpMethod; // "POST" or "GET"
    QUrl url;              // base address, path and query
    std::optional<QByteArray> body;
    JrpcCacheOptions extra;
};

// A complete HTTP answer as received, with its body already decoded.
struct JrpcResponse {
    int status = 0;
    QList<QNetworkReply::RawHeaderPair> headers;
    QByteArray rawBody; // kept only while the body is not valid JSON
    QJsonDocument body; // null when the body was empty or not JSON
    bool bodyIsJson = false;
};

class JrpcCacheItem {
public:
    JrpcCacheItem(JrpcResponse response, std::chrono::microseconds maxAge, std::chrono::microseconds maxStale,
                  const Clock& clock);
    const JrpcResponse& response() const { return m_response; }
    bool expired() const { return m_stopwatch.elapsed() >= m_maxAge; }
    bool staleExpired() const { return m_stopwatch.elapsed() >= m_maxStale; }

private:
    JrpcResponse m_response;
    std::chrono::microseconds m_maxAge;
    std::chrono::microseconds m_maxStale;
    Stopwatch m_stopwatch;
};

// In-memory response cache between the client and the network. Entries are
// only added or replaced, never removed, and live as long as the client.
class JrpcCacheInterceptor {
public:
    static constexpr std::chrono::seconds defaultMaxAge{10};
    static constexpr std::chrono::seconds defaultMaxStale{600};

    explicit JrpcCacheInterceptor(const Clock& clock = Clock::system());

    // Requests share an entry when their addresses with query and their bodies are equal.
    // An answer from memory, or nothing when the request must go to the network.
    std::optional<JrpcResponse> onRequest(const JrpcRequest& request) const;
    // Stores an answer that arrived from the network when it may be kept.
    void onResponse(const JrpcRequest& request, const JrpcResponse& response);
    // A stored answer that replaces a failure without any answer, or nothing.
    std::optional<JrpcResponse> onError(const JrpcRequest& request) const;

private:
    // Address with its query, then the body's text ("null" without a body).
    static QString _makeKey(const JrpcRequest& request);

    const Clock* m_clock;
    QHash<QString, JrpcCacheItem> m_items;
};

} // namespace pelarin
