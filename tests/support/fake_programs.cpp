#include "fake_programs.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QThread>

#include <csignal>
#include <sys/types.h>
#include <unistd.h>

namespace pelarin::test {

namespace {
// Whether a child of this process runs a script of `dir` (a zombie has no
// command line and does not count).
bool childRunsFrom(const QString& dir)
{
    // The closing slash keeps /tmp/ab from matching a program in /tmp/abc.
    const QByteArray path = QFile::encodeName(dir) + '/';
    const QByteArray parent = QByteArray::number(qint64(::getpid()));
    const QStringList pids = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& pid : pids) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!pid.front().isDigit() || !stat.open(QIODevice::ReadOnly)) {
            continue;
        }
        // "pid (name) state ppid ...": the name may hold spaces, the rest not.
        const QByteArray text = stat.readAll();
        // Cutting after the last ")" turns "12 (a b) S 7" into "S" and "7", so index 1 is the
        // parent.
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        if (fields.value(1) != parent) {
            continue;
        }
        // A script's path may come after its interpreter on the command line, so it is searched
        // for anywhere in it.
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
        if (cmdline.open(QIODevice::ReadOnly) && cmdline.readAll().contains(path)) {
            return true;
        }
    }
    return false;
}
} // namespace

// The old directory and PATH are taken in the initialiser list, before the body replaces them.
FakePrograms::FakePrograms()
    : m_oldCwd(QDir::currentPath())
    , m_oldPath(qgetenv("PATH"))
{
    const QString script = QStringLiteral(PELARIN_TEST_SUPPORT_DIR "/fake-program.sh");
    for (const QString& name : names) {
        QFile::link(script, m_dir.filePath(name));
    }
    // Windows starts "ss-local\ss-local", relative to the working directory.
    QDir(m_workDir.path()).mkdir("ss-local");
    QFile::link(script, m_workDir.filePath("ss-local/ss-local"));
    QDir::setCurrent(m_workDir.path());
    // The folder goes in front, so a fake wins over a real program of the same name while other
    // tools are still found.
    qputenv("PATH", QFile::encodeName(m_dir.path()) + ':' + m_oldPath);
    qputenv("PELARIN_FAKE_DIR", QFile::encodeName(m_dir.path()));
    qputenv("PELARIN_FAKE_LOG", QFile::encodeName(m_dir.filePath("calls.log")));
}

FakePrograms::~FakePrograms()
{
    // The back end does not wait for its clean-up after a disconnect: a
    // program it started may still be starting, and would write its record
    // into the folder while it is being removed.
    const QDeadlineTimer deadline(std::chrono::seconds(5));
    while (childRunsFrom(m_dir.path()) && !deadline.hasExpired()) {
        QThread::msleep(10);
    }
    // Leaves the temporary working directory before the members, and the folders with them, are
    // destroyed.
    QDir::setCurrent(m_oldCwd);
    qputenv("PATH", m_oldPath);
}

void FakePrograms::setBehaviour(const QString& name, const QString& behaviour)
{
    QFile file(m_dir.filePath(name + ".behaviour"));
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    file.write(behaviour.toUtf8());
}

QString FakePrograms::ownLocalClient() const
{
    QFile file(m_dir.filePath("ss-local.capabilities"));
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    file.write("pelarin-ss-local 0\nfeatures: ssr socks5-connect\n");
    return path(QStringLiteral("ss-local"));
}

void FakePrograms::remove(const QString& name)
{
    QFile::remove(m_dir.filePath(name));
    // This name is linked in two places, and either link alone would still start it.
    if (name == QLatin1String("ss-local")) {
        QFile::remove(m_workDir.filePath("ss-local/ss-local"));
    }
}

QList<ProgramCall> FakePrograms::calls() const
{
    QList<ProgramCall> result;
    QFile log(m_dir.filePath("calls.log"));
    if (!log.open(QIODevice::ReadOnly)) {
        return result;
    }
    for (const QByteArray& line : log.readAll().split('\n')) {
        if (line.isEmpty()) {
            continue;
        }
        // The unit separator keeps arguments with spaces whole: name, process id, then the
        // arguments from index 2 on.
        const QStringList fields = QString::fromUtf8(line).split(QChar(0x1f));
        result.append({fields.value(0), fields.value(1).toLongLong(), fields.mid(2)});
    }
    return result;
}

QList<ProgramCall> FakePrograms::calls(const QString& name) const
{
    QList<ProgramCall> result;
    for (const ProgramCall& call : calls()) {
        if (call.name == name) {
            result.append(call);
        }
    }
    return result;
}

QList<Command> FakePrograms::commands() const
{
    QList<Command> result;
    for (const ProgramCall& call : calls()) {
        result.append({call.name, call.arguments});
    }
    return result;
}

void FakePrograms::clearCalls()
{
    QFile::remove(m_dir.filePath("calls.log"));
}

bool processAlive(qint64 pid)
{
    // Signal 0 only tests for existence; ids of 0 or less are ruled out first because kill() takes
    // them as groups of processes.
    if (pid <= 0 || ::kill(pid_t(pid), 0) != 0) {
        return false;
    }
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (stat.open(QIODevice::ReadOnly)) {
        const QByteArray text = stat.readAll();
        const qsizetype close = text.lastIndexOf(')');
        // In "42 (sh) Z 1" the bracket is at 6 and the state at 8.
        return !(close > 0 && text.mid(close + 2, 1) == "Z");
    }
    return true;
}

} // namespace pelarin::test
