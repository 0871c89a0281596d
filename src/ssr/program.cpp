#include "program.h"

#include "crypto.h"
#include "http_front.h"
#include "options.h"
#include "probe.h"
#include "resolver.h"

#include <asio/posix/stream_descriptor.hpp>
#include <asio/read_until.hpp>
#include <asio/signal_set.hpp>
#include <asio/streambuf.hpp>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <unistd.h>

#ifndef PELARIN_VERSION
#define PELARIN_VERSION "0"
#endif

namespace pelarin::ssr {

namespace {

// The nodes of a development-service configuration that this machine serves.
std::vector<Settings> readNodes(const std::string& path)
{
    // A file that cannot be opened leaves the text empty, and empty text does not parse, so a
    // missing file and malformed JSON end in the same ConfigError.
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

// Smart mode's data: the range file of the --rules folder if it has one, else
// the copy installed beside this program; the user's lines from the folder.
Rules loadRules(const std::string& dir, const char* argv0)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::path beside = fs::read_symlink("/proc/self/exe", ec).parent_path();
    if (ec) {
        beside = fs::path(argv0).parent_path();
    }
    fs::path ranges = beside / Rules::rangesFile;
    if (!dir.empty() && fs::exists(fs::path(dir) / Rules::rangesFile, ec)) {
        ranges = fs::path(dir) / Rules::rangesFile;
    }
    mainlandSuffixes(); // built now rather than at the first connection
    Rules rules = Rules::load(ranges.string(),
                              dir.empty() ? std::string() : (fs::path(dir) / Rules::overridesFile).string());
    log(LogLevel::info, "rules: " + std::to_string(rules.ranges().size()) + " mainland ranges, " +
                            std::to_string(rules.overrideCount()) + " override lines");
    return rules;
}

// "mode smart" and "mode global" on standard input switch new connections;
// other lines are logged and ignored; the end of the input stops the reading.
class CommandReader {
public:
    CommandReader(asio::io_context& io, Router& router)
        : m_in(io)
        , m_router(router)
    {
    }
    // A pipe or a terminal; a file or /dev/null ends at once.
    void start(int fd)
    {
        std::error_code ec;
        m_in.assign(fd, ec);
        if (ec) {
            ::close(fd);
            return;
        }
        next();
    }
    void close()
    {
        std::error_code ec;
        m_in.close(ec);
    }

private:
    void next()
    {
        asio::async_read_until(m_in, m_buffer, '\n', [this](const std::error_code& ec, std::size_t n) {
            if (ec) {
                return;
            }
            std::string line(asio::buffers_begin(m_buffer.data()),
                             asio::buffers_begin(m_buffer.data()) + std::ptrdiff_t(n) - 1);
            m_buffer.consume(n);
            if (!line.empty() && line.back() == '\r') {
                line.pop_back();
            }
            Mode mode = Mode::global;
            if (line.rfind("mode ", 0) == 0 && parseMode(line.substr(5), mode)) {
                m_router.setMode(mode);
                log(LogLevel::info, std::string("mode ") + (mode == Mode::smart ? "smart" : "global"));
            } else {
                log(LogLevel::warn,
                    "unknown command on standard input ignored: \"" + line.substr(0, 40) + "\"");
            }
            next();
        });
    }

    asio::posix::stream_descriptor m_in;
    asio::streambuf m_buffer{4096};
    Router& m_router;
};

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
        const auto meter = std::make_shared<Meter>();
        std::optional<StatusReporter> status;
        if (options.status) {
            status.emplace(io, *meter, printStatusLine);
        }
        // Before the listeners: their connections use them to the end.
        std::unique_ptr<Resolver> resolver;
        std::unique_ptr<Router> router;
        std::unique_ptr<CommandReader> commands;
        if (!server) {
            resolver = std::make_unique<Resolver>(io);
            router = std::make_unique<Router>(loadRules(options.rulesDir, argv[0]), *resolver, options.mode);
            log(LogLevel::info, std::string("mode ") + (options.mode == Mode::smart ? "smart" : "global"));
            commands = std::make_unique<CommandReader>(io, *router);
            if (const int fd = ::dup(STDIN_FILENO); fd >= 0) {
                commands->start(fd);
            }
        }
        std::vector<std::unique_ptr<Listener>> listeners;
        std::unique_ptr<HttpFront> front;
        const auto listen = [&](const Settings& s, const std::string& address, std::uint16_t port) {
            const asio::ip::tcp::endpoint at(asio::ip::make_address(address), port);
            listeners.push_back(std::make_unique<Listener>(
                io, server ? Listener::Kind::remote : Listener::Kind::local, s, at, options.limits, meter));
            listeners.back()->setRouter(router.get());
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
            if (!options.httpAddress.empty()) {
                const asio::ip::tcp::endpoint at(asio::ip::make_address(options.httpAddress),
                                                 options.httpPort);
                front = std::make_unique<HttpFront>(io, options.settings, at, options.limits, meter);
                front->addOwnPort(listeners.back()->port());
                front->setRouter(router.get());
                front->start();
                log(LogLevel::info,
                    "http proxy on " + options.httpAddress + ":" + std::to_string(front->port()));
            }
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
            if (front) {
                front->stop();
            }
            if (commands) {
                commands->close();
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
