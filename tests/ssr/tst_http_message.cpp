// The HTTP front's messages without sockets: heads read within their limits,
// bodies passed on as sent, heads rewritten for the next hop, the proxy's own
// targets and clients told apart, and the status lines' rhythm.
#include "http_front.h"
#include "http_message.h"
#include "traffic.h"

#include <asio/io_context.hpp>
#include <gtest/gtest.h>

using namespace pelarin::ssr;
using namespace pelarin::ssr::http;

namespace {

// Feeds the text in pieces of `step` bytes; returns what the reader took as
// the body and the text left after the message.
struct Fed {
    // The state in which feeding stopped: done, failed, or an earlier one when the text ran out
    // first.
    Reader::State state;
    std::string body;
    std::string rest;
};

Fed feedAll(Reader& r, const std::string& text, std::size_t step)
{
    Fed f;
    std::size_t at = 0;
    // Stops at the first message that is complete or broken. Whatever follows stays unread and
    // comes back as rest.
    while (at < text.size() && r.state() != Reader::State::done && r.state() != Reader::State::failed) {
        // Noted before the call, because the feed that takes the last bytes of a body can leave
        // the reader in done, and those bytes would then be missed.
        const bool inBody = r.state() == Reader::State::body;
        const std::size_t n = std::min(step, text.size() - at);
        // The reader may take less than it is offered, and took says how much. Sorting the bytes
        // by the state before the call works because a feed stops at the end of the head and does
        // not run on into the body.
        const std::size_t took = r.feed(text.data() + at, n);
        if (inBody) {
            f.body += text.substr(at, took);
        }
        at += took;
        if (took < n && r.state() != Reader::State::body) {
            continue; // the head ended inside this piece
        }
    }
    f.state = r.state();
    f.rest = text.substr(at);
    return f;
}

} // namespace

TEST(HttpMessage, BodiesPassAsSentUpToTheMessagesEnd)
{
    // Two chunks of 5 and 6 bytes, the second with an extension, then the closing chunk with a
    // trailer field. The same string serves as the expected body, since the reader hands the
    // framing on untouched.
    const std::string chunked = "5\r\nhello\r\n6;ext=1\r\n world\r\n0\r\nTrailer-A: x\r\n\r\n";
    const struct {
        const char* name;
        std::string message;
        std::string body;
    } cases[] = {
        {"none", "GET http://a/ HTTP/1.1\r\nHost: a\r\n\r\n", ""},
        {"content-length", "POST http://a/ HTTP/1.1\r\nContent-Length: 11\r\n\r\nhello world", "hello world"},
        {"chunked, framing and trailer included",
         "POST http://a/ HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n" + chunked, chunked},
    };
    for (const auto& c : cases) {
        // Steps of 1 cut through every line end and number, steps of 7 fall at uneven places, and
        // 4096 delivers the message together with the start of the next request in one piece.
        for (const std::size_t step : {std::size_t(1), std::size_t(7), std::size_t(4096)}) {
            Reader r(Reader::Kind::request);
            // A second request is glued on, so a reader that took one byte too many would show it
            // in rest.
            const Fed f = feedAll(r, c.message + "GET http://b/ HTTP/1.1\r\n\r\n", step);
            EXPECT_EQ(f.state, Reader::State::done) << c.name << " step " << step;
            EXPECT_EQ(f.body, c.body) << c.name << " step " << step;
            // The next request stays for the next round.
            EXPECT_EQ(f.rest, "GET http://b/ HTTP/1.1\r\n\r\n") << c.name << " step " << step;
            // One reader serves a whole kept connection; next() makes it ready for another head
            // after done.
            r.next();
            EXPECT_EQ(feedAll(r, f.rest, step).state, Reader::State::done);
            EXPECT_EQ(r.head().target, "http://b/");
        }
    }
}

