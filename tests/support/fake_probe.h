#pragma once

// A stand-in for "pelarin-ss-local --probe": the node's port in its settings
// file says what it does, and it records every start.
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QStringList>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>

namespace pelarin::test {

// The probe's stand-in. The node's port says what it does: 1000 + n prints
// "probe ok ms=n", 2001 a refusal, 3000 hangs, 4000 prints something else.
// It records its arguments, its settings file and how many run with it.
inline const QByteArray fakeProbeScript = R"(#!/usr/bin/env python3
import json, os, stat, sys, time
here = os.path.dirname(os.path.abspath(__file__))
args = sys.argv[1:]
config = args[args.index("-c") + 1]
settings = json.load(open(config))
with open(os.path.join(here, "calls"), "a") as f:
    f.write(json.dumps({"args": args, "mode": oct(stat.S_IMODE(os.stat(config).st_mode)),
                        "settings": settings, "pid": os.getpid()}) + "\n")
mark = os.path.join(here, "running.%d" % os.getpid())
open(mark, "w").close()
with open(os.path.join(here, "together"), "a") as f:
    f.write("%d\n" % len([n for n in os.listdir(here) if n.startswith("running.")]))
port = int(settings["server_port"])
time.sleep(30 if port == 3000 else float(open(os.path.join(here, "pause")).read()))
os.remove(mark)
if port == 2001:
    print("probe fail reason=refused")
elif port == 4000:
    print("listening on 127.0.0.1:1080")
else:
    print("probe ok ms=%d" % (port - 1000))
)";

class FakeProbe {
public:
    explicit FakeProbe(std::chrono::milliseconds pause = std::chrono::milliseconds(50))
    {
        QFile script(program());
        script.open(QIODevice::WriteOnly);
        script.write(fakeProbeScript);
        script.close();
        script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        setPause(pause);
    }
    QString program() const { return m_dir.filePath(QStringLiteral("probe")); }
    QString runtimeDir() const { return m_dir.filePath(QStringLiteral("run")); }
    // How long each probe takes before it answers.
    void setPause(std::chrono::milliseconds pause)
    {
        QFile f(m_dir.filePath(QStringLiteral("pause")));
        f.open(QIODevice::WriteOnly);
        f.write(QByteArray::number(double(pause.count()) / 1000));
    }
    // Each start: "args", "mode" of the settings file, "settings", "pid".
    QList<QJsonObject> calls() const
    {
        QList<QJsonObject> out;
        QFile f(m_dir.filePath(QStringLiteral("calls")));
        if (f.open(QIODevice::ReadOnly)) {
            for (const QByteArray& line : f.readAll().split('\n')) {
                if (!line.isEmpty()) {
                    out.append(QJsonDocument::fromJson(line).object());
                }
            }
        }
        return out;
    }
    // The most that ran at once.
    int mostTogether() const
    {
        QFile f(m_dir.filePath(QStringLiteral("together")));
        f.open(QIODevice::ReadOnly);
        int most = 0;
        for (const QByteArray& line : f.readAll().split('\n')) {
            most = std::max(most, line.toInt());
        }
        return most;
    }
    QStringList running() const { return QDir(m_dir.path()).entryList({QStringLiteral("running.*")}); }
    QStringList settingsLeft() const { return QDir(runtimeDir()).entryList(QDir::Files); }

private:
    QTemporaryDir m_dir;
};

// Whether the process runs (a zombie has ended).
inline bool processRuns(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/stat").arg(pid));
    return status.open(QIODevice::ReadOnly) && !status.readAll().contains(") Z ");
}

} // namespace pelarin::test
