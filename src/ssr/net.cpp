#include "net.h"

#include "connect.h"
#include "log.h"
#include "lookup.h"
#ifdef _WIN32
#include "listen_win.h"
#endif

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
    Core(asio::io_context& io, Kind kind, Settings settings, Limits limits, std::shared_ptr<Meter> meter)
        : io(io)
        , kind(kind)
        , settings(std::move(settings))
        , limits(limits)
        , meter(std::move(meter))
        , acceptor(io)
    {
    }
    asio::io_context& io;
    Kind kind;
    Settings settings;
    Limits limits;
    std::shared_ptr<Meter> meter;
    Shared shared;
    Stats stats;
    tcp::acceptor acceptor;
    std::set<std::shared_ptr<Tunnel>> tunnels;
    Router* router = nullptr;
};

struct Tunnel {
    Tunnel(std::shared_ptr<Listener::Core> core, tcp::socket accepted)
        : wire(core->kind == Listener::Kind::local ? tcp::socket(core->io) : std::move(accepted))
        , plain(core->kind == Listener::Kind::local ? std::move(accepted) : tcp::socket(core->io))
        , codec(core->settings, core->shared,
                core->kind == Listener::Kind::local ? Codec::Role::client : Codec::Role::server)
        , watchdog(core->io)
        , gate(core->io)
        , sendable(core->io)
        , finished(core->io)
        , deadline(Clock::now() + core->limits.handshake)
        , local(core->kind == Listener::Kind::local)
        , limits(core->limits)
        , meter(core->meter)
    {
    }

    // answerBy counts only while the node's first byte is due; afterwards it may hold an old time.
    Clock::time_point nextDeadline() const
    {
        return awaitingAnswer ? std::min(deadline, answerBy) : deadline;
    }

    // Only an earlier deadline needs a wake-up. With the watchdog set 300 s ahead and an answer
    // due in 10 s it is cancelled; a later deadline is noticed when the timer fires and watch
    // looks again.
    void rearm()
    {
        if (nextDeadline() < armed) {
            watchdog.cancel(); // it sleeps past the new deadline: wake it to re-arm
        }
    }

    // Progress moves deadline but not answerBy, so a client that keeps sending cannot postpone the
    // limit on the node's answer.
    void touch()
    {
        deadline = Clock::now() + (up ? limits.idle : limits.handshake);
        rearm();
    }

    // The request has reached the node: its first byte is due within limits.answer.
    void expectAnswer()
    {
        awaitingAnswer = wireReceived == 0;
        answerBy = Clock::now() + limits.answer;
        rearm();
    }

    // The first close wins, and an empty reason means an ordinary end. The timers are cancelled
    // because their waits could otherwise last for ever. finished is left alone: upstream cancels
    // it once its pump has ended, so run does not drop the tunnel early.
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
        sendable.cancel();
    }

    tcp::socket wire;  // the node's protocol (to the node, or from the client)
    tcp::socket plain; // SOCKS client, or the target
    Codec codec;
    asio::steady_timer watchdog;
    asio::steady_timer gate;
    asio::steady_timer sendable; // wakes the upstream when the obfuscation lets go
    asio::steady_timer finished; // wakes the tunnel when its last direction ends
    int pumps = 0;
    Clock::time_point deadline;
    Clock::time_point armed = Clock::time_point::max();
    Clock::time_point answerBy = Clock::time_point::max();
    bool awaitingAnswer = false;
    bool noAnswer = false;
    bool up = false;
    bool closed = false;
    bool wireBusy = false;
    bool direct = false; // wire goes straight to the target, without the codec
    bool local;
    Limits limits;
    std::shared_ptr<Meter> meter;
    std::uint64_t wireReceived = 0;
    std::uint64_t sent = 0;     // plain bytes towards the target
    std::uint64_t received = 0; // plain bytes from the target
    std::string target = "?";
    std::string error;
};

