// The smart-mode decision (names, addresses, the user's overrides, the range
// file) and the resolver behind it, against a small name server of our own on
// 127.0.0.1 that records what it was asked; and a local client in smart mode
// in front of a node, both on loopback.
#include "http_front.h"
#include "lookup.h"
#include "net_fixture.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/ip/udp.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <poll.h>
#include <regex>
#include <set>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

using namespace pelarin::ssr;
using namespace std::chrono_literals;
using asio::ip::make_address;
using Steady = std::chrono::steady_clock;

namespace {

constexpr std::string_view testRanges = "# a range file of the test's own\n"
                                        "1.0.1.0-1.0.3.255\n"
                                        "36.96.0.0-36.223.255.255\n"
                                        "\n"
                                        "240e::-240e:fff:ffff:ffff:ffff:ffff:ffff:ffff\n"
                                        "127.0.0.2-127.0.0.2\n"
                                        "end 4\n";

constexpr std::string_view testOverrides = "# the user's own lines\n"
                                           "direct example.com\n"
                                           "proxy example.cn   # under .cn, but not direct\n"
                                           "proxy 36.100.0.0/16\n"
                                           "direct 8.8.4.0/24\n"
                                           "direct 2001:4860::/32\n"
                                           "direct .corp.example.org\n";

Rules testRules()
{
    Rules rules;
    EXPECT_TRUE(rules.loadRanges(testRanges, "ranges"));
    rules.loadOverrides(testOverrides, "overrides");
    return rules;
}

const char* pathName(Path p)
{
    return p == Path::direct ? "direct" : "node";
}

} // namespace

TEST(Rules, decidesNamesAndAddresses)
{
    const Rules rules = testRules();
    struct Row {
        const char* host;
        Path path;
        Reason reason;
    };
    const Row rows[] = {
        // the built-in list, by whole labels
        {"qq.com", Path::direct, Reason::list},
        {"mail.qq.com", Path::direct, Reason::list},
        {"myqq.com", Path::node, Reason::lookUp},
        {"qq.com.example.org", Path::node, Reason::lookUp},
        {"QQ.Com.", Path::direct, Reason::list},
        {"www.gov.cn", Path::direct, Reason::list},
        {"qq.com..", Path::node, Reason::none},
        {"a..qq.com", Path::node, Reason::none},
        // IDN in punycode: 公司.中国 is listed by its TLD; the TLD's label inside another name is not
        {"xn--55qx5d.xn--fiqs8s", Path::direct, Reason::list},
        {"XN--55QX5D.XN--FIQS8S.", Path::direct, Reason::list},
        {"xn--fiqs8s.com", Path::node, Reason::lookUp},
        {"\xe4\xbe\x8b\xe5\xad\x90.\xe4\xb8\xad\xe5\x9b\xbd", Path::node, Reason::none},
        // the user's lines win over the list; the longest suffix wins among them
        {"example.com", Path::direct, Reason::override},
        {"www.example.com", Path::direct, Reason::override},
        {"example.cn", Path::node, Reason::override},
        {"img.example.cn", Path::node, Reason::override},
        {"notexample.cn", Path::direct, Reason::list},
        {"a.corp.example.org", Path::direct, Reason::override},
        {"corp.example.org.", Path::direct, Reason::override},
        // names of the local network
        {"localhost", Path::direct, Reason::local},
        {"printer", Path::direct, Reason::local},
        {"nas.local", Path::direct, Reason::local},
        {"nas.LOCAL.", Path::direct, Reason::local},
        {"local.example.org", Path::node, Reason::lookUp},
        // IPv4: special-purpose, the ranges at their edges, the user's CIDRs
        {"127.0.0.1", Path::direct, Reason::local},
        {"10.1.2.3", Path::direct, Reason::local},
        {"172.31.255.255", Path::direct, Reason::local},
        {"172.32.0.0", Path::node, Reason::none},
        {"100.64.0.1", Path::direct, Reason::local},
        {"169.254.10.1", Path::direct, Reason::local},
        {"192.168.1.1", Path::direct, Reason::local},
        {"8.8.8.8", Path::node, Reason::none},
        {"1.0.0.255", Path::node, Reason::none},
        {"1.0.1.0", Path::direct, Reason::range},
        {"1.0.3.255", Path::direct, Reason::range},
        {"1.0.4.0", Path::node, Reason::none},
        {"36.100.1.1", Path::node, Reason::override},
        {"36.101.0.1", Path::direct, Reason::range},
        {"8.8.4.4", Path::direct, Reason::override},
        // IPv6, with and without brackets, and v4-mapped
        {"::1", Path::direct, Reason::local},
        {"[::1]", Path::direct, Reason::local},
        {"fe80::1", Path::direct, Reason::local},
        {"fd12:3456::5", Path::direct, Reason::local},
        {"240e::", Path::direct, Reason::range},
        {"[240e:fff:ffff:ffff:ffff:ffff:ffff:ffff]", Path::direct, Reason::range},
        {"240e:1000::", Path::node, Reason::none},
        {"2400:cb00::1", Path::node, Reason::none},
        {"2001:4860:4860::8888", Path::direct, Reason::override},
        {"::ffff:1.0.2.3", Path::direct, Reason::range},
        {"::ffff:127.0.0.1", Path::direct, Reason::local},
        {"127.0.0.2", Path::direct, Reason::local}, // in the ranges too, but special first
        {"::ffff:8.8.8.8", Path::node, Reason::none},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.host);
        const Decision d = rules.decide(row.host);
        EXPECT_STREQ(pathName(d.path), pathName(row.path));
        EXPECT_EQ(int(d.reason), int(row.reason));
    }
}

