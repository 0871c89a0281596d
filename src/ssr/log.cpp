/*
 * Filters log lines against one process-wide threshold and prints those that pass with a local
 * time stamp and a level tag.
 */
#include "log.h"

#include <cstdio>
#include <ctime>

namespace pelarin::ssr {

namespace {
LogLevel g_level = LogLevel::info;
}

void setLogLevel(LogLevel level)
{
    g_level = level;
}

LogLevel logLevel()
{
    return g_level;
}

// The match is exact and case-sensitive; without one, out keeps its value.
bool parseLogLevel(std::string_view text, LogLevel& out)
{
    static constexpr std::pair<std::string_view, LogLevel> names[] = {
        {"debug", LogLevel::debug}, {"info", LogLevel::info},   {"warn", LogLevel::warn},
        {"error", LogLevel::error}, {"quiet", LogLevel::quiet},
    };
    for (const auto& [name, level] : names) {
        if (text == name) {
            out = level;
            return true;
        }
    }
    return false;
}

void log(LogLevel level, std::string_view line)
{
    // The second test drops a line logged at quiet, which would index past the four tags below.
    if (level < g_level || level == LogLevel::quiet) {
        return;
    }
    static constexpr const char* tags[] = {"DEBUG", "INFO", "WARN", "ERROR"};
    char stamp[32];
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
#ifdef _WIN32
    localtime_s(&tm, &now);
#else
    localtime_r(&now, &tm);
#endif
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &tm);
    // The precision bounds the print, since a string_view need not end in a null.
    std::fprintf(stderr, "%s %-5s %.*s\n", stamp, tags[int(level)], int(line.size()), line.data());
}

} // namespace pelarin::ssr
