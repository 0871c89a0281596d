// pelarin-ss-local --probe against our node server and against nodes that
// misbehave: the line it prints, its exit code, its time bound, and nothing
// left open after many probes.
#include "net_fixture.h"
#include "probe_coro.h"

#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

using namespace pelarin::ssr;
using namespace pelarin::ssr::test;
using namespace std::chrono_literals;

namespace {

using SteadyClock = std::chrono::steady_clock;

pid_t spawnProgram(const char* program, std::vector<std::string> args, int out)
{
    args.insert(args.begin(), program);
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
    EXPECT_EQ(posix_spawn(&pid, program, &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

struct Outcome {
    int exitCode = -1;
    std::string output;
    std::chrono::milliseconds took{0};
};

// One probe run to its end; killed (exit -1) if it outlives wait.
Outcome probeRun(const std::vector<std::string>& args, std::chrono::milliseconds wait = 10s)
{
    int fds[2];
    EXPECT_EQ(pipe2(fds, O_CLOEXEC), 0);
    const auto start = SteadyClock::now();
    const pid_t pid = spawnProgram(PELARIN_SS_LOCAL, args, fds[1]);
    close(fds[1]);
    Outcome o;
    pollfd p{fds[0], POLLIN, 0};
    for (;;) {
        const auto left = wait - (SteadyClock::now() - start);
        if (left <= 0s ||
            poll(&p, 1, int(std::chrono::duration_cast<std::chrono::milliseconds>(left).count())) <= 0) {
            kill(pid, SIGKILL);
            break;
        }
        char b[512];
        const ssize_t n = read(fds[0], b, sizeof b);
        if (n <= 0) {
            break;
        }
        o.output.append(b, std::size_t(n));
    }
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    o.took = std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - start);
    o.exitCode = WIFEXITED(status) && o.took < wait ? WEXITSTATUS(status) : -1;
    return o;
}

// Our development node server as a process of its own.
class NodeServer {
public:
    explicit NodeServer(const Settings& s)
        : port(freePort())
    {
        const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
        std::vector<std::string> args{"-s", "127.0.0.1", "-p", std::to_string(port), "-k", s.password,
                                      "-m", s.method,    "-O", s.protocol,           "-o", s.obfs};
        if (!s.obfsParam.empty()) {
            args.insert(args.end(), {"-g", s.obfsParam});
        }
        if (!s.protocolParam.empty()) {
            args.insert(args.end(), {"-G", s.protocolParam});
        }
        m_pid = spawnProgram(PELARIN_SSR_SERVER, args, null);
        close(null);
        EXPECT_TRUE(waitForPort(port));
    }
    ~NodeServer() { stop(); }
    void stop()
    {
        if (m_pid) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
            m_pid = 0;
        }
    }
    const std::uint16_t port;

private:
    pid_t m_pid = 0;
};

// The probe's target: an HTTP server that answers 204, or the first flight
// of a TLS server to a client hello.
class ProbeTargetServer {
public:
    explicit ProbeTargetServer(asio::io_context& io)
        : m_acceptor(io, loopback())
    {
        asio::co_spawn(io, accept(), asio::detached);
    }
    std::uint16_t port() const { return m_acceptor.local_endpoint().port(); }
    int answered() const { return *m_answered; }

private:
    asio::awaitable<void> accept()
    {
        for (;;) {
            std::error_code ec;
            tcp::socket s = co_await m_acceptor.async_accept(asio::redirect_error(asio::use_awaitable, ec));
            if (ec) {
                co_return;
            }
            asio::co_spawn(m_acceptor.get_executor(), serve(std::move(s), m_answered), asio::detached);
        }
    }
    static asio::awaitable<void> serve(tcp::socket s, std::shared_ptr<std::atomic<int>> answered)
    {
        std::string in;
        char b[4096];
        std::error_code ec;
        while (!ec) {
            const std::size_t n =
                co_await s.async_read_some(asio::buffer(b), asio::redirect_error(asio::use_awaitable, ec));
            in.append(b, n);
            if (in.size() >= 5 && in[0] == 0x16 && in[1] == 3) {
                static const std::uint8_t serverHello[] = {0x16, 3, 3, 0, 4, 2, 0, 0, 0};
                co_await asio::async_write(s, asio::buffer(serverHello),
                                           asio::redirect_error(asio::use_awaitable, ec));
                ++*answered;
                break;
            }
            if (in.rfind("GET /ping HTTP/1.1\r\n", 0) == 0 && in.find("\r\n\r\n") != std::string::npos) {
                static constexpr std::string_view ok = "HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n";
                co_await asio::async_write(s, asio::buffer(ok),
                                           asio::redirect_error(asio::use_awaitable, ec));
                ++*answered;
                break;
            }
        }
    }
    tcp::acceptor m_acceptor;
    std::shared_ptr<std::atomic<int>> m_answered = std::make_shared<std::atomic<int>>(0);
};

// Nodes that accept and then misbehave; they count the connections still open.
enum class Misbehaviour { silent, garbage, closeAtOnce };

class BadNode {
public:
    BadNode(asio::io_context& io, Misbehaviour how)
        : m_acceptor(io, loopback())
        , m_how(how)
    {
        asio::co_spawn(io, accept(), asio::detached);
    }
    std::uint16_t port() const { return m_acceptor.local_endpoint().port(); }
    int open() const { return *m_open; }
    int accepted() const { return m_accepted; }

private:
    asio::awaitable<void> accept()
    {
        for (;;) {
            std::error_code ec;
            tcp::socket s = co_await m_acceptor.async_accept(asio::redirect_error(asio::use_awaitable, ec));
            if (ec) {
                co_return;
            }
            ++m_accepted;
            if (m_how == Misbehaviour::closeAtOnce) {
                continue; // the socket closes here
            }
            asio::co_spawn(m_acceptor.get_executor(), serve(std::move(s), m_how, m_open), asio::detached);
        }
    }
    static asio::awaitable<void> serve(tcp::socket s, Misbehaviour how,
                                       std::shared_ptr<std::atomic<int>> open)
    {
        ++*open;
        std::uint8_t b[4096];
        std::error_code ec;
        co_await s.async_read_some(asio::buffer(b), asio::redirect_error(asio::use_awaitable, ec));
        if (!ec && how == Misbehaviour::garbage) {
            Bytes noise(300);
            for (std::size_t i = 0; i < noise.size(); ++i) {
                noise[i] = patternByte(i);
            }
            co_await asio::async_write(s, asio::buffer(noise), asio::redirect_error(asio::use_awaitable, ec));
        }
        while (!ec) {
            co_await s.async_read_some(asio::buffer(b), asio::redirect_error(asio::use_awaitable, ec));
        }
        --*open;
    }
    tcp::acceptor m_acceptor;
    Misbehaviour m_how;
    std::atomic<int> m_accepted{0};
    std::shared_ptr<std::atomic<int>> m_open = std::make_shared<std::atomic<int>>(0);
};

Settings devNode(const std::string& method, const std::string& protocol, const std::string& obfs,
                 const std::string& password = "dev-node")
{
    Settings s;
    s.server = "127.0.0.1";
    s.password = password;
    s.method = method;
    s.protocol = protocol;
    s.obfs = obfs;
    if (obfs == "http_simple") {
        s.obfsParam = "cdn.example.com";
    }
    if (protocol == "auth_aes128_sha1") {
        s.protocolParam = "32";
    }
    return s;
}

// The node's settings file as the client writes it: the password only there.
std::string settingsFile(const Settings& s, std::uint16_t port)
{
    static int count = 0;
    const std::string path = std::string(::testing::TempDir()) + "probe-" + std::to_string(getpid()) + "-" +
                             std::to_string(++count) + ".json";
    std::ofstream(path) << R"({"server":"127.0.0.1","server_port":)" << port << R"(,"password":")"
                        << s.password << R"(","method":")" << s.method << R"(","protocol":")" << s.protocol
                        << R"(","protocol_param":")" << s.protocolParam << R"(","obfs":")" << s.obfs
                        << R"(","obfs_param":")" << s.obfsParam << R"("})";
    return path;
}

