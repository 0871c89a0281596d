#include "http_message.h"

#include <algorithm>
#include <asio/ip/address.hpp>
#include <cstring>
#include <http_parser.h>

namespace pelarin::ssr::http {

struct Reader::Parser {
    http_parser parser{};
    http_parser_settings settings{};
};

struct Callbacks {
    static Reader& reader(http_parser* p) { return *static_cast<Reader*>(p->data); }
    static int url(http_parser* p, const char* at, std::size_t n)
    {
        reader(p).m_head.target.append(at, n);
        return 0;
    }
    static int status(http_parser* p, const char* at, std::size_t n)
    {
        reader(p).m_head.reason.append(at, n);
        return 0;
    }
    static int field(http_parser* p, const char* at, std::size_t n)
    {
        Reader& r = reader(p);
        if (r.m_valueLast || r.m_head.headers.empty()) {
            r.m_head.headers.emplace_back();
        }
        r.m_head.headers.back().name.append(at, n);
        r.m_valueLast = false;
        return 0;
    }
    static int value(http_parser* p, const char* at, std::size_t n)
    {
        Reader& r = reader(p);
        if (r.m_head.headers.empty()) {
            r.m_head.headers.emplace_back();
        }
        r.m_head.headers.back().value.append(at, n);
        r.m_valueLast = true;
        return 0;
    }
    static int headersComplete(http_parser* p)
    {
        Reader& r = reader(p);
        r.m_headComplete = true;
        r.m_head.major = p->http_major;
        r.m_head.minor = p->http_minor;
        r.m_head.keepAlive = http_should_keep_alive(p) != 0;
        if (r.m_kind == Reader::Kind::request) {
            r.m_head.method = http_method_str(http_method(p->method));
        } else {
            r.m_head.status = int(p->status_code);
            const bool bodiless =
                r.m_noBody || p->status_code / 100 == 1 || p->status_code == 204 || p->status_code == 304;
            r.m_untilClose = !bodiless && !(p->flags & (F_CHUNKED | F_CONTENTLENGTH));
        }
        http_parser_pause(p, 1); // the caller acts on the head before any body byte
        return r.m_noBody ? 1 : 0;
    }
    static int messageComplete(http_parser* p)
    {
        reader(p).m_messageComplete = true;
        http_parser_pause(p, 1); // the next message's bytes stay with the caller
        return 0;
    }
};

Reader::Reader(Kind kind, HeadLimits limits)
    : m_kind(kind)
    , m_limits(limits)
    , m_parser(std::make_unique<Parser>())
{
    http_parser_init(&m_parser->parser, kind == Kind::request ? HTTP_REQUEST : HTTP_RESPONSE);
    m_parser->parser.data = this;
    http_parser_settings& s = m_parser->settings;
    s.on_url = &Callbacks::url;
    s.on_status = &Callbacks::status;
    s.on_header_field = &Callbacks::field;
    s.on_header_value = &Callbacks::value;
    s.on_headers_complete = &Callbacks::headersComplete;
    s.on_message_complete = &Callbacks::messageComplete;
}

Reader::~Reader() = default;

void Reader::fail(int status, std::string reason)
{
    m_state = State::failed;
    m_failure = {status, std::move(reason)};
}

std::size_t Reader::feed(const char* data, std::size_t size)
{
    http_parser& p = m_parser->parser;
    if (m_state == State::done || m_state == State::failed || size == 0) {
        return 0;
    }
    std::size_t n = http_parser_execute(&p, &m_parser->settings, data, size);
    if (m_state == State::body) {
        if (m_messageComplete) {
            m_state = State::done;
        } else if (HTTP_PARSER_ERRNO(&p) != HPE_OK) {
            fail(400, std::string("malformed body: ") + http_errno_description(HTTP_PARSER_ERRNO(&p)));
        } else if (n == 0) {
            fail(400, "malformed body: nothing of it could be read"); // never a caller that feeds forever
        }
        return n;
    }
    if (n == 0 && HTTP_PARSER_ERRNO(&p) == HPE_OK) {
        fail(400, std::string("malformed ") + (m_kind == Kind::request ? "request" : "response"));
        return 0;
    }
    if (m_headComplete && !m_messageComplete && HTTP_PARSER_ERRNO(&p) == HPE_PAUSED) {
        // Paused on the head's last line feed, which is still the head's.
        http_parser_pause(&p, 0);
        n += http_parser_execute(&p, &m_parser->settings, data + n, 1);
    }
    const char* what = m_kind == Kind::request ? "request line" : "status line";
    if (!m_lineSeen) {
        const char* lf = static_cast<const char*>(std::memchr(data, '\n', n));
        const std::size_t line = m_headBytes + (lf ? std::size_t(lf - data) : n);
        if (line > m_limits.line + 1) { // its CR does not count
            fail(400, std::string(what) + " longer than " + std::to_string(m_limits.line) + " bytes");
            return n;
        }
        m_lineSeen = lf != nullptr;
    }
    m_headBytes += n;
    if (m_headBytes > m_limits.total) {
        fail(431, "header longer than " + std::to_string(m_limits.total) + " bytes");
        return n;
    }
    const http_errno error = HTTP_PARSER_ERRNO(&p);
    if (error == HPE_HEADER_OVERFLOW) {
        fail(431, "header longer than " + std::to_string(m_limits.total) + " bytes");
    } else if (error != HPE_OK && error != HPE_PAUSED) {
        fail(400, std::string("malformed ") + (m_kind == Kind::request ? "request" : "response") + ": " +
                      http_errno_description(error));
    } else if (m_headComplete && m_head.major != 1) {
        fail(400, "malformed " + std::string(m_kind == Kind::request ? "request" : "response") +
                      ": only HTTP/1.0 and 1.1 are served");
    } else if (m_headComplete) {
        m_state = m_messageComplete ? State::done : State::body;
    }
    return n;
}

void Reader::end()
{
    http_parser& p = m_parser->parser;
    if (m_state == State::body && m_untilClose) {
        http_parser_execute(&p, &m_parser->settings, nullptr, 0);
        if (m_messageComplete) {
            m_state = State::done;
            return;
        }
    }
    if (m_state == State::head || m_state == State::body) {
        fail(502, m_state == State::head ? "closed within the head" : "closed before the body's end");
    }
}

void Reader::next()
{
    http_parser_pause(&m_parser->parser, 0);
    m_state = State::head;
    m_head = {};
    m_headBytes = 0;
    m_lineSeen = false;
    m_noBody = false;
    m_untilClose = false;
    m_valueLast = false;
    m_headComplete = false;
    m_messageComplete = false;
}

namespace {

std::string lower(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return char(c >= 'A' && c <= 'Z' ? c + 32 : c); });
    return s;
}

