#pragma once

// The probe as a coroutine, for an event loop that runs more (the tests);
// apart from probe.h, which files built without coroutine support include.
#include "probe.h"

#include <asio/awaitable.hpp>

namespace pelarin::ssr {

// Never throws; ends within limit.
asio::awaitable<ProbeResult> probe(Settings node, ProbeTarget target, std::chrono::milliseconds limit,
                                   Shared& shared);

} // namespace pelarin::ssr
