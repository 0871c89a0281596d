#include "http_front.h"

#include "connect.h"
#include "http_message.h"
#include "log.h"
#include "lookup.h"
#ifdef _WIN32
#include "listen_win.h"
#endif

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <set>

namespace pelarin::ssr {

using asio::awaitable;
using asio::use_awaitable;
using asio::ip::tcp;
using Clock = std::chrono::steady_clock;

struct HttpSession;

struct HttpFront::Core {
    Core(asio::io_context& io, Settings settings, Limits limits, std::shared_ptr<Meter> meter)
        : io(io)
        , settings(std::move(settings))
        , limits(limits)
        , meter(std::move(meter))
        , acceptor(io)
    {
    }
    asio::io_context& io;
    Settings settings;
    Limits limits;
    std::shared_ptr<Meter> meter;
    Shared shared;
    Stats stats;
    tcp::acceptor acceptor;
    asio::ip::address listen;
    std::vector<std::uint16_t> ownPorts;
    std::set<std::shared_ptr<HttpSession>> sessions;
    Router* router = nullptr;
};

namespace {

// An answer of the proxy itself that ends the client's connection.
class Refusal : public std::runtime_error {
public:
    explicit Refusal(http::Failure f)
        : std::runtime_error(f.reason)
        , failure(std::move(f))
    {
    }
    http::Failure failure;
};

// A kept upstream that ended before answering a request it could take again.
struct StaleLink {};

std::string duration(std::chrono::milliseconds d)
{
    return d.count() % 1000 == 0 ? std::to_string(d.count() / 1000) + " s"
                                 : std::to_string(d.count()) + " ms";
}

std::string lower(std::string s)
{
    for (char& c : s) {
        c = char(c >= 'A' && c <= 'Z' ? c + 32 : c);
    }
    return s;
}

} // namespace

// One upstream, through the node (its protocol stack) or straight to the
// target; a gate so that the two directions (a handshake reply, the request
// body) never write at once.
struct Link {
    Link(asio::io_context& io, const Settings& settings, Shared& shared, http::Destination to)
        : wire(io)
        , codec(settings, shared, Codec::Role::client)
        , gate(io)
        , sendable(io)
        , to(std::move(to))
    {
    }
    void close()
    {
        if (closed) {
            return;
        }
        closed = true;
        std::error_code ec;
        wire.close(ec);
        gate.cancel();
        sendable.cancel();
    }
    // An idle upstream whose node has hung up is not used again.
    bool hungUp()
    {
        std::error_code ec;
        if (closed || wire.available(ec) > 0 || ec) {
            return true; // bytes nobody asked for are as bad as a close
        }
        wire.non_blocking(true, ec);
        std::uint8_t b;
        wire.receive(asio::buffer(&b, 1), tcp::socket::message_peek, ec);
        return ec != asio::error::would_block;
    }

    tcp::socket wire;
    Codec codec;
    asio::steady_timer gate;
    asio::steady_timer sendable;
    http::Destination to;
    bool busy = false;
    bool closed = false;
    bool started = false; // something was encoded
    bool direct = false;  // wire goes straight to the target, without the codec
    std::uint64_t wireReceived = 0;
    std::uint64_t sent = 0;
    std::uint64_t received = 0;
    unsigned requests = 0;
    std::string error;
};

struct HttpSession {
    enum class Phase { waiting, head, exchange };
    enum class Expiry { none, head, idle, answer };

    HttpSession(std::shared_ptr<HttpFront::Core> core, tcp::socket client)
        : core(core)
        , client(std::move(client))
        , watchdog(core->io)
        , bodyDone(core->io)
        , limits(core->limits)
        , deadline(Clock::now() + limits.handshake)
    {
    }