TEST(HttpMessage, BadRequestsFailWithTheirStatus)
{
    const struct {
        const char* name;
        // Some texts break off without a line end or a blank line. They have to fail as soon as
        // the limit is passed, because a reader waiting for the end would go on collecting.
        std::string text;
        int status; // 0: no failure
        const char* reason;
    } cases[] = {
        {"not HTTP", "HELLO THERE\r\n\r\n", 400, "malformed request"},
        {"no version", "GET http://a/\r\n\r\n", 400, "malformed request"},
        {"request line of 8192 bytes", "GET http://a/" + std::string(8192 - 22, 'a') + " HTTP/1.1\r\n\r\n", 0,
         ""},
        {"request line of 8193 bytes", "GET http://a/" + std::string(8192 - 21, 'a') + " HTTP/1.1\r\n\r\n",
         400, "request line longer than 8192 bytes"},
        {"request line without end", "GET http://a/" + std::string(20000, 'a'), 400,
         "request line longer than 8192 bytes"},
        {"64 KB of headers", "GET http://a/ HTTP/1.1\r\n" + std::string(65536, 'x'), 431,
         "header longer than 65536 bytes"},
        {"header flood",
         "GET http://a/ HTTP/1.1\r\n" +
             [] {
                 std::string s;
                 // Lines of 12 bytes until 100000 is reached, which gives 8334 lines or 100008
                 // bytes. Unlike the run of x above, each line is well formed, so size is the one
                 // thing wrong.
                 while (s.size() < 100000) {
                     s += "X-Flood: 1\r\n";
                 }
                 return s;
             }(),
         431, "header longer than 65536 bytes"},
        {"length and chunked at once",
         "POST http://a/ HTTP/1.1\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n", 400,
         "malformed request"},
        {"bad chunk size", "POST http://a/ HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", 400,
         "malformed body"},
    };
    for (const auto& c : cases) {
        Reader r(Reader::Kind::request);
        // Pieces of 4096 bytes spread the long lines over several calls, so the limits have to
        // hold across feeds and not just within one.
        const Fed f = feedAll(r, c.text, 4096);
        if (c.status == 0) {
            EXPECT_EQ(f.state, Reader::State::done) << c.name << ": " << r.failure().reason;
            continue;
        }
        EXPECT_EQ(f.state, Reader::State::failed) << c.name;
        EXPECT_EQ(r.failure().status, c.status) << c.name;
        // Compared as a prefix, so a reason may carry more detail behind the expected words.
        EXPECT_EQ(r.failure().reason.rfind(c.reason, 0), 0u) << c.name << ": " << r.failure().reason;
    }
}

