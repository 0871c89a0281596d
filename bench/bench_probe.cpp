// pelarin-ss-local --probe's figure against the same round trip made by a bare
// client through the same node in the same run: a SOCKS5 CONNECT through a
// running pelarin-ss-local (which connects to the node and does its handshake
// for each connection), a GET, the target's first byte. The node is
// pelarin-ssr-server (auth_aes128_md5 + tls1.2_ticket_auth); the target
// answers after a pause that stands for a distant network (0 and 20 ms).
// Goal: the probe's median at most 1.2x the bare median. Figures only.
#include "net_fixture.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// Runs a node and a local proxy as child processes and, for each target pause, alternates a SOCKS
// round trip timed here with the figure a fresh --probe process prints about itself. The node
// starts first, then the config file is written, then the proxy starts, with a wait for each port
// before going on. SlowHttp answers both kinds of request from the IoThread's context, and the two
// lists of times are reduced to medians for the ratio.
extern char** environ;

using namespace pelarin::ssr;
using namespace pelarin::ssr::test;
using Steady = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

// args is taken by value because argv needs writable pointers into strings that live until
// posix_spawn returns. The result is the child's pid, or 0 if it could not be started. argv[0]
// must be a path, since posix_spawn does not search PATH.
pid_t spawnWith(std::vector<std::string> args, int out)
{
    std::vector<char*> argv;
    for (auto& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out, 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
        pid = 0;
    }
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// The probe's output line.
std::string runToEnd(std::vector<std::string> args)
{
    int fds[2];
    if (pipe(fds) != 0) {
        return {};
    }
    const pid_t pid = spawnWith(std::move(args), fds[1]);
    // The child must hold the only write end: with this copy open, the read loop would never see
    // end of file.
    close(fds[1]);
    std::string out;
    char b[256];
    for (ssize_t n; (n = read(fds[0], b, sizeof b)) > 0;) {
        out.append(b, std::size_t(n));
    }
    close(fds[0]);
    waitpid(pid, nullptr, 0);
    return out;
}

// Answers "HTTP/1.1 204" after the pause, once the request's headers are in.
class SlowHttp {
public:
    SlowHttp(asio::io_context& io, std::chrono::milliseconds pause)
        : m_acceptor(io, loopback())
        , m_pause(pause)
    {
        asio::co_spawn(io, accept(), asio::detached);
    }
    std::uint16_t port() const { return m_acceptor.local_endpoint().port(); }

private:
    asio::awaitable<void> accept()
    {
        for (;;) {
            std::error_code ec;
            tcp::socket s = co_await m_acceptor.async_accept(asio::redirect_error(asio::use_awaitable, ec));
            if (ec) {
                co_return;
            }
            s.set_option(tcp::no_delay(true), ec);
            asio::co_spawn(m_acceptor.get_executor(), serve(std::move(s), m_pause), asio::detached);
        }
    }
    // Static, with the socket and the pause passed by value, so a connection being served does not
    // touch the SlowHttp object. The blank line ending the headers may arrive split over two
    // reads, hence the search through all of the collected text.
    static asio::awaitable<void> serve(tcp::socket s, std::chrono::milliseconds pause)
    {
        std::string in;
        char b[4096];
        std::error_code ec;
        while (!ec && in.find("\r\n\r\n") == std::string::npos) {
            const std::size_t n =
                co_await s.async_read_some(asio::buffer(b), asio::redirect_error(asio::use_awaitable, ec));
            in.append(b, n);
        }
        asio::steady_timer timer(s.get_executor(), pause);
        co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
        static constexpr std::string_view ok = "HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n";
        co_await asio::async_write(s, asio::buffer(ok), asio::redirect_error(asio::use_awaitable, ec));
    }
    tcp::acceptor m_acceptor;
    std::chrono::milliseconds m_pause;
};

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    // An even count takes the upper of the two middle values: 60 samples give v[30]. The list is
    // empty when no probe succeeded.
    return v.empty() ? 0 : v[v.size() / 2];
}

} // namespace

int main()
{
    std::signal(SIGPIPE, SIG_IGN);
    IoThread io;
    const int null = open("/dev/null", O_WRONLY);
    const std::uint16_t nodePort = freePort();
    const pid_t node =
        spawnWith({PELARIN_SSR_SERVER, "-s", "127.0.0.1", "-p", std::to_string(nodePort), "-k", "bench", "-m",
                   "aes-256-cfb", "-O", "auth_aes128_md5", "-o", "tls1.2_ticket_auth", "--log-level", "warn"},
                  null);
    waitForPort(nodePort);
    const std::string config = "/tmp/bench_probe_" + std::to_string(getpid()) + ".json";
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // proxy or a probe opens it. Its values repeat the node's arguments above; change both
    // together.
    std::ofstream(config) << R"({"server":"127.0.0.1","server_port":)" << nodePort
                          << R"(,"password":"bench","method":"aes-256-cfb","protocol":"auth_aes128_md5",)"
                          << R"("obfs":"tls1.2_ticket_auth"})";
    const std::uint16_t socksPort = freePort();
    const pid_t local = spawnWith(
        {PELARIN_SS_LOCAL, "-c", config, "-l", std::to_string(socksPort), "--log-level", "warn"}, null);
    waitForPort(socksPort);

    constexpr int rounds = 60;
    for (const auto pause : {0ms, 20ms}) {
        SlowHttp target(io.io, pause);
        const std::string url = "http://127.0.0.1:" + std::to_string(target.port()) + "/";
        std::vector<double> bare;
        std::vector<double> probe;
        int failed = 0;
        for (int i = 0; i < rounds; ++i) {
            // Taking turns, so that both see the same machine.
            const auto start = Steady::now();
            {
                // The inner braces end the connection before the clock is read, so its teardown is
                // part of the bare figure.
                SocksClient socks(socksPort);
                socks.connect(Address::ipv4, target.port());
                socks.write(view("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"));
                std::uint8_t first[5];
                if (!socks.read(first, sizeof first)) {
                    ++failed;
                }
            }
            bare.push_back(std::chrono::duration<double, std::milli>(Steady::now() - start).count());
            const std::string line = runToEnd({PELARIN_SS_LOCAL, "-c", config, "--probe", url});
            if (line.rfind("probe ok ms=", 0) == 0) {
                // The prefix is 12 characters long, so "probe ok ms=23" leaves "23". Starting the
                // process is not timed here.
                probe.push_back(std::stod(line.substr(12)));
            } else {
                ++failed;
            }
        }
        const double b = median(bare);
        const double p = median(probe);
        // Both sides add to failed, so it can reach 120 for 60 rounds.
        std::printf("target answering after %lld ms, %d rounds each (%d failed)\n", (long long)pause.count(),
                    rounds, failed);
        std::printf("  bare SOCKS round trip through the node: median %.2f ms\n", b);
        std::printf("  pelarin-ss-local --probe figure:        median %.0f ms (whole milliseconds)\n", p);
        // The probe's whole milliseconds make this coarse for short pauses: against a bare median
        // of 2 ms, one millisecond moves the ratio by 0.5.
        std::printf("  ratio probe/bare %.2fx (goal <= 1.2)\n", b > 0 ? p / b : 0.0);
    }
    kill(local, SIGTERM);
    kill(node, SIGTERM);
    waitpid(local, nullptr, 0);
    waitpid(node, nullptr, 0);
    std::remove(config.c_str());
    close(null);
    return 0;
}
