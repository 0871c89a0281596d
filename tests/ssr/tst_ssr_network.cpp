// The local client and the node server on real loopback sockets: every
// protocol with every obfuscation, and the ways a peer can misbehave.
#include "net_fixture.h"

#include <gtest/gtest.h>

using namespace pelarin::ssr;
using namespace pelarin::ssr::test;
using namespace std::chrono_literals;

namespace {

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
    Pair(IoThread& io, Settings settings, Limits limits = {}, std::string clientPassword = {})
        : io(io)
    {
        io.call([&] {
            settings.serverPort = 1; // the server listens where we bind it
            server = std::make_unique<Listener>(io.io, Listener::Kind::remote, settings, loopback(), limits);
            server->start();
            settings.serverPort = server->port();
            if (!clientPassword.empty()) {
                settings.password = clientPassword;
            }
            client = std::make_unique<Listener>(io.io, Listener::Kind::local, settings, loopback(), limits);
            client->start();
            return 0;
        });
    }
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
        return io.call([this] { return client->stats(); });
    }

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
    std::string n = std::string(info.param.protocol) + "_" + info.param.obfs + "_" + info.param.method;
    for (char& c : n) {
        if (!std::isalnum(static_cast<unsigned char>(c))) {
            c = '_';
        }
    }
    return n;
}

template <class F> bool eventually(F condition)
{
    const auto end = std::chrono::steady_clock::now() + 3s;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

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
    TargetServer target6(io.io, "::1");
    const std::pair<Address, std::uint16_t> targets[] = {
        {Address::domain, target.port()}, {Address::ipv4, target.port()}, {Address::ipv6, target6.port()}};
    for (const auto& [type, port] : targets) {
        SocksClient socks(pair.port());
        ASSERT_TRUE(socks.connect(type, port));
        EXPECT_TRUE(socks.exchange(100'000, 1'000'000)) << "received " << socks.received;
    }
    EXPECT_EQ(target.badUploads() + target6.badUploads(), 0);
    io.call([&] {
        target6.close();
        return 0;
    });
}

INSTANTIATE_TEST_SUITE_P(AllCombinations, NetworkTable, ::testing::ValuesIn(combos()), comboName);

TEST_F(Network, WrongPasswordClosesThatConnectionOthersGoOn)
{
    Pair wrong(io, node("auth_aes128_md5", "tls1.2_ticket_auth", "aes-256-cfb"), {}, "not-the-password");
    Pair right(io, node("auth_aes128_md5", "tls1.2_ticket_auth", "aes-256-cfb"));
    SocksClient during(right.port());
    ASSERT_TRUE(during.connect(Address::ipv4, target.port()));
    for (int i = 0; i < 3; ++i) {
        SocksClient refused(wrong.port(), 2000);
        ASSERT_TRUE(refused.connect(Address::ipv4, target.port())); // the reply comes before the node answers
        EXPECT_FALSE(refused.exchange(10, 10));
    }
    EXPECT_TRUE(during.exchange(50'000, 500'000));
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
    std::jthread hangUp([&] {
        tcp::socket peer = fake.accept();
        std::uint8_t b[100];
        asio::read(peer, asio::buffer(b));
        peer.close();
    });
    SocksClient socks(client->port(), 3000);
    ASSERT_TRUE(socks.connect(Address::ipv4, target.port()));
    EXPECT_FALSE(socks.exchange(100, 1'000'000));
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
        tcp::acceptor fake(io.io, loopback());
        Settings s = node(protocol, "http_simple", "aes-128-ctr", fake.local_endpoint().port());
        auto client = io.call([&] {
            auto l = std::make_unique<Listener>(io.io, Listener::Kind::local, s, loopback());
            l->start();
            return l;
        });
        std::jthread garbage([&] {
            tcp::socket peer = fake.accept();
            const Bytes header = bytes("HTTP/1.1 200 OK\r\n\r\n");
            asio::write(peer, asio::buffer(header));
            std::error_code ec;
            for (int i = 0; i < 64 && !ec; ++i) {
                asio::write(peer, asio::buffer(randomBytes(4096)), ec);
            }
        });
        SocksClient socks(client->port(), 3000);
        ASSERT_TRUE(socks.connect(Address::ipv4, target.port()));
        EXPECT_FALSE(socks.exchange(10, 1'000'000));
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
    limits.handshake = 300ms;
    Pair pair(io, node("origin", "plain", "chacha20-ietf"), limits);
    SocksClient stalling(pair.port(), 3000);
    stalling.write(Bytes{5}); // half a greeting, then nothing
    SocksClient garbage(pair.port(), 3000);
    garbage.write(randomBytes(64));
    EXPECT_TRUE(garbage.closedByPeer());
    SocksClient good(pair.port());
    ASSERT_TRUE(good.connect(Address::domain, target.port()));
    EXPECT_TRUE(good.exchange(1000, 1000));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(stalling.closedByPeer());
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
}

TEST_F(Network, UnsupportedCommandsAreAnsweredAndClosed)
{
    Pair pair(io, node("origin", "plain", "aes-128-cfb"));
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
    Bytes head;
    putLe32(head, 1u << 30); // a gigabyte that nobody reads
    putLe32(head, 0);
    putLe32(head, 0);
    putLe32(head, 0);
    idle.write(head);
    std::this_thread::sleep_for(1500ms);
    // Kernel buffers on three loopback sockets plus our bounded buffers, not the gigabyte.
    const std::uint64_t stuck = target.written();
    EXPECT_LT(stuck, 48u << 20);
    SocksClient other(pair.port());
    ASSERT_TRUE(other.connect(Address::ipv4, target.port()));
    EXPECT_TRUE(other.exchange(10'000, 2'000'000));
    std::this_thread::sleep_for(300ms);
    EXPECT_LT(target.written() - stuck, (48u << 20) + 2'000'000u);
}

TEST_F(Network, ConnectionsBeyondTheCapAreRefused)
{
    Limits limits;
    limits.maxConnections = 2;
    Pair pair(io, node("origin", "plain", "salsa20"), limits);
    auto first = std::make_unique<SocksClient>(pair.port());
    SocksClient second(pair.port());
    ASSERT_TRUE(first->connect(Address::ipv4, target.port()));
    ASSERT_TRUE(second.connect(Address::ipv4, target.port()));
    SocksClient third(pair.port(), 3000);
    EXPECT_FALSE(third.connect(Address::ipv4, target.port()));
    EXPECT_EQ(pair.clientStats().refused, 1u);
    EXPECT_TRUE(first->exchange(10, 10));
    first.reset();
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
    EXPECT_GT(waited, 200ms);
    EXPECT_LT(waited, 3s);
}

TEST_F(Network, StopClosesEveryConnection)
{
    Pair pair(io, node("auth_chain_b", "plain", "aes-256-ctr"));
    SocksClient socks(pair.port(), 5000);
    ASSERT_TRUE(socks.connect(Address::ipv4, target.port()));
    io.call([&] {
        pair.client->stop();
        return 0;
    });
    EXPECT_TRUE(socks.closedByPeer());
    EXPECT_THROW(SocksClient late(pair.port()), std::system_error);
}
