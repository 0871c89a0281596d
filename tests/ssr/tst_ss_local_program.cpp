// pelarin-ss-local as the back end runs it: what it says about itself, what it
// refuses at start, its JSON settings file, and a clean stop on SIGTERM.
#include "net_fixture.h"
#include "program_fixture.h"

#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

using namespace pelarin::ssr;
using namespace pelarin::ssr::test;
using namespace std::chrono_literals;

TEST(SsLocalProgram, CapabilitiesNameSsr)
{
    Program p({"--capabilities"});
    EXPECT_EQ(p.finish(), 0);
    EXPECT_NE(p.output.find("\nfeatures: ssr socks5-connect http-proxy status rules\n"), std::string::npos)
        << p.output;
    EXPECT_NE(p.output.find("protocols: origin auth_aes128_md5 auth_aes128_sha1 auth_chain_a auth_chain_b"),
              std::string::npos);
    EXPECT_NE(p.output.find("udp: no"), std::string::npos);
}

TEST(SsLocalProgram, UnsupportedValuesAreRefusedAtStart)
{
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"-s", "h", "-p", "1", "-k", "k", "-m", "aes-256-cfb8"}, "unsupported method \"aes-256-cfb8\""},
        {{"-s", "h", "-p", "1", "-k", "k", "-m", "chacha20-ietf-poly1305", "-O", "auth_aes128_md5"},
         "cipher chacha20-ietf-poly1305 works only with protocol origin and obfs plain"},
        {{"-s", "h", "-p", "1", "-k", "k", "-m", "aes-128-gcm", "-o", "tls1.2_ticket_auth"},
         "cipher aes-128-gcm works only with protocol origin and obfs plain"},
        {{"-s", "h", "-p", "1", "-k", "k", "-m", "none", "-O", "auth_sha1_v4"},
         "unsupported protocol \"auth_sha1_v4\""},
        {{"-s", "h", "-p", "1", "-k", "k", "-m", "none", "-o", "tls1.3"}, "unsupported obfs \"tls1.3\""},
        {{"-s", "h", "-p", "70000", "-k", "k", "-m", "none"}, "-p is not a port number"},
        {{"-s", "h", "-p", "1", "-k", "k"}, "no method given"},
        {{"-s", "h", "-p", "1", "-k", "k", "-m", "none", "--bogus", "x"}, "unknown option --bogus"},
        {{"-c", "/nonexistent/config.json"}, "cannot read the configuration file"},
    };
    for (const auto& [args, message] : cases) {
        Program p(args);
        // A program that accepts the bad value and keeps running gives -1 after five seconds,
        // which fails here as well.
        EXPECT_EQ(p.finish(), 2) << message;
        EXPECT_NE(p.output.find(message), std::string::npos) << p.output;
    }
}

