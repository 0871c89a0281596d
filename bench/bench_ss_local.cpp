// pelarin-ss-local against Debian's shadowsocks-libev ss-local, side by side on
// loopback in one run, the same node (ss-server, chacha20-ietf, origin/plain):
// bulk throughput, small-request latency and CPU per MB, as ratios to libev.
// Then auth_aes128_md5 + tls1.2_ticket_auth against our own origin/plain (both
// through pelarin-ssr-server), and the memory of 200 idle connections.
// Figures only: nothing here fails on speed.
#include "net_fixture.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <signal.h>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

// Runs each proxy as a child process and sends traffic from SocksClient through it to a
// TargetServer held in this process. Child owns the process and reads its CPU time and memory from
// /proc; measure() joins those readings with wall-clock times into Figures, which main() prints
// side by side and as ratios. The runs follow one another, with waitForPort between starting a
// listener and using it, and a discarded measure() before each one that counts. The libev and
// pelarin children of the first part live on into the memory part, while each plug-in pair exists
// only for its own measurement.
extern char** environ;

using namespace pelarin::ssr;
using namespace pelarin::ssr::test;
using Steady = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

// Ties a process to a scope: started in the constructor, terminated and reaped in the destructor.
// Keep one owner per pid, as a local or behind a unique_ptr, because every destructor signals and
// waits for the pid it holds.
class Child {
public:
    Child(std::vector<std::string> args)
    {
        // These pointers lead into the strings of args, which is taken by value so that they are
        // writable and stay alive until posix_spawn returns. The list must end with a null
        // pointer.
        std::vector<char*> argv;
        for (auto& a : args) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Applied in the child only: its output is dropped so that it cannot mix with the printed
        // figures.
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        // posix_spawn does not search PATH, so the first argument has to be a path to the program.
        if (posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
            m_pid = 0;
        }
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Child()
    {
        // Zero means nothing was started. The check matters because kill() with pid 0 signals the
        // caller's whole process group.
        if (m_pid) {
            kill(m_pid, SIGTERM);
            // Blocks until the process has gone, so it leaves no zombie and no longer runs beside
            // whatever is measured next.
            waitpid(m_pid, nullptr, 0);
        }
    }
    pid_t pid() const { return m_pid; }

    // User plus system CPU seconds so far.
    double cpuSeconds() const
    {
        std::ifstream stat("/proc/" + std::to_string(m_pid) + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), {});
        // The second field, the program name in parentheses, may itself hold spaces or
        // parentheses, so counting starts after the last ')'. Skipping ") " lands on field 3; the
        // loop drops fields 3 to 13, which leaves utime (14) and stime (15).
        std::istringstream fields(text.substr(text.rfind(')') + 2));
        std::string skip;
        for (int i = 0; i < 11; ++i) {
            fields >> skip;
        }
        long utime = 0;
        long stime = 0;
        fields >> utime >> stime;
        // Both counts are in clock ticks: at 100 ticks per second, 250 + 50 ticks give 3.0
        // seconds.
        return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
    }

    // Resident memory now, not the peak; 0 if the status file has no VmRSS line.
    double rssMegabytes() const
    {
        std::ifstream status("/proc/" + std::to_string(m_pid) + "/status");
        for (std::string line; std::getline(status, line);) {
            if (line.rfind("VmRSS:", 0) == 0) {
                // The value is in kB, and stod skips the blanks before it and stops at the unit:
                // "VmRSS:   20480 kB" gives 20.0.
                return std::stod(line.substr(6)) / 1024.0;
            }
        }
        return 0;
    }

private:
    pid_t m_pid = 0;
};

// Sorts its own copy, so the caller's samples keep their order. Needs at least one sample; an even
// count yields the upper of the two middle values, so 1, 2, 3, 4 gives 3.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double percentile(std::vector<double> v, double p)
{
    std::sort(v.begin(), v.end());
    // With 400 samples and p = 0.9 the index is 360, the 361st smallest. The min keeps p = 1 on
    // the last element; v must not be empty.
    return v[std::min(v.size() - 1, std::size_t(p * double(v.size())))];
}

// The latency fields stay 0 when measure() is called without latency.
struct Figures {
    double mbPerSecond = 0;
    double cpuMsPerMb = 0;
    double latencyMedianUs = 0;
    double latencyP90Us = 0;
};

// The shift by 20 is undone wherever megabytes are needed, so a "MB" here is 2^20 bytes and one
// transfer is 256 of them.
constexpr std::uint64_t bulkBytes = 256u << 20;

