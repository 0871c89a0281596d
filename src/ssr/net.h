#pragma once

// The asynchronous side: one io_context, one thread, a coroutine per
// connection and direction.
#include "session.h"
#include "traffic.h"

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <chrono>
#include <memory>
#include <set>

namespace pelarin::ssr {

struct Limits {
    std::chrono::milliseconds idle{std::chrono::seconds(300)};     // no byte either way
    std::chrono::milliseconds handshake{std::chrono::seconds(10)}; // until the tunnel is up
    std::chrono::milliseconds connect{std::chrono::seconds(5)};    // each address of the node
    std::chrono::milliseconds answer{std::chrono::seconds(10)};    // the node's first byte after the request
    std::size_t maxConnections = 512;
    std::size_t bufferSize = std::size_t(32) * 1024; // per direction: the most held in flight
};

struct Stats {
    std::size_t active = 0;
    std::size_t accepted = 0;
    std::size_t refused = 0;  // over the connection cap
    std::size_t failed = 0;   // ended with an error
    std::size_t noAnswer = 0; // the node sent nothing within Limits::answer (also in failed)
};

struct Tunnel;
class Router;

// Accepts connections and hands each to a coroutine; LocalServer speaks SOCKS5
// to its clients and the node's protocol upstream, RemoteServer is the node.
class Listener {
public:
    enum class Kind { local, remote };
    // The meter counts a local listener's traffic; listeners of one program share it.
    Listener(asio::io_context& io, Kind kind, Settings settings, asio::ip::tcp::endpoint at,
             Limits limits = {}, std::shared_ptr<Meter> meter = std::make_shared<Meter>());
    ~Listener();

    std::uint16_t port() const;
    void start();
    // Local: smart mode's decisions (null: every connection through the node).
    // It outlives the listener; set it before start().
    void setRouter(Router* router);
    // Closes the listening socket and every open connection.
    void stop();
    const Stats& stats() const;
    Shared& shared();

    // What the connections share; they keep it alive until their coroutines end.
    struct Core;

private:
    struct Impl;
    std::shared_ptr<Core> m_core;
};

} // namespace pelarin::ssr