TEST(SsLocalProgram, SettingsFileServesAndSigtermStopsCleanly)
{
    IoThread io;
    TargetServer target(io.io);
    Settings s;
    s.server = "127.0.0.1";
    s.serverPort = 1;
    s.password = "file-secret";
    s.method = "aes-256-cfb";
    s.protocol = "auth_aes128_md5";
    s.obfs = "tls1.2_ticket_auth";
    // Built on the io thread, which runs its handlers. call() waits for the result, so capturing
    // locals by reference is fine.
    auto node = io.call([&] {
        auto l = std::make_unique<Listener>(io.io, Listener::Kind::remote, s, loopback());
        l->start();
        return l;
    });
    // The acceptor is destroyed on return, which frees the port for the program to bind.
    const std::uint16_t socksPort = [] {
        asio::io_context ctx;
        return tcp::acceptor(ctx, loopback()).local_endpoint().port();
    }();
    const std::string config =
        writeFile("ss-local.json",
                  R"({"server":"127.0.0.1","server_port":)" + std::to_string(node->port()) +
                      R"(,"password":"file-secret","method":"aes-256-cfb","protocol":"auth_aes128_md5",)"
                      R"("protocol_param":"","obfs":"tls1.2_ticket_auth","obfs_param":"",)"
                      R"("local_address":"127.0.0.1","local_port":)" +
                      std::to_string(socksPort) + "}");
    Program p({"-c", config});
    ASSERT_TRUE(p.waitFor("listening on 127.0.0.1:" + std::to_string(socksPort)));
    {
        SocksClient socks(socksPort);
        ASSERT_TRUE(socks.connect(Address::domain, target.port()));
        EXPECT_TRUE(socks.exchange(1000, 100'000));
    }
    // Sent is 1016 because the 16-byte size header goes ahead of the 1000 bytes of upload.
    ASSERT_TRUE(p.waitFor("localhost:" + std::to_string(target.port()) + " sent 1016 received 100000"));
    SocksClient open(socksPort); // still connected when the signal comes
    ASSERT_TRUE(open.connect(Address::ipv4, target.port()));
    p.signal(SIGTERM);
    EXPECT_EQ(p.finish(), 0);
    EXPECT_NE(p.output.find("stopping"), std::string::npos);
    EXPECT_TRUE(open.closedByPeer());
    // The password never reaches the log.
    EXPECT_EQ(p.output.find("file-secret"), std::string::npos);
    // Torn down on the io thread while it still runs; closing the target ends its accept loop
    // before the object goes away.
    io.call([&] {
        node.reset();
        target.close();
        return 0;
    });
}

TEST(SsLocalProgram, WithoutTheLegacyProviderRc4UsersAreRefusedAtStart)
{
    // An empty module folder: OpenSSL's legacy provider (RC4) cannot load.
    const std::string empty = std::string(::testing::TempDir()) + "no-openssl-modules";
    // The result is ignored, so a folder left by an earlier run will do.
    mkdir(empty.c_str(), 0700);
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"-m", "rc4-md5"}, "cipher rc4-md5 needs OpenSSL's legacy provider, which could not be loaded"},
        {{"-m", "aes-128-cfb", "-O", "auth_chain_a"},
         "protocol auth_chain_a needs RC4 from OpenSSL's legacy"},
        {{"-m", "none", "-O", "auth_chain_b_compatible"}, "protocol auth_chain_b_compatible needs RC4"},
    };
    for (const auto& [method, message] : cases) {
        std::vector<std::string> args{"-s", "127.0.0.1", "-p", "1",
                                      "-k", "k",         "-l", std::to_string(freePort())};
        args.insert(args.end(), method.begin(), method.end());
        Program p(args, {"OPENSSL_MODULES=" + empty});
        EXPECT_EQ(p.finish(), 2) << message;
        EXPECT_EQ(p.count(message), 1u) << p.output;
    }
    // What needs no RC4 still starts there.
    const std::uint16_t port = freePort();
    Program fine({"-s", "127.0.0.1", "-p", "1", "-k", "k", "-m", "aes-256-gcm", "-l", std::to_string(port)},
                 {"OPENSSL_MODULES=" + empty});
    EXPECT_TRUE(fine.waitFor("listening on"));
}

namespace {

// A node that reads everything and never answers.
class SilentNode {
public:
    SilentNode()
        : m_acceptor(m_io, loopback())
        , m_thread([this] {
            std::vector<std::jthread> readers;
            for (;;) {
                std::error_code ec;
                auto peer = std::make_shared<tcp::socket>(m_acceptor.accept(ec));
                // The destructor's own connection also lands here, with m_stop already set.
                // Returning destroys the readers, and each jthread joins, so this waits until
                // every peer has closed.
                if (ec || m_stop) {
                    return;
                }
                readers.emplace_back([peer] {
                    Bytes sink(1 << 16);
                    std::error_code e;
                    while (!e) {
                        peer->read_some(asio::buffer(sink), e);
                    }
                });
            }
        })
    {
    }
    ~SilentNode()
    {
        // Set before connecting: otherwise the loop could take the wake-up for an ordinary peer
        // and block in accept again.
        m_stop = true;
        asio::io_context io;
        tcp::socket wake(io);
        std::error_code ec;
        wake.connect(loopback(port()), ec);
        m_thread.join();
    }
    std::uint16_t port() const { return m_acceptor.local_endpoint().port(); }

private:
    asio::io_context m_io;
    tcp::acceptor m_acceptor;
    std::atomic<bool> m_stop{false};
    // Declared last so that the acceptor and the flag exist before the thread starts using them.
    std::thread m_thread;
};

// The kernel gives VmRSS in kB, so 20480 kB becomes 20.0. Returns 0 when the process or the line
// is gone, which leaves a running maximum unchanged.
double residentMegabytes(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::stod(line.substr(6)) / 1024.0;
        }
    }
    return 0;
}

} // namespace