namespace {

// Ends that are not worth reporting. operation_aborted and bad_descriptor are what a coroutine
// sees after close has taken its socket away.
bool isEnd(const std::system_error& e)
{
    return e.code() == asio::error::eof || e.code() == asio::error::operation_aborted ||
           e.code() == asio::error::connection_reset || e.code() == asio::error::bad_descriptor;
}

// For example, 10000 ms gives "10 s" and 1500 ms gives "1500 ms".
std::string duration(std::chrono::milliseconds d)
{
    return d.count() % 1000 == 0 ? std::to_string(d.count() / 1000) + " s"
                                 : std::to_string(d.count()) + " ms";
}

awaitable<void> watch(std::shared_ptr<Tunnel> t)
{
    while (!t->closed) {
        t->armed = t->nextDeadline();
        t->watchdog.expires_at(t->armed);
        std::error_code ec;
        co_await t->watchdog.async_wait(asio::redirect_error(use_awaitable, ec));
        t->armed = Clock::time_point::max();
        if (t->closed) {
            break;
        }
        const Clock::time_point now = Clock::now();
        if (t->awaitingAnswer && now >= t->answerBy) {
            t->noAnswer = true;
            if (t->local) {
                t->meter->noAnswer();
            }
            t->close("node did not answer within " + duration(t->limits.answer) + " of the request");
        } else if (now >= t->deadline) {
            t->close(t->up ? "idle time-out" : "handshake time-out");
        }
    }
}

// Both directions may write to the wire (a handshake reply), never at once.
awaitable<void> writeWire(std::shared_ptr<Tunnel> t, const Bytes& data)
{
    // data is taken by reference, so the caller must leave its buffer unchanged until this ends.
    // The flag is tested again after each wake.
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
    // The error waits in ec so that the flag is cleared and both timers are cancelled first; if
    // the write threw directly, the other direction could wait on gate for ever.
    t->wireBusy = false;
    t->gate.cancel();
    t->sendable.cancel();
    if (ec) {
        throw std::system_error(ec);
    }
    t->touch();
}

// Until the obfuscation no longer holds back what it is given (the TLS
// handshake): the client is not read meanwhile, so at most one buffer waits.
// With flushed, also until what it held has been written.
awaitable<void> untilSendable(std::shared_ptr<Tunnel> t, bool flushed)
{
    // wireToPlain wakes this when the codec stops holding, writeWire when a write ends and close
    // when the tunnel goes, so the conditions are tested again each time.
    while (!t->closed && (t->codec.holding() || (flushed && t->wireBusy))) {
        t->sendable.expires_at(Clock::time_point::max());
        std::error_code ec;
        co_await t->sendable.async_wait(asio::redirect_error(use_awaitable, ec));
    }
    if (t->closed) {
        throw std::system_error(asio::error::operation_aborted);
    }
}

awaitable<void> plainToWire(std::shared_ptr<Tunnel> t)
{
    Bytes data;
    bool ended = false;
    try {
        for (;;) {
            co_await untilSendable(t, false);
            data.resize(t->limits.bufferSize);
            const std::size_t n = co_await t->plain.async_read_some(asio::buffer(data), use_awaitable);
            data.resize(n);
            t->touch();
            if (t->local) {
                t->sent += n;
                t->meter->sent(n, t->direct);
            } else {
                t->received += n;
            }
            if (!t->direct) {
                t->codec.encode(data);
            }
            if (!data.empty()) {
                co_await writeWire(t, data);
            }
        }
    } catch (const std::system_error& e) {
        if (e.code() == asio::error::eof) {
            ended = true;
        } else {
            t->close(isEnd(e) ? std::string() : e.code().message());
        }
    } catch (const std::exception& e) {
        t->close(e.what());
    }
    if (!ended) {
        co_return;
    }
    // The half-close follows everything sent before it, held data included.
    try {
        co_await untilSendable(t, true);
    } catch (const std::system_error&) {
        co_return;
    }
    std::error_code ec;
    t->wire.shutdown(tcp::socket::shutdown_send, ec);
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
            if (t->awaitingAnswer && t->local) {
                t->meter->answered();
            }
            t->wireReceived += n;
            t->awaitingAnswer = false;
            if (!t->direct) {
                t->codec.decode(data, reply);
                if (!t->codec.holding()) {
                    t->sendable.cancel();
                }
            }
            if (!reply.empty()) {
                co_await writeWire(t, reply);
                reply.clear();
            }
            if (!data.empty()) {
                if (t->local) {
                    t->received += data.size();
                    t->meter->received(data.size(), t->direct);
                } else {
                    t->sent += data.size();
                }
                co_await asio::async_write(t->plain, asio::buffer(data), use_awaitable);
                t->touch();
            }
        }
    } catch (const std::system_error& e) {
        const bool closedByNode = e.code() == asio::error::eof || e.code() == asio::error::connection_reset;
        if (closedByNode && t->local && !t->direct && t->wireReceived == 0) {
            // A wrong password and a target the node cannot reach look alike
            // here, and the node may close with a reset as well as a FIN.
            t->close("the node closed the connection before answering");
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

// The count goes from 2 to 1 to 0. This side reaches zero only when wireToPlain ended first, and
// then run is waiting on finished.
awaitable<void> upstream(std::shared_ptr<Tunnel> t)
{
    co_await plainToWire(t);
    if (--t->pumps == 0) {
        t->finished.cancel();
    }
}

// Every address of the host, in the resolver's order.
awaitable<std::vector<tcp::endpoint>> resolve(tcp::resolver& resolver, const std::string& host,
                                              std::uint16_t port)
{
    // A literal address gives one endpoint without a lookup; an error here only means that host is
    // a name.
    std::error_code ec;
    const auto address = asio::ip::make_address(host, ec);
    if (!ec) {
        co_return std::vector<tcp::endpoint>{tcp::endpoint(address, port)};
    }
    const auto results = co_await resolver.async_resolve(host, std::to_string(port), use_awaitable);
    std::vector<tcp::endpoint> out;
    for (const auto& entry : results) {
        out.push_back(entry.endpoint());
    }
    if (out.empty()) {
        throw std::runtime_error("cannot resolve " + host);
    }
    co_return out;
}

// Throws end of file if the peer closes before n bytes have come; n = 0 completes at once.
awaitable<void> readExactly(tcp::socket& socket, std::uint8_t* out, std::size_t n)
{
    co_await asio::async_read(socket, asio::buffer(out, n), use_awaitable);
}

// Ends a SOCKS exchange that cannot be served: the reply if there is one,
// our side closed, then the client's unsent remainder read away, so that it
// sees an orderly close rather than a reset. The caller throws next. (No
// string arguments: GCC 12 frees temporaries in co_await expressions twice.)
awaitable<void> refuseSocks(std::shared_ptr<Tunnel> t, std::uint8_t code)
{
    std::error_code ec;
    // Code 0 means no reply here: the client does not speak SOCKS5 or has already been answered.
    if (code != 0) {
        const std::uint8_t reply[] = {5, code, 0, 1, 0, 0, 0, 0, 0, 0};
        co_await asio::async_write(t->plain, asio::buffer(reply), asio::redirect_error(use_awaitable, ec));
    }
    t->plain.shutdown(tcp::socket::shutdown_send, ec);
    std::uint8_t sink[4096];
    // Ends at end of file, on an error or after about 64 KiB, so a client that never stops sending
    // is not read for ever. A failed shutdown skips the loop.
    for (std::size_t total = 0; !ec && total < 65536;) {
        total +=
            co_await t->plain.async_read_some(asio::buffer(sink), asio::redirect_error(use_awaitable, ec));
    }
}

// SOCKS5 without authentication, CONNECT only. Returns the address header
// exactly as the node's protocol wants it.
awaitable<Bytes> socksHandshake(std::shared_ptr<Tunnel> t)
{
    constexpr std::uint8_t generalFailure = 1;
    constexpr std::uint8_t commandNotSupported = 7;
    constexpr std::uint8_t addressNotSupported = 8;
    // Large enough for the longest reads below: 255 methods, or a 255-byte host name with its 2
    // port bytes, 257 in all.
    std::uint8_t b[262];
    co_await readExactly(t->plain, b, 2);
    if (b[0] == 4) {
        co_await refuseSocks(t, 0);
        throw ProtocolError("a SOCKS4 client: only SOCKS5 is served");
    }
    if (b[0] != 5) {
        co_await refuseSocks(t, 0);
        throw ProtocolError("not a SOCKS5 client");
    }
    const std::size_t methods = b[1];
    co_await readExactly(t->plain, b, methods);
    // Method 0 is no authentication. A client that lists no methods gives an empty range and is
    // refused too.
    if (std::find(b, b + methods, 0) == b + methods) {
        static const std::uint8_t refuse[] = {5, 0xFF};
        co_await asio::async_write(t->plain, asio::buffer(refuse), use_awaitable);
        co_await refuseSocks(t, 0);
        throw ProtocolError("SOCKS5 client offers no method without authentication");
    }
    static const std::uint8_t noAuth[] = {5, 0};
    co_await asio::async_write(t->plain, asio::buffer(noAuth), use_awaitable);
    co_await readExactly(t->plain, b, 4);
    if (b[0] != 5) {
        co_await refuseSocks(t, generalFailure);
        throw ProtocolError("bad SOCKS5 request");
    }
    const std::uint8_t command = b[1];
    const std::uint8_t type = b[3];
    // Collects the request from its type byte on: an IPv4 target takes 1 + 4 + 2 = 7 bytes, an
    // 11-character name 1 + 1 + 11 + 2 = 15.
    Bytes header{type};
    std::size_t rest = 0;
    if (type == 1) {
        rest = 4 + 2;
    } else if (type == 4) {
        rest = 16 + 2;
    } else if (type == 3) {
        co_await readExactly(t->plain, b, 1);
        if (b[0] == 0) {
            co_await refuseSocks(t, generalFailure);
            throw ProtocolError("SOCKS5 request with an empty host name");
        }
        header.push_back(b[0]);
        rest = std::size_t(b[0]) + 2;
    } else {
        co_await refuseSocks(t, addressNotSupported);
        throw ProtocolError("SOCKS5 address type " + std::to_string(type) + " not supported");
    }
    co_await readExactly(t->plain, b, rest);
    header.insert(header.end(), b, b + rest);
    // Done before the command is checked, so that the log line of a refused request still names
    // its target.
    if (const auto target = parseTarget(header)) {
        t->target = target->text();
    }
    if (command != 1) {
        co_await refuseSocks(t, commandNotSupported);
        throw ProtocolError(command == 3   ? "UDP ASSOCIATE is not supported yet"
                            : command == 2 ? "SOCKS5 BIND is not supported"
                                           : "unknown SOCKS5 command " + std::to_string(command));
    }
    // Success is reported before the node is contacted, so the client starts sending and its first
    // bytes can join the header. A later connect failure therefore reaches it as a closed
    // connection, not as a SOCKS error.
    static const std::uint8_t granted[] = {5, 0, 0, 1, 0, 0, 0, 0, 0, 0};
    co_await asio::async_write(t->plain, asio::buffer(granted), use_awaitable);
    co_return header;
}

awaitable<void> serveLocal(std::shared_ptr<Tunnel> t, Settings settings, Router* router)
{
    Bytes first = co_await socksHandshake(t);
    std::vector<tcp::endpoint> to;
    if (const auto target = router ? parseTarget(first) : std::nullopt) {
        awaitable<Choice> choosing = choose(*router, target->host, target->port); // apart: see refuseSocks
        Choice choice = co_await std::move(choosing);
        if (choice.decision.path == Path::direct) {
            if (choice.to.empty()) {
                throw std::runtime_error("cannot resolve " + target->host);
            }
            t->direct = true;
            to = std::move(choice.to);
            first.erase(first.begin(), first.begin() + std::ptrdiff_t(target->headerLength));
        }
    }
    if (!t->direct) {
        tcp::resolver resolver(t->wire.get_executor());
        to = co_await resolve(resolver, settings.server, settings.serverPort);
    }
    const std::function<void()> touch = [t] {
        t->touch();
    };
    co_await connectAny(t->wire, to, t->limits.connect, touch);
    t->wire.set_option(tcp::no_delay(true));
    // Whatever the client already sent rides in the first packet.
    if (const std::size_t ready = t->plain.available(); ready > 0) {
        const std::size_t at = first.size();
        first.resize(at + std::min(ready, t->limits.bufferSize));
        const std::size_t n = t->plain.read_some(asio::buffer(first.data() + at, first.size() - at));
        first.resize(at + n);
        t->sent += n;
        t->meter->sent(n, t->direct);
    }
    if (t->direct) {
        if (!first.empty()) {
            co_await writeWire(t, first);
        }
        co_return;
    }
    t->codec.encode(first);
    if (!first.empty()) {
        co_await writeWire(t, first);
    }
    t->expectAnswer();
}

awaitable<void> serveRemote(std::shared_ptr<Tunnel> t)
{
    Bytes plain;
    Bytes data;
    Bytes reply;
    std::optional<Target> target;
    // The header may arrive in pieces, so decoded bytes gather in plain until it parses. Reads
    // here do not extend the handshake deadline; only a written reply does.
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
        // Limits what a peer can make us gather. The parse comes first, so a header followed by
        // much data in the same read is still accepted.
        if (!target && plain.size() > 1024) {
            throw ProtocolError("no address header");
        }
    }
    t->target = target->text();
    tcp::resolver resolver(t->wire.get_executor());
    const auto to = co_await resolve(resolver, target->host, target->port);
    const std::function<void()> touch = [t] {
        t->touch();
    };
    co_await connectAny(t->plain, to, t->limits.connect, touch);
    t->plain.set_option(tcp::no_delay(true));
    // The client's data may follow its header directly: of 107 decoded bytes with a headerLength
    // of 7, 100 go to the target.
    if (plain.size() > target->headerLength) {
        t->sent += plain.size() - target->headerLength;
        co_await asio::async_write(
            t->plain, asio::buffer(plain.data() + target->headerLength, plain.size() - target->headerLength),
            use_awaitable);
    }
}

} // namespace