TEST(HttpMessage, ResponsesKnowWhereTheyEnd)
{
    const struct {
        const char* name;
        std::string text;
        // Passed to expectNoBody: the response answers a HEAD request.
        bool headRequest;
        bool untilClose;
        std::string body;
    } cases[] = {
        {"length", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", false, false, "ok"},
        {"HEAD ignores the length", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n", true, false, ""},
        {"204", "HTTP/1.1 204 No Content\r\n\r\n", false, false, ""},
        {"until the close", "HTTP/1.1 200 OK\r\n\r\nall of it", false, true, "all of it"},
    };
    for (const auto& c : cases) {
        Reader r(Reader::Kind::response);
        // A response does not say that it answers a HEAD, so the reader has to be told before the
        // head is fed. Otherwise it would wait for the 2 bytes that Content-Length announces.
        r.expectNoBody(c.headRequest);
        Fed f = feedAll(r, c.text, 3);
        EXPECT_EQ(r.untilClose(), c.untilClose) << c.name;
        // With neither a length nor chunks the body lasts as long as the connection. Feeding
        // therefore leaves the reader in body, and end(), which stands for the close, completes
        // the message.
        if (c.untilClose) {
            EXPECT_EQ(f.state, Reader::State::body) << c.name;
            r.end();
        }
        EXPECT_EQ(r.state(), Reader::State::done) << c.name;
        EXPECT_EQ(f.body, c.body) << c.name;
    }
    // A body cut short by the close is not a whole answer.
    Reader cut(Reader::Kind::response);
    // Ten bytes are announced and three arrive, so the same end() that completes a body without a
    // length has to fail here.
    feedAll(cut, "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc", 100);
    cut.end();
    EXPECT_EQ(cut.state(), Reader::State::failed);
}

TEST(HttpMessage, TheOriginGetsOriginFormWithoutHopByHopHeaders)
{
    Reader r(Reader::Kind::request);
    // Proxy-Connection, Proxy-Authorization, Keep-Alive, TE and Upgrade concern one hop by their
    // nature, while X-Private does so because Connection names it.
    const std::string text = "POST http://example.com:8080/a/b?c=d#frag HTTP/1.1\r\n"
                             "Host: wrong.example\r\n"
                             "Proxy-Connection: keep-alive\r\n"
                             "Proxy-Authorization: Basic eA==\r\n"
                             "Connection: keep-alive, X-Private, Content-Length\r\n"
                             "Keep-Alive: timeout=5\r\n"
                             "TE: trailers\r\n"
                             "Upgrade: h2c\r\n"
                             "X-Private: 1\r\n"
                             "Content-Length: 0\r\n"
                             "Cookie: a=b\r\n\r\n";
    ASSERT_EQ(feedAll(r, text, 4096).state, Reader::State::done);
    Failure why;
    const auto to = absoluteTarget(r.head().target, why);
    ASSERT_TRUE(to) << why.reason;
    // Host comes from the request's target and not from the header sent, and the fragment is
    // dropped. Content-Length stays although Connection names it, since without it the next hop
    // could not tell where the body ends.
    EXPECT_EQ(originRequest(r.head(), *to), "POST /a/b?c=d HTTP/1.1\r\n"
                                            "Host: example.com:8080\r\n"
                                            "Content-Length: 0\r\n"
                                            "Cookie: a=b\r\n\r\n");

    Reader response(Reader::Kind::response);
    ASSERT_EQ(feedAll(response,
                      "HTTP/1.1 200 OK\r\nConnection: close, X-Hop\r\nX-Hop: 1\r\nProxy-Authenticate: x\r\n"
                      "Transfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
                      4096)
                  .state,
              Reader::State::done);
    // The second argument says whether the client's connection stays open; when it is false,
    // Connection: close is added. Transfer-Encoding is kept in both cases because the body travels
    // on with its chunk framing.
    EXPECT_EQ(clientResponse(response.head(), true, false),
              "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n");
    EXPECT_EQ(clientResponse(response.head(), false, false),
              "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n");
}

TEST(HttpMessage, TargetsAreCheckedBeforeTheNodeSeesThem)
{
    const struct {
        const char* name;
        bool connect;
        std::string target;
        int status; // 0: served
        std::string key;
        // Left empty where the case does not check the address header.
        std::vector<std::uint8_t> header;
    } cases[] = {
        {"name",
         true,
         "example.com:443",
         0,
         "example.com:443",
         {3, 11, 'e', 'x', 'a', 'm', 'p', 'l', 'e', '.', 'c', 'o', 'm', 1, 187}},
        {"IPv4 literal", true, "10.1.2.3:80", 0, "10.1.2.3:80", {1, 10, 1, 2, 3, 0, 80}},
        {"IPv6 literal",
         true,
         "[::1]:8443",
         0,
         "[::1]:8443",
         {4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0x20, 0xfb}},
        {"port 0", true, "example.com:0", 400, "", {}},
        {"no port", true, "example.com", 400, "", {}},
        {"name of 255 bytes", true, std::string(255, 'a') + ":1", 0, std::string(255, 'a') + ":1", {}},
        {"name of 256 bytes", true, std::string(256, 'a') + ":1", 400, "", {}},
        {"absolute URI, default port", false, "http://example.com/x", 0, "example.com:80", {}},
        {"origin form", false, "/x", 400, "", {}},
        {"https URI", false, "https://example.com/", 400, "", {}},
        {"absolute URI, port 0", false, "http://example.com:0/", 400, "", {}},
    };
    for (const auto& c : cases) {
        Failure why;
        const auto to = c.connect ? connectTarget(c.target, why) : absoluteTarget(c.target, why);
        if (c.status != 0) {
            EXPECT_FALSE(to) << c.name;
            EXPECT_EQ(why.status, c.status) << c.name;
            continue;
        }
        ASSERT_TRUE(to) << c.name << ": " << why.reason;
        EXPECT_EQ(to->key(), c.key) << c.name;
        if (!c.header.empty()) {
            EXPECT_EQ(to->addressHeader(), c.header) << c.name;
        }
    }
}

TEST(HttpMessage, OnlyLoopbackClientsUnlessAskedAndNoRequestForItself)
{
    const auto a = [](const char* text) {
        return asio::ip::make_address(text);
    };
    // The first address is the one the front listens on, the second the client's. Listening on
    // loopback admits loopback clients alone; listening on another address admits clients from the
    // network as well.
    EXPECT_TRUE(clientAllowed(a("127.0.0.1"), a("127.0.0.1")));
    EXPECT_TRUE(clientAllowed(a("::1"), a("::1")));
    // An IPv4 client can appear in its IPv6-mapped form and must still count as loopback.
    EXPECT_TRUE(clientAllowed(a("127.0.0.1"), a("::ffff:127.0.0.1")));
    EXPECT_FALSE(clientAllowed(a("127.0.0.1"), a("192.168.1.20")));
    EXPECT_FALSE(clientAllowed(a("::1"), a("fe80::1")));
    EXPECT_TRUE(clientAllowed(a("0.0.0.0"), a("192.168.1.20")));
    EXPECT_TRUE(clientAllowed(a("192.168.1.2"), a("192.168.1.20")));

    const std::vector<std::uint16_t> own{12307, 12308};
    const auto listen = a("127.0.0.1");
    // Spellings that lead back to this machine: further 127.x addresses, the unspecified address,
    // localhost in capitals and a name below .localhost. Missing one would let the front connect
    // to itself.
    const std::pair<const char*, std::uint16_t> loops[] = {
        {"127.0.0.1", 12307}, {"localhost", 12307}, {"LOCALHOST", 12308},   {"127.0.0.2", 12307},
        {"::1", 12308},       {"0.0.0.0", 12307},   {"a.localhost", 12307},
    };
    for (const auto& [host, port] : loops) {
        EXPECT_TRUE(isOwnAddress(host, port, own, listen)) << host << ":" << port;
    }
    // Each pair fails on one point: the port is not one of ours, or the host is not this machine.
    // "notlocalhost" ends in the right letters but has no dot before them.
    const std::pair<const char*, std::uint16_t> others[] = {
        {"127.0.0.1", 8080}, {"example.com", 12307}, {"10.0.0.1", 12307}, {"notlocalhost", 12307}};
    for (const auto& [host, port] : others) {
        EXPECT_FALSE(isOwnAddress(host, port, own, listen)) << host << ":" << port;
    }
    // The address listened on counts as our own even when it is not loopback.
    EXPECT_TRUE(isOwnAddress("192.168.1.2", 12307, own, a("192.168.1.2")));
}

TEST(StatusReporter, ALineEachBusyPeriodOneMoreAtZeroNoneWhileIdle)
{
    asio::io_context io;
    Meter meter;
    std::vector<std::string> lines;
    StatusReporter reporter(
        io, meter, [&](const std::string& l) { lines.push_back(l); }, std::chrono::milliseconds(20));
    // The reporter's timer advances while this runs and at no other time, so the meter calls
    // between two runs fall into the same interval. restart() lets the context run again if it had
    // stopped for lack of work.
    const auto runFor = [&](int ms) {
        io.restart();
        io.run_for(std::chrono::milliseconds(ms));
    };
    // About three intervals of 20 ms, time enough for an unwanted line to appear.
    runFor(60);
    EXPECT_TRUE(lines.empty()); // idle from the start

    meter.opened();
    meter.sent(1000);
    meter.received(5000);
    // The flag marks bytes of the direct path, which also count in the totals: 1000 + 30 gives
    // up=1030, and 5000 + 700 gives down=5700.
    meter.sent(30, true);
    meter.received(700, true);
    // One and a half intervals, so a single report is due.
    runFor(30);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("traffic up=1030 down=5700 up_rate=", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find(" conns=1"), std::string::npos) << lines[0];
    // The space after the 0 limits the match to a rate of exactly zero.
    EXPECT_EQ(lines[0].find("up_rate=0 "), std::string::npos) << lines[0];

    meter.closed();
    // About ten intervals, during which the rates run down to zero and further silent ticks would
    // reveal a repeated line.
    runFor(200);
    ASSERT_EQ(lines.size(), 2u); // the rates fell to zero: one line, then silence
    // The totals hold both paths; the direct part is told apart.
    EXPECT_EQ(lines[1],
              "traffic up=1030 down=5700 up_rate=0 down_rate=0 conns=0 direct_up=30 direct_down=700");

    meter.noAnswer();
    meter.noAnswer();
    meter.answered();
    meter.noAnswer();
    runFor(100);
    // The two traffic lines from before and one for each noAnswer(); answered() writes no line of
    // its own.
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[2], "no-answer count=1");
    EXPECT_EQ(lines[3], "no-answer count=2");
    EXPECT_EQ(lines[4], "no-answer count=1"); // an answer in between starts the run again
}
