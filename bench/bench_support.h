#pragma once

// What the benchmarks share: medians, wall-clock milliseconds, CPU time,
// counts from the environment, and a floor program run the plain way.
#include "platform/process_runner.h"

#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QtGlobal>

#include <algorithm>
#include <chrono>
#include <sys/resource.h>
#include <vector>

namespace pelarin::bench {

using Steady = std::chrono::steady_clock;

inline double median(std::vector<double> samples)
{
    std::nth_element(samples.begin(), samples.begin() + samples.size() / 2, samples.end());
    return samples[samples.size() / 2];
}

inline double millisSince(Steady::time_point start)
{
    return std::chrono::duration<double, std::milli>(Steady::now() - start).count();
}

// User and system time of this process so far, in seconds.
inline double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// A line of /proc/<pid>/status in kB ("VmRSS:", "VmHWM:", "RssAnon:"); pid 0: this process.
inline double statusKb(qint64 pid, const QByteArray& key)
{
    QFile status(pid ? QStringLiteral("/proc/%1/status").arg(pid) : QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) {
        return 0;
    }
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(key)) {
            return line.mid(key.size()).trimmed().split(' ').value(0).toDouble();
        }
    }
    return 0;
}

// A positive count from the environment variable, else the default.
inline int countFromEnvironment(const char* name, int fallback)
{
    const int value = qEnvironmentVariableIntValue(name);
    return value > 0 ? value : fallback;
}

// Starts a program found the way the back end finds it and waits for its end.
inline void runToEnd(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(resolveProgram(program), arguments);
    process.waitForFinished(-1);
}

// The Windows back end's connection made directly with QProcess, the floor
// of the connect timings: two clean-up runs, the two programs started, the
// system proxy set; and undone.
class DirectConnection {
public:
    void connect()
    {
        runToEnd(QStringLiteral("taskkill"), {QStringLiteral("/f"), QStringLiteral("/t"),
                                              QStringLiteral("/im"), QStringLiteral("ss-local.exe")});
        runToEnd(QStringLiteral("taskkill"), {QStringLiteral("/f"), QStringLiteral("/t"),
                                              QStringLiteral("/im"), QStringLiteral("socks2http.exe")});
        m_ssr.start(resolveProgram(QStringLiteral("ss-local\\ss-local")),
                    {QStringLiteral("-s"), QStringLiteral("h")});
        m_ssr.waitForStarted(-1);
        m_socks.start(resolveProgram(QStringLiteral("socks2http")),
                      {QStringLiteral("12307"), QStringLiteral("127.0.0.1"), QStringLiteral("12308"),
                       QStringLiteral("local")});
        m_socks.waitForStarted(-1);
        runToEnd(QStringLiteral("sysproxy"), {QStringLiteral("global"), QStringLiteral("127.0.0.1:12307")});
    }

    void disconnect()
    {
        runToEnd(QStringLiteral("sysproxy"), {QStringLiteral("set"), QStringLiteral("1"), QString()});
        m_socks.kill();
        m_ssr.kill();
        m_socks.waitForFinished(-1);
        m_ssr.waitForFinished(-1);
    }

private:
    QProcess m_ssr;
    QProcess m_socks;
};

} // namespace pelarin::bench