// Returns with socket connected to the first address that answers, or throws the last failure; an
// empty list gives host_not_found.
awaitable<void> connectAny(tcp::socket& socket, const std::vector<tcp::endpoint>& to,
                           std::chrono::milliseconds timeout, const std::function<void()>& onAttempt)
{
    std::error_code last = asio::error::host_not_found;
    for (const tcp::endpoint& at : to) {
        if (onAttempt) {
            onAttempt();
        }
        std::error_code ec;
        // async_connect reopens a closed socket for the endpoint's protocol, so an IPv6 address
        // can follow an IPv4 one.
        socket.close(ec);
        // 0 connecting, 1 timed out, 2 done; the timer's handler may outlive this frame.
        auto state = std::make_shared<int>(0);
        asio::steady_timer timer(socket.get_executor(), timeout);
        // The state is tested before socket is used: a handler already queued when the timer is
        // cancelled still arrives without an error, when the reference may no longer be valid.
        timer.async_wait([state, &socket](const std::error_code& e) {
            if (!e && *state == 0) {
                *state = 1;
                std::error_code ignored;
                socket.cancel(ignored);
            }
        });
        co_await socket.async_connect(at, asio::redirect_error(use_awaitable, ec));
        // Noted before state changes, because a time-out and Tunnel::close both surface as
        // operation_aborted, and only the time-out may go on to the next address.
        const bool timedOut = *state == 1;
        *state = 2;
        timer.cancel();
        if (!ec) {
            co_return;
        }
        if (ec == asio::error::operation_aborted && !timedOut) {
            throw std::system_error(ec); // the connection was closed meanwhile
        }
        last = timedOut ? std::error_code(asio::error::timed_out) : ec;
        log(LogLevel::debug, "cannot connect to " + at.address().to_string() + ": " + last.message());
    }
    std::error_code ec;
    socket.close(ec);
    throw std::system_error(last);
}

