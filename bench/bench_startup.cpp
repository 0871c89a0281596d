// Cold start of the client against an empty Qt Quick Controls window (the
// floor), both started as processes and timed from launch to the frames
// they report: the client's first frame (the start-up page) and its first
// frame of the welcome page, the floor's first frame. Peak memory (VmHWM)
// is read once the screen is still, and the frames drawn while nothing
// moves are counted. Prints medians and ratios, and where the time to the
// first frame goes: the steps each program reports on the way.
#include "fake_service.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QHash>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>

using namespace pelarin::test;

namespace {
double median(QList<double> samples)
{
    std::sort(samples.begin(), samples.end());
    return samples.isEmpty() ? 0 : samples[samples.size() / 2];
}

struct Run {
    double firstFrameMs = 0;
    double welcomeMs = 0; // client only
    double peakMb = 0;
    int idleFrames = 0;
    bool ok = false;
    // Each step's end, in ms from the launch, in the order reported.
    QList<QPair<QString, double>> steps;
    // The peak resident memory at each step's end, MB.
    QHash<QString, double> stepPeakMb;
};

// "pelarin-trace step <steady-clock ns> <peak kB> <what>" lines, placed against the launch.
void readSteps(Run& run, const QString& err, std::chrono::steady_clock::time_point launched)
{
    static const QRegularExpression line(QStringLiteral("^pelarin-trace step (\\d+) (\\d+) (.+)$"),
                                         QRegularExpression::MultilineOption);
    const qint64 origin =
        std::chrono::duration_cast<std::chrono::nanoseconds>(launched.time_since_epoch()).count();
    for (auto it = line.globalMatch(err); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        run.steps.append({m.captured(3), double(m.captured(1).toLongLong() - origin) / 1e6});
        run.stepPeakMb.insert(m.captured(3), m.captured(2).toDouble() / 1024.0);
    }
}

// Medians of each step's end and of its own share (from the step before),
// steps in the order of the first run.
void printSteps(const char* who, const QList<Run>& runs)
{
    if (runs.isEmpty()) {
        return;
    }
    std::printf("%s, from the launch (medians):           end ms    own ms   peak MB\n", who);
    QStringList names;
    for (const auto& [name, at] : runs.first().steps) {
        names << name;
    }
    for (qsizetype i = 0; i < names.size(); ++i) {
        QList<double> ends, owns, peaks;
        for (const Run& run : runs) {
            double before = 0;
            for (const auto& [name, at] : run.steps) {
                if (name == names[i]) {
                    ends << at;
                    owns << at - before;
                    peaks << run.stepPeakMb.value(name);
                    break;
                }
                before = at;
            }
        }
        std::printf("  %-40s %8.1f  %8.1f  %8.1f\n", qPrintable(names[i]), median(ends), median(owns),
                    median(peaks));
    }
}

double peakMbOf(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) {
        return 0;
    }
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:")) {
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
        }
    }
    return 0;
}