// The port decides which proxy carries the traffic, while local only supplies the CPU readings, so
// the two must belong to the same process.
Figures measure(const Child& local, std::uint16_t socksPort, std::uint16_t targetPort, bool latency)
{
    Figures f;
    std::vector<double> rates;
    std::vector<double> cpu;
    for (int round = 0; round < 3; ++round) {
        SocksClient bulk(socksPort, 60000);
        bulk.connect(Address::ipv4, targetPort);
        // Read after the tunnel is set up, so bulk figures leave the connection's cost out. 256 MB
        // in 2 s using 0.64 s of CPU gives 128 MB/s and 2.5 ms per MB.
        const double cpuBefore = local.cpuSeconds();
        const auto start = Steady::now();
        const bool ok = bulk.exchange(0, bulkBytes);
        const double seconds = std::chrono::duration<double>(Steady::now() - start).count();
        if (!ok) {
            std::printf("  bulk transfer failed (%llu bytes)\n", (unsigned long long)bulk.received);
        }
        rates.push_back(double(bulkBytes >> 20) / seconds);
        cpu.push_back((local.cpuSeconds() - cpuBefore) * 1000.0 / double(bulkBytes >> 20));
    }
    f.mbPerSecond = median(rates);
    f.cpuMsPerMb = median(cpu);
    if (latency) {
        std::vector<double> times;
        for (int i = 0; i < 400; ++i) {
            // Here the clock starts before the client exists: each sample covers a new connection,
            // the SOCKS set-up and the exchange.
            const auto start = Steady::now();
            SocksClient small(socksPort);
            small.connect(Address::ipv4, targetPort);
            small.exchange(100, 1000);
            times.push_back(std::chrono::duration<double, std::micro>(Steady::now() - start).count());
        }
        f.latencyMedianUs = median(times);
        f.latencyP90Us = percentile(times, 0.9);
    }
    return f;
}

} // namespace