struct Listener::Impl {
    static awaitable<void> run(std::shared_ptr<Core> core, std::shared_ptr<Tunnel> t)
    {
        co_spawn(core->io, watch(t), asio::detached);
        try {
            if (core->kind == Kind::local) {
                co_await serveLocal(t, core->settings, core->router);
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
        const std::string line = t->target + (t->direct ? " direct" : "") + " sent " +
                                 std::to_string(t->sent) + " received " + std::to_string(t->received) +
                                 (failed ? " error: " + t->error : "");
        log(failed ? LogLevel::warn : LogLevel::info, line);
        if (failed) {
            ++core->stats.failed;
        }
        if (t->noAnswer) {
            ++core->stats.noAnswer;
        }
        --core->stats.active;
        if (core->kind == Kind::local) {
            core->meter->closed();
        }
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
            std::shared_ptr<Tunnel> t;
            try {
                t = std::make_shared<Tunnel>(core, std::move(socket));
            } catch (const std::exception& e) {
                // This connection only (its socket closes with the failed tunnel).
                ++core->stats.failed;
                log(LogLevel::warn,
                    std::string("connection closed: its tunnel cannot be built: ") + e.what());
                continue;
            }
            core->tunnels.insert(t);
            ++core->stats.active;
            if (core->kind == Kind::local) {
                core->meter->opened();
            }
            co_spawn(core->io, run(core, std::move(t)), asio::detached);
        }
    }
};

Listener::Listener(asio::io_context& io, Kind kind, Settings settings, tcp::endpoint at, Limits limits,
                   std::shared_ptr<Meter> meter)
    : m_core(std::make_shared<Core>(io, kind, std::move(settings), limits, std::move(meter)))
{
    Core& c = *m_core;
    checkSettings(c.settings);
    checkCrypto(c.settings);
    if (kind == Kind::remote) {
        c.shared.users = parseUserList(c.settings.protocolParam);
    }
    c.acceptor.open(at.protocol());
#ifdef _WIN32
    // SO_REUSEADDR there lets another program bind the same port.
    setExclusiveAddressUse(c.acceptor.native_handle());
#else
    c.acceptor.set_option(tcp::acceptor::reuse_address(true));
#endif
    c.acceptor.bind(at);
    c.acceptor.listen();
}

Listener::~Listener()
{
    stop();
}

// Asks the bound socket, so a listener given port 0 reports the port the system chose. Throws once
// stop has closed the acceptor.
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

void Listener::setRouter(Router* router)
{
    m_core->router = router;
}

void Listener::start()
{
    co_spawn(m_core->io, Impl::accept(m_core), asio::detached);
}

// Only begins the shutdown: each run logs and erases its tunnel when the io_context resumes it,
// which may be after the Listener is gone.
void Listener::stop()
{
    std::error_code ec;
    m_core->acceptor.close(ec);
    // Loops over a copy, so it does not depend on the set staying unchanged while tunnels close.
    for (const auto& t : std::set<std::shared_ptr<Tunnel>>(m_core->tunnels)) {
        t->close({});
    }
}

} // namespace pelarin::ssr
