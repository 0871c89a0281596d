// The installer's download from the development service (its own process)
// over loopback HTTPS, a 50 MB release, through the client's Downloader
// feeding the progress dialog's state, against a bare QNetworkAccessManager
// download of the same file into a file, in the same run. Also the longest
// stall of the event loop while the client downloads (a 5 ms ticker on the
// UI thread): what a frame would have waited for, against the same ticker
// during the bare download and while nothing runs (the machine's own floor).
#include "bench_support.h"
#include "live_service.h"
#include "rpc/system.h"
#include "rpc/user.h"
#include "run_task.h"
#include "upgrade/downloader.h"
#include "upgrade/version.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <vector>

using namespace pelarin;
using namespace pelarin::test;
using namespace pelarin::bench;

namespace {
// Both what the service is told to offer and what the finished file is checked against, so the two
// cannot drift apart.
constexpr qint64 installerSize = 50LL * 1024 * 1024;

// Takes the service's default configuration and changes two fields of its release, leaving the
// other settings as they are. Returns an empty array if the defaults cannot be opened; main sees
// that as a write of 0 bytes and stops.
QByteArray releaseConfig()
{
    QFile defaults(QStringLiteral(PELARIN_DEVSERVICE_DEFAULTS));
    if (!defaults.open(QIODevice::ReadOnly)) {
        return {};
    }
    QJsonObject config = QJsonDocument::fromJson(defaults.readAll()).object();
    QJsonObject release = config.value("release").toObject();
    release.insert("code", 1'000'000);
    release.insert("installerSize", installerSize);
    // value() returned a copy, so the changed release has to be put back into the configuration.
    config.insert("release", release);
    return QJsonDocument(config).toJson();
}

// The longest gap between the ticks of a 5 ms timer while it runs.
class StallMeter {
public:
    // The handler captures this, so the meter must stay where it was built; its QTimer member
    // already prevents copying. Handler and timer end together.
    StallMeter()
    {
        m_timer.setInterval(5);
        // A tick shifted by a coarse timer would read as a stall.
        m_timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const auto now = Steady::now();
            // A tick can run only when the event loop is free, so a blocked loop shows as a long
            // gap. Ticks at 5, 10, 48 and 53 ms give 38. An undisturbed loop reads about 5, not 0.
            m_longest = std::max(m_longest, std::chrono::duration<double, std::milli>(now - m_last).count());
            m_last = now;
        });
    }
    // Clears the previous reading, so one meter serves all the measurements in turn. The first gap
    // is counted from here.
    void start()
    {
        m_longest = 0;
        m_last = Steady::now();
        m_timer.start();
    }
    // Returns the longest gap that was closed by a tick, in milliseconds.
    double stop()
    {
        m_timer.stop();
        return m_longest;
    }

private:
    QTimer m_timer;
    Steady::time_point m_last;
    double m_longest = 0;
};
} // namespace

