#pragma once

// Name look-ups on the event loop itself (c-ares, its sockets watched by the
// io_context): one slow name never holds up another, as a single background
// resolver thread would. Free of coroutines (files built without them include
// it); the look-up itself is in lookup.h.
#include "rules.h"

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

    // Queries handed to c-ares so far (each name once per look-up, both families).
    std::size_t queries() const;

    // What the look-ups share; a look-up keeps it alive until it ends.
    struct Core;
    const std::shared_ptr<Core>& core() const { return m_core; }

private:
    std::shared_ptr<Core> m_core;
};

// The whole decision for a connection of either front: the mode, the rules,
// and the look-up of names that only their address decides (choose() in
// lookup.h). One thread; it outlives the connections that ask it.
class Router {
public:
    Router(Rules rules, Resolver& resolver, Mode mode)
        : m_rules(std::move(rules))
        , m_resolver(resolver)
        , m_mode(mode)
    {
    }
    void setMode(Mode mode) { m_mode = mode; }
    Mode mode() const { return m_mode; }
    const Rules& rules() const { return m_rules; }
    Resolver& resolver() const { return m_resolver; }

private:
    Rules m_rules;
    Resolver& m_resolver;
    Mode m_mode;
};

} // namespace pelarin::ssr
