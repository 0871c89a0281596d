#pragma once

// The coroutines of resolver.cpp; apart from resolver.h, which files built
// without coroutine support include.
#include "resolver.h"

#include <asio/awaitable.hpp>

namespace pelarin::ssr {

// The name's addresses (IPv4 and IPv6), empty if it did not resolve in time.
// Concurrent look-ups of one name share one query; an IP literal is its own
// answer.
asio::awaitable<std::vector<asio::ip::address>> lookUp(Resolver& resolver, std::string name);

// Where one connection goes, looking the name up only if no list decides it.
asio::awaitable<Choice> choose(Router& router, std::string host, std::uint16_t port);

} // namespace pelarin::ssr
