#include "log.h"
#include "lookup.h"

#include <algorithm>
#include <ares.h>
#include <arpa/inet.h>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <climits>
#include <mutex>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <unordered_map>

namespace pelarin::ssr {

namespace {

// One name's look-up in flight. Every waiter waits on `wake`: it expires at
// the deadline, and is cancelled when the answer is in.
struct Pending {
    explicit Pending(asio::io_context& io)
        : wake(io)
    {
    }
    asio::steady_timer wake;
    std::vector<asio::ip::address> addresses;
    bool answered = false;
};

// A socket of c-ares, watched but not owned: c-ares opens and closes it.
struct Watch {
    Watch(asio::io_context& io, ares_socket_t fd)
        : descriptor(io)
        , fd(fd)
    {
    }
    asio::posix::stream_descriptor descriptor;
    ares_socket_t fd;
    bool wantRead = false;
    bool wantWrite = false;
    bool reading = false;
    bool writing = false;
    bool closed = false;
};

bool readable(ares_socket_t fd)
{
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLIN | POLLERR | POLLHUP)) != 0;
}

} // namespace

struct Resolver::Core : std::enable_shared_from_this<Core> {
    Core(asio::io_context& io, Options options)
        : io(io)
        , options(std::move(options))
        , timer(io)
    {
    }

    struct Query {
        Core* core;
        std::string name;
        std::shared_ptr<Pending> pending;
    };
    struct Entry {
        std::vector<asio::ip::address> addresses;
        Clock::time_point expires;
    };

    asio::io_context& io;
    Options options;
    ares_channel channel = nullptr;
    asio::steady_timer timer; // c-ares's own retries and time-outs
    std::unordered_map<ares_socket_t, std::shared_ptr<Watch>> watches;
    std::unordered_map<std::string, std::shared_ptr<Pending>> pending;
    std::unordered_map<std::string, Entry> cache;
    std::size_t queries = 0;

    bool open()
    {
        static std::once_flag once;
        static int initialised = ARES_SUCCESS;
        std::call_once(once, [] { initialised = ares_library_init(ARES_LIB_INIT_ALL); });
        if (initialised != ARES_SUCCESS) {
            log(LogLevel::warn, std::string("resolver: ") + ares_strerror(initialised));
            return false;
        }
        ares_options o{};
        o.sock_state_cb = &Core::socketState;
        o.sock_state_cb_data = this;
        // A lost packet is sent again within the deadline; c-ares keeps trying
        // past it, and a late answer still fills the cache.
        o.timeout = int(std::max<long long>(options.timeout.count() / 2, 50));
        o.tries = 3;
        int status =
            ares_init_options(&channel, &o, ARES_OPT_SOCK_STATE_CB | ARES_OPT_TIMEOUTMS | ARES_OPT_TRIES);
        if (status == ARES_SUCCESS && !options.servers.empty()) {
            status = ares_set_servers_ports_csv(channel, options.servers.c_str());
        }
        if (status != ARES_SUCCESS) {
            log(LogLevel::warn,
                std::string("resolver: ") + ares_strerror(status) + "; names are left to the node");
            if (channel) {
                ares_destroy(channel);
                channel = nullptr;
            }
            return false;
        }
        return true;
    }

    void close()
    {
        if (channel) {
            ares_destroy(channel); // answers every query with ARES_EDESTRUCTION, closes the sockets
            channel = nullptr;
        }
        timer.cancel();
        for (auto& [fd, w] : watches) {
            w->closed = true;
            w->descriptor.release();
        }
        watches.clear();
        for (auto& [name, p] : pending) {
            p->wake.cancel();
        }
        pending.clear();
    }

    static void socketState(void* data, ares_socket_t fd, int read, int write)
    {
        Core* core = static_cast<Core*>(data);
        auto it = core->watches.find(fd);
        if (!read && !write) {
            if (it != core->watches.end()) {
                it->second->closed = true;
                it->second->descriptor.release(); // c-ares closes it
                core->watches.erase(it);
            }
            return;
        }
        if (it == core->watches.end()) {
            auto w = std::make_shared<Watch>(core->io, fd);
            std::error_code ec;
            w->descriptor.assign(fd, ec);
            if (ec) {
                log(LogLevel::warn, "resolver: cannot watch a socket: " + ec.message());
                return;
            }
            it = core->watches.emplace(fd, std::move(w)).first;
        }
        const std::shared_ptr<Watch> w = it->second;
        w->wantRead = read != 0;
        w->wantWrite = write != 0;
        if (w->wantRead) {
            core->wait(w, false);
        }
        if (w->wantWrite) {
            core->wait(w, true);
        }
    }