std::string trim(const std::string& s)
{
    const std::size_t a = s.find_first_not_of(" \t");
    if (a == std::string::npos) {
        return {};
    }
    return s.substr(a, s.find_last_not_of(" \t") - a + 1);
}

// Headers that belong to one hop: the ones every proxy drops, any Proxy-*,
// and those the message's Connection headers name (never its framing).
std::vector<std::string> hopByHop(const Head& head)
{
    std::vector<std::string> names{"connection", "keep-alive", "proxy-connection", "te", "upgrade"};
    for (const Header& h : head.headers) {
        const std::string name = lower(h.name);
        if (name != "connection" && name != "proxy-connection") {
            continue;
        }
        std::size_t start = 0;
        while (start <= h.value.size()) {
            const std::size_t comma = std::min(h.value.find(',', start), h.value.size());
            const std::string token = lower(trim(h.value.substr(start, comma - start)));
            if (!token.empty() && token != "content-length" && token != "transfer-encoding" &&
                token != "host") {
                names.push_back(token);
            }
            start = comma + 1;
        }
    }
    return names;
}

bool dropped(const std::string& name, const std::vector<std::string>& hop)
{
    const std::string n = lower(name);
    return n.rfind("proxy-", 0) == 0 || std::find(hop.begin(), hop.end(), n) != hop.end();
}

std::string field(const std::string& text, const http_parser_url& u, int which)
{
    if (!(u.field_set & (1 << which))) {
        return {};
    }
    return text.substr(u.field_data[which].off, u.field_data[which].len);
}

bool checkHost(const std::string& host, Failure& why)
{
    if (host.empty()) {
        why = {400, "no host in the request target"};
        return false;
    }
    if (host.size() > 255) {
        why = {400, "host name longer than 255 bytes"};
        return false;
    }
    return true;
}

} // namespace

