/*
 * Turns an obfs name into the object that wraps a connection's stream. isKnownObfs and makeObfs
 * both pass the name through base first, so a name with the compatible suffix selects the same
 * class as the bare one. The names array feeds the check and the listing, while makeObfs has
 * comparisons of its own, so a new entry needs a change in both.
 */
#include "obfs.h"

#include "obfs_http.h"
#include "obfs_tls.h"

#include <array>

namespace pelarin::ssr {

namespace {
class Plain final : public Obfs {
public:
    void clientEncode(Bytes&) override {}
    bool clientDecode(Bytes&) override { return false; }
    void serverEncode(Bytes&) override {}
    bool serverDecode(Bytes&) override { return false; }
};

constexpr std::array<std::string_view, 4> names{"plain", "http_simple", "http_post", "tls1.2_ticket_auth"};
constexpr std::string_view compatible = "_compatible";

std::string_view base(std::string_view name)
{
    // The size test keeps the bare suffix from becoming an empty name. "http_post_compatible"
    // gives "http_post", but "plain_compatible" comes back whole and so matches no entry.
    if (name.ends_with(compatible) && name.size() > compatible.size()) {
        const std::string_view stem = name.substr(0, name.size() - compatible.size());
        if (stem != "plain") {
            return stem;
        }
    }
    return name;
}
} // namespace

bool isKnownObfs(std::string_view name)
{
    for (std::string_view known : names) {
        if (base(name) == known) {
            return true;
        }
    }
    return false;
}

std::vector<std::string> obfsNames()
{
    return {names.begin(), names.end()};
}

std::unique_ptr<Obfs> makeObfs(std::string_view name, Context& context)
{
    const std::string_view b = base(name);
    if (b == "plain") {
        return std::make_unique<Plain>();
    }
    if (b == "http_simple" || b == "http_post") {
        return std::make_unique<HttpObfs>(context, b == "http_post");
    }
    if (b == "tls1.2_ticket_auth") {
        return std::make_unique<TlsTicketObfs>(context);
    }
    throw ConfigError("unsupported obfs: " + std::string(name));
}

} // namespace pelarin::ssr