int main(int argc, char* argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    const int rounds = countFromEnvironment("PELARIN_BENCH_ROUNDS", 5);

    // The service in a process of its own: its sending must not count as the client's stalls.
    QTemporaryDir data;
    {
        // The inner scope closes the file, and so flushes it, before the service starts and reads
        // it.
        QFile config(data.filePath(QStringLiteral("config.json")));
        if (!config.open(QIODevice::WriteOnly) || config.write(releaseConfig()) <= 0) {
            std::fprintf(stderr, "cannot write the service's configuration\n");
            return 1;
        }
    }
    QProcess service;
    // Port 0 leaves the choice to the service, so the real address has to be read from what it
    // prints.
    service.start(QStringLiteral(DEVSERVICE_EXECUTABLE),
                  {"--data", data.path(), "--port", "0", "--mqtt-port", QString::number(freePort())});
    const QRegularExpression listening(QStringLiteral("listening on (https://127\\.0\\.0\\.1:\\d+)"));
    QByteArray output;
    const bool up = waitUntil(
        [&] {
            // Output may arrive in pieces that split the line, so it is collected and the whole
            // text is searched each time. A service that has exited ends the wait early instead of
            // using up the 60 seconds.
            output += service.readAllStandardOutput();
            return listening.match(QString::fromUtf8(output)).hasMatch() ||
                   service.state() == QProcess::NotRunning;
        },
        std::chrono::seconds(60));
    const auto match = listening.match(QString::fromUtf8(output));
    // The wait also succeeds when the process has died, so the match has to be checked separately.
    if (!up || !match.hasMatch()) {
        std::fprintf(stderr, "the development service did not start: %s\n",
                     service.readAllStandardError().constData());
        return 1;
    }
    JrpcOptions options;
    // Read from the service's data folder, and only after the service has reported that it is
    // listening. The bare manager gets the same certificates further down.
    options.extraCaCertificates = loadCaFile(data.filePath(QStringLiteral("ca.pem")));
    TestContext account(QUrl(match.captured(1)), Os::Linux, options);
    // The account has to exist and its token be set before the version check, which runs in the
    // same context.
    const SignInResult signIn = await(User::bare(account.context()).register_());
    await(account.user.setToken(signIn.id, signIn.token));
    const std::optional<Release> release = await(SystemProxy::of(account.context()).checkVersion("1"));
    if (!release || !release->downloads()) {
        std::fprintf(stderr, "the development service offers no installer\n");
        return 1;
    }
    const QUrl address(release->uri);
    QTemporaryDir folder;
    const QString target = folder.filePath(QStringLiteral("installer.run"));

    Downloader downloader(*account.jrpc);
    QNetworkAccessManager bare;
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.addCaCertificates(options.extraCaCertificates);

    StallMeter stalls;
    std::vector<double> client, floor, longestStall, bareStall, idleStall;
    // Runs one round more than asked for, since round 0 is not recorded: 5 rounds mean six passes
    // and five samples.
    for (int i = 0; i <= rounds; ++i) {
        // Without this, a file left from the previous pass could satisfy the size check below.
        QFile::remove(target);
        ProgressDialogState progress(std::make_shared<DownloadCancel>());
        stalls.start();
        auto start = Steady::now();
        await(downloader.download(address, target,
                                  [&](qint64 received, qint64 total) { progress.report(received, total); }));
        // Taken before the meter is stopped and the file checked, so neither adds to the time.
        const double clientMs = millisSince(start);
        const double stall = stalls.stop();
        if (QFileInfo(target).size() != installerSize) {
            std::fprintf(stderr, "the download is incomplete\n");
            return 1;
        }

        QFile::remove(target);
        stalls.start();
        start = Steady::now();
        // Opening and closing the file fall inside the floor's time, because the client's download
        // has to produce a file as well.
        QFile file(target);
        file.open(QIODevice::WriteOnly);
        QNetworkRequest request(address);
        request.setSslConfiguration(tls);
        QNetworkReply* reply = bare.get(request);
        QObject::connect(reply, &QNetworkReply::readyRead, [&] { file.write(reply->readAll()); });
        {
            QEventLoop loop;
            QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
            loop.exec();
        }
        // Writes what came in after the last readyRead, before the file is closed and the clock
        // read.
        file.write(reply->readAll());
        file.close();
        reply->deleteLater();
        const double floorMs = millisSince(start);
        // From here to the end of the pass this name hides the network manager called bare, so
        // another request cannot be made through it below.
        const double bare = stalls.stop();

        stalls.start();
        {
            QEventLoop idle;
            // Idles for as long as the client's download took, so that a rare hiccup of the
            // machine has the same time to show up. The fraction is dropped: 312.7 ms becomes 312.
            QTimer::singleShot(int(clientMs), &idle, &QEventLoop::quit);
            idle.exec();
        }
        const double idleMs = stalls.stop();
        if (i > 0) { // the first round warms the service's file and the connections
            client.push_back(clientMs);
            floor.push_back(floorMs);
            longestStall.push_back(stall);
            bareStall.push_back(bare);
            idleStall.push_back(idleMs);
        }
    }
    const double mb = double(installerSize) / (1024.0 * 1024.0);
    // Medians are in milliseconds: 50 MB in 250 ms is 200 MB/s. These are speeds, so a ratio under
    // 1 means the client is slower than the bare download.
    const double c = mb / (median(client) / 1000), f = mb / (median(floor) / 1000);
    std::printf("rounds: %d of %.0f MB\n", rounds, mb);
    std::printf("installer download: %.1f MB/s (bare QNetworkAccessManager %.1f MB/s) ratio %.3f (goal: at "
                "least 0.8)\n",
                c, f, c / f);
    std::printf(
        "longest event-loop stall while downloading, median of rounds: %.1f ms, worst %.1f ms (goal: at "
        "most 50 ms)\n",
        median(longestStall), *std::max_element(longestStall.begin(), longestStall.end()));
    std::printf(
        "  the same ticker during the bare download: median %.1f ms, worst %.1f ms; idle: median %.1f "
        "ms, worst %.1f ms\n",
        median(bareStall), *std::max_element(bareStall.begin(), bareStall.end()), median(idleStall),
        *std::max_element(idleStall.begin(), idleStall.end()));
    service.terminate();
    // Gives the process up to 10 seconds to end before its data folder is removed on return.
    service.waitForFinished(10'000);
    return 0;
}
