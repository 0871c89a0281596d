// Service-client overhead over loopback: a bare QNetworkAccessManager POST
// against the same call made through the module and the cache stage, and a
// call answered from memory. Prints medians and the ratio; asserts nothing.
#include "fake_service.h"
#include "rpc/user.h"
#include "run_task.h"
#include "test_context.h"

#include <QCoreApplication>
#include <QCoro/QCoroSignal>
#include <QNetworkReply>
#include <QSemaphore>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

using namespace pelarin;
using namespace pelarin::test;
using Steady = std::chrono::steady_clock;

namespace {
// The fake service on a thread of its own, so its work overlaps the client's.
class ServiceThread : public QThread {
public:
    // Written by the service thread before it releases the semaphore and read by main after
    // acquiring it. That order is what makes the plain member fit to share.
    QUrl url;
    QSemaphore ready;

protected:
    void run() override
    {
        // Built inside run(), so it belongs to this thread and exec() delivers its events here. It
        // is destroyed on this thread too, once quit() ends exec().
        FakeService service;
        service.setDefault(
            Answer::result(R"({"username":"bench","inviteCode":"ABCDEFG","passwordSet":true})"));
        url = service.url();
        // Released only when the default answer and the address are in place, since main starts
        // calling straight after.
        ready.release();
        exec();
    }
};

// Request and body are taken by value, so the coroutine keeps its own copies while suspended. The
// manager is a reference and must outlive the task.
QCoro::Task<QByteArray> barePost(QNetworkAccessManager& network, QNetworkRequest request, QByteArray body)
{
    QNetworkReply* reply = network.post(request, body);
    co_await qCoro(reply, &QNetworkReply::finished);
    const QByteArray data = reply->readAll();
    reply->deleteLater();
    co_return data;
}

// Works on a copy, because nth_element reorders its input. Of 2000 samples it returns the one at
// index 1000. The list must not be empty.
double medianMicros(std::vector<double> samples)
{
    std::nth_element(samples.begin(), samples.begin() + samples.size() / 2, samples.end());
    return samples[samples.size() / 2];
}

// Wall time of one call in microseconds, kept as a double so that fractions survive for the very
// short cache hits.
template <typename F> double timeOne(F&& f)
{
    const auto start = Steady::now();
    f();
    return std::chrono::duration<double, std::micro>(Steady::now() - start).count();
}
} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const int rounds = qEnvironmentVariableIntValue("PELARIN_BENCH_ROUNDS") > 0
                           ? qEnvironmentVariableIntValue("PELARIN_BENCH_ROUNDS")
                           : 10;
    // With the default 10 rounds this makes 2000 samples for each variant.
    const int perRound = 200;

    ServiceThread serviceThread;
    serviceThread.start();
    // Blocks until the service is up; before that the address is still empty.
    serviceThread.ready.acquire();

    TestContext t(serviceThread.url);
    await(t.user.setToken(1001, QStringLiteral("bench-token")));
    const User module = User::of(t.context());
    const QString method = QStringLiteral("info");
    const QJsonObject params{{QStringLiteral("token"), QStringLiteral("bench-token")}};
    // Sends these calls past the cache to the service; otherwise the repeated identical call could
    // be answered from memory and the comparison would mean nothing.
    const JrpcCacheOptions noCache{.noCache = true};

    // The bare request: the same address, query and body the module sends.
    QNetworkAccessManager network;
    QNetworkRequest request(t.jrpc->url(module.path(method), module.queryParams()));
    request.setSslConfiguration(t.jrpc->sslConfiguration());
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    const QByteArray body = QJsonDocument(params).toJson(QJsonDocument::Compact);

    // Goes through await just like the module call, so the cost of running the event loop is in
    // both figures and cancels out.
    const auto bare = [&] {
        await(barePost(network, request, body));
    };
    const auto viaModule = [&] {
        await(module.call(method, params, noCache));
    };
    for (int i = 0; i < 100; ++i) { // warm up connections and caches
        bare();
        viaModule();
    }

    std::vector<double> bareSamples;
    std::vector<double> moduleSamples;
    for (int round = 0; round < rounds; ++round) { // interleaved so drift hits both alike
        for (int i = 0; i < perRound; ++i) {
            bareSamples.push_back(timeOne(bare));
        }
        for (int i = 0; i < perRound; ++i) {
            moduleSamples.push_back(timeOne(viaModule));
        }
    }

    await(module.call(method, params)); // stores the answer
    std::vector<double> hitSamples;
    for (int i = 0; i < rounds * perRound; ++i) {
        // The same method and parameters as the stored call, now without noCache, so the answer
        // comes from memory.
        hitSamples.push_back(timeOne([&] { await(module.call(method, params)); }));
    }

    // Ends exec() and waits for run() to return, because a QThread must not be destroyed while it
    // is running.
    serviceThread.quit();
    serviceThread.wait();

    const double a = medianMicros(bareSamples);
    const double b = medianMicros(moduleSamples);
    const double hit = medianMicros(hitSamples);
    std::printf("calls per variant: %zu\n", bareSamples.size());
    std::printf("(a) bare QNetworkAccessManager POST, median: %.1f us\n", a);
    std::printf("(b) module call with \"noCache\", median:    %.1f us\n", b);
    // 240 us against 200 us prints 1.200, meaning the module adds a fifth to the bare request.
    std::printf("ratio b/a: %.3f (goal: at most 1.2)\n", b / a);
    std::printf("cache hit, median: %.2f us (goal: at most 50)\n", hit);
    return 0;
}
