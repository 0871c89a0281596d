#pragma once

// Smart mode: which destinations go direct and which through the node. The
// decision needs no look-up where it can; only names that no list decides are
// resolved (by the caller, through Resolver) and decided by their address.
#include <array>
#include <asio/awaitable.hpp>
#include <asio/ip/address.hpp>
#include <asio/ip/tcp.hpp>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pelarin::ssr {

enum class Mode { global, smart };
bool parseMode(std::string_view text, Mode& out);

enum class Path : std::uint8_t { direct, node };

// Why a destination took its path. lookUp: a name that only its address can
// decide; unresolved: a name that did not resolve here.
enum class Reason : std::uint8_t { mode, local, override, list, range, lookUp, unresolved, none };

struct Decision {
    Path path = Path::node;
    Reason reason = Reason::none;
    bool operator==(const Decision&) const = default;
};

// Sorted, merged address ranges. A v4-mapped IPv6 address counts as IPv4.
class RangeSet {
public:
    // first and last of one family, first <= last; false otherwise.
    bool add(const asio::ip::address& first, const asio::ip::address& last);
    // Sorts and merges what was added; contains() needs it.
    void finish();
    bool contains(const asio::ip::address& a) const;
    std::size_t size() const { return m_v4.size() + m_v6.size(); }
    void clear();

private:
    struct V6 {
        std::uint64_t high = 0;
        std::uint64_t low = 0;
        auto operator<=>(const V6&) const = default;
    };
    static V6 toV6(const asio::ip::address_v6& a);
    std::vector<std::pair<std::uint32_t, std::uint32_t>> m_v4;
    std::vector<std::pair<V6, V6>> m_v6;
};

// Domain suffixes over whole labels, kept as a tree of reversed labels:
// "qq.com" holds qq.com and mail.qq.com, not myqq.com. Names compare without
// regard to ASCII case; one trailing dot is ignored.
class SuffixSet {
public:
    // suffix: labels in lower case, without a leading or trailing dot. A later
    // add of the same suffix replaces its path.
    void add(std::string_view suffix, Path path);
    // The path of the longest suffix of name in the set, if any.
    bool match(std::string_view name, Path& path) const;
    std::size_t size() const { return m_count; }

private:
    struct Node {
        std::vector<std::pair<std::string, std::uint32_t>> children; // sorted by label
        bool end = false;
        Path path = Path::direct;
    };
    std::vector<Node> m_nodes{1};
    std::size_t m_count = 0;
};

// The built-in list of mainland suffixes (.cn and the large domestic services).
const SuffixSet& mainlandSuffixes();

// An IP literal (IPv6 with or without brackets); a v4-mapped IPv6 address
// comes out as IPv4.
bool parseLiteral(std::string_view host, asio::ip::address& out);

// Steps 2 to 5 of the decision; the mode and the look-up are Router's.
class Rules {
public:
    // File names inside the folder given by --rules.
    static constexpr const char* rangesFile = "mainland-ranges.txt";
    static constexpr const char* overridesFile = "overrides.txt";

    // Reads both files (no overrides for an empty path); a file that is missing
    // or cannot be read costs one log line and leaves its part empty. Never throws.
    static Rules load(const std::string& rangesPath, const std::string& overridesPath);

    // The range file's text: comment lines, "first-last" lines, then "end N"
    // with N the number of ranges. All or nothing: false and one log line if
    // any of it cannot be read.
    bool loadRanges(std::string_view text, std::string_view name);
    // Lines "direct NAME|CIDR|ADDRESS" and "proxy NAME|CIDR|ADDRESS"; '#'
    // starts a comment. A line that cannot be read is logged and skipped.
    void loadOverrides(std::string_view text, std::string_view name);

    // A host name or an IP literal (IPv6 with or without brackets). Reason
    // lookUp: resolve it and decide by the address.
    Decision decide(std::string_view host) const;
    Decision decide(const asio::ip::address& address) const;
    // An address that a name resolved to: the user's lines, then the ranges,
    // then the special-purpose blocks (an intranet name) decide.
    Decision decideLookedUp(const asio::ip::address& address) const;

    const RangeSet& ranges() const { return m_ranges; }
    std::size_t overrideCount() const { return m_names.size() + m_cidrs.size(); }

private:
    struct Cidr {
        std::array<std::uint8_t, 16> base{}; // IPv4 as v4-mapped IPv6
        unsigned prefix = 0;
        Path path = Path::node;
    };
    RangeSet m_ranges;
    SuffixSet m_names;
    std::vector<Cidr> m_cidrs;
};

// Where one connection goes: direct to `to`, or to the node by the name or
// address as given. A direct choice with `to` empty is a local name that does
// not resolve: the target's failure.
struct Choice {
    Decision decision;
    std::vector<asio::ip::tcp::endpoint> to;
};

} // namespace pelarin::ssr
