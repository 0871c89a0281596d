// The HTTP proxy front of pelarin-ss-local as browsers and other programs use
// it: curl and Python clients against a local origin (plain and TLS) through
// the development node server, bad input, its answers when the node fails,
// and the status lines the desktop back end reads.
#include "crypto.h"
#include "http_front.h"
#include "net_fixture.h"
#include "program_fixture.h"

#include <gtest/gtest.h>
#include <sstream>

using namespace pelarin::ssr;
using namespace pelarin::ssr::test;
using namespace std::chrono_literals;

namespace {

const std::string certs = PELARIN_TEST_CERTS;
const std::string here = PELARIN_TEST_DIR;

// Byte i of the origin's patterned bodies.
std::uint8_t originByte(std::uint64_t i)
{
    // The argument moves on by one with each 64 KiB block: byte 0 asks for patternByte(0), byte
    // 65536 for patternByte(1). Equal offsets in neighbouring blocks therefore ask for different
    // values, which helps to show a block that was lost or sent twice.
    return patternByte((i % 65536 + i / 65536) % 65536);
}

std::string readAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Where a file first differs from the origin's pattern of that size; -1 when it does not.
long long firstMismatch(const std::string& path, std::uint64_t size)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<char> buf(1 << 20);
    std::uint64_t at = 0;
    while (in) {
        // The last read comes up short and puts the stream into its failed state, which ends the
        // loop. gcount still tells how many bytes arrived, so the tail is compared too.
        in.read(buf.data(), std::streamsize(buf.size()));
        const std::size_t n = std::size_t(in.gcount());
        for (std::size_t i = 0; i < n; ++i) {
            if (std::uint8_t(buf[i]) != originByte(at + i)) {
                return (long long)(at + i);
            }
        }
        at += n;
    }
    // A file that matches but ends early reports its own length: 299999 right bytes where 300000
    // were due give 299999. A file that cannot be opened gives 0 for a size above zero.
    return at == size ? -1 : (long long)at;
}

