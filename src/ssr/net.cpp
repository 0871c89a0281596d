#include "net.h"

#include "log.h"

#include <asio/co_spawn.hpp>
#include <asio/connect.hpp>
#include <asio/detached.hpp>
#include <asio/read.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

namespace pelarin::ssr {

using asio::awaitable;
using asio::use_awaitable;
using asio::ip::tcp;
using Clock = std::chrono::steady_clock;

struct Listener::Core {
    Core(asio::io_context& io, Kind kind, Settings settings, Limits limits)
        : io(io)
        , kind(kind)
        , settings(std::move(settings))
        , limits(limits)
        , acceptor(io)
    {
    }
    asio::io_context& io;
    Kind kind;
    Settings settings;
    Limits limits;
    Shared shared;
    Stats stats;
    tcp::acceptor acceptor;
    std::set<std::shared_ptr<Tunnel>> tunnels;
};

struct Tunnel {
    Tunnel(std::shared_ptr<Listener::Core> core, tcp::socket accepted)
        : wire(core->kind == Listener::Kind::local ? tcp::socket(core->io) : std::move(accepted))
        , plain(core->kind == Listener::Kind::local ? std::move(accepted) : tcp::socket(core->io))
        , codec(core->settings, core->shared,
                core->kind == Listener::Kind::local ? Codec::Role::client : Codec::Role::server)
        , watchdog(core->io)
        , gate(core->io)
        , finished(core->io)
        , deadline(Clock::now() + core->limits.handshake)
        , limits(core->limits)
        , local(core->kind == Listener::Kind::local)
    {
    }

    void touch()
    {
        deadline = Clock::now() + (up ? limits.idle : limits.handshake);
        if (deadline < armed) {
            watchdog.cancel(); // it sleeps past the new deadline: wake it to re-arm
        }
    }

    void close(const std::string& reason)
    {
        if (closed) {
            return;
        }
        closed = true;
        if (!reason.empty() && error.empty()) {
            error = reason;
        }
        std::error_code ec;
        plain.close(ec);
        wire.close(ec);
        watchdog.cancel();
        gate.cancel();
    }

