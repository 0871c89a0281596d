#pragma once

// What the benchmarks share: medians, wall-clock milliseconds, and a floor
// program run the plain way.
#include "platform/process_runner.h"

#include <QProcess>
#include <QStringList>

#include <algorithm>
#include <chrono>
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

// Starts a program found the way the back end finds it and waits for its end.
inline void runToEnd(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(resolveProgram(program), arguments);
    process.waitForFinished(-1);
}

} // namespace pelarin::bench
