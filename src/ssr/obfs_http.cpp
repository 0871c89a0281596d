/*
 * Hides the start of a stream in HTTP. The client moves its first bytes into a request line and
 * sends the rest after the blank line, and the server puts a response header in front of its first
 * data. The first encode call adds the header and later ones leave the data alone; the decoders
 * gather input in m_pending until the blank line, then pass everything through. m_sent and
 * m_received record this for the two directions, so an object belongs to one connection and one
 * role.
 */
#include "obfs_http.h"

#include "crypto.h"

#include <array>
#include <ctime>

namespace pelarin::ssr {

namespace {
constexpr std::size_t maxHeader = 65536;

constexpr std::array<std::string_view, 4> userAgents{
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64; rv:109.0) Gecko/20100101 Firefox/115.0",
    "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 Safari/537.36",
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.0 "
    "Safari/605.1.15",
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 "
    "Safari/537.36",
};

// Empty pieces are kept: "a,,b" gives "a", "" and "b". Empty input gives one empty piece, so the
// result has at least one element, which clientEncode needs for its modulo.
std::vector<std::string_view> split(std::string_view s, char sep)
{
    std::vector<std::string_view> out;
    std::size_t start = 0;
    while (true) {
        const std::size_t at = s.find(sep, start);
        // On the last piece at is npos and at - start is huge; substr cuts it to what is left.
        out.push_back(s.substr(start, at - start));
        if (at == std::string_view::npos) {
            return out;
        }
        start = at + 1;
    }
}

// Returns the index of the first CR of the mark, so clientDecode adds 4 to reach the byte after
// it.
std::size_t findBlankLine(const Bytes& b)
{
    static constexpr std::string_view end = "\r\n\r\n";
    const auto it = std::search(b.begin(), b.end(), end.begin(), end.end());
    return it == b.end() ? std::string_view::npos : std::size_t(it - b.begin());
}

// The header lines after '#', each ended by CRLF whether the text separates
// them with a real newline, CRLF or the two characters "\n"; empty lines go.
std::string customHeaders(std::string_view param)
{
    const std::size_t hash = param.find('#');
    if (hash == std::string_view::npos) {
        return {};
    }
    const std::string_view given = param.substr(hash + 1);
    std::string text;
    for (std::size_t i = 0; i < given.size(); ++i) {
        // A backslash that ends the text has no partner and is kept as it is; the bound also stops
        // the read past the end.
        const bool escaped = given[i] == '\\' && i + 1 < given.size() && given[i + 1] == 'n';
        text += escaped ? '\n' : given[i];
        i += escaped ? 1 : 0;
    }
    std::string out;
    for (std::string_view line : split(text, '\n')) {
        // Splitting at the newline leaves the CR of a CRLF on the line; without this the output
        // would carry it twice.
        while (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        if (!line.empty()) {
            out.append(line);
            out += "\r\n";
        }
    }
    return out;
}

// Returns 0 to 15, or -1 for a character that is no hex digit, on which serverDecode stops reading
// escapes.
int hexDigit(std::uint8_t c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}
} // namespace

HttpObfs::HttpObfs(Context& context, bool post)
    : m_context(context)
    , m_post(post)
{
}

// Each byte of head takes three characters, so 0x4f becomes "%4f". When custom headers are given,
// userAgent and boundary go unused.
Bytes HttpObfs::request(View head, std::string_view host, std::string_view userAgent,
                        std::string_view boundary) const
{
    static const char digits[] = "0123456789abcdef";
    std::string r = m_post ? "POST /" : "GET /";
    for (std::uint8_t b : head) {
        r += '%';
        r += digits[b >> 4];
        r += digits[b & 15];
    }
    r += " HTTP/1.1\r\nHost: ";
    r += host;
    // Port 80 is the default of HTTP and is left out of the Host line.
    if (m_context.port != 80) {
        r += ':' + std::to_string(m_context.port);
    }
    r += "\r\n";
    // "host#Header: value\nHeader: value" replaces our own headers; nothing
    // after '#' keeps them.
    const std::string custom = customHeaders(m_context.obfsParam);
    if (!custom.empty()) {
        // customHeaders ends its last line with CRLF, so one more CRLF makes the blank line that
        // closes the header.
        r += custom + "\r\n";
    } else {
        r += "User-Agent: ";
        r += userAgent;
        r += "\r\nAccept: text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8\r\n"
             "Accept-Language: en-US,en;q=0.8\r\nAccept-Encoding: gzip, deflate\r\n";
        if (m_post) {
            r += "Content-Type: multipart/form-data; boundary=";
            r += boundary;
            r += "\r\n";
        }
        r += "DNT: 1\r\nConnection: keep-alive\r\n\r\n";
    }
    return bytes(r);
}

void HttpObfs::clientEncode(Bytes& data)
{
    if (m_sent) {
        return;
    }
    m_sent = true;
    const std::size_t headSize = m_context.iv.size() + m_context.headLength;
    // Chooses how many bytes ride in the request line. With a 16-byte iv and a headLength of 30,
    // headSize is 46: 200 bytes of data exceed 110, so 46 to 110 of them are escaped, while 100
    // bytes are escaped in full. The comparison keeps the result within data.size(), on which
    // first() and the insert below depend.
    const std::size_t headLength = data.size() > headSize + 64 ? headSize + randomU32() % 65 : data.size();
    std::string_view param = m_context.obfsParam;
    param = param.substr(0, param.find('#'));
    // The part before '#' is a comma-separated host list from which one is drawn; if it is empty,
    // the context's host is used.
    const auto hosts = split(param.empty() ? std::string_view(m_context.host) : param, ',');
    const std::string_view host = hosts[randomU32() % hosts.size()];
    std::string boundary;
    static constexpr std::string_view alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    for (int i = 0; i < 32; ++i) {
        boundary += alphabet[randomU32() % alphabet.size()];
    }
    Bytes out =
        request(View(data).first(headLength), host, userAgents[randomU32() % userAgents.size()], boundary);
    out.insert(out.end(), data.begin() + std::ptrdiff_t(headLength), data.end());
    data.swap(out);
}

bool HttpObfs::clientDecode(Bytes& data)
{
    if (m_received) {
        return false;
    }
    // The header may arrive in pieces, so input moves to m_pending and the caller gets empty data
    // until the blank line is there.
    append(m_pending, data);
    data.clear();
    const std::size_t end = findBlankLine(m_pending);
    if (end == std::string_view::npos) {
        // The limit applies while the blank line is still missing, so a complete header followed
        // by a lot of data is not refused.
        if (m_pending.size() > maxHeader) {
            throw ProtocolError("HTTP response header too long");
        }
        return false;
    }
    m_received = true;
    // What follows the four bytes of the blank line is already stream data and must be handed on
    // in this call.
    data.assign(m_pending.begin() + std::ptrdiff_t(end + 4), m_pending.end());
    m_pending = {};
    return false;
}

void HttpObfs::serverEncode(Bytes& data)
{
    if (m_sent) {
        return;
    }
    m_sent = true;
    char date[64];
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
#ifdef _WIN32
    // The Windows function takes its two arguments in the opposite order to gmtime_r.
    gmtime_s(&tm, &now);
#else
    gmtime_r(&now, &tm);
#endif
    std::strftime(date, sizeof date, "%a, %d %b %Y %H:%M:%S GMT", &tm);
    Bytes out = bytes(std::string("HTTP/1.1 200 OK\r\nConnection: keep-alive\r\nContent-Encoding: gzip\r\n"
                                  "Content-Type: text/html\r\nDate: ") +
                      date + "\r\nServer: nginx\r\nVary: Accept-Encoding\r\n\r\n");
    append(out, data);
    data.swap(out);
}

bool HttpObfs::serverDecode(Bytes& data)
{
    if (m_received) {
        return false;
    }
    append(m_pending, data);
    data.clear();
    // text, and the views cut from it below, point into m_pending, which must stay unchanged until
    // the payload has been built.
    const std::string_view text(reinterpret_cast<const char*>(m_pending.data()), m_pending.size());
    // "POST " has five characters, so the method is judged from five bytes on; a shorter start
    // just waits for more.
    if (text.size() >= 5 && !text.starts_with("GET ") && !text.starts_with("POST ")) {
        throw ProtocolError("not an HTTP request");
    }
    const std::size_t end = text.find("\r\n\r\n");
    if (end == std::string_view::npos) {
        if (m_pending.size() > maxHeader) {
            throw ProtocolError("HTTP request header too long");
        }
        return false;
    }
    const std::string_view header = text.substr(0, end);
    const std::string_view line = header.substr(0, header.find("\r\n"));
    Bytes payload;
    // The bound on at + 2 ensures that both digits lie within the line. "GET /%4f%a0 HTTP/1.1"
    // yields 0x4f and 0xa0, and reading ends at the first escape with a bad digit.
    for (std::size_t at = line.find('%'); at != std::string_view::npos && at + 2 < line.size();
         at = line.find('%', at + 3)) {
        const int hi = hexDigit(std::uint8_t(line[at + 1]));
        const int lo = hexDigit(std::uint8_t(line[at + 2]));
        if (hi < 0 || lo < 0) {
            break;
        }
        payload.push_back(std::uint8_t(hi << 4 | lo));
    }
    const std::string_view param =
        std::string_view(m_context.obfsParam).substr(0, m_context.obfsParam.find('#'));
    // With no host list, requests for any host are accepted. Otherwise the Host value, less its CR
    // and port, must equal an entry exactly, including case: "Host: name:8080" is compared as
    // "name".
    if (!param.empty()) {
        bool allowed = false;
        for (std::string_view h : split(header, '\n')) {
            if (h.starts_with("Host: ")) {
                std::string_view host = h.substr(6);
                if (host.ends_with('\r')) {
                    host.remove_suffix(1);
                }
                host = host.substr(0, host.find(':'));
                for (std::string_view a : split(param, ',')) {
                    allowed = allowed || a == host;
                }
            }
        }
        if (!allowed) {
            throw ProtocolError("HTTP host not allowed");
        }
    }
    // Counts the bytes from the request line alone, before those after the header are added.
    if (payload.size() < 4) {
        throw ProtocolError("HTTP request carries no data");
    }
    payload.insert(payload.end(), m_pending.begin() + std::ptrdiff_t(end + 4), m_pending.end());
    // Cleared only after the bytes behind the header have been copied, as header and line still
    // view this buffer.
    m_pending = {};
    m_received = true;
    data.swap(payload);
    return false;
}

} // namespace pelarin::ssr
