#pragma once

#include "log.h"
#include "net.h"
#include "rules.h"

#include <chrono>
#include <string>
#include <vector>

namespace pelarin::ssr {

// The command line shared by the local client and the server: the usual
// ss-local letters, a JSON file with the same keys, and a few of our own.
struct Options {
    Settings settings;
    std::string localAddress = "127.0.0.1";
    std::uint16_t localPort = 1080;
    Limits limits;
    LogLevel level = LogLevel::info;
    bool help = false;
    bool version = false;
    bool capabilities = false;
    std::string nodesFile;   // server: serve every node of a development-service configuration
    std::string httpAddress; // local client: the HTTP proxy front, when asked for
    std::uint16_t httpPort = 0;
    bool status = false;      // status lines on standard output
    Mode mode = Mode::global; // local: smart mode sends mainland destinations direct
    std::string rulesDir;     // local: the range file and the user's override file
    std::string probeUrl;     // local: measure one round trip to this address through the node, then exit
    std::chrono::milliseconds probeLimit{5000};
};

// Throws ConfigError with a message fit for the user.
Options parseOptions(const std::vector<std::string>& args, bool server);
// Fills settings from a JSON object with the usual keys; throws ConfigError.
void applyJsonConfig(const std::string& text, Options& options, bool server);
std::string usage(bool server);
std::string capabilities();

} // namespace pelarin::ssr