    void wait(const std::shared_ptr<Watch>& w, bool write)
    {
        bool& busy = write ? w->writing : w->reading;
        if (busy) {
            return;
        }
        busy = true;
        w->descriptor.async_wait(
            write ? asio::posix::stream_descriptor::wait_write : asio::posix::stream_descriptor::wait_read,
            [self = shared_from_this(), w, write](const std::error_code& ec) {
                (write ? w->writing : w->reading) = false;
                if (ec || w->closed || !self->channel) {
                    return;
                }
                const ares_socket_t fd = w->fd;
                if (write) {
                    ares_process_fd(self->channel, ARES_SOCKET_BAD, fd);
                } else {
                    // Asio's waits are edge-triggered and c-ares may leave data
                    // behind (a TCP answer in parts): read while there is some.
                    for (int i = 0; i < 64; ++i) {
                        ares_process_fd(self->channel, fd, ARES_SOCKET_BAD);
                        if (w->closed || !self->channel || !readable(fd)) {
                            break;
                        }
                    }
                }
                if (!w->closed && self->channel && (write ? w->wantWrite : w->wantRead)) {
                    self->wait(w, write);
                }
                self->armTimer();
            });
    }

    void armTimer()
    {
        if (!channel) {
            return;
        }
        timeval tv{};
        const timeval* next = ares_timeout(channel, nullptr, &tv);
        if (!next) {
            timer.cancel();
            return;
        }
        timer.expires_after(std::chrono::seconds(next->tv_sec) + std::chrono::microseconds(next->tv_usec));
        timer.async_wait([self = shared_from_this()](const std::error_code& ec) {
            if (ec || !self->channel) {
                return;
            }
            ares_process_fd(self->channel, ARES_SOCKET_BAD, ARES_SOCKET_BAD);
            self->armTimer();
        });
    }

    void start(const std::string& name, const std::shared_ptr<Pending>& p)
    {
        ++queries;
        ares_addrinfo_hints hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_flags = ARES_AI_ENVHOSTS; // CARES_HOSTS names another hosts file (tests)
        // May answer at once (a hosts file entry): the caller checks before it waits.
        ares_getaddrinfo(channel, name.c_str(), nullptr, &hints, &Core::answered, new Query{this, name, p});
        armTimer();
    }

    static void answered(void* arg, int status, int /*timeouts*/, ares_addrinfo* result)
    {
        const std::unique_ptr<Query> q(static_cast<Query*>(arg));
        std::vector<asio::ip::address> addresses;
        int ttl = INT_MAX;
        for (const ares_addrinfo_node* n = result ? result->nodes : nullptr; n; n = n->ai_next) {
            asio::ip::address a;
            if (n->ai_family == AF_INET) {
                const auto* in = reinterpret_cast<const sockaddr_in*>(n->ai_addr);
                a = asio::ip::address_v4(ntohl(in->sin_addr.s_addr));
            } else if (n->ai_family == AF_INET6) {
                const auto* in = reinterpret_cast<const sockaddr_in6*>(n->ai_addr);
                asio::ip::address_v6::bytes_type bytes;
                std::copy(in->sin6_addr.s6_addr, in->sin6_addr.s6_addr + 16, bytes.begin());
                a = asio::ip::address_v6(bytes);
            } else {
                continue;
            }
            if (std::find(addresses.begin(), addresses.end(), a) == addresses.end()) {
                addresses.push_back(a);
                ttl = std::min(ttl, n->ai_ttl);
            }
        }
        if (result) {
            ares_freeaddrinfo(result);
        }
        Core* core = q->core;
        if (status != ARES_EDESTRUCTION) {
            core->remember(q->name, addresses, addresses.empty() ? 0 : ttl);
            if (addresses.empty()) {
                log(LogLevel::debug, "resolver: " + q->name + ": " + ares_strerror(status));
            }
        }
        auto it = core->pending.find(q->name);
        if (it != core->pending.end() && it->second == q->pending) {
            core->pending.erase(it);
        }
        q->pending->addresses = std::move(addresses);
        q->pending->answered = true;
        q->pending->wake.cancel();
    }

