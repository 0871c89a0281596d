#pragma once

#include "context.h"

#include <memory>
#include <string_view>
#include <vector>

namespace pelarin::ssr {

// An obfuscation plug-in: wraps the encrypted stream. In-place calls; the
// decoders return true when the caller must send encode({}) at once (the
// next step of a handshake).
class Obfs {
public:
    virtual ~Obfs() = default;
    virtual std::size_t overhead() const { return 0; }
    // Client: true while encode keeps what it is given until the peer answers.
    virtual bool holding() const { return false; }
    virtual void clientEncode(Bytes& data) = 0;
    virtual bool clientDecode(Bytes& data) = 0;
    virtual void serverEncode(Bytes& data) = 0;
    virtual bool serverDecode(Bytes& data) = 0;
};

bool isKnownObfs(std::string_view name);
std::vector<std::string> obfsNames();
std::unique_ptr<Obfs> makeObfs(std::string_view name, Context& context);

} // namespace pelarin::ssr