    tcp::socket wire;  // the node's protocol (to the node, or from the client)
    tcp::socket plain; // SOCKS client, or the target
    Codec codec;
    asio::steady_timer watchdog;
    asio::steady_timer gate;
    asio::steady_timer finished; // wakes the tunnel when its last direction ends
    int pumps = 0;
    Clock::time_point deadline;
    Clock::time_point armed = Clock::time_point::max();
    bool up = false;
    bool closed = false;
    bool wireBusy = false;
    bool local;
    Limits limits;
    std::uint64_t wireReceived = 0;
    std::uint64_t sent = 0;     // plain bytes towards the target
    std::uint64_t received = 0; // plain bytes from the target
    std::string target = "?";
    std::string error;
};

namespace {

bool isEnd(const std::system_error& e)
{
    return e.code() == asio::error::eof || e.code() == asio::error::operation_aborted ||
           e.code() == asio::error::connection_reset || e.code() == asio::error::bad_descriptor;
}

awaitable<void> watch(std::shared_ptr<Tunnel> t)
{
    while (!t->closed) {
        t->armed = t->deadline;
        t->watchdog.expires_at(t->armed);
        std::error_code ec;
        co_await t->watchdog.async_wait(asio::redirect_error(use_awaitable, ec));
        if (!t->closed && Clock::now() >= t->deadline) {
            t->close(t->up ? "idle time-out" : "handshake time-out");
        }
    }
}

// Both directions may write to the wire (a handshake reply), never at once.
awaitable<void> writeWire(std::shared_ptr<Tunnel> t, const Bytes& data)
{
    while (t->wireBusy) {
        t->gate.expires_at(Clock::time_point::max());
        std::error_code ec;
        co_await t->gate.async_wait(asio::redirect_error(use_awaitable, ec));
        if (t->closed) {
            throw std::system_error(asio::error::operation_aborted);
        }
    }
    t->wireBusy = true;
    std::error_code ec;
    co_await asio::async_write(t->wire, asio::buffer(data), asio::redirect_error(use_awaitable, ec));
    t->wireBusy = false;
    t->gate.cancel();
    if (ec) {
        throw std::system_error(ec);
    }
    t->touch();
}

awaitable<void> plainToWire(std::shared_ptr<Tunnel> t)
{
    Bytes data;
    try {
        for (;;) {
            data.resize(t->limits.bufferSize);
            const std::size_t n = co_await t->plain.async_read_some(asio::buffer(data), use_awaitable);
            data.resize(n);
            t->touch();
            if (t->local) {
                t->sent += n;
            } else {
                t->received += n;
            }
            t->codec.encode(data);
            if (!data.empty()) {
                co_await writeWire(t, data);
            }
        }
    } catch (const std::system_error& e) {
        if (e.code() == asio::error::eof) {
            std::error_code ec;
            t->wire.shutdown(tcp::socket::shutdown_send, ec);
            co_return;
        }
        t->close(isEnd(e) ? std::string() : e.code().message());
    } catch (const std::exception& e) {
        t->close(e.what());
    }
}

awaitable<void> wireToPlain(std::shared_ptr<Tunnel> t)
{
    Bytes data;
    Bytes reply;
    try {
        for (;;) {
            data.resize(t->limits.bufferSize);
            const std::size_t n = co_await t->wire.async_read_some(asio::buffer(data), use_awaitable);
            data.resize(n);
            t->touch();
            t->wireReceived += n;
            t->codec.decode(data, reply);
            if (!reply.empty()) {
                co_await writeWire(t, reply);
                reply.clear();
            }
            if (!data.empty()) {
                if (t->local) {
                    t->received += data.size();
                } else {
                    t->sent += data.size();
                }
                co_await asio::async_write(t->plain, asio::buffer(data), use_awaitable);
                t->touch();
            }
        }
    } catch (const std::system_error& e) {
        if (e.code() == asio::error::eof && t->local && t->wireReceived == 0) {
            t->close("the node closed the connection without answering (wrong password or settings?)");
            co_return;
        }
        if (e.code() == asio::error::eof) {
            std::error_code ec;
            t->plain.shutdown(tcp::socket::shutdown_send, ec);
            co_return;
        }
        t->close(isEnd(e) ? std::string() : e.code().message());
    } catch (const std::exception& e) {
        t->close(e.what());
    }
}

awaitable<void> upstream(std::shared_ptr<Tunnel> t)
{
    co_await plainToWire(t);
    if (--t->pumps == 0) {
        t->finished.cancel();
    }
}

awaitable<tcp::endpoint> resolve(tcp::resolver& resolver, const std::string& host, std::uint16_t port)
{
    std::error_code ec;
    const auto address = asio::ip::make_address(host, ec);
    if (!ec) {
        co_return tcp::endpoint(address, port);
    }
    const auto results = co_await resolver.async_resolve(host, std::to_string(port), use_awaitable);
    if (results.empty()) {
        throw std::runtime_error("cannot resolve " + host);
    }
    co_return *results.begin();
}

awaitable<void> readExactly(tcp::socket& socket, std::uint8_t* out, std::size_t n)
{
    co_await asio::async_read(socket, asio::buffer(out, n), use_awaitable);
}

// SOCKS5 without authentication, CONNECT only. Returns the address header
// exactly as the node's protocol wants it.
awaitable<Bytes> socksHandshake(std::shared_ptr<Tunnel> t)
{
    std::uint8_t b[262];
    co_await readExactly(t->plain, b, 2);
    if (b[0] != 5) {
        throw ProtocolError("not a SOCKS5 client");
    }
    const std::size_t methods = b[1];
    co_await readExactly(t->plain, b, methods);
    if (std::find(b, b + methods, 0) == b + methods) {
        static const std::uint8_t refuse[] = {5, 0xFF};
        co_await asio::async_write(t->plain, asio::buffer(refuse), use_awaitable);
        throw ProtocolError("SOCKS5 client offers no method without authentication");
    }
    static const std::uint8_t noAuth[] = {5, 0};
    co_await asio::async_write(t->plain, asio::buffer(noAuth), use_awaitable);
    co_await readExactly(t->plain, b, 4);
    if (b[0] != 5) {
        throw ProtocolError("bad SOCKS5 request");
    }
    const std::uint8_t command = b[1];
    Bytes header{b[3]};
    std::size_t rest = 0;
    switch (b[3]) {
    case 1:
        rest = 4 + 2;
        break;
    case 4:
        rest = 16 + 2;
        break;
    case 3:
        co_await readExactly(t->plain, b, 1);
        header.push_back(b[0]);
        rest = std::size_t(b[0]) + 2;
        break;
    default: {
        static const std::uint8_t bad[] = {5, 8, 0, 1, 0, 0, 0, 0, 0, 0};
        co_await asio::async_write(t->plain, asio::buffer(bad), use_awaitable);
        throw ProtocolError("SOCKS5 address type not supported");
    }
    }
    co_await readExactly(t->plain, b, rest);
    header.insert(header.end(), b, b + rest);
    if (const auto target = parseTarget(header)) {
        t->target = target->text();
    }
    if (command != 1) {
        static const std::uint8_t unsupported[] = {5, 7, 0, 1, 0, 0, 0, 0, 0, 0};
        co_await asio::async_write(t->plain, asio::buffer(unsupported), use_awaitable);
        throw ProtocolError(command == 3 ? "UDP ASSOCIATE is not supported yet"
                                         : "SOCKS5 BIND is not supported");
    }
    static const std::uint8_t granted[] = {5, 0, 0, 1, 0, 0, 0, 0, 0, 0};
    co_await asio::async_write(t->plain, asio::buffer(granted), use_awaitable);
    co_return header;
}

awaitable<void> serveLocal(std::shared_ptr<Tunnel> t, Settings settings)
{
    Bytes first = co_await socksHandshake(t);
    tcp::resolver resolver(t->wire.get_executor());
    const tcp::endpoint node = co_await resolve(resolver, settings.server, settings.serverPort);
    co_await t->wire.async_connect(node, use_awaitable);
    t->wire.set_option(tcp::no_delay(true));
    // Whatever the client already sent rides in the first packet.
    if (const std::size_t ready = t->plain.available(); ready > 0) {
        const std::size_t at = first.size();
        first.resize(at + std::min(ready, t->limits.bufferSize));
        const std::size_t n = t->plain.read_some(asio::buffer(first.data() + at, first.size() - at));
        first.resize(at + n);
        t->sent += n;
    }
    t->codec.encode(first);
    if (!first.empty()) {
        co_await writeWire(t, first);
    }
}

awaitable<void> serveRemote(std::shared_ptr<Tunnel> t)
{
    Bytes plain;
    Bytes data;
    Bytes reply;
    std::optional<Target> target;
    while (!target) {
        data.resize(t->limits.bufferSize);
        const std::size_t n = co_await t->wire.async_read_some(asio::buffer(data), use_awaitable);
        data.resize(n);
        t->codec.decode(data, reply);
        if (!reply.empty()) {
            co_await writeWire(t, reply);
            reply.clear();
        }
        append(plain, data);
        target = parseTarget(plain);
        if (!target && plain.size() > 1024) {
            throw ProtocolError("no address header");
        }
    }
    t->target = target->text();
    tcp::resolver resolver(t->wire.get_executor());
    const tcp::endpoint to = co_await resolve(resolver, target->host, target->port);
    co_await t->plain.async_connect(to, use_awaitable);
    t->plain.set_option(tcp::no_delay(true));
    if (plain.size() > target->headerLength) {
        t->sent += plain.size() - target->headerLength;
        co_await asio::async_write(
            t->plain, asio::buffer(plain.data() + target->headerLength, plain.size() - target->headerLength),
            use_awaitable);
    }
}

} // namespace

struct Listener::Impl {
    static awaitable<void> run(std::shared_ptr<Core> core, std::shared_ptr<Tunnel> t)
    {
        co_spawn(core->io, watch(t), asio::detached);
        try {
            if (core->kind == Kind::local) {
                co_await serveLocal(t, core->settings);
            } else {
                co_await serveRemote(t);
            }
            t->up = true;
            t->touch();
            // Each direction ends on its own (half-close); the tunnel when both have.
            // Not asio's && operator: GCC 12 mishandles its temporaries.
            t->pumps = 2;
            co_spawn(core->io, upstream(t), asio::detached);
            co_await wireToPlain(t);
            if (--t->pumps > 0) {
                std::error_code ec;
                t->finished.expires_at(Clock::time_point::max());
                co_await t->finished.async_wait(asio::redirect_error(use_awaitable, ec));
            }
        } catch (const std::system_error& e) {
            t->close(isEnd(e) && e.code() != asio::error::eof ? std::string() : e.code().message());
        } catch (const std::exception& e) {
            t->close(e.what());
        }
        const bool failed = !t->error.empty();
        t->close({});
        const std::string line = t->target + " sent " + std::to_string(t->sent) + " received " +
                                 std::to_string(t->received) + (failed ? " error: " + t->error : "");
        log(failed ? LogLevel::warn : LogLevel::info, line);
        if (failed) {
            ++core->stats.failed;
        }
        --core->stats.active;
        core->tunnels.erase(t);
    }

