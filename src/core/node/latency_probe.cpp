#include "node/latency_probe.h"

#include "platform/files.h"
#include "proxy/profile.h"
#include "util/task.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QPointer>
#include <QProcess>
#include <QTimer>

#if defined(Q_OS_LINUX)
#include <csignal>
#include <sys/prctl.h>
#endif

namespace pelarin {

namespace {

Q_LOGGING_CATEGORY(lcProbe, "pelarin.probe")

const char* const settingsProperty = "settingsFile";
const char* const timedOutProperty = "timedOut";

// The local client's settings, as the back end writes them; the password
// goes nowhere else.
QByteArray settingsOf(const Profile& p)
{
    // The profile holds one character per byte; the program reads UTF-8.
    const auto text = [](const QString& latin1) {
        return QString::fromUtf8(latin1.toLatin1());
    };
    const QJsonObject json{{QStringLiteral("server"), text(p.server)},
                           {QStringLiteral("server_port"), p.port.toInt()},
                           {QStringLiteral("password"), text(p.password)},
                           {QStringLiteral("method"), text(p.method)},
                           {QStringLiteral("protocol"), text(p.protocol)},
                           {QStringLiteral("protocol_param"), text(p.protocolParam)},
                           {QStringLiteral("obfs"), text(p.obfs)},
                           {QStringLiteral("obfs_param"), text(p.obfsParam)}};
    return QJsonDocument(json).toJson(QJsonDocument::Compact);
}

// "probe ok ms=86" or "probe fail reason=timeout"; nothing for anything else.
std::optional<Latency> parseLine(const QByteArray& output)
{
    const QByteArray line = output.trimmed();
    if (line.startsWith("probe ok ms=")) {
        bool number = false;
        const int ms = line.mid(12).toInt(&number);
        if (number && ms >= 0) {
            return Latency{true, ms, QString()};
        }
    } else if (line.startsWith("probe fail reason=")) {
        return Latency{false, 0, QString::fromLatin1(line.mid(18))};
    }
    return std::nullopt;
}

} // namespace

LatencyProber::LatencyProber(LatencyProberOptions options, QObject* parent)
    : QObject(parent)
    , m_options(std::move(options))
{
}

LatencyProber::~LatencyProber()
{
    for (QProcess* process : std::as_const(m_processes)) {
        process->disconnect(this);
        process->kill();
        process->waitForFinished(1000);
        QFile::remove(process->property(settingsProperty).toString());
    }
}

QString LatencyProber::findProgram(const QString& given)
{
    if (!given.isEmpty()) {
        return given;
    }
    const QString beside = QCoreApplication::applicationDirPath();
    for (const QString& candidate :
         {beside + QStringLiteral("/pelarin-ss-local"),
          QDir::cleanPath(beside + QStringLiteral("/../libexec/pelarin/pelarin-ss-local"))}) {
        if (QFileInfo(candidate).isExecutable()) {
            return candidate;
        }
    }
    return {};
}

void LatencyProber::measure(const QList<Node>& nodes, bool member, LinkSource links, bool again)
{
    if (m_options.program.isEmpty()) {
        return;
    }
    for (const Node& node : nodes) {
        if (node.isSmart() || (node.isVip() && !member) || m_pending.contains(node.id)) {
            continue;
        }
        const auto it = m_results.constFind(node.id);
        if (!again && it != m_results.cend() && _fresh(*it)) {
            continue;
        }
        m_queue.append(Job{node.id, links});
        m_pending.insert(node.id);
    }
    _pump();
}

void LatencyProber::cancel()
{
    const bool wasBusy = busy();
    ++m_generation;
    m_queue.clear();
    m_pending.clear();
    m_running = 0;
    // Their ends come later and are not counted: the generation has moved on.
    for (QProcess* process : std::as_const(m_processes)) {
        process->kill();
    }
    if (wasBusy) {
        Q_EMIT idle(); // whoever waits for the figures has all there will be
    }
}

std::optional<Latency> LatencyProber::result(qint64 nodeId) const
{
    const auto it = m_results.constFind(nodeId);
    if (it == m_results.cend() || !_fresh(*it)) {
        return std::nullopt;
    }
    return it->latency;
}

std::optional<Node> LatencyProber::best(const QList<Node>& nodes, bool member, qint64 excluded) const
{
    std::optional<Node> best;
    int bestMs = 0;
    for (const Node& node : nodes) {
        if (node.isSmart() || node.id == excluded || (node.isVip() && !member)) {
            continue;
        }
        const std::optional<Latency> latency = result(node.id);
        if (latency && latency->ok && (!best || latency->ms < bestMs)) {
            best = node;
            bestMs = latency->ms;
        }
    }
    return best;
}

bool LatencyProber::_fresh(const Entry& entry) const
{
    return m_options.clock->monotonic() - entry.at < m_options.keep;
}

void LatencyProber::_pump()
{
    while (m_running < m_options.parallel && !m_queue.isEmpty()) {
        ++m_running;
        spawn(_probe(m_queue.takeFirst(), m_generation), "latency probe");
    }
}

QCoro::Task<> LatencyProber::_probe(Job job, quint64 generation)
{
    const QPointer<LatencyProber> self(this);
    std::optional<QString> link;
    try {
        link = co_await job.links(job.nodeId);
    } catch (const std::exception& e) {
        qCInfo(lcProbe) << "no link for node" << job.nodeId << e.what();
        link.reset();
    } catch (...) {
        qCInfo(lcProbe) << "no link for node" << job.nodeId;
        link.reset();
    }
    if (!self || generation != m_generation) {
        co_return;
    }
    const std::optional<Profile> profile = link ? Profile::parse(*link, *m_options.clock) : std::nullopt;
    if (!profile) {
        // No figure: the node keeps its placeholder.
        QTimer::singleShot(0, this, [this, id = job.nodeId, generation] {
            _finish(id, Latency{false, 0, QStringLiteral("unavailable")}, generation);
        });
        co_return;
    }
    _runProgram(job.nodeId, settingsOf(*profile), generation);
}

void LatencyProber::_runProgram(qint64 nodeId, const QByteArray& settings, quint64 generation)
{
    static quint64 serial = 0;
    QDir().mkpath(m_options.runtimeDir);
    QFile::setPermissions(m_options.runtimeDir,
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const QString path = m_options.runtimeDir + QStringLiteral("/probe-%1-%2.json").arg(nodeId).arg(++serial);
    auto* process = new QProcess(this);
    process->setProperty(settingsProperty, path);
    m_processes.insert(process);
    const auto ended = [this, process, nodeId, generation, path](std::optional<Latency> latency) {
        QFile::remove(path);
        const bool killed = process->property(timedOutProperty).toBool();
        m_processes.remove(process);
        process->disconnect(this);
        process->deleteLater();
        if (!latency) {
            // A program that cannot probe (another local client, a crash) says
            // nothing about the node: its card keeps the service's figure.
            latency = Latency{false, 0, killed ? QStringLiteral("timeout") : QStringLiteral("unavailable")};
        }
        _finish(nodeId, *latency, generation);
    };
    connect(process, &QProcess::finished, this,
            [process, ended] { ended(parseLine(process->readAllStandardOutput())); });
    connect(process, &QProcess::errorOccurred, this, [process, ended](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart) {
            qCWarning(lcProbe).noquote() << process->program() << process->errorString();
            ended(std::nullopt);
        }
    });
    // replaceFile creates the file 0600.
    if (!replaceFile(path, settings)) {
        qCWarning(lcProbe) << "cannot write" << path;
        QTimer::singleShot(0, process, [ended] { ended(std::nullopt); });
        return;
    }
    QTimer::singleShot(m_options.timeout + m_options.grace, process, [process] {
        process->setProperty(timedOutProperty, true);
        process->kill();
    });
    process->setProgram(m_options.program);
    process->setArguments({QStringLiteral("-c"), path, QStringLiteral("--probe"), m_options.target.toString(),
                           QStringLiteral("--probe-timeout"), QString::number(m_options.timeout.count()),
                           QStringLiteral("--log-level"), QStringLiteral("quiet")});
    process->setStandardInputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
#if defined(Q_OS_LINUX)
    // A probe must not outlive the client even when it is killed outright.
    process->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
#endif
    process->start();
}

void LatencyProber::_finish(qint64 nodeId, Latency latency, quint64 generation)
{
    if (generation != m_generation) {
        return;
    }
    --m_running;
    m_pending.remove(nodeId);
    if (latency.reason != QLatin1String("unavailable")) {
        m_results.insert(nodeId, Entry{latency, m_options.clock->monotonic()});
        Q_EMIT measured(nodeId);
    }
    _pump();
    if (!busy()) {
        Q_EMIT idle();
    }
}

} // namespace pelarin
