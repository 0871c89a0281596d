// The local client and the node server on real loopback sockets: every
// protocol with every obfuscation, and the ways a peer can misbehave.
#include "connect.h"
#include "net_fixture.h"

#include <functional>
#include <gtest/gtest.h>

using namespace pelarin::ssr;
using namespace pelarin::ssr::test;
using namespace std::chrono_literals;

namespace {

// port may stay 0 when the result goes to Pair, which fills in the port itself. Tests with a fake
// node pass that node's port.
Settings node(std::string protocol, std::string obfs, std::string method, std::uint16_t port = 0,
              std::string password = "dev-node")
{
    Settings s;
    s.server = "127.0.0.1";
    s.serverPort = port;
    s.password = std::move(password);
    s.method = std::move(method);
    s.protocol = std::move(protocol);
    s.obfs = std::move(obfs);
    return s;
}

// A node server and a local client in front of it, both on the io thread.
struct Pair {
    // Builds both listeners in one call on the io thread. The server must come first, because its
    // port is known only once it is bound and the client needs it. settings is taken by value, so
    // the caller's copy keeps its port and password.
    Pair(IoThread& io, Settings settings, Limits limits = {}, std::string clientPassword = {})
        : io(io)
    {
        io.call([&] {
            settings.serverPort = 1; // the server listens where we bind it
            server = std::make_unique<Listener>(io.io, Listener::Kind::remote, settings, loopback(), limits);
            server->start();
            settings.serverPort = server->port();
            // The server has already been built with the original password, so this changes the
            // client alone and makes the two ends disagree.
            if (!clientPassword.empty()) {
                settings.password = clientPassword;
            }
            client = std::make_unique<Listener>(io.io, Listener::Kind::local, settings, loopback(), limits);
            client->start();
            return 0;
        });
    }
    // Destroys the listeners on the io thread, the client before the server it connects to.
    ~Pair()
    {
        io.call([this] {
            client.reset();
            server.reset();
            return 0;
        });
    }
    std::uint16_t port() const { return client->port(); }
    Stats clientStats()
    {
        // Read on the io thread, so the counters are not read while a connection there is changing
        // them.
        return io.call([this] { return client->stats(); });
    }

    // A reference: the IoThread must outlive the Pair. It does in these tests, where io belongs to
    // the fixture and each Pair is a local of the test body.
    IoThread& io;
    std::unique_ptr<Listener> server;
    std::unique_ptr<Listener> client;
};

struct Combo {
    const char* protocol;
    const char* obfs;
    const char* method;
};

std::vector<Combo> combos()
{
    const char* protocols[] = {"origin", "auth_aes128_md5", "auth_aes128_sha1", "auth_chain_a",
                               "auth_chain_b"};
    const char* obfs[] = {"plain", "http_simple", "http_post", "tls1.2_ticket_auth"};
    const char* methods[] = {"aes-256-cfb", "chacha20-ietf", "none", "rc4-md5", "aes-128-ctr", "salsa20"};
    std::vector<Combo> out;
    int i = 0;
    for (const char* p : protocols) {
        for (const char* o : obfs) {
            out.push_back({p, o, methods[i % 6]});
            out.push_back({p, o, methods[(i + 1) % 6]});
            ++i;
        }
    }
    return out;
}

std::string comboName(const ::testing::TestParamInfo<Combo>& info)
{
    // The first operand has to be a std::string, since a const char* cannot be added to a string
    // literal.
    std::string n = std::string(info.param.protocol) + "_" + info.param.obfs + "_" + info.param.method;
    for (char& c : n) {
        if (!std::isalnum(static_cast<unsigned char>(c))) {
            c = '_';
        }
    }
    return n;
}

// GoogleTest calls TearDown after the test body has returned, so the locals, Pair among them, are
// gone before the target closes. io is declared first because target is built on it.
class Network : public ::testing::Test {
protected:
    IoThread io;
    TargetServer target{io.io};
    void TearDown() override
    {
        io.call([this] {
            target.close();
            return 0;
        });
    }
};

// Repeats Network because TEST_P needs a fixture derived from TestWithParam.
class NetworkTable : public ::testing::TestWithParam<Combo> {
protected:
    IoThread io;
    TargetServer target{io.io};
    void TearDown() override
    {
        io.call([this] {
            target.close();
            return 0;
        });
    }
};

} // namespace