    Clock::time_point nextDeadline() const
    {
        return awaitingAnswer ? std::min(deadline, answerBy) : deadline;
    }
    void rearm()
    {
        if (nextDeadline() < armed) {
            watchdog.cancel();
        }
    }
    void touch()
    {
        deadline = Clock::now() + (phase == Phase::head ? limits.handshake : limits.idle);
        rearm();
    }
    void expectAnswer()
    {
        awaitingAnswer = true;
        answerBy = Clock::now() + limits.answer;
        rearm();
    }
    void answered()
    {
        if (awaitingAnswer) {
            awaitingAnswer = false;
            core->meter->answered();
        }
    }
    // The link's log line, once.
    void endLink()
    {
        if (!link) {
            return;
        }
        link->close();
        const std::string line = link->to.key() + (link->direct ? " direct" : "") + " requests " +
                                 std::to_string(link->requests) + " sent " + std::to_string(link->sent) +
                                 " received " + std::to_string(link->received) +
                                 (link->error.empty() ? "" : " error: " + link->error);
        log(link->error.empty() ? LogLevel::info : LogLevel::warn, line);
        if (!link->error.empty()) {
            ++core->stats.failed;
        }
        link.reset();
    }
    void close()
    {
        if (closed) {
            return;
        }
        closed = true;
        std::error_code ec;
        client.close(ec);
        if (link) {
            link->close();
        }
        watchdog.cancel();
        bodyDone.cancel();
    }

