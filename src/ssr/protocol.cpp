/*
 * Turns the protocol part of a node's settings into working objects: it checks names, parses the
 * user parameter in its client and server forms, and builds the Protocol that Codec runs between
 * the plain stream and the cipher. It also fills and advances the ids in Shared and measures the
 * address header of a request. makeProtocol checks the name first and strips the suffix after
 * that, so its branches compare base names only.
 */
#include "protocol.h"

#include "auth_aes128.h"
#include "auth_chain.h"
#include "crypto.h"

#include <array>
#include <charconv>

namespace pelarin::ssr {

// The mask starts the counter at 0xFFFFFF or below, which leaves more than four billion steps
// before nextAuthData has to renew it.
Shared::Shared()
    : localClientId(randomBytes(4))
    , connectionId(randomU32() & 0xFFFFFF)
    , tlsClientId(randomBytes(32))
{
}

// The password is a view into param, so it is valid only as long as the caller's text. "12:ab:cd"
// gives user 12 and password "ab"; "64" has no colon and gives nothing.
std::optional<UserParam> parseUserParam(std::string_view param)
{
    const auto colon = param.find(':');
    if (colon == std::string_view::npos) {
        return std::nullopt;
    }
    std::uint32_t uid = 0;
    const auto [end, ec] = std::from_chars(param.data(), param.data() + colon, uid);
    if (ec != std::errc() || end != param.data() + colon) {
        return std::nullopt;
    }
    // Without a second colon next is npos, and substr cuts the huge count down to the end of the
    // text.
    const std::size_t next = param.find(':', colon + 1);
    return UserParam{uid, param.substr(colon + 1, next - colon - 1)};
}

// "8#1:ab,2:cd" gives users 1 and 2. The first '#' always ends the limit, so "1:a#b" throws
// because "1:a" is not a number.
std::map<std::uint32_t, std::string> parseUserList(std::string_view param)
{
    const auto number = [](std::string_view text, std::uint32_t& out) {
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
        return !text.empty() && ec == std::errc() && end == text.data() + text.size();
    };
    const ConfigError bad(
        "the protocol parameter is neither \"uid:password,...\" nor \"max#uid:password,...\"");
    std::uint32_t value = 0;
    if (const std::size_t hash = param.find('#'); hash != std::string_view::npos) {
        if (!number(param.substr(0, hash), value)) {
            throw bad;
        }
        param = param.substr(hash + 1);
    } else if (param.empty() || number(param, value)) {
        return {};
    }
    std::map<std::uint32_t, std::string> users;
    // The <= lets a trailing comma fail: after "1:a," start equals the size, the item is empty and
    // it throws. Without that comma start ends one past the size and the loop stops.
    for (std::size_t start = 0; start <= param.size();) {
        const std::size_t comma = std::min(param.find(',', start), param.size());
        const std::string_view item = param.substr(start, comma - start);
        const std::size_t colon = item.find(':');
        std::uint32_t uid = 0;
        if (colon == std::string_view::npos || !number(item.substr(0, colon), uid) ||
            colon + 1 == item.size()) {
            throw bad;
        }
        // A uid listed twice keeps its last password.
        users[uid] = std::string(item.substr(colon + 1));
        start = comma + 1;
    }
    return users;
}

Bytes Shared::nextAuthData()
{
    // Renewed together, so the counter goes back to low values only under a fresh client id.
    if (connectionId > 0xFF000000) {
        localClientId = randomBytes(4);
        connectionId = randomU32() & 0xFFFFFF;
    }
    ++connectionId;
    Bytes data;
    putLe32(data, now());
    append(data, localClientId);
    putLe32(data, connectionId);
    return data;
}

namespace {

class Origin final : public Protocol {
public:
    void clientEncode(Bytes&) override {}
    void clientDecode(Bytes&) override {}
    void serverEncode(Bytes&) override {}
    bool serverDecode(Bytes&) override { return false; }
};

constexpr std::array<std::string_view, 5> names{"origin", "auth_aes128_md5", "auth_aes128_sha1",
                                                "auth_chain_a", "auth_chain_b"};

} // namespace

std::string_view baseName(std::string_view name)
{
    constexpr std::string_view suffix = "_compatible";
    // The strict comparison leaves a bare "_compatible" whole instead of returning an empty name.
    if (name.size() > suffix.size() && name.ends_with(suffix)) {
        return name.substr(0, name.size() - suffix.size());
    }
    return name;
}

bool isKnownProtocol(std::string_view name)
{
    // "origin_compatible" is not a thing: origin is what the others fall back to.
    for (std::string_view known : names) {
        // 11 is the length of "_compatible". baseName strips one suffix only, so a doubled suffix
        // is refused.
        if (name == known || (known != "origin" && baseName(name) == known && name != known &&
                              name.size() == known.size() + 11)) {
            return true;
        }
    }
    return false;
}

std::vector<std::string> protocolNames()
{
    return {names.begin(), names.end()};
}

std::unique_ptr<Protocol> makeProtocol(std::string_view name, Context& context)
{
    if (!isKnownProtocol(name)) {
        throw ConfigError("unsupported protocol: " + std::string(name));
    }
    const std::string_view base = baseName(name);
    if (base == "origin") {
        return std::make_unique<Origin>();
    }
    if (base == "auth_aes128_md5") {
        return std::make_unique<AuthAes128>(context, Hash::md5);
    }
    if (base == "auth_aes128_sha1") {
        return std::make_unique<AuthAes128>(context, Hash::sha1);
    }
    // A name added to the list above without a branch of its own would end up here as an
    // AuthChain.
    return std::make_unique<AuthChain>(context, base == "auth_chain_b");
}

// Only the low three bits of the first byte give the type. Sizes are type, address and two port
// bytes: 1 + 4 + 2 = 7 for IPv4, and for an 11-byte host name, with its length byte, 4 + 11 = 15.
// The result can exceed data.size().
std::size_t addressHeaderSize(View data, std::size_t fallback)
{
    if (data.size() < 2) {
        return fallback;
    }
    switch (data[0] & 0x7) {
    case 1:
        return 7;
    case 4:
        return 19;
    case 3:
        return 4 + std::size_t(data[1]);
    default:
        return fallback;
    }
}

} // namespace pelarin::ssr
