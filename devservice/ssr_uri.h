#pragma once

#include "service_config.h"

#include <QString>

#include <optional>

namespace devservice {

// The node's connection profile as an "ssr://" link: URL-safe base64 of
// server:port:protocol:method:obfs:base64(password)/?key=base64(value)&...
// with the time allowance in "duration" (whole seconds) when there is one.
QString ssrUri(const NodeConfig& node, std::optional<qint64> durationSeconds);

} // namespace devservice
