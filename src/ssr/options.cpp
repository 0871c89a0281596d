#include "options.h"

#include "cipher.h"
#include "obfs.h"
#include "protocol.h"

#include <asio/ip/address.hpp>
#include <charconv>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

namespace pelarin::ssr {

namespace {

// The whole text must be digits: from_chars accepts neither spaces nor a plus sign, and comparing
// end refuses "80x". Parsing into unsigned lets 65536 be refused instead of wrapping to 0.
std::uint16_t parsePort(const std::string& text, const char* what)
{
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value == 0 || value > 65535) {
        throw ConfigError(std::string(what) + " is not a port number: \"" + text + "\"");
    }
    return std::uint16_t(value);
}

// Zero, an empty text, trailing characters and values too large for unsigned are all refused.
unsigned parseNumber(const std::string& text, const char* what)
{
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value == 0) {
        throw ConfigError(std::string(what) + " is not a positive number: \"" + text + "\"");
    }
    return value;
}

// Lets a port be written as 1080 or "1080" in the file; both become text and pass through the same
// parser. Fractions, booleans, arrays and objects throw.
std::string asText(const nlohmann::json& value, const char* key)
{
    if (value.is_string()) {
        return value.get<std::string>();
    }
    if (value.is_number_integer()) {
        return std::to_string(value.get<long long>());
    }
    throw ConfigError(std::string("configuration key \"") + key + "\" must be a string or a number");
}

std::string readFile(const std::string& path)
{
    // Binary mode hands the bytes to the parser without newline conversion on Windows.
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw ConfigError("cannot read the configuration file " + path);
    }
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// ADDRESS:PORT, the address an IPv4 or IPv6 literal ("[::1]:8080" too).
void parseListen(const std::string& text, std::string& address, std::uint16_t& port)
{
    const std::size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0) {
        throw ConfigError("--http-listen needs ADDRESS:PORT, not \"" + text + "\"");
    }
    std::string host = text.substr(0, colon);
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    }
    std::error_code ec;
    asio::ip::make_address(host, ec);
    if (ec) {
        throw ConfigError("--http-listen needs an IP address, not \"" + host + "\"");
    }
    address = host;
    port = parsePort(text.substr(colon + 1), "--http-listen");
}

} // namespace

// Changes only what the text sets: a key that is absent or null leaves the value in o alone, and
// keys not asked for below are ignored. Numbers are parsed after all keys have been read, so an
// error there can leave o partly filled.
void applyJsonConfig(const std::string& text, Options& o, bool server)
{
    nlohmann::json json;
    try {
        // Parser errors are turned into ConfigError, the type the other failures here use.
        json = nlohmann::json::parse(text);
    } catch (const nlohmann::json::exception&) {
        throw ConfigError("the configuration file is not valid JSON");
    }
    if (!json.is_object()) {
        throw ConfigError("the configuration file must hold a JSON object");
    }
    const auto get = [&json](const char* key, std::string& out) {
        if (auto it = json.find(key); it != json.end() && !it->is_null()) {
            out = asText(*it, key);
        }
    };
    std::string port;
    std::string localPort;
    std::string timeout;
    get("server", o.settings.server);
    get("server_port", port);
    get("password", o.settings.password);
    get("method", o.settings.method);
    get("protocol", o.settings.protocol);
    get("protocol_param", o.settings.protocolParam);
    get("obfs", o.settings.obfs);
    get("obfs_param", o.settings.obfsParam);
    get("local_address", o.localAddress);
    get("local_port", localPort);
    get("timeout", timeout);
    // An empty string counts like a missing key and keeps the port already in o.
    if (!port.empty()) {
        o.settings.serverPort = parsePort(port, "server_port");
    }
    if (!localPort.empty()) {
        o.localPort = parsePort(localPort, "local_port");
    }
    if (!timeout.empty()) {
        o.limits.idle = std::chrono::seconds(parseNumber(timeout, "timeout"));
    }
    (void)server;
}

