#pragma once

#include "bytes.h"

#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <string>

namespace pelarin::ssr {

// What every connection of one process shares: the client's identity that the
// auth protocols send, the TLS session id and tickets, the server's users.
struct Shared {
    Shared();
    Bytes localClientId;        // 4 bytes
    std::uint32_t connectionId; // counts connections of this client id
    Bytes tlsClientId;          // 32 bytes
    std::map<std::string, Bytes> tickets;
    // Server: user id → that user's password (protocol parameter "uid:password,...").
    std::map<std::uint32_t, std::string> users;
    // Injectable for tests with fixed vectors.
    std::function<std::uint32_t()> now = [] {
        return std::uint32_t(std::time(nullptr));
    };

    // What the auth protocols send for the next connection: the time, the
    // client id and the connection id (12 bytes, little-endian numbers),
    // renewing the client id before the counter wraps.
    Bytes nextAuthData();
};

// One connection as the plug-ins see it.
struct Context {
    Bytes key;        // the cipher key, derived from the password
    Bytes iv;         // the client's IV: sent by a client, received by a server
    std::string host; // the server's host as configured
    std::uint16_t port = 0;
    std::string protocolParam;
    std::string obfsParam;
    std::size_t overhead = 0; // bytes the protocol and the obfuscation add per frame
    std::size_t tcpMss = 1460;
    std::size_t headLength = 30;
    Shared* shared = nullptr;
};

} // namespace pelarin::ssr