TEST_P(NetworkTable, EveryAddressTypeCarriesBothDirections)
{
    const Combo c = GetParam();
    Pair pair(io, node(c.protocol, c.obfs, c.method));
    // A second target on the IPv6 loopback, so the machine running the test needs ::1.
    TargetServer target6(io.io, "::1");
    const std::pair<Address, std::uint16_t> targets[] = {
        {Address::domain, target.port()}, {Address::ipv4, target.port()}, {Address::ipv6, target6.port()}};
    // One connection per address type, since a SOCKS request names a single destination. Each
    // sends 100,000 bytes and fetches 1,000,000.
    for (const auto& [type, port] : targets) {
        SocksClient socks(pair.port());
        ASSERT_TRUE(socks.connect(type, port));
        EXPECT_TRUE(socks.exchange(100'000, 1'000'000)) << "received " << socks.received;
    }
    EXPECT_EQ(target.badUploads() + target6.badUploads(), 0);
    io.call([&] {
        // TearDown closes just the fixture's target, so this local one has to be closed here, on
        // the io thread.
        target6.close();
        return 0;
    });
}

INSTANTIATE_TEST_SUITE_P(AllCombinations, NetworkTable, ::testing::ValuesIn(combos()), comboName);

TEST_F(Network, WrongPasswordClosesThatConnectionOthersGoOn)
{
    // The node keeps the default password and the client gets another one.
    Pair wrong(io, node("auth_aes128_md5", "tls1.2_ticket_auth", "aes-256-cfb"), {}, "not-the-password");
    Pair right(io, node("auth_aes128_md5", "tls1.2_ticket_auth", "aes-256-cfb"));
    // Opened before the refusals and used after them, to show that a live connection is unaffected
    // by them.
    SocksClient during(right.port());
    ASSERT_TRUE(during.connect(Address::ipv4, target.port()));
    for (int i = 0; i < 3; ++i) {
        SocksClient refused(wrong.port(), 2000);
        ASSERT_TRUE(refused.connect(Address::ipv4, target.port())); // the reply comes before the node answers
        EXPECT_FALSE(refused.exchange(10, 10));
    }
    EXPECT_TRUE(during.exchange(50'000, 500'000));
    // Polled, because the last connection may be counted slightly after its client saw the close.
    EXPECT_TRUE(eventually([&] { return wrong.clientStats().failed == 3u; }));
}

TEST_F(Network, ServerClosingMidStreamEndsTheConnection)
{
    // A node that reads the first packet and then hangs up.
    tcp::acceptor fake(io.io, loopback());
    Settings s = node("auth_chain_a", "plain", "chacha20-ietf", fake.local_endpoint().port());
    auto client = io.call([&] {
        auto l = std::make_unique<Listener>(io.io, Listener::Kind::local, s, loopback());
        l->start();
        return l;
    });
    // The accept and read block, so the fake node needs its own thread while this one drives the
    // SOCKS client.
    std::jthread hangUp([&] {
        tcp::socket peer = fake.accept();
        std::uint8_t b[100];
        // asio::read returns once all 100 bytes are there, so the hang-up comes after the client
        // has begun to send.
        asio::read(peer, asio::buffer(b));
        peer.close();
    });
    SocksClient socks(client->port(), 3000);
    ASSERT_TRUE(socks.connect(Address::ipv4, target.port()));
    // The megabyte asked for cannot arrive, so exchange must report failure.
    EXPECT_FALSE(socks.exchange(100, 1'000'000));
    // Joined before the client goes away, so the thread is done with fake by then.
    hangUp.join();
    io.call([&] {
        client.reset();
        return 0;
    });
}

TEST_F(Network, GarbageFromTheServerEndsTheConnection)
{
    const char* protocols[] = {"auth_aes128_sha1", "auth_chain_b"};
    for (const char* protocol : protocols) {
        // A new acceptor and a new client per protocol, so the failed counter starts from zero and
        // must end at exactly 1.
        tcp::acceptor fake(io.io, loopback());
        Settings s = node(protocol, "http_simple", "aes-128-ctr", fake.local_endpoint().port());
        auto client = io.call([&] {
            auto l = std::make_unique<Listener>(io.io, Listener::Kind::local, s, loopback());
            l->start();
            return l;
        });
        std::jthread garbage([&] {
            tcp::socket peer = fake.accept();
            // A well-formed header with its closing blank line satisfies http_simple, so the
            // random bytes after it reach the protocol layer, which is what has to refuse them.
            const Bytes header = bytes("HTTP/1.1 200 OK\r\n\r\n");
            asio::write(peer, asio::buffer(header));
            std::error_code ec;
            // Sends up to 64 x 4096 = 262,144 bytes. A write error ends the loop early, as
            // expected once the client has closed the connection.
            for (int i = 0; i < 64 && !ec; ++i) {
                asio::write(peer, asio::buffer(randomBytes(4096)), ec);
            }
        });
        SocksClient socks(client->port(), 3000);
        ASSERT_TRUE(socks.connect(Address::ipv4, target.port()));
        EXPECT_FALSE(socks.exchange(10, 1'000'000));
        // No byte of the garbage may reach the application, not even before the refusal.
        EXPECT_EQ(socks.received, 0u) << protocol;
        garbage.join();
        EXPECT_TRUE(eventually([&] { return io.call([&] { return client->stats().failed; }) == 1u; }))
            << protocol;
        io.call([&] {
            client.reset();
            return 0;
        });
    }
}

TEST_F(Network, GarbageOrStallingSocksClientsAreDropped)
{
    Limits limits;
    // Short enough that the stalled client is dropped within the test.
    limits.handshake = 300ms;
    Pair pair(io, node("origin", "plain", "chacha20-ietf"), limits);
    SocksClient stalling(pair.port(), 3000);
    stalling.write(Bytes{5}); // half a greeting, then nothing
    SocksClient garbage(pair.port(), 3000);
    garbage.write(randomBytes(64));
    EXPECT_TRUE(garbage.closedByPeer());
    // Served while the other two misbehave, or just after, so neither may hold up the listener.
    SocksClient good(pair.port());
    ASSERT_TRUE(good.connect(Address::domain, target.port()));
    EXPECT_TRUE(good.exchange(1000, 1000));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(stalling.closedByPeer());
    // The clock starts after the good exchange, so this bounds what was left of the 300 ms
    // deadline, with ample room for a slow machine.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
}

TEST_F(Network, UnsupportedCommandsAreAnsweredAndClosed)
{
    Pair pair(io, node("origin", "plain", "aes-128-cfb"));
    // Each pair is the command sent and the reply expected. Reply 7 is SOCKS5 for "command not
    // supported".
    const std::pair<std::uint8_t, std::uint8_t> cases[] = {{3, 7}, {2, 7}}; // UDP ASSOCIATE, BIND
    for (const auto& [command, reply] : cases) {
        SocksClient socks(pair.port());
        EXPECT_FALSE(socks.connect(Address::ipv4, target.port(), command));
        EXPECT_EQ(socks.lastReply, reply);
        EXPECT_TRUE(socks.closedByPeer());
    }
}

TEST_F(Network, AReaderThatStopsHoldsTheSenderBack)
{
    Pair pair(io, node("auth_chain_a", "tls1.2_ticket_auth", "chacha20-ietf"));
    SocksClient idle(pair.port(), 10000);
    ASSERT_TRUE(idle.connect(Address::ipv4, target.port()));
    // The target's request is four little-endian words: the first asks for the download and the
    // third announces the upload, here none.
    Bytes head;
    putLe32(head, 1u << 30); // a gigabyte that nobody reads
    putLe32(head, 0);
    putLe32(head, 0);
    putLe32(head, 0);
    idle.write(head);
    // Gives the target time to fill the buffers on the way and come to a halt.
    std::this_thread::sleep_for(1500ms);
    // Kernel buffers on three loopback sockets plus our bounded buffers, not the gigabyte.
    const std::uint64_t stuck = target.written();
    // 48 MiB is under a twentieth of the gigabyte asked for. Without back-pressure the client or
    // node would go on reading and the count would run far past it.
    EXPECT_LT(stuck, 48u << 20);
    // A second connection through the same pair must run at full length while the first is stuck.
    SocksClient other(pair.port());
    ASSERT_TRUE(other.connect(Address::ipv4, target.port()));
    EXPECT_TRUE(other.exchange(10'000, 2'000'000));
    std::this_thread::sleep_for(300ms);
    // written() covers the whole target, so the 2,000,000 bytes fetched by other are allowed for
    // on top of the limit.
    EXPECT_LT(target.written() - stuck, (48u << 20) + 2'000'000u);
}

TEST_F(Network, ConnectionsBeyondTheCapAreRefused)
{
    Limits limits;
    limits.maxConnections = 2;
    Pair pair(io, node("origin", "plain", "salsa20"), limits);
    // Held by pointer so that it can be closed in the middle of the test to free its place.
    auto first = std::make_unique<SocksClient>(pair.port());
    SocksClient second(pair.port());
    // Both connections finish their SOCKS exchange first, so both places are surely taken when the
    // third arrives.
    ASSERT_TRUE(first->connect(Address::ipv4, target.port()));
    ASSERT_TRUE(second.connect(Address::ipv4, target.port()));
    SocksClient third(pair.port(), 3000);
    EXPECT_FALSE(third.connect(Address::ipv4, target.port()));
    EXPECT_EQ(pair.clientStats().refused, 1u);
    // The refusal must leave the connections already admitted working.
    EXPECT_TRUE(first->exchange(10, 10));
    first.reset();
    // The listener learns of the close on the io thread, so it gets a moment to release the place
    // before the fourth client tries.
    std::this_thread::sleep_for(100ms);
    SocksClient fourth(pair.port());
    ASSERT_TRUE(fourth.connect(Address::ipv4, target.port()));
    EXPECT_TRUE(fourth.exchange(10, 10));
}

TEST_F(Network, IdleConnectionsTimeOut)
{
    Limits limits;
    limits.idle = 300ms;
    Pair pair(io, node("auth_aes128_sha1", "http_post", "aes-192-ctr"), limits);
    SocksClient socks(pair.port(), 5000);
    ASSERT_TRUE(socks.connect(Address::ipv4, target.port()));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(socks.closedByPeer());
    const auto waited = std::chrono::steady_clock::now() - start;
    // The bound is 200 ms and not 300, because the idle time may already be running when connect
    // returns and start is taken.
    EXPECT_GT(waited, 200ms);
    // Well under the 5000 given to the client, so a close caused by the idle limit can be told
    // from the client giving up.
    EXPECT_LT(waited, 3s);
}

TEST_F(Network, StopClosesEveryConnection)
{
    Pair pair(io, node("auth_chain_b", "plain", "aes-256-ctr"));
    SocksClient socks(pair.port(), 5000);
    ASSERT_TRUE(socks.connect(Address::ipv4, target.port()));
    io.call([&] {
        // stop runs on the io thread like the rest of the listener's work. The object itself lives
        // on until Pair's destructor.
        pair.client->stop();
        return 0;
    });
    EXPECT_TRUE(socks.closedByPeer());
    // The constructor connects at once, and with nothing listening on the port that throws.
    EXPECT_THROW(SocksClient late(pair.port()), std::system_error);
}

TEST_F(Network, RequestAndHalfCloseAtOnceLoseNothing)
{
    // The node's handshake answer may come after the client's FIN.
    const Combo cases[] = {{"origin", "plain", "aes-256-cfb"},
                           {"auth_aes128_md5", "http_simple", "chacha20-ietf"},
                           {"auth_chain_a", "http_post", "aes-128-ctr"},
                           {"auth_aes128_md5", "tls1.2_ticket_auth", "aes-256-cfb"},
                           {"origin", "plain", "chacha20-ietf-poly1305"}};
    for (const Combo& c : cases) {
        Pair pair(io, node(c.protocol, c.obfs, c.method));
        int whole = 0;
        // Whether the FIN overtakes the node's handshake answer is a matter of timing, so each
        // case runs 20 times.
        for (int i = 0; i < 20; ++i) {
            SocksClient socks(pair.port());
            ASSERT_TRUE(socks.connect(Address::ipv4, target.port()));
            Bytes request;
            putLe32(request, 5000); // download
            putLe32(request, 0);
            putLe32(request, 0); // no upload
            putLe32(request, 0);
            socks.write(request);
            // The FIN follows straight after the 16-byte request. It ends just our sending side,
            // and the 5000 bytes must still come back.
            socks.socket().shutdown(tcp::socket::shutdown_send);
            Bytes got(5000);
            // Counts a round when all 5000 bytes came and the last one, at index 4999, has the
            // value that belongs at that position, which shows a shifted stream.
            whole += socks.read(got.data(), got.size()) && got[4999] == patternByte(4999);
        }
        EXPECT_EQ(whole, 20) << c.protocol << " " << c.obfs;
    }
}

TEST_F(Network, ASilentNodeIsDroppedAtTheAnswerDeadline)
{
    // Accepts and reads everything, answers nothing: a wrong user on a multi-user node looks so.
    tcp::acceptor silent(io.io, loopback());
    // Keeps the accepted sockets so that they can be closed at the end. Filled on the io thread
    // and, for that reason, emptied of its connections there too.
    std::vector<std::shared_ptr<tcp::socket>> peers;
    // A std::function, so that the handler can call it by name to accept the next peer. The
    // handler holds it by reference, so the acceptor must be closed before this goes out of scope.
    std::function<void()> acceptNext = [&] {
        auto peer = std::make_shared<tcp::socket>(io.io);
        // Capturing peer by value keeps the socket alive while the accept is pending.
        silent.async_accept(*peer, [&, peer](std::error_code ec) {
            if (ec) {
                return;
            }
            peers.push_back(peer);
            auto buf = std::make_shared<Bytes>(65536);
            auto drain = std::make_shared<std::function<void()>>();
            *drain = [peer, buf, drain] {
                // Each read overwrites the same buffer, so the data is thrown away. Reading on
                // keeps the client's writes from stalling, which leaves the missing answer as the
                // sole reason to drop it.
                peer->async_read_some(asio::buffer(*buf), [drain](std::error_code e, std::size_t) {
                    if (!e) {
                        (*drain)();
                    }
                });
            };
            (*drain)();
            acceptNext();
        });
    };
    io.call([&] {
        acceptNext();
        return 0;
    });
    Limits limits;
    limits.answer = 300ms;
    for (const char* obfs : {"plain", "tls1.2_ticket_auth"}) {
        Settings s = node("auth_aes128_sha1", obfs, "aes-128-ctr", silent.local_endpoint().port());
        auto client = io.call([&] {
            auto l = std::make_unique<Listener>(io.io, Listener::Kind::local, s, loopback(), limits);
            l->start();
            return l;
        });
        SocksClient socks(client->port(), 5000);
        ASSERT_TRUE(socks.connect(Address::ipv4, target.port()));
        socks.write(Bytes(100, 1));
        EXPECT_TRUE(socks.closedByPeer()) << obfs;
        // The drop must be counted as noAnswer, which sets a silent node apart from the other ways
        // to fail.
        EXPECT_TRUE(eventually([&] { return io.call([&] { return client->stats().noAnswer; }) == 1u; }))
            << obfs;
        io.call([&] {
            client.reset();
            return 0;
        });
    }
    // A node that answers late but within the deadline is not counted.
    limits.answer = 2s;
    Pair pair(io, node("auth_aes128_sha1", "tls1.2_ticket_auth", "aes-128-ctr"), limits);
    SocksClient socks(pair.port());
    ASSERT_TRUE(socks.connect(Address::ipv4, target.port()));
    EXPECT_TRUE(socks.exchange(1000, 1000));
    EXPECT_EQ(pair.clientStats().noAnswer, 0u);
    io.call([&] {
        // Closing the acceptor makes the pending accept finish with an error, and its handler then
        // returns without starting another. The peers are closed with an error code so that a
        // failure does not throw.
        silent.close();
        for (auto& p : peers) {
            std::error_code ec;
            p->close(ec);
        }
        return 0;
    });
}

TEST_F(Network, SocksMistakesGetTheirReplyAndAnOrderlyClose)
{
    Pair pair(io, node("origin", "plain", "aes-128-cfb"));
    struct Case {
        const char* what;
        Bytes send;   // after a good greeting unless it starts with 4
        Bytes expect; // the reply, empty for none
    };
    // Version 5, code 8 (address type not supported), a reserved byte, then address type 1 with a
    // zero address and port: 10 bytes.
    const Bytes refused8{5, 8, 0, 1, 0, 0, 0, 0, 0, 0};
    const Case cases[] = {
        {"empty host name", {5, 1, 0, 3, 0, 0, 80, 'x', 'y'}, {5, 1, 0, 1, 0, 0, 0, 0, 0, 0}},
        {"bad address type", {5, 1, 0, 9, 1, 2, 3, 4, 0, 80, 'x'}, refused8},
        {"unknown command", {5, 9, 0, 1, 127, 0, 0, 1, 0, 80, 'x'}, {5, 7, 0, 1, 0, 0, 0, 0, 0, 0}},
        {"socks4", {4, 1, 0, 80, 127, 0, 0, 1, 'u', 's', 'e', 'r', 0}, {}},
    };
    for (const Case& c : cases) {
        SocksClient socks(pair.port());
        // The greeting offers one method, 0 for no authentication, and gets a two-byte answer. The
        // SOCKS4 case skips it, because its wrong version byte has to be the first thing the
        // listener sees.
        if (c.send[0] == 5) {
            socks.write(Bytes{5, 1, 0});
            std::uint8_t greeting[2];
            ASSERT_TRUE(socks.read(greeting, 2));
        }
        socks.write(c.send);
        // Sized from the expected reply, so the SOCKS4 case reads nothing here and goes straight
        // to the check for end of stream.
        Bytes reply(c.expect.size());
        if (!reply.empty()) {
            ASSERT_TRUE(socks.read(reply.data(), reply.size())) << c.what;
        }
        EXPECT_EQ(reply, c.expect) << c.what;
        // Then end of stream, not a reset: nothing of ours was left unread.
        std::uint8_t b[16];
        std::error_code ec;
        // Several cases send bytes beyond the point of the mistake. Closing a TCP socket with
        // unread input makes the kernel send a reset, which would show here as an error other than
        // eof.
        socks.socket().read_some(asio::buffer(b), ec);
        EXPECT_EQ(ec, asio::error::eof) << c.what << ": " << ec.message();
    }
    // Each of the four mistakes has to count as one failed connection.
    EXPECT_TRUE(eventually([&] { return pair.clientStats().failed == std::size(cases); }));
}

TEST_F(Network, EveryAddressOfTheNodeIsTried)
{
    // What a name resolving to several addresses gives: the ones refused or
    // silent come first, each has its own time-out.
    const std::uint16_t closed = freePort();
    tcp::acceptor open(io.io, loopback());
    const std::vector<std::vector<tcp::endpoint>> cases = {
        {loopback(closed), {asio::ip::make_address("::1"), closed}, loopback(open.local_endpoint().port())},
        {loopback(open.local_endpoint().port())},
    };
    for (const auto& addresses : cases) {
        // The lambda starts the coroutine on the io thread and returns a future, and get() waits
        // on the test's thread. Waiting inside the lambda would block the very thread the
        // coroutine needs.
        const auto result =
            io.call([&] {
                  auto socket = std::make_shared<tcp::socket>(io.io);
                  auto attempts = std::make_shared<int>(0);
                  std::promise<std::pair<int, std::uint16_t>> done;
                  // Taken before the promise is moved into the completion handler.
                  auto future = done.get_future();
                  asio::co_spawn(
                      io.io,
                      [&addresses, socket, attempts]() -> asio::awaitable<void> {
                          // connectAny calls this once per address it tries, so the test can see
                          // how far down the list it went.
                          const std::function<void()> count = [attempts] {
                              ++*attempts;
                          };
                          co_await connectAny(*socket, addresses, 1s, count);
                      },
                      [socket, attempts,
                       p = std::make_shared<decltype(done)>(std::move(done))](std::exception_ptr e) {
                          // Port 0 stands for failure, which cannot equal the open acceptor's
                          // port.
                          p->set_value({*attempts, e ? 0 : socket->remote_endpoint().port()});
                      });
                  return future;
              }).get();
        // The first list needs 3 attempts, two refused and one accepted. The second has a single
        // address and succeeds at once.
        EXPECT_EQ(result.first, int(addresses.size()));
        EXPECT_EQ(result.second, open.local_endpoint().port());
    }
    auto failed = io.call([&] {
        auto socket = std::make_shared<tcp::socket>(io.io);
        std::promise<bool> done;
        auto future = done.get_future();
        // Copied into the coroutine below, since this vector ends with the lambda while the
        // connection attempt is still running.
        const std::vector<tcp::endpoint> none{loopback(closed)};
        asio::co_spawn(
            io.io, [socket, none]() -> asio::awaitable<void> { co_await connectAny(*socket, none, 1s); },
            [p = std::make_shared<decltype(done)>(std::move(done))](std::exception_ptr e) {
                // True when connectAny threw, which it must do once its one address has been
                // refused.
                p->set_value(!!e);
            });
        return future;
    });
    EXPECT_TRUE(failed.get());
}

TEST_F(Network, MultiUserNodeReadsMaxHashUserList)
{
    Settings s = node("auth_aes128_md5", "plain", "aes-256-cfb");
    const std::pair<const char*, const char*> accepted[] = {
        {"5#7:secret,9:other", "7:secret"}, {"5#7:secret,9:other", "9:other"}, {"7:secret", "7:secret"}};
    for (const auto& [serverParam, clientParam] : accepted) {
        s.protocolParam = serverParam;
        // Pair gives both ends the same parameter, here the server's user list, so its client is
        // replaced below by one that has a single user.
        Pair pair(io, s);
        io.call([&] {
            pair.client.reset();
            Settings c = s;
            // s still has port 0, because Pair changed just its own copy. The real port comes from
            // the running server.
            c.serverPort = pair.server->port();
            c.protocolParam = clientParam;
            pair.client = std::make_unique<Listener>(io.io, Listener::Kind::local, c, loopback());
            pair.client->start();
            return 0;
        });
        SocksClient socks(pair.port());
        ASSERT_TRUE(socks.connect(Address::ipv4, target.port()));
        EXPECT_TRUE(socks.exchange(100, 100)) << serverParam << " " << clientParam;
    }
    // "5#..." is not user 5; malformed lists are refused at start.
    for (const char* bad : {"x#7:secret", "5#7:secret,", "5#:secret", "5#7", "7:secret,8", "5#7:"}) {
        s.protocolParam = bad;
        // A non-zero port, so that the malformed list is what the settings are refused for.
        s.serverPort = 1;
        // The constructor itself has to throw. start() is not reached.
        EXPECT_THROW(Listener(io.io, Listener::Kind::remote, s, loopback()), ConfigError) << bad;
    }
    // The number before # is not a user id: "5#7:pw" gives one entry, user 7 with "pw".
    const auto users = parseUserList("5#7:pw");
    EXPECT_EQ(users.size(), 1u);
    EXPECT_EQ(users.count(5), 0u);
    EXPECT_EQ(users.at(7), "pw");
}
