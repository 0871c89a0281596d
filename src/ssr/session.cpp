/*
 * Checks a node's settings, converts one connection's bytes between plain and wire form, and
 * parses the address header that opens a request. checkSettings has to pass before checkCrypto or
 * a Codec, since both dereference findMethod's result untested. A Codec owns one Context that its
 * protocol and obfs objects work from, so the key and, on the client, the IV go in before those
 * are built. The server gets its IV later, out of the data it receives.
 */
#include "session.h"

#include <algorithm>
#include <asio/ip/address_v4.hpp>
#include <asio/ip/address_v6.hpp>

namespace pelarin::ssr {

void checkSettings(const Settings& s)
{
    if (!findMethod(s.method)) {
        std::string known;
        for (const std::string& m : methodNames()) {
            known += (known.empty() ? "" : ", ") + m;
        }
        throw ConfigError("unsupported method \"" + s.method + "\" (supported: " + known + ")");
    }
    if (!isKnownProtocol(s.protocol)) {
        throw ConfigError(
            "unsupported protocol \"" + s.protocol +
            "\" (supported: origin, auth_aes128_md5, auth_aes128_sha1, auth_chain_a, auth_chain_b, "
            "and their _compatible forms)");
    }
    if (!isKnownObfs(s.obfs)) {
        throw ConfigError("unsupported obfs \"" + s.obfs +
                          "\" (supported: plain, http_simple, http_post, tls1.2_ticket_auth, and their "
                          "_compatible forms)");
    }
    // findMethod cannot return null here, because an unknown method has thrown above; this check
    // must stay after that one.
    if (findMethod(s.method)->aead && (s.protocol != "origin" || s.obfs != "plain")) {
        throw ConfigError("cipher " + s.method +
                          " works only with protocol origin and obfs plain (the node's protocol allows no "
                          "other), not with " +
                          s.protocol + " and " + s.obfs);
    }
    if (s.server.empty()) {
        throw ConfigError("no server given");
    }
    if (s.serverPort == 0) {
        throw ConfigError("no server port given");
    }
}

// Needs settings that checkSettings has accepted. The two legacy checks come first so that the
// user reads which provider is lacking rather than a failure from inside the Codec.
void checkCrypto(const Settings& s)
{
    initCrypto();
    const MethodInfo& method = *findMethod(s.method);
    const char* legacy = "OpenSSL's legacy provider, which could not be loaded";
    if (const char* cipher = legacyCipherOf(method); cipher && !cipherAvailable(cipher)) {
        throw ConfigError("cipher " + s.method + " needs " + legacy);
    }
    // baseName lets the _compatible forms of the chain protocols be caught as well.
    if (baseName(s.protocol).starts_with("auth_chain") && !cipherAvailable("RC4")) {
        throw ConfigError("protocol " + s.protocol + " needs RC4 from " + legacy);
    }
    // Anything else OpenSSL cannot provide shows here rather than per connection.
    Shared shared;
    // Building it is the whole test; nothing is sent. It keeps a pointer to shared, which is
    // therefore declared first and destroyed last.
    const Codec probe(s, shared, Codec::Role::client);
}

// Keeps the address of shared, which must outlive the Codec. settings is only read here.
Codec::Codec(const Settings& settings, Shared& shared, Role role)
    : m_role(role)
    , m_encryptor(*findMethod(settings.method), settings.password)
{
    m_context.key = m_encryptor.key();
    // Only the client knows its sending IV counts from the start; the server leaves the field
    // empty, and decode takes that as the sign to fill it.
    if (role == Role::client) {
        m_context.iv = m_encryptor.sendIv();
    }
    m_context.host = settings.server;
    m_context.port = settings.serverPort;
    m_context.protocolParam = settings.protocolParam;
    m_context.obfsParam = settings.obfsParam;
    m_context.shared = &shared;
    m_protocol = makeProtocol(settings.protocol, m_context);
    m_obfs = makeObfs(settings.obfs, m_context);
    // Known only once both objects exist, so their constructors cannot rely on this value.
    m_context.overhead = m_protocol->overhead() + m_obfs->overhead();
}

// The cipher covers the framing the protocol adds, while the obfs bytes go around the encrypted
// data, so the other side can take them off before it decrypts.
void Codec::encode(Bytes& data)
{
    if (m_role == Role::client) {
        m_protocol->clientEncode(data);
        m_encryptor.encrypt(data);
        m_obfs->clientEncode(data);
    } else {
        m_protocol->serverEncode(data);
        m_encryptor.encrypt(data);
        m_obfs->serverEncode(data);
    }
}

void Codec::decode(Bytes& data, Bytes& reply)
{
    if (m_role == Role::client) {
        // True asks for a handshake step: encoding an empty buffer makes the obfs produce it. The
        // reply passes through neither protocol nor cipher, and it is left untouched when there is
        // no step.
        if (m_obfs->clientDecode(data)) {
            reply.clear();
            m_obfs->clientEncode(reply);
        }
        m_encryptor.decrypt(data);
        m_protocol->clientDecode(data);
    } else {
        if (m_obfs->serverDecode(data)) {
            reply.clear();
            m_obfs->serverEncode(reply);
        }
        m_encryptor.decrypt(data);
        // Tried on each call until the IV is there, and before serverDecode, so that the protocol
        // finds it in the context.
        if (m_context.iv.empty()) {
            m_context.iv = m_encryptor.recvIv();
        }
        if (!m_encryptor.recvReady()) {
            return; // the IV is still arriving
        }
        m_protocol->serverDecode(data);
    }
}

// An IPv6 host gets brackets to keep its colons apart from the port: "::1" with port 443 reads
// "[::1]:443".
std::string Target::text() const
{
    return (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

// For the bytes 3, 11, "example.com", 0x01, 0xBB the address starts at 2 and is 11 long, so the
// header takes 2 + 11 + 2 = 15 bytes and the port is 443. Bytes after the header are ignored;
// headerLength tells the caller where they begin.
std::optional<Target> parseTarget(View data)
{
    if (data.empty()) {
        return std::nullopt;
    }
    Target t;
    std::size_t addressLength = 0;
    std::size_t start = 1;
    switch (data[0] & 0x7) {
    case 1:
        addressLength = 4;
        break;
    case 4:
        addressLength = 16;
        break;
    case 3:
        if (data.size() < 2) {
            return std::nullopt;
        }
        addressLength = data[1];
        start = 2;
        // Refused as soon as the length byte is in, without waiting for the port.
        if (addressLength == 0) {
            throw ProtocolError("empty host name");
        }
        break;
    default:
        throw ProtocolError("unknown address type");
    }
    t.headerLength = start + addressLength + 2;
    // Every read below relies on this check, including the two port bytes after the address.
    if (data.size() < t.headerLength) {
        return std::nullopt;
    }
    const std::uint8_t* a = data.data() + start;
    if ((data[0] & 0x7) == 3) {
        t.host.assign(reinterpret_cast<const char*>(a), addressLength);
    } else {
        // Asio's address types: the same text on every system.
        if (addressLength == 4) {
            asio::ip::address_v4::bytes_type raw{};
            std::copy_n(a, raw.size(), raw.begin());
            t.host = asio::ip::address_v4(raw).to_string();
        } else {
            asio::ip::address_v6::bytes_type raw{};
            std::copy_n(a, raw.size(), raw.begin());
            t.host = asio::ip::address_v6(raw).to_string();
        }
    }
    t.port = be16(a + addressLength);
    return t;
}

} // namespace pelarin::ssr
