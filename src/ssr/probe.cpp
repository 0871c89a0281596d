#include "connect.h"
#include "probe_coro.h"

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <charconv>
#include <memory>
#include <openssl/ssl.h>

namespace pelarin::ssr {

using asio::use_awaitable;
using asio::ip::tcp;
using SteadyClock = std::chrono::steady_clock;

ProbeTarget parseProbeTarget(const std::string& url)
{
    ProbeTarget t;
    std::string rest;
    if (url.rfind("http://", 0) == 0) {
        rest = url.substr(7);
    } else if (url.rfind("https://", 0) == 0) {
        rest = url.substr(8);
        t.tls = true;
        t.port = 443;
    } else {
        throw ConfigError("--probe needs an http:// or https:// address: \"" + url + "\"");
    }
    const std::size_t slash = rest.find('/');
    if (slash != std::string::npos) {
        t.path = rest.substr(slash);
        rest.resize(slash);
    }
    std::string port;
    if (!rest.empty() && rest.front() == '[') {
        const std::size_t close = rest.find(']');
        if (close == std::string::npos) {
            throw ConfigError("--probe: bad address \"" + url + "\"");
        }
        t.host = rest.substr(1, close - 1);
        if (close + 1 < rest.size() && rest[close + 1] == ':') {
            port = rest.substr(close + 2);
        }
    } else if (const std::size_t colon = rest.rfind(':'); colon != std::string::npos) {
        t.host = rest.substr(0, colon);
        port = rest.substr(colon + 1);
    } else {
        t.host = rest;
    }
    if (!port.empty()) {
        unsigned value = 0;
        const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
        if (ec != std::errc() || end != port.data() + port.size() || value == 0 || value > 65535) {
            throw ConfigError("--probe: bad port in \"" + url + "\"");
        }
        t.port = std::uint16_t(value);
    }
    if (t.host.empty() || t.host.size() > 255) {
        throw ConfigError("--probe: no host in \"" + url + "\"");
    }
    return t;
}

namespace {

// The first flight of a TLS client: the target answers it with its own,
// one round trip, whatever its certificate.
Bytes clientHello(const std::string& host)
{
    const std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> ctx(SSL_CTX_new(TLS_client_method()),
                                                                SSL_CTX_free);
    if (!ctx) {
        throw std::runtime_error("no TLS context");
    }
    const std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(ctx.get()), SSL_free);
    BIO* in = BIO_new(BIO_s_mem());
    BIO* out = BIO_new(BIO_s_mem());
    SSL_set_bio(ssl.get(), in, out); // owned by ssl from here
    SSL_set_connect_state(ssl.get());
    std::error_code ec;
    asio::ip::make_address(host, ec);
    if (ec) {
        SSL_set_tlsext_host_name(ssl.get(), host.c_str());
    }
    SSL_do_handshake(ssl.get()); // wants to read: the hello is written
    char* data = nullptr;
    const long n = BIO_get_mem_data(out, &data);
    if (n <= 0) {
        throw std::runtime_error("no TLS client hello");
    }
    return Bytes(data, data + n);
}

Bytes request(const ProbeTarget& t)
{
    Bytes out{3, std::uint8_t(t.host.size())};
    append(out, view(t.host));
    putBe16(out, t.port);
    if (t.tls) {
        append(out, clientHello(t.host));
        return out;
    }
    const bool bracket = t.host.find(':') != std::string::npos;
    const std::string host = (bracket ? "[" + t.host + "]" : t.host) +
                             (t.port == 80 ? std::string() : ":" + std::to_string(t.port));
    append(out, view("GET " + t.path + " HTTP/1.1\r\nHost: " + host +
                     "\r\nUser-Agent: pelarin-probe\r\nAccept: */*\r\nConnection: close\r\n\r\n"));
    return out;
}

enum class Verdict { more, ok, invalid };

// Whether the bytes so far are the start of the target's answer.
Verdict judge(const Bytes& answer, bool tls)
{
    if (tls) {
        if (answer.size() < 2) {
            return Verdict::more;
        }
        // A handshake or an alert record of some TLS version.
        return (answer[0] == 0x16 || answer[0] == 0x15) && answer[1] == 3 ? Verdict::ok : Verdict::invalid;
    }
    static constexpr std::string_view http = "HTTP/";
    const std::size_t n = std::min(answer.size(), http.size());
    if (!std::equal(answer.begin(), answer.begin() + std::ptrdiff_t(n), http.begin())) {
        return Verdict::invalid;
    }
    return n == http.size() ? Verdict::ok : Verdict::more;
}

asio::awaitable<std::vector<tcp::endpoint>> resolveNode(tcp::resolver& resolver, const Settings& node)
{
    std::error_code ec;
    const auto address = asio::ip::make_address(node.server, ec);
    if (!ec) {
        co_return std::vector<tcp::endpoint>{tcp::endpoint(address, node.serverPort)};
    }
    const std::string port = std::to_string(node.serverPort);
    const auto results = co_await resolver.async_resolve(node.server, port, use_awaitable);
    std::vector<tcp::endpoint> out;
    for (const auto& entry : results) {
        out.push_back(entry.endpoint());
    }
    if (out.empty()) {
        throw std::system_error(asio::error::host_not_found);
    }
    co_return out;
}

enum class Stage { resolving, connecting, answering };

std::string reasonOf(const std::error_code& ec, Stage stage)
{
    if (ec == asio::error::connection_refused) {
        return "refused";
    }
    if (ec == asio::error::timed_out) {
        return "timeout";
    }
    if (stage == Stage::resolving || ec == asio::error::host_unreachable ||
        ec == asio::error::network_unreachable || ec == asio::error::host_not_found) {
        return "unreachable";
    }
    if (stage == Stage::answering &&
        (ec == asio::error::eof || ec == asio::error::connection_reset || ec == asio::error::broken_pipe)) {
        return "rejected";
    }
    return "error";
}

} // namespace

