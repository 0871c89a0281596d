#pragma once

#include "context.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace pelarin::ssr {

// A protocol plug-in: frames the plain stream before encryption. All calls
// transform their buffer in place; decoders keep partial frames to themselves
// and throw ProtocolError on bytes that cannot be the peer's.
class Protocol {
public:
    virtual ~Protocol() = default;
    virtual std::size_t overhead() const { return 0; }
    virtual void clientEncode(Bytes& data) = 0;
    virtual void clientDecode(Bytes& data) = 0;
    virtual void serverEncode(Bytes& data) = 0;
    // True when the server should answer at once, even without data.
    virtual bool serverDecode(Bytes& data) = 0;
};

bool isKnownProtocol(std::string_view name);
std::vector<std::string> protocolNames();
// A protocol parameter "uid:password" (a user of a multi-user node): the
// user's number and password; nothing for anything else (such as a client
// limit), which leaves the node's own key in use.
struct UserParam {
    std::uint32_t uid = 0;
    std::string_view password;
};
std::optional<UserParam> parseUserParam(std::string_view param);
// A node's protocol parameter: "uid:password,uid:password", optionally after
// "max#" (a client limit, not enforced here). No users when it names none
// (empty, or a client limit alone); throws ConfigError on anything else.
std::map<std::uint32_t, std::string> parseUserList(std::string_view param);
// The name without its "_compatible" suffix.
std::string_view baseName(std::string_view name);
std::unique_ptr<Protocol> makeProtocol(std::string_view name, Context& context);

// Length of the address header at the start of a request, or fallback.
std::size_t addressHeaderSize(View data, std::size_t fallback);

} // namespace pelarin::ssr
