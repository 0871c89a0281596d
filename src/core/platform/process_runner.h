#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <optional>
#include <stdexcept>

namespace pelarin {

// A program could not be started (not found, not executable).
class ProcessError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A program and its arguments, each passed to the program unchanged.
struct Command {
    QString program;
    QStringList arguments;
    bool operator==(const Command&) const = default;
};

// Resolves a program as the process runner will start it: a name with a folder
// ("ss-local\ss-local") is relative to the working directory, with either
// separator; a bare name is looked up on PATH.
QString resolveProgram(const QString& program);

// Runs one program, never through a shell. Owns its process: the program is
// killed when the runner goes away, and on Linux also when this process dies.
class ProcessRunner : public QObject {
    Q_OBJECT
public:
    explicit ProcessRunner(QObject* parent = nullptr);
    ~ProcessRunner() override;

    // Completes once the process exists. Throws ProcessError when it cannot start.
    QCoro::Task<> start(Command command);
    // Runs to the end and gives the exit code; a non-zero code is not an error.
    // Throws ProcessError when the program cannot be started.
    static QCoro::Task<int> run(Command command);
    // Stops the program; its end is then reported without an exit code.
    void kill();
    // Before start(): the program's standard output comes as `lineRead`, one
    // line at a time, instead of going to ours; its errors still go to ours.
    void readLines();
    // Before start(): the program's standard input is a pipe that writeInput()
    // writes to (otherwise it reads an empty input).
    void keepInput();
    // Bytes for the running program's standard input (after keepInput()).
    bool writeInput(const QByteArray& data);

    qint64 processId() const { return m_process.processId(); }
    bool isRunning() const { return m_process.state() != QProcess::NotRunning; }

Q_SIGNALS:
    // The started program ended: with its exit code (a signal counts as its
    // negated number), or without one when kill() stopped it.
    void ended(std::optional<int> exitCode, const QString& message);
    // One line of its standard output, without the line end (after readLines()).
    void lineRead(const QByteArray& line);

private:
    QProcess m_process;
    bool m_killed = false;
    bool m_readLines = false;
    bool m_keepInput = false;
};

} // namespace pelarin
