// Smart mode's decision without a look-up, with the full range file and the
// suffix list loaded: per kind of destination, the median time of one
// decision against a floor measured in the same run (hashing the same host
// text), and how much resident memory the rule data costs: in this process,
// and in pelarin-ss-local started with the full range file against one with
// no ranges; and a small request on the direct path through the SOCKS5 port
// and through the HTTP port (a plain GET and a CONNECT tunnel) against the
// same request without a proxy (goal: at most 1.3 times).
// Figures only: nothing here fails on speed.
#include "net_fixture.h"
#include "rules.h"

#include <algorithm>
#include <asio/co_spawn.hpp>
#include <asio/connect.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

// Measures three costs in turn: the time of a rule decision, the memory the rule data takes, and
// the delay the local proxy adds to a small direct request. Decisions run in this process on one
// loaded Rules object, while the other two parts start pelarin-ss-local through Local. Each figure
// is set against a floor taken in the same run, and medians damp the outliers. The order in main
// matters for memory, because the first reading has to come before the rules are loaded.
extern char** environ;

using namespace pelarin::ssr;
namespace test = pelarin::ssr::test;
using Steady = std::chrono::steady_clock;

namespace {

// Finds the VmRSS line, which the kernel gives in kB, and skips its six-character label; stod
// passes over the blanks and stops at the unit, so "VmRSS: 20480 kB" becomes 20.0. The result is 0
// if the process is gone or has no such line.
double residentMegabytes(const std::string& pid = "self")
{
    std::ifstream status("/proc/" + pid + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::stod(line.substr(6)) / 1024.0;
        }
    }
    return 0;
}

