#pragma once

// HTTP/1.x messages as the proxy front sees them, on top of http-parser:
// heads parsed and bounded, bodies passed on byte for byte (chunked framing
// included) up to the message's end, and the heads rewritten for the next hop.
// No sockets here, so the fuzz target can drive it.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace pelarin::ssr::http {

struct Header {
    std::string name;
    std::string value;
};

struct Head {
    std::string method; // requests
    std::string target; // requests: as sent (absolute URI, authority for CONNECT)
    int status = 0;     // responses
    std::string reason; // responses
    unsigned major = 1;
    unsigned minor = 1;
    std::vector<Header> headers;
    bool keepAlive = false; // the sender will keep the connection after this message
};

// Why a message cannot be served: the answer's status and a one-line reason.
struct Failure {
    int status = 400;
    std::string reason;
};

struct HeadLimits {
    std::size_t line = std::size_t(8) * 1024;   // request or status line
    std::size_t total = std::size_t(64) * 1024; // the whole head
};

// Reads the messages of one direction of a connection, one after another.
class Reader {
public:
    enum class Kind { request, response };
    enum class State { head, body, done, failed };

    explicit Reader(Kind kind, HeadLimits limits = {});
    ~Reader();
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    // Takes bytes of the current message and returns how many it took: in
    // the head, up to its end; in the body, up to the message's end (those
    // bytes are the body as sent). Takes nothing once done or failed.
    std::size_t feed(const char* data, std::size_t size);
    // The peer closed: ends a body that runs until the close, or fails.
    void end();
    // Before a response's head: the request was HEAD, so no body follows.
    void expectNoBody(bool none) { m_noBody = none; }
    // After done: ready for the connection's next message.
    void next();

    State state() const { return m_state; }
    const Head& head() const { return m_head; }
    const Failure& failure() const { return m_failure; }
    // The body lasts until the peer closes (a response without length).
    bool untilClose() const { return m_untilClose; }

private:
    struct Parser;
    void fail(int status, std::string reason);
    Kind m_kind;
    HeadLimits m_limits;
    std::unique_ptr<Parser> m_parser;
    State m_state = State::head;
    Head m_head;
    Failure m_failure;
    std::size_t m_headBytes = 0;
    bool m_lineSeen = false;
    bool m_noBody = false;
    bool m_untilClose = false;
    bool m_valueLast = false;
    bool m_headComplete = false;
    bool m_messageComplete = false;
    friend struct Callbacks;
};

// Where a proxy request goes.
struct Destination {
    std::string host; // without brackets for an IPv6 literal
    std::uint16_t port = 0;
    std::string path; // origin form ("/" at least); empty for CONNECT
    std::string key() const;
    // The node protocol's address header: an address literal as such, a name as a name.
    std::vector<std::uint8_t> addressHeader() const;
};

// "http://host[:port]/path?query" of a plain request; "host:port" of a CONNECT.
std::optional<Destination> absoluteTarget(const std::string& uri, Failure& why);
std::optional<Destination> connectTarget(const std::string& authority, Failure& why);

// The request for the origin: origin-form target, Host from the URI, no
// Proxy-* or hop-by-hop headers.
std::string originRequest(const Head& request, const Destination& to);
// The response for the client, its hop-by-hop headers replaced by ours.
std::string clientResponse(const Head& response, bool keepAlive, bool clientIsHttp10);
// An answer of the proxy itself, with the reason as its one-line body.
std::string errorResponse(const Failure& failure);
std::string statusText(int status);

} // namespace pelarin::ssr::http