int main()
{
    // A write to a connection the other side has closed would otherwise end the benchmark. Ignored
    // signals stay ignored across exec, so the children inherit this.
    std::signal(SIGPIPE, SIG_IGN);
    const std::string ssServer = findProgram("ss-server");
    const std::string ssLocal = findProgram("ss-local");
    const std::string ours = PELARIN_SS_LOCAL;
    const std::string ourServer = PELARIN_SSR_SERVER;
    if (ssServer.empty() || ssLocal.empty()) {
        std::printf("bench_ss_local: Debian's shadowsocks-libev is missing; nothing measured\n");
        return 0;
    }
    // Declaration order matters: locals are destroyed in reverse, so the children below end before
    // the target, and the target before the io thread it uses.
    IoThread io;
    TargetServer target(io.io);

    // 1. Same node, same cipher: Debian's ss-local (the anchor) against ours.
    const std::uint16_t nodePort = freePort();
    Child node(
        {ssServer, "-s", "127.0.0.1", "-p", std::to_string(nodePort), "-k", "bench", "-m", "chacha20-ietf"});
    waitForPort(nodePort);
    const std::uint16_t libevPort = freePort();
    Child libev({ssLocal, "-s", "127.0.0.1", "-p", std::to_string(nodePort), "-k", "bench", "-m",
                 "chacha20-ietf", "-b", "127.0.0.1", "-l", std::to_string(libevPort)});
    const std::uint16_t oursPort = freePort();
    Child pelarin({ours, "-s", "127.0.0.1", "-p", std::to_string(nodePort), "-k", "bench", "-m",
                   "chacha20-ietf", "-l", std::to_string(oursPort), "--log-level", "warn"});
    waitForPort(libevPort);
    waitForPort(oursPort);
    // One unmeasured round each, so neither pays for a cold start.
    measure(libev, libevPort, target.port(), false);
    measure(pelarin, oursPort, target.port(), false);
    // One after the other, so the two proxies do not compete for the CPU; node and target are
    // shared, which leaves the local proxy as the difference.
    const Figures anchor = measure(libev, libevPort, target.port(), true);
    const Figures mine = measure(pelarin, oursPort, target.port(), true);
    std::printf("chacha20-ietf origin/plain via ss-server, %llu MB bulk x3, 400 small requests\n",
                (unsigned long long)(bulkBytes >> 20));
    std::printf("  %-22s %9s %12s %14s %12s\n", "", "MB/s", "CPU ms/MB", "latency p50 us", "p90 us");
    std::printf("  %-22s %9.1f %12.2f %14.0f %12.0f\n", "libev ss-local (floor)", anchor.mbPerSecond,
                anchor.cpuMsPerMb, anchor.latencyMedianUs, anchor.latencyP90Us);
    std::printf("  %-22s %9.1f %12.2f %14.0f %12.0f\n", "pelarin-ss-local", mine.mbPerSecond, mine.cpuMsPerMb,
                mine.latencyMedianUs, mine.latencyP90Us);
    // Throughput is better above 1 and latency below it: 450 against 500 MB/s prints 0.90x, 220
    // against 200 us prints 1.10x.
    std::printf("  ratio ours/libev: throughput %.2fx (goal >= 0.9), latency %.2fx (goal <= 1.1), CPU per MB "
                "%.2fx\n",
                mine.mbPerSecond / anchor.mbPerSecond, mine.latencyMedianUs / anchor.latencyMedianUs,
                mine.cpuMsPerMb / anchor.cpuMsPerMb);

    // 2. The default recommendation's plug-ins against our own origin/plain.
    const auto ourPair = [&](const std::vector<std::string>& plugins) {
        const std::uint16_t serverPort = freePort();
        std::vector<std::string> serverArgs{ourServer,
                                            "-s",
                                            "127.0.0.1",
                                            "-p",
                                            std::to_string(serverPort),
                                            "-k",
                                            "bench",
                                            "-m",
                                            "chacha20-ietf",
                                            "--log-level",
                                            "warn"};
        // The same plug-in options go to server and client, since both ends must speak the same
        // protocol and obfs.
        serverArgs.insert(serverArgs.end(), plugins.begin(), plugins.end());
        auto server = std::make_unique<Child>(serverArgs);
        waitForPort(serverPort);
        const std::uint16_t port = freePort();
        std::vector<std::string> clientArgs{
            ours,    "-s", "127.0.0.1",     "-p", std::to_string(serverPort), "-k",
            "bench", "-m", "chacha20-ietf", "-l", std::to_string(port),       "--log-level",
            "warn"};
        clientArgs.insert(clientArgs.end(), plugins.begin(), plugins.end());
        // Declared after the server, so it is stopped first when the lambda returns; both are gone
        // before the next pair starts.
        auto client = std::make_unique<Child>(clientArgs);
        waitForPort(port);
        measure(*client, port, target.port(), false);
        const Figures f = measure(*client, port, target.port(), false);
        return f;
    };
    const Figures plain = ourPair({"-O", "origin", "-o", "plain"});
    const Figures auth = ourPair({"-O", "auth_aes128_md5", "-o", "tls1.2_ticket_auth"});
    std::printf("pelarin-ss-local via pelarin-ssr-server, chacha20-ietf\n");
    std::printf("  %-36s %9.1f MB/s %8.2f CPU ms/MB\n", "origin/plain (floor)", plain.mbPerSecond,
                plain.cpuMsPerMb);
    std::printf("  %-36s %9.1f MB/s %8.2f CPU ms/MB\n", "auth_aes128_md5 + tls1.2_ticket_auth",
                auth.mbPerSecond, auth.cpuMsPerMb);
    std::printf("  ratio to origin/plain: throughput %.2fx, CPU per MB %.2fx\n",
                auth.mbPerSecond / plain.mbPerSecond, auth.cpuMsPerMb / plain.cpuMsPerMb);

    // 3. Memory with 200 idle connections (tunnels up, nothing moving).
    const auto idleMemory = [&](const Child& local, std::uint16_t port) {
        // These processes have already carried the earlier measurements, so this baseline includes
        // whatever memory they kept from them.
        const double before = local.rssMegabytes();
        std::vector<std::unique_ptr<SocksClient>> idle;
        for (int i = 0; i < 200; ++i) {
            idle.push_back(std::make_unique<SocksClient>(port));
            idle.back()->connect(Address::ipv4, target.port());
            idle.back()->write(Bytes(16, 0)); // a request header, then silence
        }
        std::this_thread::sleep_for(500ms);
        // The second reading is taken while idle still holds its 200 clients; they are destroyed
        // only after the pair is built. The target's side of the connections lives in this process
        // and is not counted.
        return std::pair{before, local.rssMegabytes()};
    };
    const auto [libevBefore, libevIdle] = idleMemory(libev, libevPort);
    const auto [oursBefore, oursIdle] = idleMemory(pelarin, oursPort);
    std::printf("resident memory with 200 idle connections (goal < 20 MB for ours)\n");
    std::printf("  libev ss-local:   %.1f MB (%.1f MB before)\n", libevIdle, libevBefore);
    std::printf("  pelarin-ss-local: %.1f MB (%.1f MB before)\n", oursIdle, oursBefore);
    // Closes the target through io.call while the io thread still exists, before the locals are
    // unwound.
    io.call([&] {
        target.close();
        return 0;
    });
    return 0;
}