    std::shared_ptr<HttpFront::Core> core;
    tcp::socket client;
    Bytes in; // the client's bytes not yet handled
    http::Reader request{http::Reader::Kind::request};
    http::Reader response{http::Reader::Kind::response};
    std::shared_ptr<Link> link;
    asio::steady_timer watchdog;
    asio::steady_timer bodyDone;
    Limits limits;
    Phase phase = Phase::waiting;
    Expiry expired = Expiry::none;
    Clock::time_point deadline;
    Clock::time_point armed = Clock::time_point::max();
    Clock::time_point answerBy = Clock::time_point::max();
    bool awaitingAnswer = false;
    bool answering = false; // the client has bytes of an answer to this request
    bool bodyRunning = false;
    bool closed = false;
    std::string target = "?";
};

namespace {

using Session = std::shared_ptr<HttpSession>;

awaitable<void> watch(Session s)
{
    while (!s->closed) {
        s->armed = s->nextDeadline();
        s->watchdog.expires_at(s->armed);
        std::error_code ec;
        co_await s->watchdog.async_wait(asio::redirect_error(use_awaitable, ec));
        s->armed = Clock::time_point::max();
        if (s->closed) {
            break;
        }
        const Clock::time_point now = Clock::now();
        if (s->awaitingAnswer && now >= s->answerBy) {
            s->awaitingAnswer = false;
            s->expired = HttpSession::Expiry::answer;
            ++s->core->stats.noAnswer;
            s->core->meter->noAnswer();
            if (s->link) {
                s->link->close();
            }
        } else if (now >= s->deadline) {
            if (s->phase == HttpSession::Phase::head && s->expired == HttpSession::Expiry::none) {
                // Answered with 408 by the reader; this deadline bounds that answer too.
                s->expired = HttpSession::Expiry::head;
                s->deadline = now + s->limits.handshake;
                std::error_code ignored;
                s->client.cancel(ignored);
            } else {
                if (s->expired == HttpSession::Expiry::none) {
                    s->expired = HttpSession::Expiry::idle;
                }
                s->close();
            }
        }
    }
}

awaitable<void> writeClient(Session s, const Bytes& data)
{
    co_await asio::async_write(s->client, asio::buffer(data), use_awaitable);
    s->touch();
}

// Reads what the client has sent into s->in; false at its close. Waits
// without a buffer, so an idle keep-alive connection holds none.
awaitable<bool> readClient(Session s)
{
    std::error_code ec;
    co_await s->client.async_wait(tcp::socket::wait_read, asio::redirect_error(use_awaitable, ec));
    if (ec) {
        throw std::system_error(ec);
    }
    const std::size_t ready = s->client.available(ec);
    const std::size_t want = std::clamp<std::size_t>(ready, 1, s->limits.bufferSize);
    const std::size_t at = s->in.size();
    s->in.resize(at + want);
    const std::size_t n = s->client.read_some(asio::buffer(s->in.data() + at, want), ec);
    s->in.resize(at + n);
    if (ec == asio::error::eof) {
        co_return false;
    }
    if (ec == asio::error::would_block) {
        co_return true; // woken for nothing
    }
    if (ec) {
        throw std::system_error(ec);
    }
    s->touch();
    co_return true;
}

awaitable<void> writeLink(Session s, std::shared_ptr<Link> l, const Bytes& data)
{
    while (l->busy) {
        l->gate.expires_at(Clock::time_point::max());
        std::error_code ec;
        co_await l->gate.async_wait(asio::redirect_error(use_awaitable, ec));
        if (l->closed) {
            throw std::system_error(asio::error::operation_aborted);
        }
    }
    l->busy = true;
    std::error_code ec;
    co_await asio::async_write(l->wire, asio::buffer(data), asio::redirect_error(use_awaitable, ec));
    l->busy = false;
    l->gate.cancel();
    l->sendable.cancel();
    if (ec) {
        throw std::system_error(ec);
    }
    s->touch();
}

// Until the obfuscation no longer holds back what it is given (its
// handshake); with flushed, also until what it held has been written.
awaitable<void> untilSendable(std::shared_ptr<Link> l, bool flushed)
{
    while (!l->closed && (l->codec.holding() || (flushed && l->busy))) {
        l->sendable.expires_at(Clock::time_point::max());
        std::error_code ec;
        co_await l->sendable.async_wait(asio::redirect_error(use_awaitable, ec));
    }
    if (l->closed) {
        throw std::system_error(asio::error::operation_aborted);
    }
}

// Plain bytes towards the target.
awaitable<void> sendLink(Session s, std::shared_ptr<Link> l, Bytes data, std::size_t counted)
{
    // The first bytes open the obfuscation's handshake; later ones wait for its end.
    if (l->started && !l->direct) {
        co_await untilSendable(l, false);
    }
    l->started = true;
    l->sent += counted;
    s->core->meter->sent(counted, l->direct);
    if (!l->direct) {
        l->codec.encode(data);
    }
    if (!data.empty()) {
        co_await writeLink(s, l, data);
    }
}

// Plain bytes from the target into data (the caller's, reused); empty when the node closes.
awaitable<void> receiveLink(Session s, std::shared_ptr<Link> l, Bytes& data)
{
    Bytes reply;
    for (;;) {
        data.resize(s->limits.bufferSize);
        std::error_code ec;
        const std::size_t n =
            co_await l->wire.async_read_some(asio::buffer(data), asio::redirect_error(use_awaitable, ec));
        if (ec == asio::error::eof || ec == asio::error::connection_reset) {
            data.clear();
            co_return;
        }
        if (ec) {
            throw std::system_error(ec);
        }
        data.resize(n);
        l->wireReceived += n;
        s->answered();
        s->touch();
        if (l->direct) {
            l->received += n;
            s->core->meter->received(n, true);
            co_return;
        }
        l->codec.decode(data, reply);
        if (!l->codec.holding()) {
            l->sendable.cancel();
        }
        if (!reply.empty()) {
            co_await writeLink(s, l, reply);
            reply.clear();
        }
        if (!data.empty()) {
            l->received += data.size();
            s->core->meter->received(data.size());
            co_return;
        }
    }
}

// Straight to the target's addresses; a failure is the target's, answered as
// such rather than tried again through the node (which would see what the
// user keeps from it).
awaitable<void> connectDirect(Session s, std::shared_ptr<Link> l, std::vector<tcp::endpoint> to)
{
    if (to.empty()) {
        throw Refusal({502, "cannot resolve " + l->to.host});
    }
    const std::function<void()> touch = [s] {
        s->touch();
    };
    try {
        co_await connectAny(l->wire, to, s->limits.connect, touch);
    } catch (const std::system_error& e) {
        if (s->closed) {
            throw;
        }
        if (e.code() == asio::error::timed_out) {
            throw Refusal(
                {504, l->to.key() + " did not answer: no connection within " + duration(s->limits.connect)});
        }
        throw Refusal({502, "cannot connect to " + l->to.key() + ": " + e.code().message()});
    }
    std::error_code ec;
    l->wire.set_option(tcp::no_delay(true), ec);
}

// An upstream for the destination: direct when smart mode says so, else
// through the node, which is given the name as it came.
awaitable<std::shared_ptr<Link>> openLink(Session s, const http::Destination& to)
{
    const HttpFront::Core& c = *s->core;
    auto l = std::make_shared<Link>(c.io, c.settings, s->core->shared, to);
    if (c.router) {
        awaitable<Choice> choosing = choose(*c.router, to.host, to.port); // apart: GCC 12's temporaries
        Choice choice = co_await std::move(choosing);
        if (s->closed) {
            throw std::system_error(asio::error::operation_aborted);
        }
        if (choice.decision.path == Path::direct) {
            l->direct = true;
            awaitable<void> connecting = connectDirect(s, l, std::move(choice.to));
            co_await std::move(connecting);
            co_return l;
        }
    }
    std::vector<tcp::endpoint> nodes;
    std::error_code ec;
    const auto address = asio::ip::make_address(c.settings.server, ec);
    if (!ec) {
        nodes.emplace_back(address, c.settings.serverPort);
    } else {
        tcp::resolver resolver(c.io);
        const auto results =
            co_await resolver.async_resolve(c.settings.server, std::to_string(c.settings.serverPort),
                                            asio::redirect_error(use_awaitable, ec));
        for (const auto& entry : results) {
            nodes.push_back(entry.endpoint());
        }
        if (nodes.empty()) {
            throw Refusal({502, "cannot resolve the node's host name"});
        }
    }
    const std::function<void()> touch = [s] {
        s->touch();
    };
    try {
        co_await connectAny(l->wire, nodes, s->limits.connect, touch);
    } catch (const std::system_error& e) {
        if (s->closed) {
            throw;
        }
        if (e.code() == asio::error::timed_out) {
            throw Refusal(
                {504, "the node did not answer: no connection within " + duration(s->limits.connect)});
        }
        throw Refusal({502, "cannot connect to the node: " + e.code().message()});
    }
    l->wire.set_option(tcp::no_delay(true), ec);
    co_return l;
}

// The request's body as sent, after its head, until its end.
awaitable<void> pumpBody(Session s, std::shared_ptr<Link> l)
{
    try {
        while (s->request.state() == http::Reader::State::body) {
            if (s->in.empty() && !co_await readClient(s)) {
                l->error = "the client closed within the request body";
                s->close();
                break;
            }
            const std::size_t n = s->request.feed(reinterpret_cast<const char*>(s->in.data()), s->in.size());
            if (s->request.state() == http::Reader::State::failed) {
                l->error = s->request.failure().reason;
                s->close();
                break;
            }
            Bytes chunk(s->in.begin(), s->in.begin() + std::ptrdiff_t(n));
            s->in.erase(s->in.begin(), s->in.begin() + std::ptrdiff_t(n));
            co_await sendLink(s, l, std::move(chunk), n);
        }
    } catch (const std::exception& e) {
        if (l->error.empty() && !s->closed) {
            l->error = e.what();
        }
        s->close();
    }
    s->bodyRunning = false;
    s->bodyDone.cancel();
}

// The response to one request, from the node to the client. Returns whether
// the client's connection goes on.
awaitable<bool> relay(Session s, std::shared_ptr<Link> l, const http::Head& request, bool mayRetry)
{
    const std::uint64_t before = l->received;
    const bool head = request.method == "HEAD";
    const bool client10 = request.major == 1 && request.minor == 0;
    http::Reader& r = s->response;
    r.next();
    r.expectNoBody(head);
    bool keepClient = request.keepAlive;
    bool keepLink = true;
    Bytes data;
    for (;;) {
        co_await receiveLink(s, l, data);
        if (data.empty()) {
            r.end();
            if (r.state() == http::Reader::State::done) {
                l->close(); // the body ran until the close
                co_return false;
            }
            if (!s->answering && mayRetry && l->received == before) {
                throw StaleLink();
            }
            if (!s->answering) {
                throw Refusal({502, l->wireReceived == 0 && !l->direct
                                        ? "the node closed the connection before answering (is " +
                                              l->to.key() + " reachable?)"
                                        : "the origin closed the connection without an answer"});
            }
            l->error = "the origin closed before the response's end";
            co_return false;
        }
        const char* bytes = reinterpret_cast<const char*>(data.data());
        if (r.state() == http::Reader::State::body) {
            // Most of a download: the whole piece is body, passed on as it is.
            const std::size_t n = r.feed(bytes, data.size());
            if (r.state() == http::Reader::State::failed) {
                l->error = r.failure().reason;
                co_return false;
            }
            if (n == data.size()) {
                co_await writeClient(s, data);
                if (r.state() != http::Reader::State::done) {
                    continue;
                }
                if (!keepLink) {
                    l->close();
                }
                co_return keepClient;
            }
            // The body ended within the piece: the rest is out of step.
            co_await writeClient(s, Bytes(data.begin(), data.begin() + std::ptrdiff_t(n)));
            l->close();
            co_return keepClient;
        }
        Bytes out;
        std::size_t at = 0;
        while (at < data.size() && r.state() != http::Reader::State::done) {
            if (r.state() == http::Reader::State::head) {
                at += r.feed(bytes + at, data.size() - at);
                if (r.state() == http::Reader::State::failed) {
                    l->error = r.failure().reason;
                    if (!s->answering) {
                        throw Refusal({502, "the origin's answer is not HTTP: " + r.failure().reason});
                    }
                    co_return false;
                }
                if (r.state() == http::Reader::State::head) {
                    break;
                }
                const http::Head& answer = r.head();
                if (answer.status / 100 == 1) {
                    if (answer.status == 101) {
                        throw Refusal({502, "the origin switched protocols, which plain requests cannot"});
                    }
                    if (!client10) {
                        const std::string text = http::clientResponse(answer, true, false);
                        out.insert(out.end(), text.begin(), text.end());
                    }
                    r.next();
                    r.expectNoBody(head);
                    continue;
                }
                keepLink = answer.keepAlive && !r.untilClose();
                keepClient = keepClient && !r.untilClose();
                const std::string text = http::clientResponse(answer, keepClient, client10);
                out.insert(out.end(), text.begin(), text.end());
                s->answering = true;
            } else {
                const std::size_t n = r.feed(bytes + at, data.size() - at);
                if (r.state() == http::Reader::State::failed) {
                    l->error = r.failure().reason;
                    co_return false;
                }
                out.insert(out.end(), data.begin() + std::ptrdiff_t(at),
                           data.begin() + std::ptrdiff_t(at + n));
                at += n;
            }
        }
        if (!out.empty()) {
            s->answering = true;
            co_await writeClient(s, out);
        }
        if (r.state() == http::Reader::State::done) {
            if (at < data.size() || !keepLink) {
                l->close(); // out of step with the origin, or it closes: not used again
            }
            co_return keepClient;
        }
    }
}

// CONNECT: the target by name through the node, then bytes both ways.
awaitable<void> tunnel(Session s, const http::Head& request)
{
    http::Failure why;
    const auto to = http::connectTarget(request.target, why);
    if (!to) {
        throw Refusal(why);
    }
    if (isOwnAddress(to->host, to->port, s->core->ownPorts, s->core->listen)) {
        throw Refusal({403, to->key() + " is this proxy itself"});
    }
    s->link = co_await openLink(s, *to);
    const std::shared_ptr<Link> l = s->link;
    Bytes first = l->direct ? Bytes() : to->addressHeader();
    const std::size_t early = s->in.size();
    append(first, s->in);
    s->in.clear();
    if (!first.empty()) {
        co_await sendLink(s, l, std::move(first), early);
    }
    if (!l->direct) {
        s->expectAnswer(); // the node's silence, not a direct target's, counts against the node
    }
    static const std::string established = "HTTP/1.1 200 Connection established\r\n\r\n";
    s->answering = true;
    co_await writeClient(s, bytes(established));
    ++l->requests;
    // The client's side; its half-close goes on after what came before it.
    s->bodyRunning = true;
    co_spawn(
        s->core->io,
        [](Session s, std::shared_ptr<Link> l) -> awaitable<void> {
            try {
                for (;;) {
                    if (!co_await readClient(s)) {
                        co_await untilSendable(l, true);
                        std::error_code ec;
                        l->wire.shutdown(tcp::socket::shutdown_send, ec);
                        break;
                    }
                    Bytes data = std::move(s->in);
                    s->in.clear();
                    const std::size_t n = data.size();
                    co_await sendLink(s, l, std::move(data), n);
                }
            } catch (const std::exception& e) {
                if (!s->closed && l->error.empty()) {
                    l->error = e.what();
                }
                s->close();
            }
            s->bodyRunning = false;
            s->bodyDone.cancel();
        }(s, l),
        asio::detached);
    Bytes data;
    for (;;) {
        co_await receiveLink(s, l, data);
        if (data.empty()) {
            if (l->wireReceived == 0 && !l->direct) {
                l->error = "the node closed the connection before answering";
            }
            std::error_code ec;
            s->client.shutdown(tcp::socket::shutdown_send, ec);
            break;
        }
        co_await writeClient(s, data);
    }
    if (s->bodyRunning && l->error.empty()) {
        std::error_code ec;
        s->bodyDone.expires_at(Clock::time_point::max());
        co_await s->bodyDone.async_wait(asio::redirect_error(use_awaitable, ec));
    }
}

awaitable<void> serve(Session s)
{
    for (bool first = true;; first = false) {
        // A new connection's first head has the handshake time, as a SOCKS
        // client's greeting has; between kept-alive requests it may idle.
        s->phase = first ? HttpSession::Phase::head : HttpSession::Phase::waiting;
        s->answering = false;
        if (s->in.empty()) {
            Bytes().swap(s->in); // an idle connection keeps no buffer
        }
        s->touch();
        bool begun = !s->in.empty();
        while (s->request.state() == http::Reader::State::head) {
            if (s->in.empty() && !co_await readClient(s)) {
                if (begun) {
                    log(LogLevel::warn, "http: the client closed within its request head");
                }
                co_return;
            }
            if (!begun && s->phase == HttpSession::Phase::waiting) {
                s->phase = HttpSession::Phase::head; // from its first byte the head has limits.handshake
                s->touch();
            }
            begun = true;
            const std::size_t n = s->request.feed(reinterpret_cast<const char*>(s->in.data()), s->in.size());
            s->in.erase(s->in.begin(), s->in.begin() + std::ptrdiff_t(n));
        }
        if (s->request.state() == http::Reader::State::failed) {
            throw Refusal(s->request.failure());
        }
        s->phase = HttpSession::Phase::exchange;
        s->touch();
        const http::Head head = s->request.head();
        s->target = head.target;
        if (head.method == "CONNECT") {
            co_await tunnel(s, head);
            co_return;
        }
        http::Failure why;
        const auto to = http::absoluteTarget(head.target, why);
        if (!to) {
            throw Refusal(why);
        }
        if (isOwnAddress(to->host, to->port, s->core->ownPorts, s->core->listen)) {
            throw Refusal({403, to->key() + " is this proxy itself"});
        }
        bool goOn = false;
        std::shared_ptr<Link> l;
        for (bool retried = false;; retried = true) {
            Bytes first;
            if (s->link && (s->link->to.key() != to->key() || s->link->hungUp())) {
                s->endLink(); // another host, or the node let it go
            }
            if (!s->link) {
                s->link = co_await openLink(s, *to);
                if (!s->link->direct) {
                    first = to->addressHeader();
                    s->expectAnswer();
                }
            }
            l = s->link;
            const std::string text = http::originRequest(head, *to);
            std::size_t counted = text.size();
            first.insert(first.end(), text.begin(), text.end());
            if (s->request.state() == http::Reader::State::body && !s->in.empty()) {
                // What of the body already came rides along.
                const std::size_t n =
                    s->request.feed(reinterpret_cast<const char*>(s->in.data()), s->in.size());
                first.insert(first.end(), s->in.begin(), s->in.begin() + std::ptrdiff_t(n));
                s->in.erase(s->in.begin(), s->in.begin() + std::ptrdiff_t(n));
                counted += n;
                if (s->request.state() == http::Reader::State::failed) {
                    throw Refusal(s->request.failure());
                }
            }
            ++l->requests;
            co_await sendLink(s, l, std::move(first), counted);
            if (s->request.state() == http::Reader::State::body) {
                s->bodyRunning = true;
                co_spawn(s->core->io, pumpBody(s, l), asio::detached);
            }
            // A reused upstream can meet the origin's close of an idle connection:
            // a request without a body then goes again, once, on a new one.
            const bool idempotent = head.method == "GET" || head.method == "HEAD" || head.method == "OPTIONS";
            const bool mayRetry =
                !retried && l->requests > 1 && idempotent && s->request.state() == http::Reader::State::done;
            try {
                goOn = co_await relay(s, l, head, mayRetry);
                break;
            } catch (const StaleLink&) {
                log(LogLevel::debug, l->to.key() + ": the origin closed the reused connection; once more");
            }
            s->endLink();
        }
        if (s->bodyRunning) {
            std::error_code ec;
            s->bodyDone.expires_at(Clock::time_point::max());
            co_await s->bodyDone.async_wait(asio::redirect_error(use_awaitable, ec));
        }
        if (s->closed) {
            co_return;
        }
        if (l->closed || !goOn) {
            s->endLink();
        }
        if (!goOn) {
            std::error_code ec;
            s->client.shutdown(tcp::socket::shutdown_send, ec);
            co_return;
        }
        s->request.next();
    }
}

// Our own answer, then our side closed and the client's remainder read
// away, so that it sees the answer rather than a reset.
awaitable<void> refuse(Session s, http::Failure failure)
{
    log(LogLevel::warn,
        "http " + std::to_string(failure.status) + " for " + s->target + ": " + failure.reason);
    std::error_code ec;
    const std::string text = http::errorResponse(failure);
    co_await asio::async_write(s->client, asio::buffer(text), asio::redirect_error(use_awaitable, ec));
    s->client.shutdown(tcp::socket::shutdown_send, ec);
    std::uint8_t sink[4096];
    for (std::size_t total = 0; !ec && total < 65536;) {
        total +=
            co_await s->client.async_read_some(asio::buffer(sink), asio::redirect_error(use_awaitable, ec));
    }
}

} // namespace

bool clientAllowed(const asio::ip::address& listen, const asio::ip::address& peer)
{
    if (!listen.is_loopback()) {
        return true; // asked for: the user opened it to others
    }
    if (peer.is_v6() && peer.to_v6().is_v4_mapped()) {
        return asio::ip::make_address_v4(asio::ip::v4_mapped, peer.to_v6()).is_loopback();
    }
    return peer.is_loopback();
}

bool isOwnAddress(const std::string& host, std::uint16_t port, const std::vector<std::uint16_t>& ownPorts,
                  const asio::ip::address& listen)
{
    if (std::find(ownPorts.begin(), ownPorts.end(), port) == ownPorts.end()) {
        return false;
    }
    const std::string name = lower(host);
    if (name == "localhost" || name == "localhost." ||
        (name.size() > 10 && name.compare(name.size() - 10, 10, ".localhost") == 0)) {
        return true;
    }
    std::error_code ec;
    const asio::ip::address address = asio::ip::make_address(name, ec);
    if (ec) {
        return false;
    }
    return address.is_loopback() || address.is_unspecified() || address == listen;
}

struct HttpFrontImpl {
    static awaitable<void> run(std::shared_ptr<HttpFront::Core> core, Session s)
    {
        co_spawn(core->io, watch(s), asio::detached);
        std::optional<http::Failure> answer;
        std::string error;
        try {
            co_await serve(s);
        } catch (const Refusal& r) {
            answer = r.failure;
        } catch (const std::system_error& e) {
            if (s->expired == HttpSession::Expiry::head) {
                answer = http::Failure{408, "the request head did not arrive within " +
                                                duration(s->limits.handshake)};
            } else if (s->expired == HttpSession::Expiry::answer) {
                answer = http::Failure{504, "the node did not answer within " + duration(s->limits.answer) +
                                                " of the request"};
            } else if (s->expired == HttpSession::Expiry::idle) {
                error = "idle time-out";
            } else if (e.code() != asio::error::eof && e.code() != asio::error::operation_aborted &&
                       e.code() != asio::error::connection_reset && e.code() != asio::error::bad_descriptor &&
                       e.code() != asio::error::broken_pipe) {
                error = e.code().message();
            }
        } catch (const std::exception& e) {
            answer = http::Failure{502, e.what()}; // the node's bytes cannot be read
        }
        if (answer && s->link && s->link->error.empty()) {
            s->link->error = answer->reason;
        } else if (!error.empty() && s->link && s->link->error.empty()) {
            s->link->error = error;
        }
        if (answer && !s->answering && !s->closed) {
            co_await refuse(s, *answer);
        } else if (answer && !s->link) {
            log(LogLevel::warn, "http " + s->target + ": " + answer->reason);
        } else if (!error.empty() && !s->link) {
            log(LogLevel::warn, "http " + s->target + ": " + error);
        }
        if (answer && !s->link) {
            ++core->stats.failed;
        }
        s->close();
        s->endLink();
        core->meter->closed();
        --core->stats.active;
        core->sessions.erase(s);
    }