TEST(Rules, refusesABrokenRangeFileWholeWithOneLine)
{
    struct Row {
        const char* name;
        std::string text;
    };
    const Row rows[] = {
        {"empty", ""},
        {"cut after a line", "1.0.1.0-1.0.3.255\n36.96.0.0-36.223.255.255\n"},
        {"cut inside a line", "1.0.1.0-1.0.3.255\n36.96.0.0-36.22"},
        {"count differs", "1.0.1.0-1.0.3.255\nend 2\n"},
        {"not a range", "1.0.1.0-banana\nend 1\n"},
        {"first after last", "1.0.3.255-1.0.1.0\nend 1\n"},
        {"families mixed", "1.0.1.0-240e::\nend 1\n"},
        {"a line after the end", "1.0.1.0-1.0.3.255\nend 1\n8.8.8.0-8.8.8.255\n"},
        {"binary", std::string("1.0.1.0-1.0.3.255\n\x7f"
                               "ELF\0\0\n",
                               24)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Rules rules;
        testing::internal::CaptureStderr();
        EXPECT_FALSE(rules.loadRanges(row.text, "ranges.txt"));
        const std::string logged = testing::internal::GetCapturedStderr();
        EXPECT_EQ(std::count(logged.begin(), logged.end(), '\n'), 1) << logged;
        EXPECT_NE(logged.find("ranges.txt"), std::string::npos) << logged;
        EXPECT_EQ(rules.ranges().size(), 0u);
        EXPECT_EQ(rules.decide("1.0.2.3"), (Decision{Path::node, Reason::none}));
    }
}

TEST(Rules, namesAndSkipsOverrideLinesItCannotRead)
{
    Rules rules;
    testing::internal::CaptureStderr();
    rules.loadOverrides("direct example.com\n"
                        "bypass example.net\n"
                        "direct\n"
                        "proxy exa mple.org\n"
                        "direct 10.0.0.0/33\n"
                        "proxy 8.8.8.0/24\r\n",
                        "overrides.txt");
    const std::string logged = testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::count(logged.begin(), logged.end(), '\n'), 4) << logged;
    for (const char* named :
         {"line 2 skipped: \"bypass example.net\"", "line 3 skipped: \"direct\"",
          "line 4 skipped: \"proxy exa mple.org\"", "line 5 skipped: \"direct 10.0.0.0/33\""}) {
        EXPECT_NE(logged.find(named), std::string::npos) << named << "\n" << logged;
    }
    EXPECT_EQ(rules.overrideCount(), 2u);
    EXPECT_EQ(rules.decide("www.example.com"), (Decision{Path::direct, Reason::override}));
    EXPECT_EQ(rules.decide("8.8.8.8"), (Decision{Path::node, Reason::override}));
}

TEST(Rules, missingFilesCostOneLineEachAndDecideNothingMainland)
{
    testing::internal::CaptureStderr();
    const Rules rules = Rules::load("/nonexistent/mainland-ranges.txt", "/nonexistent/overrides.txt");
    const std::string logged = testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::count(logged.begin(), logged.end(), '\n'), 2) << logged;
    EXPECT_EQ(rules.decide("223.5.5.5"), (Decision{Path::node, Reason::none}));
    EXPECT_EQ(rules.decide("qq.com"), (Decision{Path::direct, Reason::list}));
}

TEST(Rules, theCommittedRangeFileLoads)
{
    const Rules rules = Rules::load(PELARIN_RANGES_FILE, "/nonexistent/overrides.txt");
    EXPECT_GT(rules.ranges().size(), 1000u);
    for (const char* mainland : {"223.5.5.5", "114.114.114.114", "240e::1", "2400:3200::1"}) {
        EXPECT_EQ(rules.decide(mainland), (Decision{Path::direct, Reason::range})) << mainland;
    }
    for (const char* abroad : {"8.8.8.8", "1.1.1.1", "2606:4700::1111"}) {
        EXPECT_EQ(rules.decide(abroad), (Decision{Path::node, Reason::none})) << abroad;
    }
}

namespace {

// A name server on 127.0.0.1 over UDP: A and AAAA answers from a table, a
// name marked silent is never answered, anything else is NXDOMAIN. It counts
// the questions by name and type.
class NameServer {
public:
    struct Record {
        std::vector<std::string> addresses;
        std::uint32_t ttl = 300;
        bool silent = false;
    };

    explicit NameServer(asio::io_context& io)
        : m_socket(io, asio::ip::udp::endpoint(make_address("127.0.0.1"), 0))
    {
        asio::co_spawn(io, serve(), asio::detached);
    }
    ~NameServer() { m_socket.close(); }

    std::string address() const { return "127.0.0.1:" + std::to_string(m_socket.local_endpoint().port()); }
    int asked(const std::string& name, std::uint16_t type = 1) const
    {
        const auto it = m_asked.find({name, type});
        return it == m_asked.end() ? 0 : it->second;
    }
    int askedAbout(const std::string& name) const { return asked(name, 1) + asked(name, 28); }

