// Time from connect() to the "connected" report and from disconnect() to the
// "disconnected" report of the desktop back end with the fake programs,
// against a floor measured in the same run: the same process starts and
// waits made directly with QProcess. Prints medians and ratios.
#include "bench_support.h"
#include "fake_programs.h"
#include "proxy/http_proxy.h"
#include "run_task.h"
#include "ssr_uri.h"

#include <QCoreApplication>
#include <QTest>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

using namespace pelarin;
using namespace pelarin::test;
using namespace pelarin::bench;

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const int cycles = countFromEnvironment("PELARIN_BENCH_CYCLES", 60);
    FakePrograms programs;
    programs.setBehaviour("ss-local", "run");
    programs.setBehaviour("socks2http", "run");
    const QString uri = ssrUri("h", "1", "origin", "aes-256-cfb", "plain", "p");

    std::vector<double> connectTimes, disconnectTimes, floorConnect, floorDisconnect;
    ProxyState reported = ProxyState::disconnected;
    HttpProxyOptions options;
    options.os = Os::Windows;
    HttpProxy proxy([&](ProxyState state) { reported = state; }, options);
    // A wait that runs out leaves the figures meaningless: stop there.
    const auto stopUnless = [](bool reached, const char* what) {
        if (!reached) {
            std::fprintf(stderr, "timed out waiting for %s\n", what);
            std::exit(1);
        }
    };
    const auto waitFor = [&](ProxyState state) {
        stopUnless(QTest::qWaitFor([&] { return reported == state; }, 10000), "a proxy state");
    };
    const auto waitForCleanup = [&](qsizetype taskkills) {
        stopUnless(QTest::qWaitFor([&] { return programs.calls("taskkill").size() >= taskkills; }, 10000),
                   "the clean-up");
    };

    for (int i = 0; i < cycles; ++i) {
        // The back end: two clean-up runs, two starts, one run; then one run and two kills.
        auto start = Steady::now();
        await(proxy.connect(uri, ProxyMode::all));
        waitFor(ProxyState::connected);
        connectTimes.push_back(millisSince(start));
        const qsizetype taskkills = programs.calls("taskkill").size();
        start = Steady::now();
        await(proxy.disconnect());
        waitFor(ProxyState::disconnected);
        disconnectTimes.push_back(millisSince(start));
        waitForCleanup(taskkills + 2); // the clean-up that runs unawaited, out of both timings

        // The floor: the same programs started and waited for directly.
        start = Steady::now();
        DirectConnection direct;
        direct.connect();
        floorConnect.push_back(millisSince(start));
        start = Steady::now();
        direct.disconnect();
        floorDisconnect.push_back(millisSince(start));
    }

    const double c = median(connectTimes), fc = median(floorConnect);
    const double d = median(disconnectTimes), fd = median(floorDisconnect);
    std::printf("cycles: %d\n", cycles);
    std::printf(
        "connect -> connected, median:       %.2f ms (floor %.2f ms) ratio %.3f (goal: at most 1.25)\n", c,
        fc, c / fc);
    std::printf(
        "disconnect -> disconnected, median: %.2f ms (floor %.2f ms) ratio %.3f (goal: at most 1.25)\n", d,
        fd, d / fd);
    return 0;
}