std::string Destination::key() const
{
    return (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

std::vector<std::uint8_t> Destination::addressHeader() const
{
    std::vector<std::uint8_t> out;
    std::error_code ec;
    const asio::ip::address address = asio::ip::make_address(host, ec);
    if (!ec && address.is_v4()) {
        out.push_back(1);
        const auto b = address.to_v4().to_bytes();
        out.insert(out.end(), b.begin(), b.end());
    } else if (!ec && address.is_v6()) {
        out.push_back(4);
        const auto b = address.to_v6().to_bytes();
        out.insert(out.end(), b.begin(), b.end());
    } else {
        out.push_back(3);
        out.push_back(std::uint8_t(host.size()));
        out.insert(out.end(), host.begin(), host.end());
    }
    out.push_back(std::uint8_t(port >> 8));
    out.push_back(std::uint8_t(port & 0xff));
    return out;
}

std::optional<Destination> absoluteTarget(const std::string& uri, Failure& why)
{
    http_parser_url u;
    http_parser_url_init(&u);
    if (http_parser_parse_url(uri.data(), uri.size(), 0, &u) != 0) {
        why = {400, "malformed request target"};
        return std::nullopt;
    }
    const std::string scheme = lower(field(uri, u, UF_SCHEMA));
    if (scheme.empty()) {
        why = {400, "not a proxy request: the target must be an absolute http:// URI"};
        return std::nullopt;
    }
    if (scheme != "http") {
        why = {400, "only http:// URIs are forwarded (CONNECT carries the others)"};
        return std::nullopt;
    }
    Destination d;
    d.host = field(uri, u, UF_HOST);
    if (!checkHost(d.host, why)) {
        return std::nullopt;
    }
    d.port = (u.field_set & (1 << UF_PORT)) ? u.port : 80;
    if (d.port == 0) {
        why = {400, "port 0 in the request target"};
        return std::nullopt;
    }
    d.path = field(uri, u, UF_PATH);
    if (d.path.empty()) {
        d.path = "/";
    }
    if (u.field_set & (1 << UF_QUERY)) {
        d.path += "?" + field(uri, u, UF_QUERY);
    }
    return d;
}

std::optional<Destination> connectTarget(const std::string& authority, Failure& why)
{
    http_parser_url u;
    http_parser_url_init(&u);
    if (http_parser_parse_url(authority.data(), authority.size(), 1, &u) != 0) {
        why = {400, "CONNECT needs host:port"};
        return std::nullopt;
    }
    Destination d;
    d.host = field(authority, u, UF_HOST);
    if (!checkHost(d.host, why)) {
        return std::nullopt;
    }
    d.port = u.port;
    if (d.port == 0) {
        why = {400, "CONNECT to port 0"};
        return std::nullopt;
    }
    return d;
}

std::string originRequest(const Head& request, const Destination& to)
{
    std::string out = request.method + " " + to.path + " HTTP/" + std::to_string(request.major) + "." +
                      std::to_string(request.minor) + "\r\nHost: ";
    out += to.host.find(':') != std::string::npos ? "[" + to.host + "]" : to.host;
    if (to.port != 80) {
        out += ":" + std::to_string(to.port);
    }
    out += "\r\n";
    const std::vector<std::string> hop = hopByHop(request);
    for (const Header& h : request.headers) {
        if (!dropped(h.name, hop) && lower(h.name) != "host") {
            out += h.name + ": " + h.value + "\r\n";
        }
    }
    if (request.major == 1 && request.minor == 0 && request.keepAlive) {
        out += "Connection: keep-alive\r\n";
    }
    out += "\r\n";
    return out;
}

std::string clientResponse(const Head& response, bool keepAlive, bool clientIsHttp10)
{
    std::string out = "HTTP/1.1 " + std::to_string(response.status) + " " + response.reason + "\r\n";
    const std::vector<std::string> hop = hopByHop(response);
    for (const Header& h : response.headers) {
        if (!dropped(h.name, hop)) {
            out += h.name + ": " + h.value + "\r\n";
        }
    }
    if (!keepAlive) {
        out += "Connection: close\r\n";
    } else if (clientIsHttp10) {
        out += "Connection: keep-alive\r\n";
    }
    out += "\r\n";
    return out;
}

std::string statusText(int status)
{
    switch (status) {
    case 400:
        return "Bad Request";
    case 403:
        return "Forbidden";
    case 408:
        return "Request Timeout";
    case 431:
        return "Request Header Fields Too Large";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    case 504:
        return "Gateway Timeout";
    default:
        return "Error";
    }
}

std::string errorResponse(const Failure& failure)
{
    const std::string body = failure.reason + "\n";
    return "HTTP/1.1 " + std::to_string(failure.status) + " " + statusText(failure.status) +
           "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
}

} // namespace pelarin::ssr::http
