#pragma once

#include "platform/process_runner.h"

#include <QFile>
#include <QList>
#include <QStringList>
#include <QTemporaryDir>

namespace pelarin::test {

// One recorded start of a fake program.
struct ProgramCall {
    QString name;
    qint64 pid = 0;
    QStringList arguments;
};

// Fake local programs on a private PATH (and as the resource folder and the
// Windows "ss-local" folder of the working directory), which record every
// start and behave as the test says.
class FakePrograms {
public:
    static inline const QStringList names{"ss-local", "socks2http", "sysproxy",          "taskkill",
                                          "killall",  "privoxy",    "proxy_conf_helper", "pelarin-sysproxy",
                                          "codesign", "spctl"};

    FakePrograms();
    ~FakePrograms();

    QString dir() const { return m_dir.path(); }
    QString path(const QString& name) const { return m_dir.filePath(name); }

    // "run", "exit N" or "sleep S exit N".
    void setBehaviour(const QString& name, const QString& behaviour);
    // The "ss-local" stand-in, saying it is our own local client (the Linux
    // back end adopts it as pelarin-ss-local); its path.
    QString ownLocalClient() const;
    // Makes the program impossible to start.
    void remove(const QString& name);

    QList<ProgramCall> calls() const;
    QList<ProgramCall> calls(const QString& name) const;
    QList<Command> commands() const;
    void clearCalls();

private:
    QTemporaryDir m_dir;
    QTemporaryDir m_workDir;
    QString m_oldCwd;
    QByteArray m_oldPath;
};

// Whether a process with this id still runs (zombies count as gone).
bool processAlive(qint64 pid);

} // namespace pelarin::test