    std::map<std::string, Record> records;

private:
    asio::awaitable<void> serve()
    {
        std::uint8_t packet[512];
        for (;;) {
            asio::ip::udp::endpoint from;
            std::error_code ec;
            const std::size_t n = co_await m_socket.async_receive_from(
                asio::buffer(packet), from, asio::redirect_error(asio::use_awaitable, ec));
            if (ec == asio::error::operation_aborted || !m_socket.is_open()) {
                co_return;
            }
            if (ec || n < 17) {
                continue;
            }
            std::string name;
            std::size_t at = 12;
            while (at < n && packet[at] != 0) {
                if (!name.empty()) {
                    name += '.';
                }
                name.append(reinterpret_cast<const char*>(packet + at + 1), packet[at]);
                at += packet[at] + 1;
            }
            if (at + 5 > n) {
                continue;
            }
            const std::size_t questionEnd = at + 5;
            const auto type = std::uint16_t(packet[at + 1] << 8 | packet[at + 2]);
            ++m_asked[{name, type}];
            const auto it = records.find(name);
            if (it != records.end() && it->second.silent) {
                continue;
            }
            std::vector<std::uint8_t> reply(packet, packet + questionEnd);
            reply[2] = 0x81;                              // an answer, recursion wanted
            reply[3] = it == records.end() ? 0x83 : 0x80; // recursion available; NXDOMAIN
            reply[6] = reply[7] = reply[8] = reply[9] = reply[10] = reply[11] = 0;
            int answers = 0;
            for (const std::string& text :
                 it == records.end() ? std::vector<std::string>{} : it->second.addresses) {
                const asio::ip::address a = make_address(text);
                if ((type == 1) != a.is_v4() || (type != 1 && type != 28)) {
                    continue;
                }
                const std::uint32_t ttl = it->second.ttl;
                reply.insert(reply.end(), {0xc0, 0x0c, 0, std::uint8_t(type), 0, 1, std::uint8_t(ttl >> 24),
                                           std::uint8_t(ttl >> 16), std::uint8_t(ttl >> 8), std::uint8_t(ttl),
                                           0, std::uint8_t(a.is_v4() ? 4 : 16)});
                if (a.is_v4()) {
                    const auto bytes = a.to_v4().to_bytes();
                    reply.insert(reply.end(), bytes.begin(), bytes.end());
                } else {
                    const auto bytes = a.to_v6().to_bytes();
                    reply.insert(reply.end(), bytes.begin(), bytes.end());
                }
                ++answers;
            }
            reply[7] = std::uint8_t(answers);
            co_await m_socket.async_send_to(asio::buffer(reply), from,
                                            asio::redirect_error(asio::use_awaitable, ec));
        }
    }

    asio::ip::udp::socket m_socket;
    std::map<std::pair<std::string, std::uint16_t>, int> m_asked;
};

// Runs the io_context until every task is done (or the limit passes).
template <class T>
std::vector<std::optional<T>> runAll(asio::io_context& io, std::vector<asio::awaitable<T>> tasks,
                                     std::chrono::milliseconds limit = 5s)
{
    std::vector<std::optional<T>> results(tasks.size());
    std::size_t done = 0;
    for (std::size_t i = 0; i < tasks.size(); ++i) {
        asio::co_spawn(io, std::move(tasks[i]), [&results, &done, i](std::exception_ptr e, T value) {
            if (!e) {
                results[i] = std::move(value);
            }
            ++done;
        });
    }
    const auto deadline = Steady::now() + limit;
    while (done < results.size() && Steady::now() < deadline) {
        io.run_one_for(20ms);
    }
    return results;
}

using Addresses = std::vector<asio::ip::address>;

// A look-up that also notes when it ended.
asio::awaitable<Addresses> timedLookUp(Resolver& resolver, std::string name, Steady::time_point& ended)
{
    asio::awaitable<Addresses> pending = lookUp(resolver, std::move(name));
    Addresses out = co_await std::move(pending);
    ended = Steady::now();
    co_return out;
}

struct ResolverTest : testing::Test {
    asio::io_context io;
    NameServer server{io};
    Steady::time_point clock = Steady::now();

    Resolver::Options options()
    {
        Resolver::Options o;
        o.servers = server.address();
        o.timeout = 300ms;
        o.now = [this] {
            return clock;
        };
        return o;
    }
};

} // namespace

TEST_F(ResolverTest, joinsConcurrentLookUpsOfOneName)
{
    server.records["joined.test"] = {{"192.0.2.7", "2001:db8::7"}};
    Resolver resolver(io, options());
    std::vector<asio::awaitable<Addresses>> tasks;
    tasks.push_back(lookUp(resolver, "joined.test"));
    tasks.push_back(lookUp(resolver, "JOINED.test."));
    tasks.push_back(lookUp(resolver, "joined.test"));
    const auto results = runAll(io, std::move(tasks));
    const Addresses both{make_address("192.0.2.7"), make_address("2001:db8::7")};
    for (const auto& r : results) {
        ASSERT_TRUE(r.has_value());
        EXPECT_EQ(std::set(r->begin(), r->end()), std::set(both.begin(), both.end()));
    }
    EXPECT_EQ(resolver.queries(), 1u);
    EXPECT_EQ(server.asked("joined.test", 1), 1);
    EXPECT_EQ(server.asked("joined.test", 28), 1);
}