double median(std::vector<double> v)
{
    // v must not be empty. Three samples give the middle one, 400 give v[200], the upper of the
    // two middle values.
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Being volatile, it forces the sums of the timed calls to be stored, so the optimiser cannot drop
// the calls as unused.
volatile std::size_t g_sink = 0;

// Median nanoseconds per call of f over hosts, in samples of one pass each.
template <class F> double nanosPerCall(const std::vector<std::string>& hosts, F f)
{
    // Each sample is the mean over one pass, so one slow host is spread over its pass: 1,000 hosts
    // in 250,000 ns count as 250 ns. Of the 301 passes 300 are kept, and the median is taken over
    // those.
    std::vector<double> samples;
    for (int round = 0; round < 301; ++round) {
        std::size_t sink = 0;
        const auto start = Steady::now();
        for (const std::string& h : hosts) {
            sink += f(h);
        }
        const double ns = std::chrono::duration<double, std::nano>(Steady::now() - start).count();
        g_sink = g_sink + sink;
        if (round > 0) { // the first pass warms the caches
            samples.push_back(ns / double(hosts.size()));
        }
    }
    return median(samples);
}

// pelarin-ss-local in smart mode with the given rules folder (empty: the
// range file beside it), listening on a port of its own; the node is never
// reached, only direct connections are made.
class Local {
public:
    explicit Local(const std::string& rulesDir)
        : port(test::freePort())
        , httpPort(test::freePort())
    {
        std::vector<std::string> args{PELARIN_SS_LOCAL,
                                      "-s",
                                      "127.0.0.1",
                                      "-p",
                                      "9",
                                      "-k",
                                      "bench",
                                      "-m",
                                      "chacha20-ietf",
                                      "-l",
                                      std::to_string(port),
                                      "--http-listen",
                                      "127.0.0.1:" + std::to_string(httpPort),
                                      "--mode",
                                      "smart",
                                      "--log-level",
                                      "error"};
        // Any argument must be added before argv is built, because growing args can move the
        // strings that argv points into.
        if (!rulesDir.empty()) {
            args.insert(args.end(), {"--rules", rulesDir});
        }
        std::vector<char*> argv;
        for (auto& a : args) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        if (posix_spawn(&m_pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
            m_pid = 0;
        }
        test::waitForPort(port);
        test::waitForPort(httpPort);
        // megabytes() may be read straight after construction, so this pause lets memory taken
        // shortly after the ports open count too.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    ~Local()
    {
        // A pid of 0 means the start failed, and kill(0, ...) would signal this benchmark's own
        // process group. Waiting after the signal keeps one instance from overlapping the next.
        if (m_pid) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
        }
    }
    double megabytes() const { return m_pid ? residentMegabytes(std::to_string(m_pid)) : 0; }
    const std::uint16_t port;
    const std::uint16_t httpPort;

private:
    pid_t m_pid = 0;
};

// An HTTP origin: each request gets 1,000 bytes and the close.
class Origin {
public:
    explicit Origin(asio::io_context& io)
        : m_acceptor(io, test::loopback())
    {
        asio::co_spawn(io, accept(), asio::detached);
    }
    std::uint16_t port() const { return m_acceptor.local_endpoint().port(); }
    void close() { m_acceptor.close(); }

private:
    // Connections are served one after another inside this loop, so a client that sends no
    // complete request holds up those behind it. The socket closes at the end of each turn, which
    // is what ends the reading in get(). close() makes the pending accept fail, and the coroutine
    // then returns.
    asio::awaitable<void> accept()
    {
        static const std::string answer =
            "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\nConnection: close\r\n\r\n" + std::string(1000, 'x');
        for (;;) {
            std::error_code ec;
            auto s = co_await m_acceptor.async_accept(asio::redirect_error(asio::use_awaitable, ec));
            if (ec) {
                co_return;
            }
            s.set_option(asio::ip::tcp::no_delay(true), ec);
            std::string in;
            char b[2048];
            while (in.find("\r\n\r\n") == std::string::npos && !ec) {
                const std::size_t n = co_await s.async_read_some(
                    asio::buffer(b), asio::redirect_error(asio::use_awaitable, ec));
                in.append(b, n);
            }
            co_await asio::async_write(s, asio::buffer(answer),
                                       asio::redirect_error(asio::use_awaitable, ec));
        }
    }
    asio::ip::tcp::acceptor m_acceptor;
};

// One GET (the request as given) to the port, read to the close.
void get(std::uint16_t port, const std::string& request)
{
    // The context is never run, since all calls on the socket are blocking ones. The loop below
    // ends on the first error, normally the end of file when the other side closes.
    asio::io_context io;
    asio::ip::tcp::socket s(io);
    s.connect(test::loopback(port));
    s.set_option(asio::ip::tcp::no_delay(true));
    asio::write(s, asio::buffer(request));
    std::uint8_t sink[4096];
    std::error_code ec;
    while (!ec) {
        s.read_some(asio::buffer(sink), ec);
    }
}

// One small request (100 bytes up, 1,000 down) straight to the target: the floor.
void plainRequest(std::uint16_t port)
{
    asio::io_context io;
    asio::ip::tcp::socket s(io);
    s.connect(test::loopback(port));
    s.set_option(asio::ip::tcp::no_delay(true));
    // Sixteen bytes of numbers go ahead of the 100 pattern bytes, 116 in all. The 1000 and the 100
    // must stay in step with the exchange(100, 1000) calls in main, or the floor would carry a
    // different load.
    Bytes request;
    putLe32(request, 1000);
    putLe32(request, 0);
    putLe32(request, 100);
    putLe32(request, 0);
    for (std::uint64_t i = 0; i < 100; ++i) {
        request.push_back(test::patternByte(i));
    }
    asio::write(s, asio::buffer(request));
    std::uint8_t sink[4096];
    std::error_code ec;
    while (!ec) {
        s.read_some(asio::buffer(sink), ec);
    }
}

} // namespace

int main()
{
    // Read before anything else is allocated here, so that the difference from the later reading
    // is the cost of the rule data.
    const double before = residentMegabytes();
    const Rules rules = Rules::load(PELARIN_RANGES_FILE, "/nonexistent/overrides.txt");
    rules.decide("warm.example.org"); // builds the suffix list and the special ranges
    const double after = residentMegabytes();

    // The fixed seed gives the same destinations on each run of one build. The address makers and
    // the shuffle share this generator, so an extra draw changes everything after it.
    std::mt19937 random(31);
    const auto v4 = [&] {
        // The first number runs from 1 to 223 (a remainder of 0 gives 1, 222 gives 223), which
        // leaves out 0 and the multicast and reserved blocks from 224 up.
        return std::to_string(random() % 223 + 1) + "." + std::to_string(random() % 256) + "." +
               std::to_string(random() % 256) + "." + std::to_string(random() % 256);
    };
    const auto v6 = [&] {
        char text[64];
        // The first group lies between 2000 and 2fff, inside the global unicast space. The casts
        // are needed because %x takes an unsigned int and the generator's result type may be
        // wider.
        std::snprintf(text, sizeof text, "2%03x:%x:%x::%x", unsigned(random() % 0x1000),
                      unsigned(random() % 0x10000), unsigned(random() % 0x10000),
                      unsigned(random() % 0x10000));
        return std::string(text);
    };
    const char* listed[] = {"www.baidu.com",    "mail.qq.com",  "img.alicdn.com", "www.gov.cn",
                            "api.bilibili.com", "s.taobao.com", "news.163.com",   "x.y.z.jd.com"};
    // myqq.com ends in the letters of qq.com but has no dot before them, a near miss for matching
    // by suffix.
    const char* unlisted[] = {"www.google.com",  "github.com",        "api.example.org", "cdn.jsdelivr.net",
                              "a.b.c.d.e.f.org", "fonts.gstatic.com", "myqq.com",        "en.wikipedia.org"};
    struct Kind {
        const char* name;
        std::vector<std::string> hosts;
    };
    std::vector<Kind> kinds{
        {"listed names", {}}, {"unlisted names", {}}, {"IPv4 literals", {}}, {"IPv6 literals", {}}};
    // The indexes follow the order of the kinds above. With eight names in each list, each name
    // appears 125 times among 1,000.
    for (int i = 0; i < 1000; ++i) {
        kinds[0].hosts.emplace_back(listed[i % std::size(listed)]);
        kinds[1].hosts.emplace_back(unlisted[i % std::size(unlisted)]);
        kinds[2].hosts.push_back(v4());
        kinds[3].hosts.push_back(v6());
    }
    Kind all{"all of them, mixed", {}};
    for (const Kind& k : kinds) {
        all.hosts.insert(all.hosts.end(), k.hosts.begin(), k.hosts.end());
    }
    // Mixed order keeps the processor from settling into one kind of destination, as it can in the
    // separate lists.
    std::shuffle(all.hosts.begin(), all.hosts.end(), random);
    kinds.push_back(all);

    std::printf("rules: %zu mainland ranges, %zu listed suffixes\n", rules.ranges().size(),
                mainlandSuffixes().size());
    std::printf("  %-20s %14s %14s %8s %10s\n", "destination", "decision ns", "floor ns", "ratio", "direct");
    for (const Kind& k : kinds) {
        const double floor =
            nanosPerCall(k.hosts, [](const std::string& h) { return std::hash<std::string_view>()(h) & 1; });
        const double decision = nanosPerCall(
            k.hosts, [&](const std::string& h) { return std::size_t(rules.decide(h).path == Path::direct); });
        // Counted in a pass of its own, outside the timing, to show which way the decisions went.
        std::size_t direct = 0;
        for (const std::string& h : k.hosts) {
            direct += rules.decide(h).path == Path::direct;
        }
        std::printf("  %-20s %14.1f %14.1f %7.1fx %9zu/%zu\n", k.name, decision, floor, decision / floor,
                    direct, k.hosts.size());
    }
    std::printf("  goal: a decision under 1000 ns (median)\n");
    std::printf("resident memory: %.1f MB before the rule data, %.1f MB after: +%.2f MB (goal <= 3 MB)\n",
                before, after, after - before);
    const std::string empty = (std::filesystem::temp_directory_path() / "bench_rules_empty").string();
    std::filesystem::create_directories(empty);
    std::ofstream(empty + "/mainland-ranges.txt") << "end 0\n";
    std::vector<double> without;
    std::vector<double> with;
    for (int i = 0; i < 3; ++i) {
        // The temporary Local lives until the end of the statement, so its process has ended
        // before the next one starts and the two never run side by side.
        without.push_back(Local(empty).megabytes());
        with.push_back(Local({}).megabytes());
    }
    std::printf("pelarin-ss-local in smart mode: %.1f MB with no ranges (floor), %.1f MB with the full file: "
                "+%.2f MB "
                "(goal <= 3 MB)\n",
                median(without), median(with), median(with) - median(without));

    // A small request that smart mode sends direct (a loopback target), through
    // the SOCKS5 port and through the HTTP port, against the same request
    // without any proxy, taking turns.
    test::IoThread io;
    test::TargetServer target(io.io);
    Origin origin(io.io);
    Local local({});
    const auto micros = [](Steady::time_point since) {
        return std::chrono::duration<double, std::micro>(Steady::now() - since).count();
    };
    const std::string host = "127.0.0.1:" + std::to_string(origin.port());
    const std::string direct = "GET / HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n\r\n";
    // A proxy is given the whole URL in the request line, an origin only the path; otherwise the
    // two requests are the same.
    const std::string proxied =
        "GET http://" + host + "/ HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n\r\n";
    const std::string connect = "CONNECT 127.0.0.1:" + std::to_string(target.port()) + " HTTP/1.1\r\n\r\n";
    std::vector<double> plain;
    std::vector<double> socks;
    std::vector<double> plainGet;
    std::vector<double> httpGet;
    std::vector<double> httpConnect;
    for (int i = 0; i < 400; ++i) {
        auto start = Steady::now();
        plainRequest(target.port());
        plain.push_back(micros(start));
        start = Steady::now();
        {
            test::SocksClient client(local.port);
            client.connect(test::Address::ipv4, target.port());
            client.exchange(100, 1000);
        }
        socks.push_back(micros(start));
        start = Steady::now();
        {
            // The client's own connect() is not used here: the tunnel is opened by the CONNECT
            // text, after which the same exchange runs as on the SOCKS5 port.
            test::SocksClient client(local.httpPort);
            client.write(view(connect));
            // The proxy's answer has to be taken off the stream before the exchange. The size is
            // fixed, so an answer of any other length would put what follows out of step.
            std::uint8_t established[39];
            client.read(established, sizeof established);
            client.exchange(100, 1000);
        }
        httpConnect.push_back(micros(start));
        start = Steady::now();
        get(origin.port(), direct);
        plainGet.push_back(micros(start));
        start = Steady::now();
        get(local.httpPort, proxied);
        httpGet.push_back(micros(start));
    }
    const auto line = [](const char* what, double floor, double through, const char* port) {
        // The goal is checked on the unrounded ratio: 1.304 prints as 1.30x and still counts as
        // not met.
        const double ratio = through / floor;
        std::printf("a small direct %s: %.0f us without a proxy (floor), %.0f us through smart mode's %s: "
                    "%.2fx (goal <= 1.3x%s)\n",
                    what, floor, through, port, ratio, ratio <= 1.3 ? "" : ", not met");
    };
    line("request", median(plain), median(socks), "SOCKS5 port");
    line("request", median(plain), median(httpConnect), "HTTP port by CONNECT");
    // The GET has a floor of its own because it goes to Origin, while the two lines above share
    // the exchange with TargetServer.
    line("GET", median(plainGet), median(httpGet), "HTTP port");
    // The acceptors are in use by coroutines on the io context, so closing them is handed to io
    // rather than done from this thread.
    io.call([&] {
        target.close();
        origin.close();
        return 0;
    });
    std::filesystem::remove_all(empty);
    return 0;
}
