#pragma once

#include "cipher.h"
#include "context.h"
#include "obfs.h"
#include "protocol.h"

#include <optional>

namespace pelarin::ssr {

// What one node (or one server) is: the values of a profile.
struct Settings {
    std::string server;
    std::uint16_t serverPort = 0;
    std::string password;
    std::string method;
    std::string protocol = "origin";
    std::string protocolParam;
    std::string obfs = "plain";
    std::string obfsParam;
};

// Throws ConfigError naming the first value we cannot honour.
void checkSettings(const Settings& settings);
// Throws ConfigError when this machine's OpenSSL cannot build what the
// settings need (RC4 without the legacy provider).
void checkCrypto(const Settings& settings);

// One connection's full transform, in the order the wire needs:
// protocol, then cipher, then obfuscation (and back).
class Codec {
public:
    enum class Role { client, server };
    Codec(const Settings& settings, Shared& shared, Role role);
    // The plug-ins hold references into m_context: it must stay where it is.
    Codec(const Codec&) = delete;
    Codec& operator=(const Codec&) = delete;
    Codec(Codec&&) = delete;
    Codec& operator=(Codec&&) = delete;
    ~Codec() = default;

    // Plain bytes to wire bytes, in place (may leave nothing to send yet).
    void encode(Bytes& data);
    // Wire bytes to plain bytes, in place; reply receives what must go back
    // to the peer at once (a handshake step), usually nothing.
    void decode(Bytes& data, Bytes& reply);

    Context& context() { return m_context; }
    // Client: encode keeps what it is given until the node's handshake ends.
    bool holding() const { return m_role == Role::client && m_obfs->holding(); }

private:
    Role m_role;
    Context m_context;
    Encryptor m_encryptor;
    std::unique_ptr<Protocol> m_protocol;
    std::unique_ptr<Obfs> m_obfs;
};

// The address header that opens every request: type, address, port.
struct Target {
    std::string host;
    std::uint16_t port = 0;
    std::size_t headerLength = 0;
    std::string text() const;
};
// Nothing while more bytes are needed; throws ProtocolError on a bad type.
std::optional<Target> parseTarget(View data);

} // namespace pelarin::ssr