TEST_F(ResolverTest, aNameThatHangsFailsAtItsDeadlineWithoutHoldingUpOthers)
{
    server.records["hang.test"] = {{"192.0.2.1"}, 300, true};
    server.records["quick.test"] = {{"192.0.2.2"}};
    Resolver resolver(io, options());
    const auto start = Steady::now();
    Steady::time_point hangEnded;
    Steady::time_point quickEnded;
    std::vector<asio::awaitable<Addresses>> tasks;
    tasks.push_back(timedLookUp(resolver, "hang.test", hangEnded));
    tasks.push_back(timedLookUp(resolver, "quick.test", quickEnded));
    const auto results = runAll(io, std::move(tasks));
    ASSERT_TRUE(results[0].has_value());
    ASSERT_TRUE(results[1].has_value());
    EXPECT_TRUE(results[0]->empty());
    EXPECT_EQ(*results[1], Addresses{make_address("192.0.2.2")});
    EXPECT_GE(hangEnded - start, 300ms);
    EXPECT_LT(hangEnded - start, 700ms); // before c-ares itself gives up
    EXPECT_LT(quickEnded - start, 250ms) << "the hanging name held up another";
    // The failure is kept for a while: the next connection does not wait again.
    const int asked = server.askedAbout("hang.test");
    const auto again = Steady::now();
    const auto second = runAll(io, [&] {
        std::vector<asio::awaitable<Addresses>> t;
        t.push_back(lookUp(resolver, "hang.test"));
        return t;
    }());
    ASSERT_TRUE(second[0].has_value());
    EXPECT_TRUE(second[0]->empty());
    EXPECT_LT(Steady::now() - again, 100ms);
    EXPECT_EQ(resolver.queries(), 2u);
    EXPECT_EQ(server.askedAbout("hang.test"), asked);
}

TEST_F(ResolverTest, keepsAnswersForTheirTtlOrTheMinimum)
{
    struct Row {
        const char* name;
        std::uint32_t ttl;
        std::chrono::seconds kept; // still from the cache at this age
        std::chrono::seconds gone; // asked again at this age
    };
    const Row rows[] = {
        {"long.test", 120, 119s, 121s},
        {"short.test", 1, 29s, 31s}, // the minimum of 30 s
        {"nxdomain.test", 0, 29s, 31s},
    };
    Resolver resolver(io, options());
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (std::string_view(row.name) != "nxdomain.test") {
            server.records[row.name] = {{"192.0.2.9"}, row.ttl};
        }
        const auto once = [&] {
            std::vector<asio::awaitable<Addresses>> t;
            t.push_back(lookUp(resolver, row.name));
            return runAll(io, std::move(t))[0];
        };
        const Steady::time_point start = clock;
        const auto first = once();
        ASSERT_TRUE(first.has_value());
        EXPECT_EQ(first->size(), row.ttl ? 1u : 0u);
        const int asked = server.asked(row.name);
        EXPECT_EQ(asked, 1);
        clock = start + row.kept;
        EXPECT_EQ(once(), first);
        EXPECT_EQ(server.asked(row.name), asked);
        clock = start + row.gone;
        EXPECT_EQ(once(), first);
        EXPECT_EQ(server.asked(row.name), asked + 1);
    }
}

TEST_F(ResolverTest, routerSendsEachDestinationItsWay)
{
    server.records["cdn.test"] = {{"1.0.1.7"}};
    server.records["abroad.test"] = {{"8.8.8.8"}};
    server.records["hang.test"] = {{"1.0.1.8"}, 300, true};
    server.records["qq.com"] = {{"1.0.1.9", "2001:db8::9"}};
    server.records["lan.example.org"] = {{"192.168.7.7"}};
    server.records["mainland.test"] = {{"127.0.0.2"}};
    server.records["node.test"] = {{"127.0.0.3"}};
    server.records["mixed.test"] = {{"1.0.1.10", "8.8.8.10"}};
    server.records["abroad-first.test"] = {{"8.8.8.11", "1.0.1.11"}};
    Rules rules = testRules();
    rules.loadOverrides("proxy blocked.test\nproxy 127.0.0.3\n", "more");
    Resolver resolver(io, options());
    Router router(std::move(rules), resolver, Mode::smart);
    struct Row {
        const char* host;
        Path path;
        Reason reason;
        std::vector<std::string> to;
        bool asked; // the local name server saw the name
    };
    const Row rows[] = {
        {"cdn.test", Path::direct, Reason::range, {"1.0.1.7"}, true},
        {"abroad.test", Path::node, Reason::none, {}, true},
        {"hang.test", Path::node, Reason::unresolved, {}, true},
        {"unknown.test", Path::node, Reason::unresolved, {}, true},
        {"blocked.test", Path::node, Reason::override, {}, false},
        {"qq.com", Path::direct, Reason::list, {"1.0.1.9", "2001:db8::9"}, true},
        {"lan.example.org", Path::direct, Reason::local, {"192.168.7.7"}, true},
        // a looked-up address is decided by the user's lines and the ranges before its block
        {"mainland.test", Path::direct, Reason::range, {"127.0.0.2"}, true},
        {"node.test", Path::node, Reason::override, {}, true},
        {"mixed.test", Path::direct, Reason::range, {"1.0.1.10"}, true},
        {"abroad-first.test", Path::node, Reason::none, {}, true},
        {"missing.local", Path::direct, Reason::local, {}, true},
        {"1.0.2.3", Path::direct, Reason::range, {"1.0.2.3"}, false},
        {"::ffff:1.0.2.3", Path::direct, Reason::range, {"1.0.2.3"}, false},
        {"8.8.8.8", Path::node, Reason::none, {}, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.host);
        std::vector<asio::awaitable<Choice>> t;
        t.push_back(choose(router, row.host, 443));
        const auto choice = runAll(io, std::move(t))[0];
        ASSERT_TRUE(choice.has_value());
        EXPECT_STREQ(pathName(choice->decision.path), pathName(row.path));
        EXPECT_EQ(int(choice->decision.reason), int(row.reason));
        std::vector<asio::ip::tcp::endpoint> to;
        for (const std::string& a : row.to) {
            to.emplace_back(make_address(a), 443);
        }
        EXPECT_EQ(std::set(choice->to.begin(), choice->to.end()), std::set(to.begin(), to.end()));
        EXPECT_EQ(server.askedAbout(row.host) > 0, row.asked);
    }
    // Global mode asks nothing and sends everything to the node.
    router.setMode(Mode::global);
    std::vector<asio::awaitable<Choice>> t;
    t.push_back(choose(router, "cdn2.test", 443));
    const auto global = runAll(io, std::move(t))[0];
    ASSERT_TRUE(global.has_value());
    EXPECT_EQ(global->decision, (Decision{Path::node, Reason::mode}));
    EXPECT_EQ(server.askedAbout("cdn2.test"), 0);
}

