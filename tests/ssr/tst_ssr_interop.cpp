// Against an independent implementation, Debian's shadowsocks-libev
// (origin/plain), for every cipher both know: our local client through its
// ss-server, and its ss-local through our node server. scripts/install-deps.sh
// installs it; without it these tests fail rather than pass unseen.
#include "net_fixture.h"

#include <csignal>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

// POSIX leaves it to the program to declare environ. It is handed to posix_spawn so that the child
// inherits our environment.
extern char** environ;

using namespace pelarin::ssr;
using namespace pelarin::ssr::test;
using namespace std::chrono_literals;

namespace {

// ss-server or ss-local as a child process, stopped with SIGTERM; ready once
// port accepts.
class SsServer {
public:
    // Starts the program and then waits for port to accept. port is our side in both modes: the
    // listening port of ss-server, or the SOCKS port of ss-local when nodePort is given.
    SsServer(const std::string& program, std::uint16_t port, const std::string& method,
             std::uint16_t nodePort = 0)
    {
        const std::string p = std::to_string(port);
        std::vector<std::string> args{program,          "-s", "127.0.0.1", "-p", p, "-k",
                                      "interop-secret", "-m", method};
        if (nodePort != 0) { // ss-local: -p is the node's port, -l ours
            args = {program,
                    "-s",
                    "127.0.0.1",
                    "-p",
                    std::to_string(nodePort),
                    "-k",
                    "interop-secret",
                    "-m",
                    method,
                    "-b",
                    "127.0.0.1",
                    "-l",
                    p};
        }
        // argv points into the strings of args, so args must not change or go away before
        // posix_spawn has returned.
        std::vector<char*> argv;
        for (auto& a : args) {
            argv.push_back(a.data());
        }
        // The argument list has to end with a null pointer.
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Sends the child's stderr to /dev/null. File actions run in the child, so the test's own
        // stderr is untouched.
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        // posix_spawn does not search PATH, so program must be a path. It returns an error number
        // instead of setting errno, and the pid is unspecified on failure, hence the reset to 0.
        if (posix_spawn(&m_pid, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) {
            m_pid = 0;
        }
        posix_spawn_file_actions_destroy(&actions);
        // Ready once it accepts.
        for (int i = 0; i < 100 && m_pid; ++i) {
            // Each try uses a new socket and blocks in connect. With 100 tries and 20 ms between
            // them the wait is about 2 seconds, after which the constructor returns either way.
            asio::io_context io;
            tcp::socket s(io);
            std::error_code ec;
            s.connect(loopback(port), ec);
            if (!ec) {
                break;
            }
            std::this_thread::sleep_for(20ms);
        }
    }
    ~SsServer()
    {
        if (m_pid) {
            // The guard on m_pid matters: kill with pid 0 would signal our whole process group.
            // waitpid then reaps the child, so no zombie stays behind.
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
        }
    }
    // Tells whether the spawn succeeded, not whether the port was seen to accept.
    bool started() const { return m_pid != 0; }

private:
    pid_t m_pid = 0;
};

class Interop : public ::testing::TestWithParam<const char*> {
protected:
    void TearDown() override
    {
        // Closed on the io thread, where the target does its work. The 0 is merely a result for
        // call to hand back.
        io.call([this] {
            target.close();
            return 0;
        });
    }
    // Must stay above target, which is built on io.io and has to be destroyed first.
    IoThread io;
    TargetServer target{io.io};
};

} // namespace

TEST_P(Interop, DownloadAndSmallRequestsAreByteExact)
{
    const std::string program = findProgram("ss-server");
    ASSERT_FALSE(program.empty())
        << "ss-server not found: install shadowsocks-libev (scripts/install-deps.sh)";
    const std::uint16_t port = freePort();
    SsServer server(program, port, GetParam());
    ASSERT_TRUE(server.started());
    Settings s;
    s.server = "127.0.0.1";
    s.serverPort = port;
    s.password = "interop-secret";
    s.method = GetParam();
    auto client = io.call([&] {
        auto l = std::make_unique<Listener>(io.io, Listener::Kind::local, s, loopback());
        l->start();
        return l;
    });
    {
        // The block closes the large connection before the small ones start.
        SocksClient big(client->port(), 20000);
        ASSERT_TRUE(big.connect(Address::domain, target.port()));
        // Upload size first, then download size: 64 KiB up and 10 MiB down.
        EXPECT_TRUE(big.exchange(64 * 1024, 10 * 1024 * 1024)) << "received " << big.received;
    }
    int exact = 0;
    for (int i = 0; i < 200; ++i) {
        SocksClient small(client->port());
        ASSERT_TRUE(small.connect(i % 2 ? Address::ipv4 : Address::domain, target.port()));
        // Sizes shift with each round, from 200 up and 1000 down to 399 up and 2393 down, so that
        // chunk boundaries fall in different places. A successful exchange adds 1.
        exact += small.exchange(200 + i, 1000 + 7 * i);
    }
    EXPECT_EQ(exact, 200);
    EXPECT_EQ(target.badUploads(), 0);
    io.call([&] {
        // The listener was created on the io thread and is destroyed there too.
        client.reset();
        return 0;
    });
}

TEST_P(Interop, TheirLocalClientThroughOurNode)
{
    const std::string program = findProgram("ss-local");
    ASSERT_FALSE(program.empty())
        << "ss-local not found: install shadowsocks-libev (scripts/install-deps.sh)";
    Settings s;
    s.server = "127.0.0.1";
    // A filler value: the node listens on the address from loopback(), and its real port is read
    // back with port().
    s.serverPort = 1;
    s.password = "interop-secret";
    s.method = GetParam();
    auto node = io.call([&] {
        auto l = std::make_unique<Listener>(io.io, Listener::Kind::remote, s, loopback());
        l->start();
        return l;
    });
    const std::uint16_t socksPort = freePort();
    // The node must be listening before this, since its port goes on the command line of ss-local.
    SsServer local(program, socksPort, GetParam(), node->port());
    ASSERT_TRUE(local.started());
    {
        SocksClient big(socksPort, 20000);
        ASSERT_TRUE(big.connect(Address::ipv4, target.port()));
        // Uploads 3 MiB, far more than the other test, so their encryption and our decryption also
        // get a long stream.
        EXPECT_TRUE(big.exchange(3 * 1024 * 1024, 10 * 1024 * 1024)) << "received " << big.received;
    }
    int exact = 0;
    for (int i = 0; i < 50; ++i) {
        SocksClient small(socksPort);
        ASSERT_TRUE(small.connect(i % 2 ? Address::ipv4 : Address::domain, target.port()));
        exact += small.exchange(200 + i, 1000 + 7 * i);
    }
    EXPECT_EQ(exact, 50);
    EXPECT_EQ(target.badUploads(), 0);
    io.call([&] {
        node.reset();
        return 0;
    });
}

// 15 ciphers through both tests give 30 cases. The lambda turns dashes into underscores, as
// GoogleTest names require.
INSTANTIATE_TEST_SUITE_P(EveryCipherBothKnow, Interop,
                         ::testing::Values("rc4-md5", "aes-128-cfb", "aes-192-cfb", "aes-256-cfb",
                                           "aes-128-ctr", "aes-192-ctr", "aes-256-ctr", "chacha20",
                                           "chacha20-ietf", "salsa20", "aes-128-gcm", "aes-192-gcm",
                                           "aes-256-gcm", "chacha20-ietf-poly1305",
                                           "xchacha20-ietf-poly1305"),
                         [](const auto& info) {
                             std::string n = info.param;
                             for (char& c : n) {
                                 c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             }
                             return n;
                         });
