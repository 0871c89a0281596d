#pragma once

#include <string>
#include <string_view>

namespace pelarin::ssr {

// Lines on standard error at or above the chosen level. Callers never pass a
// password or key.
enum class LogLevel { debug, info, warn, error, quiet };

void setLogLevel(LogLevel level);
LogLevel logLevel();
bool parseLogLevel(std::string_view text, LogLevel& out);
void log(LogLevel level, std::string_view line);

} // namespace pelarin::ssr