    static awaitable<void> accept(std::shared_ptr<Core> core)
    {
        for (;;) {
            std::error_code ec;
            tcp::socket socket =
                co_await core->acceptor.async_accept(asio::redirect_error(use_awaitable, ec));
            if (ec == asio::error::operation_aborted || !core->acceptor.is_open()) {
                co_return;
            }
            if (ec) {
                // Out of descriptors and the like: wait a moment rather than spin.
                log(LogLevel::warn, "accept failed: " + ec.message());
                asio::steady_timer pause(core->io, std::chrono::milliseconds(100));
                co_await pause.async_wait(asio::redirect_error(use_awaitable, ec));
                continue;
            }
            ++core->stats.accepted;
            if (core->stats.active >= core->limits.maxConnections) {
                ++core->stats.refused;
                log(LogLevel::warn, "connection refused: " + std::to_string(core->limits.maxConnections) +
                                        " connections already open");
                socket.close(ec);
                continue;
            }
            socket.set_option(tcp::no_delay(true), ec);
            auto t = std::make_shared<Tunnel>(core, std::move(socket));
            core->tunnels.insert(t);
            ++core->stats.active;
            co_spawn(core->io, run(core, std::move(t)), asio::detached);
        }
    }
};

Listener::Listener(asio::io_context& io, Kind kind, Settings settings, tcp::endpoint at, Limits limits)
    : m_core(std::make_shared<Core>(io, kind, std::move(settings), limits))
{
    Core& c = *m_core;
    checkSettings(c.settings);
    if (kind == Kind::remote) {
        // "uid:password,uid:password" lists the users of a multi-user node.
        std::string_view param = c.settings.protocolParam;
        while (!param.empty() && param.find(':') != std::string_view::npos) {
            const std::string_view item = param.substr(0, param.find(','));
            const std::size_t colon = item.find(':');
            try {
                c.shared.users[std::uint32_t(std::stoul(std::string(item.substr(0, colon))))] =
                    std::string(item.substr(colon + 1));
            } catch (const std::exception&) {
                throw ConfigError("protocol parameter is not a list of uid:password");
            }
            param = param.find(',') == std::string_view::npos ? std::string_view()
                                                              : param.substr(item.size() + 1);
        }
    }
    c.acceptor.open(at.protocol());
    c.acceptor.set_option(tcp::acceptor::reuse_address(true));
    c.acceptor.bind(at);
    c.acceptor.listen();
}

Listener::~Listener()
{
    stop();
}

std::uint16_t Listener::port() const
{
    return m_core->acceptor.local_endpoint().port();
}

const Stats& Listener::stats() const
{
    return m_core->stats;
}

Shared& Listener::shared()
{
    return m_core->shared;
}

void Listener::start()
{
    co_spawn(m_core->io, Impl::accept(m_core), asio::detached);
}

void Listener::stop()
{
    std::error_code ec;
    m_core->acceptor.close(ec);
    for (const auto& t : std::set<std::shared_ptr<Tunnel>>(m_core->tunnels)) {
        t->close({});
    }
}

} // namespace pelarin::ssr