Options parseOptions(const std::vector<std::string>& args, bool server)
{
    Options o;
    // The file first, so that options on the command line win over it.
    for (std::size_t i = 0; i + 1 < args.size(); ++i) {
        if (args[i] == "-c") {
            applyJsonConfig(readFile(args[i + 1]), o, server);
        }
    }
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "-h" || a == "--help") {
            o.help = true;
            continue;
        }
        if (a == "--version") {
            o.version = true;
            continue;
        }
        if (a == "--capabilities") {
            o.capabilities = true;
            continue;
        }
        if (a == "--status") {
            o.status = true;
            continue;
        }
        if (a == "-v") {
            o.level = LogLevel::debug;
            continue;
        }
        if (i + 1 >= args.size()) {
            throw ConfigError("option " + a + " needs a value (see --help)");
        }
        const std::string& v = args[++i];
        if (a == "-c") {
            // The file was read before the other options.
        } else if (a == "-s") {
            o.settings.server = v;
        } else if (a == "-p") {
            o.settings.serverPort = parsePort(v, "-p");
        } else if (a == "-k") {
            o.settings.password = v;
        } else if (a == "-m") {
            o.settings.method = v;
        } else if (a == "-O") {
            o.settings.protocol = v;
        } else if (a == "-G") {
            o.settings.protocolParam = v;
        } else if (a == "-o") {
            o.settings.obfs = v;
        } else if (a == "-g") {
            o.settings.obfsParam = v;
        } else if (a == "-b") {
            o.localAddress = v;
        } else if (a == "-l") {
            o.localPort = parsePort(v, "-l");
        } else if (a == "-t") {
            o.limits.idle = std::chrono::seconds(parseNumber(v, "-t"));
        } else if (a == "--answer-timeout") {
            o.limits.answer = std::chrono::seconds(parseNumber(v, "--answer-timeout"));
        } else if (a == "--max-connections") {
            o.limits.maxConnections = parseNumber(v, "--max-connections");
        } else if (a == "--log-level") {
            if (!parseLogLevel(v, o.level)) {
                throw ConfigError("unknown log level \"" + v + "\" (debug, info, warn, error, quiet)");
            }
        } else if (a == "--http-listen" && !server) {
            parseListen(v, o.httpAddress, o.httpPort);
        } else if (a == "--probe" && !server) {
            o.probeUrl = v;
        } else if (a == "--probe-timeout" && !server) {
            o.probeLimit = std::chrono::milliseconds(parseNumber(v, "--probe-timeout"));
        } else if (a == "--nodes" && server) {
            o.nodesFile = v;
        } else if (a == "--mode" && !server) {
            if (!parseMode(v, o.mode)) {
                throw ConfigError("unknown mode \"" + v + "\" (smart, global)");
            }
        } else if (a == "--rules" && !server) {
            o.rulesDir = v;
        } else {
            throw ConfigError("unknown option " + a + " (see --help)");
        }
    }
    if (o.help || o.version || o.capabilities || !o.nodesFile.empty()) {
        return o;
    }
    if (o.settings.method.empty()) {
        throw ConfigError("no method given (-m)");
    }
    if (server && o.settings.server.empty()) {
        o.settings.server = o.localAddress; // -s is the listening address of a server
    }
    checkSettings(o.settings);
    return o;
}

std::string usage(bool server)
{
    const std::string name = server ? "pelarin-ssr-server" : "pelarin-ss-local";
    std::string u = "Usage: " + name + " [options]\n";
    if (server) {
        u += "  A ShadowsocksR server for development and tests.\n"
             "  -s ADDRESS     address to listen on (default 127.0.0.1)\n"
             "  -p PORT        port to listen on\n"
             "  --nodes FILE   serve every 127.0.0.1 node of a development-service configuration\n";
    } else {
        u += "  A SOCKS5 (CONNECT) proxy that reaches a ShadowsocksR node.\n"
             "  -s HOST        the node's host\n"
             "  -p PORT        the node's port\n"
             "  -b ADDRESS     local address to listen on (default 127.0.0.1)\n"
             "  -l PORT        local port to listen on (default 1080)\n"
             "  --http-listen ADDRESS:PORT  also an HTTP proxy (CONNECT and http:// requests) there;\n"
             "                 only this machine's programs may use it unless ADDRESS is not loopback\n"
             "  --status       traffic and no-answer lines on standard output\n"
             "  --mode MODE    global (default): everything through the node; smart: mainland\n"
             "                 destinations and local addresses direct (also \"mode smart\" or\n"
             "                 \"mode global\" on standard input, for new connections)\n"
             "  --rules DIR    smart mode's files: mainland-ranges.txt (else the one installed\n"
             "                 beside the program) and the user's overrides.txt, lines such as\n"
             "                 \"direct example.com\", \"proxy example.cn\", \"proxy 10.1.0.0/16\"\n"
             "  --probe URL    measure one request to URL (http or https) through the node, print\n"
             "                 \"probe ok ms=N\" or \"probe fail reason=WHY\", exit 0 or 1\n"
             "  --probe-timeout MS    the most a probe takes (default 5000)\n";
    }
    u += "  -k PASSWORD    password (prefer -c: a command line is visible to others)\n"
         "  -m METHOD      cipher: none, rc4-md5, aes-{128,192,256}-{cfb,ctr}, chacha20, chacha20-ietf, "
         "salsa20;\n"
         "                 AEAD (origin and plain only): aes-{128,192,256}-gcm, chacha20-ietf-poly1305,\n"
         "                 xchacha20-ietf-poly1305\n"
         "  -O PROTOCOL    origin, auth_aes128_md5, auth_aes128_sha1, auth_chain_a, auth_chain_b\n"
         "  -G PARAM       protocol parameter (\"uid:key\" for a multi-user node)\n"
         "  -o OBFS        plain, http_simple, http_post, tls1.2_ticket_auth (and *_compatible)\n"
         "  -g PARAM       obfs parameter (host names, custom headers after #)\n"
         "  -c FILE        JSON with keys server, server_port, password, method, protocol,\n"
         "                 protocol_param, obfs, obfs_param, local_address, local_port, timeout\n"
         "  -t SECONDS     idle time-out of a connection (default 300)\n"
         "  --answer-timeout SECONDS  close a connection whose node sends nothing this long\n"
         "                 after the request (default 10)\n"
         "  --max-connections N   connections open at once (default 512)\n"
         "  --log-level LEVEL     debug, info, warn, error or quiet (default info); -v is debug\n"
         "  --capabilities        what this program supports, then exit\n"
         "  --version             version, then exit\n"
         "UDP ASSOCIATE is not supported yet.\n";
    return u;
}

std::string capabilities()
{
    const auto join = [](const std::vector<std::string>& names) {
        std::string out;
        for (const auto& n : names) {
            out += (out.empty() ? "" : " ") + n;
        }
        return out;
    };
    return "features: ssr socks5-connect http-proxy status rules\n"
           "methods: " +
           join(methodNames()) + "\nprotocols: " + join(protocolNames()) + "\nobfs: " + join(obfsNames()) +
           "\nudp: no\n";
}

} // namespace pelarin::ssr
