#pragma once

// Helpers for tests that run the servers for real on 127.0.0.1: an io thread,
// a target that serves and checks patterned bytes, and a blocking SOCKS5 client.
#include "crypto.h"
#include "net.h"

#include <algorithm>
#include <asio.hpp>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>
#include <unistd.h>

namespace pelarin::ssr::test {

using asio::ip::tcp;

// Whether the condition holds within three seconds, looked at every 10 ms.
template <class F> bool eventually(F condition)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

inline std::uint8_t patternByte(std::uint64_t i)
{
    return std::uint8_t((i * 2654435761u) >> 13);
}

class IoThread {
public:
    IoThread()
        : m_guard(asio::make_work_guard(io))
        , m_thread([this] { io.run(); })
    {
        initCrypto();
    }
    ~IoThread()
    {
        m_guard.reset();
        io.stop();
        m_thread.join();
    }
    // Runs f on the io thread and waits for its result.
    template <class F> auto call(F f) -> decltype(f())
    {
        std::packaged_task<decltype(f())()> task(std::move(f));
        auto result = task.get_future();
        asio::post(io, [&task] { task(); });
        return result.get();
    }

    asio::io_context io;

private:
    asio::executor_work_guard<asio::io_context::executor_type> m_guard;
    std::thread m_thread;
};

// Each connection: 16 bytes (download size, upload size, little-endian), the
// upload which it checks, then the download, then it closes its side.
class TargetServer {
public:
    TargetServer(asio::io_context& io, const char* address = "127.0.0.1")
        : m_acceptor(io, tcp::endpoint(asio::ip::make_address(address), 0))
    {
        asio::co_spawn(io, accept(), asio::detached);
    }
    std::uint16_t port() const { return m_acceptor.local_endpoint().port(); }
    void close()
    {
        std::error_code ec;
        m_acceptor.close(ec);
    }
    std::uint64_t written() const { return m_counts->written; }
    int badUploads() const { return m_counts->badUploads; }

private:
    // Outlives this object while a connection is still being served.
    struct Counts {
        std::atomic<std::uint64_t> written{0};
        std::atomic<int> badUploads{0};
    };
    asio::awaitable<void> accept()
    {
        for (;;) {
            std::error_code ec;
            tcp::socket s = co_await m_acceptor.async_accept(asio::redirect_error(asio::use_awaitable, ec));
            if (ec) {
                co_return;
            }
            s.set_option(tcp::no_delay(true), ec);
            asio::co_spawn(m_acceptor.get_executor(), serve(std::move(s), m_counts), asio::detached);
        }
    }
    static asio::awaitable<void> serve(tcp::socket s, std::shared_ptr<Counts> counts)
    {
        try {
            std::uint8_t head[16];
            co_await asio::async_read(s, asio::buffer(head), asio::use_awaitable);
            const std::uint64_t down = le64(head);
            const std::uint64_t up = le64(head + 8);
            Bytes buf(65536);
            for (std::uint64_t got = 0; got < up;) {
                const std::size_t n = co_await s.async_read_some(
                    asio::buffer(buf.data(), std::min<std::uint64_t>(buf.size(), up - got)),
                    asio::use_awaitable);
                for (std::size_t i = 0; i < n; ++i) {
                    if (buf[i] != patternByte(got + i)) {
                        ++counts->badUploads;
                        co_return;
                    }
                }
                got += n;
            }
            for (std::uint64_t sent = 0; sent < down;) {
                const std::size_t n = std::size_t(std::min<std::uint64_t>(buf.size(), down - sent));
                for (std::size_t i = 0; i < n; ++i) {
                    buf[i] = patternByte(sent + i);
                }
                co_await asio::async_write(s, asio::buffer(buf.data(), n), asio::use_awaitable);
                sent += n;
                counts->written += n;
            }
            s.shutdown(tcp::socket::shutdown_send);
            std::error_code ec;
            co_await s.async_read_some(asio::buffer(buf), asio::redirect_error(asio::use_awaitable, ec));
        } catch (const std::exception&) {
        }
    }
    tcp::acceptor m_acceptor;
    std::shared_ptr<Counts> m_counts = std::make_shared<Counts>();
};

enum class Address { domain, ipv4, ipv6 };

// A blocking SOCKS5 client with a receive time-out, for the test's own thread.
class SocksClient {
public:
    explicit SocksClient(std::uint16_t proxyPort, int timeoutMs = 5000)
        : m_socket(m_io)
    {
        m_socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), proxyPort));
        m_socket.set_option(tcp::no_delay(true));
        timeval tv{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
        setsockopt(m_socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    }

    // Greeting and CONNECT; false when the proxy refuses or closes.
    bool connect(Address type, std::uint16_t port, std::uint8_t command = 1)
    {
        Bytes request{5, 1, 0};
        write(request);
        std::uint8_t reply[10];
        if (!read(reply, 2) || reply[0] != 5 || reply[1] != 0) {
            return false;
        }
        request = {5, command, 0};
        if (type == Address::domain) {
            request.push_back(3);
            request.push_back(9);
            append(request, view("localhost"));
        } else if (type == Address::ipv4) {
            append(request, Bytes{1, 127, 0, 0, 1});
        } else {
            request.push_back(4);
            request.insert(request.end(), 15, 0);
            request.push_back(1);
        }
        putBe16(request, port);
        write(request);
        if (!read(reply, 10)) {
            return false;
        }
        lastReply = reply[1];
        return reply[1] == 0;
    }

    // Sends the request and the upload, reads the download; true when every
    // byte is as sent and the target's close arrives.
    bool exchange(std::uint64_t up, std::uint64_t down)
    {
        Bytes head;
        putLe32(head, std::uint32_t(down));
        putLe32(head, std::uint32_t(down >> 32));
        putLe32(head, std::uint32_t(up));
        putLe32(head, std::uint32_t(up >> 32));
        write(head);
        Bytes chunk(65536);
        for (std::uint64_t sent = 0; sent < up;) {
            const std::size_t n = std::size_t(std::min<std::uint64_t>(chunk.size(), up - sent));
            for (std::size_t i = 0; i < n; ++i) {
                chunk[i] = patternByte(sent + i);
            }
            write(View(chunk.data(), n));
            sent += n;
        }
        std::uint64_t got = 0;
        for (;;) {
            std::error_code ec;
            const std::size_t n = m_socket.read_some(asio::buffer(chunk), ec);
            if (ec) {
                received = got;
                return ec == asio::error::eof && got == down;
            }
            for (std::size_t i = 0; i < n; ++i) {
                if (chunk[i] != patternByte(got + i)) {
                    received = got;
                    return false;
                }
            }
            got += n;
        }
    }

    // True when the proxy ends the connection (EOF or reset) before the time-out.
    bool closedByPeer()
    {
        std::uint8_t b[4096];
        for (;;) {
            std::error_code ec;
            m_socket.read_some(asio::buffer(b), ec);
            if (ec) {
                return ec == asio::error::eof || ec == asio::error::connection_reset;
            }
        }
    }

    // Errors show up in the next read; a peer that hung up is what some tests want.
    void write(View data)
    {
        std::error_code ec;
        asio::write(m_socket, asio::buffer(data.data(), data.size()), ec);
    }
    bool read(std::uint8_t* out, std::size_t n)
    {
        std::error_code ec;
        asio::read(m_socket, asio::buffer(out, n), ec);
        return !ec;
    }
    tcp::socket& socket() { return m_socket; }

    // Everything the peer sends until it closes (or the receive time-out).
    std::string readToClose()
    {
        std::string out;
        std::uint8_t b[4096];
        for (;;) {
            std::error_code ec;
            const std::size_t n = m_socket.read_some(asio::buffer(b), ec);
            if (ec) {
                return out;
            }
            out.append(reinterpret_cast<const char*>(b), n);
        }
    }

    std::uint8_t lastReply = 0xff;
    std::uint64_t received = 0;

private:
    asio::io_context m_io;
    tcp::socket m_socket;
};

inline tcp::endpoint loopback(std::uint16_t port = 0)
{
    return {asio::ip::make_address("127.0.0.1"), port};
}

// The program's path on PATH, or nothing.
inline std::string findProgram(const std::string& name)
{
    const char* path = std::getenv("PATH");
    const std::string dirs = path ? path : "/usr/bin:/bin";
    for (std::size_t start = 0; start <= dirs.size();) {
        const std::size_t end = std::min(dirs.find(':', start), dirs.size());
        const std::string candidate = dirs.substr(start, end - start) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
        start = end + 1;
    }
    return {};
}

// A port free on 127.0.0.1 right now.
inline std::uint16_t freePort()
{
    asio::io_context io;
    tcp::acceptor a(io, loopback());
    return a.local_endpoint().port();
}

// True once something accepts on the port (two seconds at most).
inline bool waitForPort(std::uint16_t port)
{
    for (int i = 0; i < 200; ++i) {
        asio::io_context io;
        tcp::socket s(io);
        std::error_code ec;
        s.connect(loopback(port), ec);
        if (!ec) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

} // namespace pelarin::ssr::test
