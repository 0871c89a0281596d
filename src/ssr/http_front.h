#pragma once

// The HTTP proxy front of the local client: CONNECT tunnels and plain HTTP
// requests with absolute URIs, carried through the node like the SOCKS5 port's.
#include "net.h"
#include "traffic.h"

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <memory>
#include <vector>

namespace pelarin::ssr {

class Router;

class HttpFront {
public:
    HttpFront(asio::io_context& io, Settings settings, asio::ip::tcp::endpoint at, Limits limits = {},
              std::shared_ptr<Meter> meter = std::make_shared<Meter>());
    ~HttpFront();

    std::uint16_t port() const;
    // Ports of this program (its own and the SOCKS5 port's): a request for
    // one of them on a local address is refused rather than looped.
    void addOwnPort(std::uint16_t port);
    // Smart mode's decisions, as the SOCKS5 port's (null: every request through
    // the node). It outlives the front; set it before start().
    void setRouter(Router* router);
    void start();
    // Closes the listening socket and every open connection.
    void stop();
    const Stats& stats() const;

    struct Core;

private:
    std::shared_ptr<Core> m_core;
};

// Whether a client may use a front listening on that address: only loopback
// clients, unless the front was asked to listen on another address.
bool clientAllowed(const asio::ip::address& listen, const asio::ip::address& peer);
// Whether host:port names this machine's own port (a request for it would loop).
bool isOwnAddress(const std::string& host, std::uint16_t port, const std::vector<std::uint16_t>& ownPorts,
                  const asio::ip::address& listen);

} // namespace pelarin::ssr