TEST_F(ResolverTest, aLookUpOutlivingItsResolverEndsEmpty)
{
    server.records["hang.test"] = {{"192.0.2.1"}, 300, true};
    auto resolver = std::make_unique<Resolver>(io, options());
    std::optional<Addresses> result;
    asio::co_spawn(io, lookUp(*resolver, "hang.test"), [&](std::exception_ptr e, Addresses a) {
        if (!e) {
            result = std::move(a);
        }
    });
    io.run_for(50ms);
    ASSERT_FALSE(result.has_value());
    resolver.reset();
    const auto deadline = Steady::now() + 2s;
    while (!result && Steady::now() < deadline) {
        io.run_one_for(20ms);
    }
    ASSERT_TRUE(result.has_value());
    EXPECT_TRUE(result->empty());
}

namespace {

// SOCKS5 CONNECT to a host name; true when granted.
bool connectByName(test::SocksClient& client, const std::string& host, std::uint16_t port)
{
    client.write(Bytes{5, 1, 0});
    std::uint8_t reply[10];
    if (!client.read(reply, 2)) {
        return false;
    }
    Bytes request{5, 1, 0, 3, std::uint8_t(host.size())};
    request.insert(request.end(), host.begin(), host.end());
    request.push_back(std::uint8_t(port >> 8));
    request.push_back(std::uint8_t(port));
    client.write(request);
    return client.read(reply, 10) && reply[1] == 0;
}

// An HTTP origin that answers every request with "ok" and closes, keeping
// the request lines it saw.
class Origin {
public:
    Origin(asio::io_context& io, const std::string& address)
        : m_acceptor(io, {make_address(address), 0})
    {
        asio::co_spawn(io, accept(), asio::detached);
    }
    std::uint16_t port() const { return m_acceptor.local_endpoint().port(); }
    void close() { m_acceptor.close(); }
    std::vector<std::string> requestLines;
    static constexpr std::string_view answer =
        "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";

private:
    asio::awaitable<void> accept()
    {
        for (;;) {
            std::error_code ec;
            auto s = co_await m_acceptor.async_accept(asio::redirect_error(asio::use_awaitable, ec));
            if (ec) {
                co_return;
            }
            std::string in;
            char b[1024];
            while (in.find("\r\n\r\n") == std::string::npos && !ec) {
                const std::size_t n = co_await s.async_read_some(
                    asio::buffer(b), asio::redirect_error(asio::use_awaitable, ec));
                in.append(b, n);
            }
            requestLines.push_back(in.substr(0, in.find("\r\n")));
            co_await asio::async_write(s, asio::buffer(answer),
                                       asio::redirect_error(asio::use_awaitable, ec));
        }
    }
    asio::ip::tcp::acceptor m_acceptor;
};

// Writes a request to a proxy port and reads until the proxy closes (a
// blocking read: the request must not ask to keep the connection).
std::string askProxy(std::uint16_t port, const std::string& request)
{
    test::SocksClient c(port);
    c.write(view(request));
    return c.readToClose();
}

// A node, a local client in smart mode in front of it (both fronts, one
// meter), a name server, and a target and an HTTP origin on 127.0.0.2 that
// the test's range file calls mainland.
struct SmartClient : testing::Test {
    test::IoThread io;
    std::unique_ptr<NameServer> dns;
    std::unique_ptr<Resolver> resolver;
    std::unique_ptr<Router> router;
    std::unique_ptr<Listener> node;
    std::shared_ptr<Meter> meter = std::make_shared<Meter>();
    std::unique_ptr<Listener> local;
    std::unique_ptr<HttpFront> front;
    std::unique_ptr<test::TargetServer> target;
    std::unique_ptr<Origin> origin;

