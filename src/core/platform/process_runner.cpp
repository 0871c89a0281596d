#include "platform/process_runner.h"

#include <QCoreApplication>
#include <QDir>
#include <QStandardPaths>

#include <coroutine>
#include <memory>

#if defined(Q_OS_LINUX)
#include <csignal>
#include <sys/prctl.h>
#endif

namespace pelarin {

namespace {
void prepare(QProcess& process, const Command& command)
{
    process.setProgram(resolveProgram(command.program));
    process.setArguments(command.arguments);
    process.setStandardInputFile(QProcess::nullDevice());
    process.setProcessChannelMode(QProcess::ForwardedChannels);
#if defined(Q_OS_LINUX)
    // A child must not outlive us even when we are killed outright.
    process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
#endif
}

// Resumes the awaiting coroutine on a later turn of the event loop once the
// process has left the given state (started or failed to start; ended).
// Resuming from inside QProcess's own signal would let the coroutine delete
// the process in the middle of its emission.
class LeftState {
public:
    LeftState(QProcess& process, QProcess::ProcessState state)
        : m_process(process)
        , m_state(state)
    {
    }
    bool await_ready() const { return m_process.state() != m_state; }
    void await_suspend(std::coroutine_handle<> handle)
    {
        // The application object receives the queued call: the coroutine may
        // delete the process when it resumes, and nothing here may die with it.
        auto connection = std::make_shared<QMetaObject::Connection>();
        *connection = QObject::connect(
            &m_process, &QProcess::stateChanged, QCoreApplication::instance(),
            [state = m_state, handle, connection](QProcess::ProcessState now) {
                if (now == state || !*connection) {
                    return;
                }
                QObject::disconnect(*connection);
                *connection = QMetaObject::Connection(); // once only, even for calls already queued
                handle.resume();
            },
            Qt::QueuedConnection);
    }
    void await_resume() const {}

private:
    QProcess& m_process;
    QProcess::ProcessState m_state;
};

constexpr qint64 maxLine = qint64(64) * 1024;

QString startFailure(const QProcess& process, const Command& command)
{
    return command.program + QStringLiteral(": ") + process.errorString();
}
} // namespace

QString resolveProgram(const QString& program)
{
    if (program.contains(QLatin1Char('/')) || program.contains(QLatin1Char('\\'))) {
        QString path = program;
#if !defined(Q_OS_WIN)
        path.replace(QLatin1Char('\\'), QLatin1Char('/'));
#endif
        return QDir::isAbsolutePath(path) ? path : QDir::current().absoluteFilePath(path);
    }
    const QString found = QStandardPaths::findExecutable(program);
    return found.isEmpty() ? program : found;
}

ProcessRunner::ProcessRunner(QObject* parent)
    : QObject(parent)
{
    connect(&m_process, &QProcess::finished, this, [this](int exitCode, QProcess::ExitStatus status) {
        if (m_killed) {
            Q_EMIT ended(std::nullopt, QStringLiteral("killed"));
        } else if (status == QProcess::CrashExit) {
            Q_EMIT ended(-exitCode, QStringLiteral("terminated by signal %1").arg(exitCode));
        } else {
            Q_EMIT ended(exitCode, QString());
        }
    });
}

ProcessRunner::~ProcessRunner()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.disconnect(this);
        m_process.kill();
        m_process.waitForFinished(3000);
    }
}

void ProcessRunner::readLines()
{
    m_readLines = true;
    connect(&m_process, &QProcess::readyReadStandardOutput, this, [this] {
        while (m_process.canReadLine()) {
            QByteArray line = m_process.readLine();
            line.chop(1);
            Q_EMIT lineRead(line);
        }
        // A line that never ends is dropped rather than kept growing.
        if (m_process.bytesAvailable() > maxLine) {
            m_process.readAll();
        }
    });
}

QCoro::Task<> ProcessRunner::start(Command command)
{
    prepare(m_process, command);
    if (m_readLines) {
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    }
    if (m_keepInput) {
        m_process.setStandardInputFile(QString()); // a pipe again
    }
    m_process.start();
    co_await LeftState(m_process, QProcess::Starting);
    if (m_process.error() == QProcess::FailedToStart) {
        throw ProcessError(startFailure(m_process, command).toStdString());
    }
}

QCoro::Task<int> ProcessRunner::run(Command command)
{
    QProcess process;
    prepare(process, command);
    process.start();
    co_await LeftState(process, QProcess::Starting);
    if (process.error() == QProcess::FailedToStart) {
        throw ProcessError(startFailure(process, command).toStdString());
    }
    co_await LeftState(process, QProcess::Running);
    co_return process.exitStatus() == QProcess::CrashExit ? -process.exitCode() : process.exitCode();
}

void ProcessRunner::keepInput()
{
    m_keepInput = true;
}

bool ProcessRunner::writeInput(const QByteArray& data)
{
    return m_keepInput && m_process.state() == QProcess::Running && m_process.write(data) == data.size();
}

void ProcessRunner::kill()
{
    if (m_process.state() == QProcess::NotRunning) {
        return;
    }
    m_killed = true;
    m_process.kill();
}

} // namespace pelarin
