#pragma once

// Name look-ups on the event loop itself (c-ares, its sockets watched by the
// io_context): one slow name never holds up another, as a single background
// resolver thread would.
#include <asio/awaitable.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/address.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace pelarin::ssr {

struct ResolverOptions {
    // A look-up that takes longer counts as failed (its late answer is still cached).
    std::chrono::milliseconds timeout{2000};
    // Answers are kept for their TTL within these bounds; failures for minTtl.
    std::chrono::seconds minTtl{30};
    std::chrono::seconds maxTtl{3600};
    // "ADDR:PORT,..." instead of the system's name servers; empty: the system's.
    // (The hosts file is read first; the environment variable CARES_HOSTS names another.)
    std::string servers;
    std::size_t cacheSize = 4096;
    std::function<std::chrono::steady_clock::time_point()> now = [] {
        return std::chrono::steady_clock::now();
    };
};

class Resolver {
public:
    using Clock = std::chrono::steady_clock;
    using Options = ResolverOptions;

    // A resolver that cannot start logs one line; its every look-up then fails.
    explicit Resolver(asio::io_context& io, Options options = {});
    ~Resolver();
    Resolver(const Resolver&) = delete;
    Resolver& operator=(const Resolver&) = delete;

    // The name's addresses (IPv4 and IPv6), empty if it did not resolve in
    // time. Concurrent look-ups of one name share one query; an IP literal
    // is its own answer.
    asio::awaitable<std::vector<asio::ip::address>> lookUp(std::string name);

    // Queries handed to c-ares so far (each name once per look-up, both families).
    std::size_t queries() const;

    struct Core;

private:
    std::shared_ptr<Core> m_core;
};

} // namespace pelarin::ssr