    void SetUp() override
    {
        io.call([this] {
            dns = std::make_unique<NameServer>(io.io);
            dns->records["mainland.test"] = {{"127.0.0.2"}};
            dns->records["node.test"] = {{"127.0.0.2"}};
            Resolver::Options o;
            o.servers = dns->address();
            resolver = std::make_unique<Resolver>(io.io, o);
            Rules rules;
            rules.loadRanges("127.0.0.2-127.0.0.2\nend 1\n", "ranges");
            rules.loadOverrides("proxy node.test\n", "overrides");
            router = std::make_unique<Router>(std::move(rules), *resolver, Mode::smart);
            Settings s;
            s.server = "127.0.0.1";
            s.serverPort = 1;
            s.password = "dev-node";
            s.method = "chacha20-ietf";
            node = std::make_unique<Listener>(io.io, Listener::Kind::remote, s, test::loopback());
            node->start();
            s.serverPort = node->port();
            local = std::make_unique<Listener>(io.io, Listener::Kind::local, s, test::loopback(), Limits{},
                                               meter);
            local->setRouter(router.get());
            local->start();
            front = std::make_unique<HttpFront>(io.io, s, test::loopback(), Limits{}, meter);
            front->setRouter(router.get());
            front->start();
            target = std::make_unique<test::TargetServer>(io.io, "127.0.0.2");
            origin = std::make_unique<Origin>(io.io, "127.0.0.2");
            return 0;
        });
    }
    void TearDown() override
    {
        io.call([this] {
            front.reset();
            local.reset();
            node.reset();
            target->close();
            origin->close();
            router.reset();
            resolver.reset();
            dns.reset();
            return 0;
        });
    }
    std::size_t nodeConnections()
    {
        return io.call([this] { return node->stats().accepted; });
    }
    int asked(const std::string& name)
    {
        return io.call([&] { return dns->askedAbout(name); });
    }
};

} // namespace

TEST_F(SmartClient, aMainlandNameGoesDirectAndTheNodeSeesNothing)
{
    test::SocksClient client(local->port());
    ASSERT_TRUE(connectByName(client, "mainland.test", target->port()));
    EXPECT_TRUE(client.exchange(1000, 200000));
    EXPECT_EQ(nodeConnections(), 0u);
    EXPECT_GT(asked("mainland.test"), 0);
}

TEST_F(SmartClient, aNameOnTheNodeSideGoesToTheNodeUnaskedHere)
{
    test::SocksClient client(local->port());
    ASSERT_TRUE(connectByName(client, "node.test", target->port()));
    EXPECT_TRUE(test::eventually([&] { return nodeConnections() == 1u; }));
    EXPECT_EQ(asked("node.test"), 0);
}

TEST_F(SmartClient, aDirectConnectionThatFailsIsTheTargetsFailureNotRetriedThroughTheNode)
{
    std::uint16_t closed = 0;
    {
        asio::io_context scratch;
        asio::ip::tcp::acceptor a(scratch, {make_address("127.0.0.2"), 0});
        closed = a.local_endpoint().port();
    }
    test::SocksClient client(local->port());
    connectByName(client, "mainland.test", closed);
    EXPECT_TRUE(client.closedByPeer());
    EXPECT_TRUE(test::eventually([&] { return io.call([this] { return local->stats().failed; }) == 1u; }));
    EXPECT_EQ(nodeConnections(), 0u);
}

