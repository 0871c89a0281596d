#include "program.h"

#include "crypto.h"
#include "options.h"
#include "probe.h"

#include <asio/signal_set.hpp>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>

#ifndef PELARIN_VERSION
#define PELARIN_VERSION "0"
#endif

namespace pelarin::ssr {

namespace {

// The nodes of a development-service configuration that this machine serves.
std::vector<Settings> readNodes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    nlohmann::json json;
    try {
        json = nlohmann::json::parse(text.str());
    } catch (const nlohmann::json::exception&) {
        throw ConfigError("cannot read the nodes of " + path);
    }
    std::vector<Settings> out;
    for (const auto& node : json.value("nodes", nlohmann::json::array())) {
        Settings s;
        s.server = node.value("server", "");
        s.serverPort = std::uint16_t(node.value("port", 0));
        s.password = node.value("password", "");
        s.method = node.value("method", "");
        s.protocol = node.value("protocol", "origin");
        s.protocolParam = node.value("protocolParam", "");
        s.obfs = node.value("obfs", "plain");
        s.obfsParam = node.value("obfsParam", "");
        if (s.server == "127.0.0.1" || s.server == "localhost") {
            out.push_back(s);
        }
    }
    return out;
}

} // namespace

int runProgram(int argc, char** argv, bool server)
{
#ifdef SIGPIPE
    // A peer that closes must not end the process (no SIGPIPE on Windows).
    std::signal(SIGPIPE, SIG_IGN);
#endif
    const char* name = server ? "pelarin-ssr-server" : "pelarin-ss-local";
    Options options;
    try {
        options = parseOptions(std::vector<std::string>(argv + 1, argv + argc), server);
    } catch (const ConfigError& e) {
        std::fprintf(stderr, "%s: %s\n", name, e.what());
        return 2;
    }
    if (options.help) {
        std::cout << usage(server);
        return 0;
    }
    if (options.version) {
        std::cout << name << " " PELARIN_VERSION "\n";
        return 0;
    }
    if (options.capabilities) {
        std::cout << name << " " PELARIN_VERSION "\n" << capabilities();
        return 0;
    }
    setLogLevel(options.level);
    if (!options.probeUrl.empty()) {
        try {
            const ProbeTarget target = parseProbeTarget(options.probeUrl);
            initCrypto();
            checkCrypto(options.settings);
            const ProbeResult result = runProbe(options.settings, target, options.probeLimit);
            std::cout << probeLine(result) << std::endl;
            return result.ok ? 0 : 1;
        } catch (const ConfigError& e) {
            std::fprintf(stderr, "%s: %s\n", name, e.what());
            return 2;
        }
    }
    try {
        initCrypto();
        asio::io_context io(1);
        std::vector<std::unique_ptr<Listener>> listeners;
        const auto listen = [&](const Settings& s, const std::string& address, std::uint16_t port) {
            const asio::ip::tcp::endpoint at(asio::ip::make_address(address), port);
            listeners.push_back(std::make_unique<Listener>(
                io, server ? Listener::Kind::remote : Listener::Kind::local, s, at, options.limits));
            listeners.back()->start();
            log(LogLevel::info, std::string(server ? "serving " : "listening on ") + address + ":" +
                                    std::to_string(listeners.back()->port()) + " " + s.method + " " +
                                    s.protocol + " " + s.obfs);
        };
        if (server && !options.nodesFile.empty()) {
            for (const Settings& s : readNodes(options.nodesFile)) {
                try {
                    listen(s, "127.0.0.1", s.serverPort);
                } catch (const std::system_error& e) {
                    log(LogLevel::warn,
                        "port " + std::to_string(s.serverPort) + " not served: " + e.code().message());
                } catch (const ConfigError& e) {
                    log(LogLevel::warn, "port " + std::to_string(s.serverPort) + " not served: " + e.what());
                }
            }
        } else if (server) {
            listen(options.settings, options.settings.server, options.settings.serverPort);
        } else {
            listen(options.settings, options.localAddress, options.localPort);
        }
        asio::signal_set signals(io, SIGINT, SIGTERM);
        signals.async_wait([&](const std::error_code& ec, int) {
            if (ec) {
                return;
            }
            log(LogLevel::info, "stopping");
            for (auto& l : listeners) {
                l->stop();
            }
            io.stop();
        });
        io.run();
        return 0;
    } catch (const ConfigError& e) {
        std::fprintf(stderr, "%s: %s\n", name, e.what());
        return 2;
    } catch (const std::system_error& e) {
        std::fprintf(stderr, "%s: cannot listen: %s\n", name, e.code().message().c_str());
        return 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", name, e.what());
        return 1;
    }
}

} // namespace pelarin::ssr