    void remember(const std::string& name, std::vector<asio::ip::address> addresses, int ttl)
    {
        const auto seconds = std::clamp<long long>(ttl, options.minTtl.count(), options.maxTtl.count());
        const Clock::time_point now = options.now();
        if (cache.size() >= options.cacheSize) {
            std::erase_if(cache, [&](const auto& e) { return e.second.expires <= now; });
            if (cache.size() >= options.cacheSize) {
                cache.clear();
            }
        }
        cache[name] = Entry{std::move(addresses), now + std::chrono::seconds(seconds)};
    }

    std::optional<std::vector<asio::ip::address>> cached(const std::string& name)
    {
        const auto it = cache.find(name);
        if (it == cache.end()) {
            return std::nullopt;
        }
        if (it->second.expires <= options.now()) {
            cache.erase(it);
            return std::nullopt;
        }
        return it->second.addresses;
    }
};

Resolver::Resolver(asio::io_context& io, Options options)
    : m_core(std::make_shared<Core>(io, std::move(options)))
{
    m_core->open();
}

Resolver::~Resolver()
{
    m_core->close();
}

std::size_t Resolver::queries() const
{
    return m_core->queries;
}

asio::awaitable<std::vector<asio::ip::address>> lookUp(Resolver& resolver, std::string name)
{
    const std::shared_ptr<Resolver::Core> core = resolver.core(); // outlives the resolver while this waits
    {
        std::error_code ec;
        const asio::ip::address literal = asio::ip::make_address(name, ec);
        if (!ec) {
            co_return std::vector<asio::ip::address>{literal};
        }
    }
    if (!name.empty() && name.back() == '.') {
        name.pop_back();
    }
    std::transform(name.begin(), name.end(), name.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; });
    if (name.empty() || !core->channel) {
        co_return std::vector<asio::ip::address>{};
    }
    if (auto hit = core->cached(name)) {
        co_return std::move(*hit);
    }
    std::shared_ptr<Pending> p;
    if (const auto it = core->pending.find(name); it != core->pending.end()) {
        p = it->second;
    } else {
        p = std::make_shared<Pending>(core->io);
        p->wake.expires_after(core->options.timeout);
        core->pending.emplace(name, p);
        core->start(name, p);
    }
    if (!p->answered) {
        std::error_code ec;
        co_await p->wake.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    }
    if (!p->answered) {
        // The deadline: every waiter wakes at once, the first one clears up.
        // The failure is kept a while, so the next connections do not wait again.
        if (const auto it = core->pending.find(name); it != core->pending.end() && it->second == p) {
            core->pending.erase(it);
            core->remember(name, {}, 0);
            log(LogLevel::debug, "resolver: " + name + " not resolved in time");
        }
    }
    co_return p->addresses;
}

asio::awaitable<Choice> choose(Router& router, std::string host, std::uint16_t port)
{
    const Rules& rules = router.rules();
    if (router.mode() == Mode::global) {
        co_return Choice{{Path::node, Reason::mode}, {}};
    }
    asio::ip::address literal;
    const Decision first = rules.decide(host);
    if (parseLiteral(host, literal)) {
        if (first.path == Path::node) {
            co_return Choice{first, {}};
        }
        co_return Choice{first, {asio::ip::tcp::endpoint(literal, port)}};
    }
    if (first.path == Path::node && first.reason != Reason::lookUp) {
        co_return Choice{first, {}};
    }
    // A listed name is resolved here too: connecting direct needs its address.
    // (The look-up is made apart from co_await: GCC 12 frees the temporaries
    // of a co_await expression twice.)
    asio::awaitable<std::vector<asio::ip::address>> pending = lookUp(router.resolver(), host);
    const std::vector<asio::ip::address> addresses = co_await std::move(pending);
    Choice choice{first, {}};
    if (first.path == Path::direct) {
        for (const auto& a : addresses) {
            choice.to.emplace_back(a, port);
        }
        if (choice.to.empty() && first.reason != Reason::local) {
            // Not resolvable here; the node may still reach it.
            choice.decision = {Path::node, Reason::unresolved};
        }
        co_return choice;
    }
    if (addresses.empty()) {
        choice.decision = {Path::node, Reason::unresolved};
        co_return choice;
    }
    // By the first address, the one a connection would try first.
    choice.decision = rules.decideLookedUp(addresses.front());
    if (choice.decision.path == Path::node) {
        co_return choice;
    }
    for (const auto& a : addresses) {
        if (rules.decideLookedUp(a).path == Path::direct) {
            choice.to.emplace_back(a, port);
        }
    }
    co_return choice;
}

} // namespace pelarin::ssr