    static awaitable<void> accept(std::shared_ptr<HttpFront::Core> core)
    {
        for (;;) {
            std::error_code ec;
            tcp::socket socket =
                co_await core->acceptor.async_accept(asio::redirect_error(use_awaitable, ec));
            if (ec == asio::error::operation_aborted || !core->acceptor.is_open()) {
                co_return;
            }
            if (ec) {
                log(LogLevel::warn, "accept failed: " + ec.message());
                asio::steady_timer pause(core->io, std::chrono::milliseconds(100));
                co_await pause.async_wait(asio::redirect_error(use_awaitable, ec));
                continue;
            }
            ++core->stats.accepted;
            const tcp::endpoint peer = socket.remote_endpoint(ec);
            if (ec || !clientAllowed(core->listen, peer.address())) {
                ++core->stats.refused;
                log(LogLevel::warn, "http: connection from " +
                                        (ec ? std::string("?") : peer.address().to_string()) +
                                        " refused: only this machine's programs may use the proxy");
                socket.close(ec);
                continue;
            }
            if (core->stats.active >= core->limits.maxConnections) {
                ++core->stats.refused;
                log(LogLevel::warn,
                    "http: connection refused: " + std::to_string(core->limits.maxConnections) +
                        " connections already open");
                socket.close(ec);
                continue;
            }
            socket.set_option(tcp::no_delay(true), ec);
            auto s = std::make_shared<HttpSession>(core, std::move(socket));
            core->sessions.insert(s);
            ++core->stats.active;
            core->meter->opened();
            co_spawn(core->io, run(core, std::move(s)), asio::detached);
        }
    }
};

HttpFront::HttpFront(asio::io_context& io, Settings settings, tcp::endpoint at, Limits limits,
                     std::shared_ptr<Meter> meter)
    : m_core(std::make_shared<Core>(io, std::move(settings), limits, std::move(meter)))
{
    Core& c = *m_core;
    checkSettings(c.settings);
    checkCrypto(c.settings);
    c.listen = at.address();
    c.acceptor.open(at.protocol());
#ifdef _WIN32
    setExclusiveAddressUse(c.acceptor.native_handle());
#else
    c.acceptor.set_option(tcp::acceptor::reuse_address(true));
#endif
    c.acceptor.bind(at);
    c.acceptor.listen();
    c.ownPorts.push_back(port());
}

HttpFront::~HttpFront()
{
    stop();
}

std::uint16_t HttpFront::port() const
{
    return m_core->acceptor.local_endpoint().port();
}

void HttpFront::addOwnPort(std::uint16_t port)
{
    m_core->ownPorts.push_back(port);
}

void HttpFront::setRouter(Router* router)
{
    m_core->router = router;
}

void HttpFront::start()
{
    co_spawn(m_core->io, HttpFrontImpl::accept(m_core), asio::detached);
}

void HttpFront::stop()
{
    std::error_code ec;
    m_core->acceptor.close(ec);
    for (const auto& s : std::set<Session>(m_core->sessions)) {
        s->close();
    }
}

const Stats& HttpFront::stats() const
{
    return m_core->stats;
}

} // namespace pelarin::ssr