int openDescriptors()
{
    int n = 0;
    if (DIR* d = opendir("/proc/self/fd")) {
        while (readdir(d)) {
            ++n;
        }
        closedir(d);
    }
    return n;
}

} // namespace

TEST(SsLocalProbe, ALiveNodeOfEachKindGivesItsRoundTripInMilliseconds)
{
    IoThread io;
    ProbeTargetServer target(io.io);
    const Settings kinds[] = {
        devNode("aes-256-cfb", "auth_aes128_md5", "tls1.2_ticket_auth"),
        devNode("chacha20-ietf", "origin", "plain"),
        devNode("none", "auth_chain_a", "http_simple"),
        devNode("aes-128-ctr", "auth_aes128_sha1", "plain"),
    };
    int answered = 0;
    for (const Settings& s : kinds) {
        for (const std::string scheme : {"http", "https"}) {
            SCOPED_TRACE(s.protocol + " " + s.obfs + " " + scheme);
            NodeServer node(s);
            const Outcome o = probeRun({"-c", settingsFile(s, node.port), "--probe",
                                        scheme + "://127.0.0.1:" + std::to_string(target.port()) + "/ping"});
            EXPECT_EQ(o.exitCode, 0) << o.output;
            ASSERT_EQ(o.output.rfind("probe ok ms=", 0), 0u) << o.output;
            const int ms = std::stoi(o.output.substr(12));
            EXPECT_GE(ms, 0);
            EXPECT_LE(ms, o.took.count());
            EXPECT_EQ(o.output.back(), '\n');
            EXPECT_EQ(o.output.find(s.password), std::string::npos);
            EXPECT_EQ(target.answered(), ++answered); // the request did reach the target
        }
    }
}