TEST(SsLocalProgram, UploadToASilentTlsNodeStaysSmallAndEndsAtTheAnswerDeadline)
{
    SilentNode node;
    const std::uint16_t port = freePort();
    Program p({"-s", "127.0.0.1", "-p", std::to_string(node.port()), "-k", "k", "-m", "aes-128-ctr", "-O",
               "auth_aes128_md5", "-o", "tls1.2_ticket_auth", "-l", std::to_string(port), "--answer-timeout",
               "3"});
    ASSERT_TRUE(p.waitFor("listening on"));
    // Growth over the idle program: what the connection holds, whatever the
    // runtime's own share (the sanitizers' is some 20 MB).
    const double idle = residentMegabytes(p.pid());
    SocksClient socks(port, 20000);
    ASSERT_TRUE(socks.connect(Address::ipv4, 9));
    std::atomic<bool> ended{false};
    std::atomic<std::uint64_t> offered{0};
    std::jthread upload([&] {
        // 300 MB offered; writes block once the program stops reading.
        const Bytes chunk(1 << 20, 0x5a);
        for (int i = 0; i < 300; ++i) {
            std::error_code ec;
            asio::write(socks.socket(), asio::buffer(chunk), ec);
            if (ec) {
                break;
            }
            offered += chunk.size();
        }
        ended = true;
    });
    double peak = 0;
    while (!ended) {
        peak = std::max(peak, residentMegabytes(p.pid()));
        std::this_thread::sleep_for(20ms);
    }
    upload.join();
    EXPECT_LT(peak - idle, 20.0) << "idle " << idle << " MB, offered " << offered;
    EXPECT_LT(offered, 300u << 20); // the connection ended before taking it all
    ASSERT_TRUE(p.waitFor("node did not answer"));
    EXPECT_EQ(p.count("node did not answer"), 1u) << p.output;
}

TEST(SsLocalProgram, ATargetTheNodeCannotReachIsNotCalledAWrongPassword)
{
    IoThread io;
    Settings s;
    s.server = "127.0.0.1";
    s.serverPort = 1;
    s.password = "k";
    s.method = "aes-256-cfb";
    auto node = io.call([&] {
        auto l = std::make_unique<Listener>(io.io, Listener::Kind::remote, s, loopback());
        l->start();
        return l;
    });
    const std::uint16_t port = freePort();
    Program p({"-s", "127.0.0.1", "-p", std::to_string(node->port()), "-k", "k", "-m", "aes-256-cfb", "-l",
               std::to_string(port)});
    ASSERT_TRUE(p.waitFor("listening on"));
    SocksClient socks(port, 3000);
    // CONNECT succeeds even so, because the program replies to the client before the node has
    // reached the target. The failure shows only in the exchange.
    ASSERT_TRUE(socks.connect(Address::ipv4, freePort())); // nothing listens there
    EXPECT_FALSE(socks.exchange(10, 10));
    ASSERT_TRUE(p.waitFor("before answering"));
    // waitFor() has already seen the failure message, so a wrong hint about the password printed
    // with it would be found here.
    EXPECT_EQ(p.count("password"), 0u) << p.output;
    io.call([&] {
        node.reset();
        return 0;
    });
}