// CONNECT and plain requests of the HTTP front take the SOCKS5 port's paths.
TEST_F(SmartClient, theHttpFrontSendsAMainlandNameDirectAndTheNodeSeesNothing)
{
    const std::uint16_t http = front->port();
    {
        test::SocksClient client(http);
        client.write(view("CONNECT mainland.test:" + std::to_string(target->port()) + " HTTP/1.1\r\n\r\n"));
        std::uint8_t reply[39];
        ASSERT_TRUE(client.read(reply, sizeof reply));
        EXPECT_EQ(std::string(reinterpret_cast<char*>(reply), sizeof reply),
                  "HTTP/1.1 200 Connection established\r\n\r\n");
        EXPECT_TRUE(client.exchange(1000, 200000));
    }
    const std::string get = "GET http://mainland.test:" + std::to_string(origin->port()) +
                            "/page HTTP/1.1\r\nHost: mainland.test\r\nConnection: close\r\n\r\n";
    const std::string answer = askProxy(http, get);
    EXPECT_EQ(answer.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << answer;
    EXPECT_EQ(answer.substr(answer.size() - 4), "\r\nok") << answer;
    EXPECT_EQ(io.call([this] { return origin->requestLines; }),
              std::vector<std::string>{"GET /page HTTP/1.1"});
    EXPECT_EQ(nodeConnections(), 0u);
    // Everything went direct: the direct counts are the totals.
    EXPECT_TRUE(test::eventually([&] { return io.call([this] { return meter->open(); }) == 0u; }));
    const auto [up, down, directUp, directDown] = io.call(
        [this] { return std::tuple(meter->up(), meter->down(), meter->directUp(), meter->directDown()); });
    EXPECT_EQ(down, 200000u + Origin::answer.size()) << "the download and the origin's answer";
    EXPECT_GT(up, 16u + 1000u);
    EXPECT_EQ(directUp, up);
    EXPECT_EQ(directDown, down);
}

TEST_F(SmartClient, theHttpFrontSendsOtherNamesThroughTheNodeByName)
{
    const std::uint16_t http = front->port();
    const std::string requests[] = {
        "CONNECT node.test:" + std::to_string(target->port()) + " HTTP/1.1\r\n\r\n",
        "GET http://node.test:" + std::to_string(origin->port()) + "/ HTTP/1.1\r\nConnection: close\r\n\r\n",
    };
    std::size_t n = 0;
    for (const std::string& request : requests) {
        SCOPED_TRACE(request);
        askProxy(http, request); // the node cannot resolve the test's name: what matters is who was asked
        ++n;
        EXPECT_TRUE(test::eventually([&] { return nodeConnections() == n; }));
    }
    EXPECT_EQ(asked("node.test"), 0);
    EXPECT_EQ(target->written(), 0u);
    EXPECT_TRUE(io.call([this] { return origin->requestLines; }).empty());
    EXPECT_GT(io.call([this] { return meter->up(); }), 0u);
    EXPECT_EQ(io.call([this] { return meter->directUp() + meter->directDown(); }), 0u);
}

TEST_F(SmartClient, aDirectTargetThatRefusesGets502AsTheTargetsFailure)
{
    std::uint16_t closed = 0;
    {
        asio::io_context scratch;
        asio::ip::tcp::acceptor a(scratch, {make_address("127.0.0.2"), 0});
        closed = a.local_endpoint().port();
    }
    const std::string where = "mainland.test:" + std::to_string(closed);
    for (const std::string& request : {"CONNECT " + where + " HTTP/1.1\r\n\r\n",
                                       "GET http://" + where + "/ HTTP/1.1\r\nConnection: close\r\n\r\n"}) {
        const std::string reply = askProxy(front->port(), request);
        EXPECT_EQ(reply.rfind("HTTP/1.1 502 Bad Gateway\r\n", 0), 0u) << reply;
        EXPECT_NE(reply.find("cannot connect to " + where + ": Connection refused"), std::string::npos)
            << reply;
    }
    EXPECT_EQ(nodeConnections(), 0u);
}

TEST_F(SmartClient, switchingModeChangesOnlyTheNextConnection)
{
    test::SocksClient open(local->port());
    ASSERT_TRUE(connectByName(open, "mainland.test", target->port()));
    // The SOCKS reply comes before the decision: switch once it is under way.
    ASSERT_TRUE(test::eventually([&] { return asked("mainland.test") >= 1; }));
    io.call([this] {
        router->setMode(Mode::global);
        return 0;
    });
    test::SocksClient next(local->port());
    ASSERT_TRUE(connectByName(next, "mainland.test", target->port()));
    EXPECT_TRUE(test::eventually([&] { return nodeConnections() == 1u; }));
    EXPECT_TRUE(open.exchange(1000, 200000)) << "the open connection kept its direct path";
    EXPECT_EQ(nodeConnections(), 1u);
}

namespace {

// pelarin-ss-local with pipes on standard input and on output and error.
class Program {
public:
    Program(std::vector<std::string> args, std::vector<std::string> env)
    {
        for (char** e = environ; *e; ++e) {
            env.emplace_back(*e);
        }
        std::vector<char*> envp;
        for (auto& e : env) {
            envp.push_back(e.data());
        }
        envp.push_back(nullptr);
        args.insert(args.begin(), PELARIN_SS_LOCAL);
        std::vector<char*> argv;
        for (auto& a : args) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        int in[2];
        int out[2];
        EXPECT_EQ(pipe(in), 0);
        EXPECT_EQ(pipe(out), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, out[1], 2);
        posix_spawn_file_actions_addclose(&actions, in[1]);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        EXPECT_EQ(posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), envp.data()), 0);
        posix_spawn_file_actions_destroy(&actions);
        close(in[0]);
        close(out[1]);
        m_in = in[1];
        m_out = out[0];
    }
    ~Program()
    {
        if (m_pid) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
        if (m_in >= 0) {
            close(m_in);
        }
        close(m_out);
    }
    // The exit code, or -1 while it still runs after the time-out.
    int finish()
    {
        const auto end = Steady::now() + 5s;
        while (Steady::now() < end) {
            waitFor("\x01", 50ms); // reads what there is for a moment
            int status = 0;
            if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_pid = 0;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
        }
        return -1;
    }
    void endInput()
    {
        close(m_in);
        m_in = -1;
    }
    void say(const std::string& line)
    {
        EXPECT_EQ(write(m_in, line.data(), line.size()), ssize_t(line.size()));
    }
    bool waitFor(const std::string& text, std::chrono::milliseconds timeout = 5s)
    {
        const auto end = Steady::now() + timeout;
        while (output.find(text) == std::string::npos && Steady::now() < end) {
            pollfd p{m_out, POLLIN, 0};
            if (poll(&p, 1, 50) > 0) {
                char b[4096];
                const ssize_t n = read(m_out, b, sizeof b);
                if (n <= 0) {
                    break;
                }
                output.append(b, std::size_t(n));
            }
        }
        return output.find(text) != std::string::npos;
    }
    std::string output;

private:
    pid_t m_pid = 0;
    int m_in = -1;
    int m_out = -1;
};

std::string writeFile(const std::string& path, const std::string& text)
{
    std::ofstream(path) << text;
    return path;
}

} // namespace

