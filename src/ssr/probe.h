#pragma once

// One measured round trip through a node, for the client's node list: the
// node's TCP connect, its protocol and obfuscation handshake and a small
// request through it, up to the first bytes of the target's answer.
#include "session.h"

#include <chrono>
#include <string>

namespace pelarin::ssr {

// Where the request goes: http://host[:port][/path] or https://host[:port][/path].
struct ProbeTarget {
    std::string host;
    std::uint16_t port = 80;
    std::string path = "/";
    bool tls = false;
};
// Throws ConfigError on anything but an http or https address.
ProbeTarget parseProbeTarget(const std::string& url);

struct ProbeResult {
    bool ok = false;
    std::chrono::milliseconds elapsed{0};
    // refused, timeout, unreachable (no route, no such host), rejected (the
    // node closed before answering), invalid (an answer that is not the
    // target's), error (anything else)
    std::string reason;
};

// One probe on an event loop of its own; never throws, ends within limit
// (the coroutine itself is in probe_coro.h).
ProbeResult runProbe(const Settings& node, const ProbeTarget& target, std::chrono::milliseconds limit);
// "probe ok ms=86" or "probe fail reason=timeout".
std::string probeLine(const ProbeResult& result);

} // namespace pelarin::ssr