asio::awaitable<ProbeResult> probe(Settings node, ProbeTarget target, std::chrono::milliseconds limit,
                                   Shared& shared)
{
    const auto start = SteadyClock::now();
    const auto executor = co_await asio::this_coro::executor;
    tcp::resolver resolver(executor);
    tcp::socket socket(executor);
    // 0 running, 1 out of time, 2 done; the timer's handler may run after this frame.
    auto state = std::make_shared<int>(0);
    asio::steady_timer timer(executor, limit);
    timer.async_wait([state, &socket, &resolver](const std::error_code& e) {
        if (!e && *state == 0) {
            *state = 1;
            std::error_code ignored;
            resolver.cancel();
            socket.close(ignored);
        }
    });
    ProbeResult result;
    Stage stage = Stage::resolving;
    try {
        const std::vector<tcp::endpoint> nodes = co_await resolveNode(resolver, node);
        stage = Stage::connecting;
        co_await connectAny(socket, nodes, limit);
        socket.set_option(tcp::no_delay(true));
        stage = Stage::answering;
        Codec codec(node, shared, Codec::Role::client);
        Bytes data = request(target);
        codec.encode(data);
        if (!data.empty()) {
            co_await asio::async_write(socket, asio::buffer(data), use_awaitable);
        }
        Bytes answer;
        Bytes reply;
        for (;;) {
            data.resize(16384);
            const std::size_t n = co_await socket.async_read_some(asio::buffer(data), use_awaitable);
            data.resize(n);
            codec.decode(data, reply);
            if (!reply.empty()) {
                co_await asio::async_write(socket, asio::buffer(reply), use_awaitable);
                reply.clear();
            }
            append(answer, data);
            const Verdict verdict = judge(answer, target.tls);
            if (verdict == Verdict::more) {
                continue;
            }
            result.ok = verdict == Verdict::ok;
            result.reason = result.ok ? std::string() : "invalid";
            break;
        }
    } catch (const ProtocolError&) {
        result.reason = "invalid";
    } catch (const std::system_error& e) {
        result.reason = reasonOf(e.code(), stage);
    } catch (const std::exception&) {
        result.reason = "error";
    }
    if (*state == 1 && !result.ok) {
        result.reason = "timeout";
    }
    *state = 2;
    timer.cancel();
    result.elapsed = std::chrono::round<std::chrono::milliseconds>(SteadyClock::now() - start);
    co_return result;
}

ProbeResult runProbe(const Settings& node, const ProbeTarget& target, std::chrono::milliseconds limit)
{
    asio::io_context io(1);
    Shared shared;
    ProbeResult result;
    result.reason = "error";
    asio::co_spawn(io, probe(node, target, limit, shared),
                   [&result](std::exception_ptr failure, ProbeResult r) {
                       if (!failure) {
                           result = std::move(r);
                       }
                   });
    io.run();
    return result;
}

std::string probeLine(const ProbeResult& result)
{
    return result.ok ? "probe ok ms=" + std::to_string(result.elapsed.count())
                     : "probe fail reason=" + result.reason;
}

} // namespace pelarin::ssr