std::string hex(const Bytes& b)
{
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (const std::uint8_t c : b) {
        // High half first, so the byte 0xa9 becomes "a9", the usual spelling of a digest.
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// A tool run to its end: exit code and what it printed.
std::pair<int, std::string> run(std::vector<std::string> args, std::chrono::milliseconds timeout = 60000ms)
{
    const std::string program = args.front();
    // Program puts the program's name in front as argv[0] itself; left in the list, the name would
    // also arrive as the first real argument.
    args.erase(args.begin());
    Program p(args, {}, program);
    // A tool still running at the time-out gives -1, and p's destructor kills it on the way out.
    const int code = p.finish(timeout);
    return {code, p.output};
}

// A blocking client that writes raw bytes and reads until the proxy closes.
std::string exchangeRaw(std::uint16_t port, const std::string& request, int timeoutMs = 10000)
{
    SocksClient c(port, timeoutMs);
    // The request goes out as it stands, so a caller can send a broken head, or two requests in
    // one write, which curl would not do.
    c.write(view(request));
    return c.readToClose();
}

// Given to the node and to the local client alike, since both ends have to agree on the key, the
// method and the -O and -o settings.
const std::string nodeArgs[] = {"-k", "front-secret",    "-m", "aes-256-cfb",
                                "-O", "auth_aes128_md5", "-o", "tls1.2_ticket_auth"};

// The origin, the development node server and the local client with both ports.
class HttpFrontTest : public ::testing::Test {
protected:
    // One set of programs serves the whole suite, so the log in local->output gathers across the
    // tests. Each program is started after the previous one has printed its ready text, because
    // the next one needs its port or its service.
    static void SetUpTestSuite()
    {
        origin = new Program({here + "/http_origin.py", certs}, {}, "/usr/bin/python3");
        // Waiting for the newline makes sure that the whole line with the ports has come, not just
        // the first digits.
        ASSERT_TRUE(origin->waitFor("\n", 10000ms)) << origin->output;
        // Skips the six characters of "ports " and reads two numbers: "ports 40001 40002" sets
        // plainPort to 40001 and tlsPort to 40002.
        std::istringstream ports(origin->output.substr(origin->output.find("ports ") + 6));
        ports >> plainPort >> tlsPort;
        ASSERT_GT(plainPort, 0);
        nodePort = freePort();
        std::vector<std::string> args{"-s", "127.0.0.1", "-p", std::to_string(nodePort)};
        args.insert(args.end(), std::begin(nodeArgs), std::end(nodeArgs));
        node = new Program(args, {}, PELARIN_SSR_SERVER);
        ASSERT_TRUE(node->waitFor("serving")) << node->output;
        socksPort = freePort();
        httpPort = freePort();
        args = {"-s",
                "127.0.0.1",
                "-p",
                std::to_string(nodePort),
                "-l",
                std::to_string(socksPort),
                "--http-listen",
                "127.0.0.1:" + std::to_string(httpPort)};
        args.insert(args.end(), std::begin(nodeArgs), std::end(nodeArgs));
        local = new Program(args);
        // The line is awaited with its port, so the tests start when the HTTP side is listening.
        ASSERT_TRUE(local->waitFor("http proxy on 127.0.0.1:" + std::to_string(httpPort))) << local->output;
    }
    static void TearDownTestSuite()
    {
        // Deleting a Program kills its process. The client goes first and the origin last, the
        // reverse of the start. If the setup stopped early, the pointers not yet set are null and
        // delete does nothing.
        delete local;
        delete node;
        delete origin;
    }
    static std::string proxy() { return "http://127.0.0.1:" + std::to_string(httpPort); }
    static std::string url(const std::string& host, const std::string& path)
    {
        return "http://" + host + ":" + std::to_string(plainPort) + path;
    }
    static std::string file(const std::string& name) { return std::string(::testing::TempDir()) + name; }

    // Static, because SetUpTestSuite runs once, before gtest makes an object for the first test.
    static inline Program* origin = nullptr;
    static inline Program* node = nullptr;
    static inline Program* local = nullptr;
    static inline int plainPort = 0;
    static inline int tlsPort = 0;
    static inline std::uint16_t nodePort = 0;
    static inline std::uint16_t socksPort = 0;
    static inline std::uint16_t httpPort = 0;
};

} // namespace

TEST_F(HttpFrontTest, ConnectReachesATlsOriginByName)
{
    // curl itself checks the origin's certificate against the test CA, so exit code 0 and "ok"
    // show that the tunnel carried the TLS bytes unchanged between the two ends.
    const auto [code, out] = run({"/usr/bin/curl", "-sS", "--cacert", certs + "/ca.pem", "-x", proxy(),
                                  "https://localhost:" + std::to_string(tlsPort) + "/small"});
    EXPECT_EQ(code, 0) << out;
    EXPECT_EQ(out, "ok");
    // The name went to the node as a name.
    EXPECT_TRUE(local->waitFor("localhost:" + std::to_string(tlsPort) + " requests 1 sent")) << local->output;
}

TEST_F(HttpFrontTest, OneClientConnectionKeepsAliveAcrossTwoHostsAndTheirUpstreams)
{
    std::vector<std::string> args{"/usr/bin/curl", "-sS", "-v", "-x", proxy()};
    // Both names lead to the same origin, but the front keeps upstreams by host. The order
    // therefore asks for one reuse, one change of host and one more reuse.
    const char* hosts[] = {"localhost", "localhost", "127.0.0.1", "127.0.0.1"};
    for (int i = 0; i < 4; ++i) {
        // Each URL has its own output file, so the four answers can be compared afterwards. The
        // comparison rests on /conn answering differently for different connections to the origin.
        args.insert(args.end(), {url(hosts[i], "/conn"), "-o", file("conn" + std::to_string(i))});
    }
    const auto [code, out] = run(args);
    ASSERT_EQ(code, 0) << out;
    // curl's -v notes go to standard error, which run collects through the same pipe as standard
    // output. The first of the four requests opens the connection, which leaves three reuses.
    std::size_t reused = 0;
    for (std::size_t at = out.find("Re-using existing connection"); at != std::string::npos;
         at = out.find("Re-using existing connection", at + 1)) {
        ++reused;
    }
    EXPECT_EQ(reused, 3u) << out; // one connection to the proxy for all four
    const std::string seen[] = {readAll(file("conn0")), readAll(file("conn1")), readAll(file("conn2")),
                                readAll(file("conn3"))};
    EXPECT_FALSE(seen[0].empty());
    EXPECT_EQ(seen[0], seen[1]); // the same upstream for the same host
    EXPECT_EQ(seen[2], seen[3]);
    EXPECT_NE(seen[0], seen[2]); // a new one when the host changed
    // The count belongs to one upstream: two requests for each host, not four for the client's
    // connection.
    EXPECT_TRUE(local->waitFor("localhost:" + std::to_string(plainPort) + " requests 2 sent"));
    EXPECT_TRUE(local->waitFor("127.0.0.1:" + std::to_string(plainPort) + " requests 2 sent"));
}

TEST_F(HttpFrontTest, ARequestOnAKeptUpstreamTheOriginJustClosedGoesAgainOnANewOne)
{
    const std::string host = "localhost:" + std::to_string(plainPort);
    // Both requests leave in one write, so the second is already on its way while the first is
    // being answered. Its Connection: close makes the front hang up, which readToClose needs in
    // order to return.
    const std::string reply =
        exchangeRaw(httpPort, "GET http://" + host + "/drop-next HTTP/1.1\r\n\r\nGET http://" + host +
                                  "/conn HTTP/1.1\r\nConnection: close\r\n\r\n");
    // Starting at position 1 passes over the status line at the very beginning, so a hit is the
    // second answer.
    const std::size_t second = reply.find("HTTP/1.1 200 OK", 1);
    ASSERT_EQ(reply.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << reply;
    EXPECT_NE(second, std::string::npos) << reply;
    EXPECT_TRUE(local->waitFor(host + " requests 2 sent")) << local->output; // the upstream given up
}

TEST_F(HttpFrontTest, TheOriginSeesOriginFormAndNoProxyOrHopByHopHeaders)
{
    const auto [code, out] =
        run({"/usr/bin/curl", "-sS", "-x", proxy(), "-H", "Proxy-Connection: keep-alive", "-H",
             "Proxy-Authorization: Basic c2VjcmV0", "-H", "Connection: X-Private", "-H", "X-Private: 1", "-H",
             "X-Public: 2", url("localhost", "/headers?a=b")});
    ASSERT_EQ(code, 0) << out;
    EXPECT_EQ(out.rfind("GET /headers?a=b HTTP/1.1\n", 0), 0u) << out;
    EXPECT_NE(out.find("Host: localhost:" + std::to_string(plainPort)), std::string::npos) << out;
    EXPECT_NE(out.find("X-Public: 2"), std::string::npos) << out;
    // "Proxy-" covers both proxy headers sent above. "X-Private" and "Connection" would show up if
    // either the header itself or the list naming it had been passed on.
    for (const char* gone : {"Proxy-", "X-Private", "Connection"}) {
        EXPECT_EQ(out.find(gone), std::string::npos) << gone << " in " << out;
    }
}

TEST_F(HttpFrontTest, ChunkedUploadAndDownloadPassWhole)
{
    // An odd size does not divide evenly into buffers of an even size, so the last piece on the
    // way is a short one.
    Bytes upload(1'000'003);
    for (std::size_t i = 0; i < upload.size(); ++i) {
        upload[i] = patternByte(i * 7);
    }
    // The stream is a temporary: it is flushed and closed at the end of this statement, before
    // curl opens the file.
    std::ofstream(file("upload.bin"), std::ios::binary)
        .write(reinterpret_cast<const char*>(upload.data()), std::streamsize(upload.size()));
    // The origin's /echo answers with the length and the SHA-1 of what it received, so a short
    // string stands for the whole upload.
    const std::string expected = std::to_string(upload.size()) + " " + hex(sha1(upload));
    for (const bool chunked : {true, false}) {
        std::vector<std::string> args{
            "/usr/bin/curl",          "-sS", "-x", proxy(), "--data-binary", "@" + file("upload.bin"),
            url("localhost", "/echo")};
        if (chunked) {
            // Position 1 is right behind the program's name. With this header curl sends the body
            // in chunks; without it, curl announces a Content-Length.
            args.insert(args.begin() + 1, {"-H", "Transfer-Encoding: chunked"});
        }
        const auto [code, out] = run(args);
        EXPECT_EQ(code, 0) << out;
        EXPECT_EQ(out, expected) << (chunked ? "chunked" : "content-length");
    }
    const auto [code, out] = run({"/usr/bin/curl", "-sS", "-D", file("chunked.head"), "-x", proxy(), "-o",
                                  file("chunked.bin"), url("localhost", "/chunked?n=300000")});
    ASSERT_EQ(code, 0) << out;
    // curl takes the chunk framing off the body it saves, so the saved head is where the framing
    // of the answer can be seen.
    EXPECT_NE(readAll(file("chunked.head")).find("Transfer-Encoding: chunked"), std::string::npos);
    EXPECT_EQ(firstMismatch(file("chunked.bin"), 300000), -1);
}

TEST_F(HttpFrontTest, AHundredMegabyteDownloadIsByteExact)
{
    // 100 MiB are 104857600 bytes, or 1600 blocks of the 64 KiB pattern, far more than one read or
    // one buffer can hide.
    constexpr std::uint64_t size = 100ull << 20;
    const auto [code, out] = run({"/usr/bin/curl", "-sS", "-x", proxy(), "-o", file("big.bin"),
                                  url("localhost", "/bytes?n=" + std::to_string(size))},
                                 120000ms);
    ASSERT_EQ(code, 0) << out;
    EXPECT_EQ(firstMismatch(file("big.bin"), size), -1);
    std::remove(file("big.bin").c_str());
}

TEST_F(HttpFrontTest, TwoHundredParallelSmallRequestsAllGetTheirAnswer)
{
    // One script opens the requests side by side, so the front has many clients and upstreams at
    // the same time.
    const auto [code, out] = run({"/usr/bin/python3", here + "/http_clients.py", "parallel",
                                  std::to_string(httpPort), url("localhost", "/small"), "200"},
                                 120000ms);
    EXPECT_EQ(code, 0) << out;
    // The newline ties the count to 200 and not to a longer number that begins with it.
    EXPECT_NE(out.find("ok 200\n"), std::string::npos) << out;
}

TEST_F(HttpFrontTest, BadInputGetsItsAnswerAndALogLineAndTheProgramGoesOn)
{
    const std::string originHost = "localhost:" + std::to_string(plainPort);
    std::string flood = "GET http://" + originHost + "/small HTTP/1.1\r\n";
    // Lines of 21 bytes up to about three times the 65536-byte limit, with no blank line at the
    // end. The front has to refuse on size alone, as the end of the head does not come.
    while (flood.size() < 200'000) {
        flood += "X-Flood: 0123456789\r\n";
    }
    const struct {
        // Used in the failure messages, and to pick out the one case with further checks.
        const char* name;
        std::string request;
        std::string answer; // how the proxy's reply starts
        std::string logged;
    } cases[] = {
        {"not HTTP", "HELLO\r\n\r\n", "HTTP/1.1 400 Bad Request", "malformed request"},
        {"request line over 8 KB",
         "GET http://" + originHost + "/" + std::string(9000, 'a') + " HTTP/1.1\r\n\r\n",
         "HTTP/1.1 400 Bad Request", "request line longer than 8192 bytes"},
        {"header flood", flood, "HTTP/1.1 431 Request Header Fields Too Large", "header longer than 65536"},
        {"origin form", "GET /small HTTP/1.1\r\nHost: " + originHost + "\r\n\r\n", "HTTP/1.1 400 Bad Request",
         "not a proxy request"},
        {"https URI", "GET https://" + originHost + "/ HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request",
         "only http:// URIs"},
        {"CONNECT to port 0", "CONNECT localhost:0 HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request",
         "CONNECT to port 0"},
        {"CONNECT to a 256-byte name", "CONNECT " + std::string(256, 'a') + ":443 HTTP/1.1\r\n\r\n",
         "HTTP/1.1 400 Bad Request", "host name longer than 255 bytes"},
        {"a request for the front itself",
         "GET http://127.0.0.1:" + std::to_string(httpPort) + "/ HTTP/1.1\r\n\r\n", "HTTP/1.1 403 Forbidden",
         "is this proxy itself"},
        {"CONNECT to the SOCKS port", "CONNECT localhost:" + std::to_string(socksPort) + " HTTP/1.1\r\n\r\n",
         "HTTP/1.1 403 Forbidden", "is this proxy itself"},
        {"a body longer than announced",
         "POST http://" + originHost + "/echo HTTP/1.1\r\nContent-Length: 3\r\n\r\nabcdefgh\r\n\r\n",
         "HTTP/1.1 200 OK", "malformed request"},
    };
    // Each case has a connection of its own, and its reply is read until the front closes, so a
    // case that left the connection open would hold up the read.
    for (const auto& c : cases) {
        const std::string reply = exchangeRaw(httpPort, c.request);
        EXPECT_EQ(reply.rfind(c.answer, 0), 0u) << c.name << ": " << reply;
        EXPECT_TRUE(local->waitFor(c.logged)) << c.name;
        // Content-Length 3 takes "abc" out of "abcdefgh". The "defgh" behind it is read as a
        // request line and gets the 400, which also ends the connection. The digest looked for
        // below is the SHA-1 of "abc".
        if (std::string(c.name) == "a body longer than announced") {
            // The announced body was answered, the rest refused as the next request.
            EXPECT_NE(reply.find("3 a9993e364706816aba3e25717850c26c9cd0d89d"), std::string::npos) << reply;
            EXPECT_NE(reply.find("HTTP/1.1 400 Bad Request"), std::string::npos) << reply;
        }
    }
    // An ordinary request after all the bad ones shows that the same process still serves.
    const auto [code, out] = run({"/usr/bin/curl", "-sS", "-x", proxy(), url("localhost", "/small")});
    EXPECT_EQ(code, 0);
    EXPECT_EQ(out, "ok");
}

TEST_F(HttpFrontTest, AClientThatStopsReadingHoldsBackTheDownloadNotTheMemory)
{
    // The lambda runs on the spot and takes the resident size before the download begins. Linux
    // gives it in kB, so "VmRSS: 20480 kB" becomes 20.0; without such a line the result is 0.
    const double idle = [] {
        std::ifstream status("/proc/" + std::to_string(local->pid()) + "/status");
        for (std::string line; std::getline(status, line);) {
            if (line.rfind("VmRSS:", 0) == 0) {
                return std::stod(line.substr(6)) / 1024.0;
            }
        }
        return 0.0;
    }();
    SocksClient c(httpPort, 20000);
    // A small receive window, and nothing read: the front must stop reading the node.
    const int small = 4096;
    setsockopt(c.socket().native_handle(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    // 300 << 20 is 314572800 and still fits an int. The body is far larger than the growth allowed
    // below, so a front that kept on reading from the node would show it.
    c.write(view("GET " + url("localhost", "/bytes?n=" + std::to_string(300 << 20)) + " HTTP/1.1\r\n\r\n"));
    double peak = 0;
    // A hundred samples 20 ms apart watch the process for at least two seconds. The highest one
    // counts, since a single reading at the end could miss a peak.
    for (int i = 0; i < 100; ++i) {
        std::this_thread::sleep_for(20ms);
        std::ifstream status("/proc/" + std::to_string(local->pid()) + "/status");
        for (std::string line; std::getline(status, line);) {
            if (line.rfind("VmRSS:", 0) == 0) {
                peak = std::max(peak, std::stod(line.substr(6)) / 1024.0);
            }
        }
    }
    // The limit is on the growth over the idle size, so the program's own base size does not
    // matter.
    EXPECT_LT(peak - idle, 20.0) << "idle " << idle << " MB";
}

namespace {

// A node that takes connections and reads, but never answers.
class SilentNode {
public:
    SilentNode()
        : m_acceptor(m_io.io, loopback())
    {
        // The accept loop starts with the object; a test needs nothing but port().
        asio::co_spawn(m_io.io, accept(), asio::detached);
    }
    ~SilentNode()
    {
        // Closing the acceptor ends the waiting accept with an error, on which accept() returns.
        // Closing the peers ends their read loops in the same way.
        m_io.call([this] {
            // The overloads with an error code do not throw, so one failed close cannot keep the
            // other sockets from being closed.
            std::error_code ec;
            m_acceptor.close(ec);
            for (auto& p : m_peers) {
                p->close(ec);
            }
            return 0;
        });
    }
    std::uint16_t port() const { return m_acceptor.local_endpoint().port(); }

private:
    asio::awaitable<void> accept()
    {
        for (;;) {
            std::error_code ec;
            auto peer = std::make_shared<tcp::socket>(
                co_await m_acceptor.async_accept(asio::redirect_error(asio::use_awaitable, ec)));
            if (ec) {
                co_return;
            }
            // The list keeps the connection for the destructor to close. The reading coroutine
            // holds a reference of its own, so the socket outlives its last read whichever lets go
            // first.
            m_peers.push_back(peer);
            // The socket is passed as a parameter and not captured: a coroutine keeps its
            // parameters in its frame, while captures live in the lambda object, which is gone
            // after this statement.
            asio::co_spawn(
                m_io.io,
                [](std::shared_ptr<tcp::socket> p) -> asio::awaitable<void> {
                    Bytes sink(65536);
                    std::error_code e;
                    // What arrives is taken and dropped, so the front can deliver its request in
                    // full and lacks nothing but the answer.
                    while (!e) {
                        co_await p->async_read_some(asio::buffer(sink),
                                                    asio::redirect_error(asio::use_awaitable, e));
                    }
                }(peer),
                asio::detached);
        }
    }
    // Declared first, so it is built before the acceptor that uses its context and destroyed after
    // the acceptor and the sockets.
    IoThread m_io;
    tcp::acceptor m_acceptor;
    std::vector<std::shared_ptr<tcp::socket>> m_peers;
};

} // namespace

TEST(HttpFrontProgram, StatusLinesCountBothPortsAndTheRatesFallToZero)
{
    IoThread io;
    TargetServer target(io.io);
    Settings s;
    s.server = "127.0.0.1";
    s.serverPort = 1; // a node's settings need one; its listening port is chosen below
    s.password = "k";
    s.method = "chacha20-ietf";
    auto node = io.call([&] {
        auto l = std::make_unique<Listener>(io.io, Listener::Kind::remote, s, loopback());
        l->start();
        return l;
    });
    const std::uint16_t socks = freePort();
    const std::uint16_t http = freePort();
    // The front gets the port the node really listens on, while key and method repeat the node's
    // settings.
    Program p({"-s", "127.0.0.1", "-p", std::to_string(node->port()), "-k", "k", "-m", "chacha20-ietf", "-l",
               std::to_string(socks), "--http-listen", "127.0.0.1:" + std::to_string(http), "--status"});
    ASSERT_TRUE(p.waitFor("http proxy on"));
    EXPECT_EQ(p.count("traffic "), 0u); // nothing while idle
    {
        // Each client sits in a block of its own, so its connection is over before the wait for
        // conns=0.
        SocksClient viaSocks(socks);
        ASSERT_TRUE(viaSocks.connect(Address::domain, target.port()));
        EXPECT_TRUE(viaSocks.exchange(1000, 200'000));
    }
    {
        // CONNECT, then the same exchange: the front's bytes count too.
        SocksClient viaHttp(http);
        viaHttp.write(view("CONNECT localhost:" + std::to_string(target.port()) + " HTTP/1.1\r\n\r\n"));
        // The expected reply is 39 bytes long: 35 for the status line and 4 for the two line ends.
        // Reading exactly that many leaves the first byte of the tunnel for exchange.
        std::uint8_t reply[39];
        ASSERT_TRUE(viaHttp.read(reply, sizeof reply));
        EXPECT_EQ(std::string(reinterpret_cast<char*>(reply), sizeof reply),
                  "HTTP/1.1 200 Connection established\r\n\r\n");
        EXPECT_TRUE(viaHttp.exchange(3000, 50'000));
    }
    ASSERT_TRUE(p.waitFor("up_rate=0 down_rate=0 conns=0 direct_up=0 direct_down=0\n", 10000ms)) << p.output;
    // Up: two 16-byte requests and the uploads; down: the downloads (plain bytes, no protocol overhead).
    const std::string totals = "traffic up=" + std::to_string(16 + 1000 + 16 + 3000) +
                               " down=" + std::to_string(200'000 + 50'000) +
                               " up_rate=0 down_rate=0 conns=0 direct_up=0 direct_down=0\n";
    // The sums are up=4032 and down=250000. The CONNECT head and its 39-byte reply are not part of
    // them, nor is the SOCKS handshake.
    EXPECT_NE(p.output.find(totals), std::string::npos) << p.output;
    EXPECT_EQ(p.count("up_rate=0 down_rate=0"), 1u) << p.output; // one line at zero, then none
    std::size_t lines = 0;
    std::istringstream out(p.output);
    for (std::string line; std::getline(out, line);) {
        if (line.rfind("traffic ", 0) == 0) {
            ++lines;
            EXPECT_NE(line.find(" up_rate="), std::string::npos) << line;
            EXPECT_NE(line.find(" conns="), std::string::npos) << line;
        }
    }
    // At least one line while bytes were moving, and the one at zero.
    EXPECT_GE(lines, 2u);
    // Both use io's context, so they are shut down while io still exists.
    io.call([&] {
        node.reset();
        target.close();
        return 0;
    });
}

TEST(HttpFrontProgram, ASilentNodeGets504AndNoAnswerLines)
{
    SilentNode node;
    const std::uint16_t http = freePort();
    Program p({"-s", "127.0.0.1", "-p", std::to_string(node.port()), "-k", "k", "-m", "aes-128-ctr", "-l",
               std::to_string(freePort()), "--http-listen", "127.0.0.1:" + std::to_string(http), "--status",
               "--answer-timeout", "1"});
    ASSERT_TRUE(p.waitFor("http proxy on"));
    std::string replies[2];
    {
        // The second request runs beside the first, so both wait for the silent node together. The
        // jthread joins at the end of the block, before replies[1] is read, and the two threads
        // write to different elements.
        std::jthread second(
            [&] { replies[1] = exchangeRaw(http, "GET http://example.com/ HTTP/1.1\r\n\r\n"); });
        replies[0] = exchangeRaw(http, "GET http://example.com/ HTTP/1.1\r\n\r\n");
    }
    for (const std::string& reply : replies) {
        EXPECT_EQ(reply.rfind("HTTP/1.1 504 Gateway Timeout\r\n", 0), 0u) << reply;
        EXPECT_NE(reply.find("\r\n\r\nthe node did not answer within 1 s of the request\n"),
                  std::string::npos)
            << reply;
    }
    EXPECT_TRUE(p.waitFor("no-answer count=2\n")) << p.output;
    // The number grows with each request left without an answer: one line says 1, the next says 2.
    // A second line with 1 would mean that the count had started again in between.
    EXPECT_EQ(p.count("no-answer count=1\n"), 1u);
}

namespace {

// The front in this process with short limits, against a node in this process.
struct InProcess {
    explicit InProcess(Limits limits)
    {
        Settings s;
        s.server = "127.0.0.1";
        s.serverPort = 1;
        s.password = "k";
        s.method = "aes-128-ctr";
        s.protocol = "auth_aes128_sha1";
        node = io.call([&] {
            auto l = std::make_unique<Listener>(io.io, Listener::Kind::remote, s, loopback());
            l->start();
            return l;
        });
        // The port is known once the listener exists, so the node has to be built before the
        // front. Until here the settings carry the 1 from above.
        s.serverPort = node->port();
        front = io.call([&] {
            auto f = std::make_unique<HttpFront>(io.io, s, loopback(), limits);
            f->start();
            return f;
        });
    }
    ~InProcess()
    {
        // The front goes before the node it connects to, and both go through io.call while io is
        // still there.
        io.call([&] {
            front.reset();
            node.reset();
            return 0;
        });
    }
    Stats stats()
    {
        // Asked through io.call, where the front was also built, and not directly from the test.
        return io.call([&] { return front->stats(); });
    }
    // Declared first, so it outlives the node and the front, which both hold on to its context.
    IoThread io;
    std::unique_ptr<Listener> node;
    std::unique_ptr<HttpFront> front;
};

} // namespace

TEST(HttpFrontInProcess, AnUnfinishedHeadGets408AtTheHandshakeLimit)
{
    Limits limits;
    // Short enough for a quick test; the other limits keep their defaults.
    limits.handshake = 300ms;
    InProcess p(limits);
    // A head begun and never ended; a new connection that sends nothing at all.
    for (const std::string sent : {"GET http://example.com/ HTTP/1.1\r\nX-Never: ends", ""}) {
        const auto start = std::chrono::steady_clock::now();
        const std::string reply = exchangeRaw(p.front->port(), sent);
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(reply.rfind("HTTP/1.1 408 Request Timeout\r\n", 0), 0u) << sent << ": " << reply;
        EXPECT_NE(reply.find("the request head did not arrive within 300 ms"), std::string::npos) << reply;
        // The lower bound shows that the front waited for its limit and did not refuse at once.
        // The upper one leaves room for a slow machine and stays below the 10 seconds of
        // exchangeRaw.
        EXPECT_GE(took, 300ms);
        EXPECT_LT(took, 5s);
    }
}

TEST(HttpFrontInProcess, ATargetTheNodeCannotReachGets502)
{
    InProcess p({});
    const std::uint16_t nobody = freePort();
    const std::string reply =
        exchangeRaw(p.front->port(), "GET http://127.0.0.1:" + std::to_string(nobody) + "/ HTTP/1.1\r\n\r\n");
    EXPECT_EQ(reply.rfind("HTTP/1.1 502 Bad Gateway\r\n", 0), 0u) << reply;
    // The front does reach the node here; it is the node that fails to reach the target and hangs
    // up. The text therefore differs from the one for an unreachable node below.
    EXPECT_NE(reply.find("the node closed the connection before answering"), std::string::npos) << reply;
    // A node that cannot be reached at all.
    InProcess gone({});
    const std::uint16_t port = gone.front->port();
    // The listener stops, but the front keeps the old port in its settings, so its next attempt
    // finds nobody there.
    gone.io.call([&] {
        gone.node->stop();
        return 0;
    });
    const std::string refused = exchangeRaw(port, "GET http://example.com/ HTTP/1.1\r\n\r\n");
    EXPECT_EQ(refused.rfind("HTTP/1.1 502 Bad Gateway\r\n", 0), 0u) << refused;
    EXPECT_NE(refused.find("cannot connect to the node"), std::string::npos) << refused;
    const std::string tunnel = exchangeRaw(port, "CONNECT example.com:443 HTTP/1.1\r\n\r\n");
    // A CONNECT gets the 502 in place of its 200, so the front must not announce a tunnel before
    // it has reached the node.
    EXPECT_EQ(tunnel.rfind("HTTP/1.1 502 Bad Gateway\r\n", 0), 0u) << tunnel;
    // The two are the GET and the CONNECT sent to this front; the 502 from p is counted in p's own
    // front.
    EXPECT_TRUE(eventually([&] { return gone.stats().failed == 2u; })); // counted as each closes
}
