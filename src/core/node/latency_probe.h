#pragma once

#include "node/node.h"
#include "util/clock.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QUrl>

#include <chrono>
#include <functional>
#include <optional>

class QProcess;

namespace pelarin {

struct LatencyProberOptions {
    // The local client that measures ("pelarin-ss-local --probe").
    QString program;
    // Where each node's settings file is written while it is measured: the
    // back end's runtime folder (0700), the files 0600.
    QString runtimeDir;
    // What each probe asks for through its node: the service's address.
    QUrl target;
    int parallel = 8;
    // The bound of one probe; a program that outlives it by `grace` is killed.
    std::chrono::milliseconds timeout{5000};
    std::chrono::milliseconds grace{1000};
    // How long a figure stands before the node is measured again.
    std::chrono::milliseconds keep{std::chrono::minutes(10)};
    const Clock* clock = &Clock::system();
};

// A node's measured round trip, or why there is none.
struct Latency {
    bool ok = false;
    int ms = 0;
    QString reason; // "refused", "timeout", ... as the program says, or "timeout" when it hung
};

// Measures the nodes' round trips through the local client, a few at a
// time, and keeps each figure for a while.
class LatencyProber : public QObject {
    Q_OBJECT
public:
    // The node's connection link for this account; nothing when it has none.
    using LinkSource = std::function<QCoro::Task<std::optional<QString>>(qint64 nodeId)>;

    explicit LatencyProber(LatencyProberOptions options, QObject* parent = nullptr);
    ~LatencyProber() override;

    // The local client that can probe: the one given, else ours beside the
    // executable or in ../libexec/pelarin; empty when there is none.
    static QString findProgram(const QString& given);

    // Queues every node this account may use whose figure is missing or
    // stale (with `again`, every such node). Members-only nodes only for
    // members. Nothing without a program.
    void measure(const QList<Node>& nodes, bool member, LinkSource links, bool again = false);
    // Ends the probes in flight and drops the queue; their figures are not kept.
    void cancel();

    // The node's figure while it stands.
    std::optional<Latency> result(qint64 nodeId) const;
    // The quickest measured node among these that the account may use.
    std::optional<Node> best(const QList<Node>& nodes, bool member, qint64 excluded = -1) const;
    bool busy() const { return m_running > 0 || !m_queue.isEmpty(); }
    // Probes started (link asked for or program running) and not yet ended.
    int running() const { return m_running; }
    const LatencyProberOptions& options() const { return m_options; }
    // For the probes started from now on.
    void setOptions(LatencyProberOptions options) { m_options = std::move(options); }

Q_SIGNALS:
    void measured(qint64 nodeId);
    // Nothing queued or running any more.
    void idle();

private:
    struct Job {
        qint64 nodeId;
        LinkSource links;
    };
    struct Entry {
        Latency latency;
        std::chrono::microseconds at;
    };
    void _pump();
    QCoro::Task<> _probe(Job job, quint64 generation);
    void _runProgram(qint64 nodeId, const QByteArray& settings, quint64 generation);
    void _finish(qint64 nodeId, Latency latency, quint64 generation);
    bool _fresh(const Entry& entry) const;

    LatencyProberOptions m_options;
    QList<Job> m_queue;
    QSet<qint64> m_pending; // queued or running
    QHash<qint64, Entry> m_results;
    QSet<QProcess*> m_processes;
    int m_running = 0;
    quint64 m_generation = 0;
};

} // namespace pelarin