// Starts the program and follows its frame reports until `done` says the
// screen it waits for has been drawn; then waits for stillness and counts the
// frames drawn in the idle period.
Run measure(const QString& program, const QProcessEnvironment& env, bool client, int idleMs)
{
    Run run;
    QProcess process;
    process.setProcessEnvironment(env);
    QString err;
    QElapsedTimer clock;
    std::optional<double> first;
    std::optional<double> welcome;
    // Timed where the report arrives, inside an event loop: QTest::qWaitFor
    // sleeps 10 ms between rounds, as much as a tenth of what is measured.
    QEventLoop loop;
    QObject::connect(&process, &QProcess::readyReadStandardError, &loop, [&] {
        err += QString::fromUtf8(process.readAllStandardError());
        if (!first && err.contains(QLatin1String("pelarin-trace frame 1 "))) {
            first = double(clock.nsecsElapsed()) / 1e6;
        }
        if (client && !welcome && err.contains(QLatin1String(" /welcome\n"))) {
            welcome = double(clock.nsecsElapsed()) / 1e6;
        }
        if (first && (!client || welcome)) {
            loop.quit();
        }
    });
    QTimer::singleShot(30000, &loop, &QEventLoop::quit);
    const auto launched = std::chrono::steady_clock::now();
    clock.start();
    process.start(program, {});
    loop.exec();
    const bool seen = first && (!client || welcome);
    if (seen) {
        // The welcome page fades in over 150 ms; after that nothing moves.
        QTest::qWait(1000);
        const int before = int(err.count(QLatin1String("pelarin-trace frame")));
        QTest::qWait(idleMs);
        run.idleFrames = int(err.count(QLatin1String("pelarin-trace frame"))) - before;
        run.peakMb = peakMbOf(process.processId());
        run.firstFrameMs = *first;
        run.welcomeMs = welcome.value_or(0);
        readSteps(run, err, launched);
        run.ok = true;
    } else {
        std::fprintf(stderr, "%s did not show its screen:\n%s\n", qPrintable(program), qPrintable(err));
    }
    process.terminate();
    if (!process.waitForFinished(10000)) {
        process.kill();
        process.waitForFinished(5000);
    }
    return run;
}
} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const int cycles = qEnvironmentVariableIntValue("PELARIN_BENCH_CYCLES") > 0
                           ? qEnvironmentVariableIntValue("PELARIN_BENCH_CYCLES")
                           : 10;
    const int idleMs = 3000;
    FakeService service;

    QList<double> floorFirst, clientFirst, clientWelcome, floorPeak, clientPeak;
    QList<Run> floorRuns, clientRuns;
    int idleFrames = 0;
    int idleChecks = 0;
    // One unmeasured round first: a freshly built client is not yet in the
    // page cache, the floor usually is.
    for (int i = -1; i < cycles; ++i) {
        QTemporaryDir home;
        QDir(home.path()).mkpath(QStringLiteral("run"));
        QFile::setPermissions(home.filePath(QStringLiteral("run")),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"),
                   qEnvironmentVariable("PELARIN_BENCH_QPA", QStringLiteral("offscreen")));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("cfg")));
        env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.filePath(QStringLiteral("run")));
        env.insert(QStringLiteral("PELARIN_TRACE_FRAMES"), QStringLiteral("1"));
        env.insert(QStringLiteral("PELARIN_API"), service.url().toString());
        env.insert(QStringLiteral("PELARIN_CA_FILE"), QStringLiteral(PELARIN_TEST_CERTS_DIR "/ca.pem"));
        env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("pelarin.*.debug=false"));
        env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));

        const Run floor = measure(QStringLiteral(PELARIN_FLOOR_BINARY), env, false, idleMs);
        const Run client = measure(QStringLiteral(PELARIN_CLIENT_BINARY), env, true, idleMs);
        if (!floor.ok || !client.ok) {
            return 1;
        }
        if (i < 0) {
            continue;
        }
        floorRuns << floor;
        clientRuns << client;
        floorFirst << floor.firstFrameMs;
        floorPeak << floor.peakMb;
        clientFirst << client.firstFrameMs;
        clientWelcome << client.welcomeMs;
        clientPeak << client.peakMb;
        idleFrames += client.idleFrames;
        ++idleChecks;
    }

    const double ff = median(floorFirst);
    const double cf = median(clientFirst);
    const double cw = median(clientWelcome);
    const double fp = median(floorPeak);
    const double cp = median(clientPeak);
    const auto verdict = [](bool met) {
        return met ? "met" : "MISSED";
    };
    std::printf("cycles: %d (%s)\n", cycles,
                qPrintable(qEnvironmentVariable("PELARIN_BENCH_QPA", QStringLiteral("offscreen"))));
    std::printf("floor first frame, median:    %8.1f ms\n", ff);
    std::printf("client first frame, median:   %8.1f ms  ratio %.3f (goal: at most 1.1, %s)\n", cf, cf / ff,
                verdict(cf / ff <= 1.1));
    std::printf(
        "client welcome page, median:  %8.1f ms  ratio %.3f to the floor's first frame (goal: at most "
        "1.3, %s)\n",
        cw, cw / ff, verdict(cw / ff <= 1.3));
    std::printf("floor peak memory, median:    %8.1f MB\n", fp);
    std::printf("client peak memory, median:   %8.1f MB  +%.1f MB (goal: at most +18 MB, %s)\n", cp, cp - fp,
                verdict(cp - fp <= 18));
    std::printf("client frames while still:    %d over %d runs of %d ms (goal: none, %s)\n", idleFrames,
                idleChecks, idleMs, verdict(idleFrames == 0));
    printSteps("floor", floorRuns);
    printSteps("client", clientRuns);
    return idleFrames == 0 ? 0 : 1;
}