// The program as the client starts it: rules from its folder, a name from a
// hosts file, and the mode switched by a line on standard input.
TEST(SmartProgram, followsItsRulesAndTheModeItIsTold)
{
    test::IoThread io;
    std::unique_ptr<Listener> node;
    std::unique_ptr<test::TargetServer> target;
    io.call([&] {
        Settings s;
        s.server = "127.0.0.1";
        s.serverPort = 1;
        s.password = "dev-node";
        s.method = "chacha20-ietf";
        node = std::make_unique<Listener>(io.io, Listener::Kind::remote, s, test::loopback());
        node->start();
        target = std::make_unique<test::TargetServer>(io.io, "127.0.0.2");
        return 0;
    });
    const std::string dir = std::string(testing::TempDir()) + "smart-rules";
    std::filesystem::create_directories(dir);
    writeFile(dir + "/mainland-ranges.txt", "# the test's own\n127.0.0.2-127.0.0.2\nend 1\n");
    writeFile(dir + "/overrides.txt", "proxy node.test\nnonsense line\n");
    const std::string hosts = writeFile(dir + "/hosts", "127.0.0.2 mainland.test node.test\n");
    const std::uint16_t port = test::freePort();
    const std::uint16_t http = test::freePort();
    const std::uint16_t nodePort = io.call([&] { return node->port(); });
    Program program({"-s", "127.0.0.1", "-p", std::to_string(nodePort), "-k", "dev-node", "-m",
                     "chacha20-ietf", "-l", std::to_string(port), "--http-listen",
                     "127.0.0.1:" + std::to_string(http), "--status", "--mode", "smart", "--rules", dir},
                    {"CARES_HOSTS=" + hosts});
    ASSERT_TRUE(program.waitFor("listening on")) << program.output;
    EXPECT_NE(program.output.find("rules: 1 mainland ranges, 1 override lines"), std::string::npos)
        << program.output;
    EXPECT_NE(program.output.find("line 2 skipped: \"nonsense line\""), std::string::npos) << program.output;
    const auto nodeConnections = [&] {
        return io.call([&] { return node->stats().accepted; });
    };
    {
        test::SocksClient client(port);
        ASSERT_TRUE(connectByName(client, "mainland.test", target->port()));
        EXPECT_TRUE(client.exchange(1000, 100000));
        EXPECT_EQ(nodeConnections(), 0u);
    }
    {
        test::SocksClient client(http);
        client.write(view("CONNECT mainland.test:" + std::to_string(target->port()) + " HTTP/1.1\r\n\r\n"));
        std::uint8_t reply[39];
        ASSERT_TRUE(client.read(reply, sizeof reply));
        EXPECT_TRUE(client.exchange(2000, 50000));
        EXPECT_EQ(nodeConnections(), 0u);
    }
    // Both fronts' direct bytes (the requests' 16-byte heads, uploads, downloads) on the status line.
    EXPECT_TRUE(program.waitFor(" direct_up=" + std::to_string(16 + 1000 + 16 + 2000) +
                                " direct_down=" + std::to_string(100000 + 50000) + "\n"))
        << program.output;
    {
        test::SocksClient client(port);
        ASSERT_TRUE(connectByName(client, "node.test", target->port()));
        EXPECT_TRUE(test::eventually([&] { return nodeConnections() == 1u; }));
    }
    program.say("mode global\n");
    ASSERT_TRUE(program.waitFor("mode global")) << program.output;
    {
        test::SocksClient client(port);
        ASSERT_TRUE(connectByName(client, "mainland.test", target->port()));
        EXPECT_TRUE(test::eventually([&] { return nodeConnections() == 2u; }));
    }
    program.say("mode fast\n");
    EXPECT_TRUE(program.waitFor("unknown command on standard input ignored: \"mode fast\""))
        << program.output;
    program.say("mode smart\n");
    ASSERT_TRUE(program.waitFor("mode smart\n")) << program.output;
    // The end of the input stops the reading, not the program.
    program.endInput();
    std::this_thread::sleep_for(100ms);
    test::SocksClient client(port);
    ASSERT_TRUE(connectByName(client, "mainland.test", target->port()));
    EXPECT_TRUE(client.exchange(1000, 100000));
    EXPECT_EQ(nodeConnections(), 2u);
    io.call([&] {
        node.reset();
        target->close();
        return 0;
    });
}

TEST(SmartProgram, readsTheRangesBesideItWhenItsFolderHasNone)
{
    const std::string dir = std::string(testing::TempDir()) + "smart-rules-empty";
    std::filesystem::create_directories(dir);
    Program program({"-s", "127.0.0.1", "-p", "9", "-k", "k", "-m", "chacha20-ietf", "-l",
                     std::to_string(test::freePort()), "--mode", "smart", "--rules", dir},
                    {});
    ASSERT_TRUE(program.waitFor("listening on")) << program.output;
    std::smatch loaded;
    ASSERT_TRUE(std::regex_search(program.output, loaded, std::regex("rules: ([0-9]+) mainland ranges")))
        << program.output;
    EXPECT_GT(std::stoul(loaded[1]), 1000u) << program.output;
    EXPECT_NE(program.output.find("no override file " + dir + "/overrides.txt"), std::string::npos)
        << program.output;
}

TEST(SmartProgram, refusesAnUnknownMode)
{
    Program program({"-s", "127.0.0.1", "-p", "9", "-k", "k", "-m", "chacha20-ietf", "--mode", "fast"}, {});
    EXPECT_EQ(program.finish(), 2);
    EXPECT_NE(program.output.find("unknown mode \"fast\" (smart, global)"), std::string::npos)
        << program.output;
}