TEST(SsLocalProbe, FailuresAreNamedWithinTheTimeLimit)
{
    IoThread io;
    ProbeTargetServer target(io.io);
    BadNode silent(io.io, Misbehaviour::silent);
    BadNode garbage(io.io, Misbehaviour::garbage);
    BadNode closing(io.io, Misbehaviour::closeAtOnce);
    const Settings tls = devNode("aes-256-cfb", "auth_aes128_md5", "tls1.2_ticket_auth");
    const Settings plain = devNode("aes-128-ctr", "auth_aes128_sha1", "plain");
    const Settings origin = devNode("chacha20-ietf", "origin", "plain");
    NodeServer wrongKey(tls);
    NodeServer wrongKeyPlain(plain);
    NodeServer stopped(tls);
    stopped.stop();
    struct Case {
        const char* what;
        Settings settings;
        std::uint16_t port;
        std::string reason;
    };
    const Case cases[] = {
        {"wrong password, tls obfs", devNode(tls.method, tls.protocol, tls.obfs, "not-it"), wrongKey.port,
         "rejected"},
        {"wrong password, auth protocol", devNode(plain.method, plain.protocol, plain.obfs, "not-it"),
         wrongKeyPlain.port, "rejected"},
        {"stopped node", tls, stopped.port, "refused"},
        {"silent listener", tls, silent.port(), "timeout"},
        {"garbage, tls obfs", tls, garbage.port(), "invalid"},
        {"garbage, auth protocol", plain, garbage.port(), "invalid"},
        {"garbage, origin", origin, garbage.port(), "invalid"},
        {"closes at once", tls, closing.port(), "rejected"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Outcome o =
            probeRun({"-c", settingsFile(c.settings, c.port), "--probe-timeout", "1500", "--probe",
                      "http://127.0.0.1:" + std::to_string(target.port()) + "/ping"});
        EXPECT_EQ(o.exitCode, 1);
        EXPECT_EQ(o.output, "probe fail reason=" + c.reason + "\n");
        EXPECT_LT(o.took, 1500ms + 1500ms); // the limit, and the start of a program under the sanitizers
    }
    EXPECT_EQ(target.answered(), 0);
    // The default bound is five seconds.
    const Outcome o = probeRun({"-c", settingsFile(tls, silent.port()), "--probe", "http://127.0.0.1:9/"});
    EXPECT_EQ(o.output, "probe fail reason=timeout\n");
    EXPECT_GE(o.took, 4900ms);
    EXPECT_LT(o.took, 7000ms);
}

TEST(SsLocalProbe, AHundredProbesOfBadNodesLeaveNothingOpen)
{
    IoThread io;
    std::vector<std::unique_ptr<BadNode>> nodes;
    for (const Misbehaviour how : {Misbehaviour::silent, Misbehaviour::garbage, Misbehaviour::closeAtOnce}) {
        nodes.push_back(std::make_unique<BadNode>(io.io, how));
    }
    const Settings tls = devNode("aes-256-cfb", "auth_aes128_md5", "tls1.2_ticket_auth");
    const ProbeTarget target = parseProbeTarget("http://127.0.0.1:9/");
    const int before = openDescriptors();
    // In this process, all at once: each ends by itself within its limit.
    std::atomic<int> done{0};
    std::atomic<int> failed{0};
    std::atomic<long> slowest{0};
    Shared shared;
    io.call([&] {
        for (int i = 0; i < 100; ++i) {
            Settings s = tls;
            s.serverPort = nodes[std::size_t(i % 3)]->port();
            asio::co_spawn(io.io, probe(s, target, 300ms, shared), [&](std::exception_ptr e, ProbeResult r) {
                failed += e || r.ok ? 0 : 1;
                slowest = std::max<long>(slowest, long(r.elapsed.count()));
                ++done;
            });
        }
        return 0;
    });
    for (int i = 0; i < 300 && done < 100; ++i) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(done, 100);
    EXPECT_EQ(failed, 100);
    EXPECT_LT(slowest, 1000);
    // As programs, ten at a time: each exits within its limit.
    std::vector<std::jthread> runs;
    std::atomic<int> exitedWithFailure{0};
    for (int t = 0; t < 10; ++t) {
        runs.emplace_back([&, t] {
            for (int i = 0; i < 10; ++i) {
                Settings s = tls;
                const Outcome o = probeRun({"-c", settingsFile(s, nodes[std::size_t((t + i) % 3)]->port()),
                                            "--probe-timeout", "300", "--probe", "http://127.0.0.1:9/"},
                                           5s);
                exitedWithFailure += o.exitCode == 1 ? 1 : 0;
            }
        });
    }
    runs.clear();
    EXPECT_EQ(exitedWithFailure, 100);
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1); // no child left
    EXPECT_EQ(errno, ECHILD);
    // Every connection the nodes accepted has been closed by the probe's side.
    for (int i = 0; i < 100 && (nodes[0]->open() + nodes[1]->open()) > 0; ++i) {
        std::this_thread::sleep_for(10ms);
    }
    for (const auto& n : nodes) {
        EXPECT_EQ(n->open(), 0);
        EXPECT_GT(n->accepted(), 50); // the probes did reach every kind
    }
    EXPECT_EQ(openDescriptors(), before);
}

TEST(SsLocalProbe, TheTargetAddressIsCheckedAtStart)
{
    const Settings tls = devNode("aes-256-cfb", "auth_aes128_md5", "tls1.2_ticket_auth");
    for (const std::string url :
         {"ftp://host/", "http://", "http://host:0/", "https://host:99999/", "host"}) {
        SCOPED_TRACE(url);
        const Outcome o = probeRun({"-c", settingsFile(tls, 1), "--probe", url});
        EXPECT_EQ(o.exitCode, 2);
        EXPECT_EQ(o.output, "");
    }
    const std::pair<std::string, ProbeTarget> good[] = {
        {"https://api.example.com", {"api.example.com", 443, "/", true}},
        {"http://10.0.0.1:8080/x?y", {"10.0.0.1", 8080, "/x?y", false}},
        {"https://[::1]:8443/", {"::1", 8443, "/", true}},
    };
    for (const auto& [url, want] : good) {
        const ProbeTarget t = parseProbeTarget(url);
        EXPECT_EQ(t.host, want.host) << url;
        EXPECT_EQ(t.port, want.port) << url;
        EXPECT_EQ(t.path, want.path) << url;
        EXPECT_EQ(t.tls, want.tls) << url;
    }
}
