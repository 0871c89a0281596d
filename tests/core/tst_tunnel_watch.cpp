// The tunnel check after a resume or a network change, with logind and
// NetworkManager scripted on a private bus and a stand-in for the local HTTP
// proxy that forwards only while the local client serves.
#include "fake_programs.h"
#include "private_bus.h"
#include "proxy/http_proxy.h"
#include "proxy/proxy.h"
#include "proxy/tunnel_watch.h"
#include "proxy_printing.h"
#include "run_task.h"
#include "ssr_uri.h"

#include <QDBusConnection>
#include <QElapsedTimer>
#include <QPointer>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <csignal>
#include <functional>
#include <optional>
#include <set>

using namespace pelarin;
using namespace pelarin::test;
using namespace std::chrono_literals;

namespace {
// logind's manager object, as far as the watch listens to it.
class FakeLogind : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")
Q_SIGNALS:
    // True announces that the machine is about to sleep and false that it has woken, so a resume
    // is the false case.
    void PrepareForSleep(bool start);
};

// NetworkManager's root object, as far as the watch asks and listens to it.
class FakeNetworkManager : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.NetworkManager")
    Q_PROPERTY(uint State READ state)

public:
    static constexpr uint connectedGlobal = 70;
    static constexpr uint disconnected = 20;

    uint state() const { return m_state; }
    // As NetworkManager does: the new state, then the signal.
    void setState(uint state)
    {
        m_state = state;
        Q_EMIT StateChanged(state);
    }
    uint m_state = connectedGlobal;

Q_SIGNALS:
    // The argument has to stay unsigned, since its C++ type decides the D-Bus signature of the
    // exported signal.
    void StateChanged(uint state);
};

// logind, and NetworkManager where there is one, on a bus of their own.
struct ScriptedSystem {
    ScriptedSystem(const QString& name, bool withNetworkManager)
        : name(name)
    {
        connection = QDBusConnection::connectToBus(bus.address, name);
        const auto signalsAndProperties =
            QDBusConnection::ExportAllSignals | QDBusConnection::ExportAllProperties;
        ready = connection.isConnected() &&
                connection.registerObject(QStringLiteral("/org/freedesktop/login1"), &logind,
                                          QDBusConnection::ExportAllSignals) &&
                connection.registerService(QStringLiteral("org.freedesktop.login1"));
        if (ready && withNetworkManager) {
            ready = connection.registerObject(QStringLiteral("/org/freedesktop/NetworkManager"),
                                              &networkManager, signalsAndProperties) &&
                    connection.registerService(QStringLiteral("org.freedesktop.NetworkManager"));
        }
    }
    ~ScriptedSystem() { QDBusConnection::disconnectFromBus(name); }

    PrivateBus bus;
    QString name;
    QDBusConnection connection{QString()};
    bool ready = false;
    FakeLogind logind;
    FakeNetworkManager networkManager;
};

// Stands in for the local client's HTTP port: answers a request while
// `forwards` says the node behind it serves, and with a 503 otherwise. A request
// that `hold` picks waits for `release`.
class LocalHttpProxy : public QTcpServer {
public:
    explicit LocalHttpProxy(std::function<bool()> forwards)
        : m_forwards(std::move(forwards))
    {
        listen(QHostAddress::LocalHost, 0);
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = nextPendingConnection()) {
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    if (!socket->readAll().contains("\r\n\r\n")) {
                        return;
                    }
                    ++requests;
                    if (hold && hold(requests)) {
                        held << socket;
                    } else {
                        answer(socket);
                    }
                });
            }
        });
    }
    // Answers the held requests as things are now.
    void release()
    {
        for (QTcpSocket* socket : std::exchange(held, {})) {
            answer(socket);
        }
    }
    int requests = 0;
    std::function<bool(int request)> hold;
    QList<QPointer<QTcpSocket>> held;

private:
    void answer(QTcpSocket* socket)
    {
        if (!socket) {
            return;
        }
        socket->write(m_forwards() ? "HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n"
                                   : "HTTP/1.1 503 Forwarding failure\r\nContent-Length: 0\r\n"
                                     "Connection: close\r\n\r\n");
        socket->disconnectFromHost();
    }

    std::function<bool()> m_forwards;
};

const QString nodeUri = ssrUri("node.example", "8388", "origin", "aes-256-cfb", "plain", "pw");

// A connection through fake programs, with the watch on the private bus.
struct Rig {
    explicit Rig(const QString& busAddress, std::chrono::milliseconds restartPause = 20ms,
                 const std::function<void(TunnelWatchOptions&)>& tune = {})
    {
        programs.setBehaviour(QStringLiteral("ss-local"), QStringLiteral("run"));
        vpn = std::make_unique<VpnProxy>([&](Proxy::StateCallback callback) -> std::unique_ptr<Proxy> {
            HttpProxyOptions options;
            options.os = Os::Linux;
            options.ssrLocal = programs.ownLocalClient();
            options.recordPath = data.filePath(QStringLiteral("state/system-proxy"));
            options.runtimeDir = data.filePath(QStringLiteral("run"));
            options.sysproxyHelper = programs.path(QStringLiteral("pelarin-sysproxy"));
            options.sysproxyState = data.filePath(QStringLiteral("state/previous.json"));
            options.probePorts = false;
            options.restartPause = restartPause;
            return std::make_unique<HttpProxy>(std::move(callback), options);
        });
        QObject::connect(vpn.get(), &VpnProxy::failed, [this](const QString& text) { failures << text; });
        TunnelWatchOptions options;
        options.target = QUrl(QStringLiteral("http://service.example/"));
        options.proxyPort = localProxy.serverPort();
        options.timeout = 3s;
        options.retryPause = 20ms;
        options.busAddress = busAddress;
        if (tune) {
            tune(options);
        }
        watch = std::make_unique<TunnelWatch>(*http(), options);
    }
    ~Rig()
    {
        watch.reset();
        if (http()->state() == ProxyState::connected) {
            await(vpn->disconnect());
        }
        vpn.reset();
    }

    // The cast holds because the factory in the constructor makes nothing but HttpProxy.
    HttpProxy* http() const { return static_cast<HttpProxy*>(vpn->backend()); }
    // 0 stands for no running client, which serves() rejects by asking for a pid above 0.
    qint64 localClient() const { return http()->ssrShell() ? http()->ssrShell()->processId() : 0; }
    // The local client serves when it runs, is not one the test broke, and has a node to talk to.
    bool serves() const
    {
        // The pid is read once, so all the conditions speak of the same process.
        const qint64 pid = localClient();
        return nodeUp && pid > 0 && processAlive(pid) && !broken.contains(pid);
    }

    FakePrograms programs;
    QTemporaryDir data;
    // False makes every client fail, a freshly started one too, so no restart can help.
    bool nodeUp = true;
    // Pids of clients that run but serve nothing. A replacement has another pid and is not listed,
    // so a restart is enough to make serves() true again.
    std::set<qint64> broken;
    LocalHttpProxy localProxy{[this] {
        return serves();
    }};
    // Each text from VpnProxy::failed in order, so the tests can check both that a failure was
    // told and that it was told once.
    QStringList failures;
    std::unique_ptr<VpnProxy> vpn;
    std::unique_ptr<TunnelWatch> watch;
};
} // namespace

class TestTunnelWatch : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(!m_system.bus.address.isEmpty(), "dbus-daemon did not start");
        QVERIFY(m_system.ready);
    }

    // Online, as NetworkManager is most of the time.
    void init() { m_system.networkManager.m_state = FakeNetworkManager::connectedGlobal; }

    void deadTunnelIsRestored_data()
    {
        QTest::addColumn<QString>("event");
        QTest::addColumn<QString>("localClient"); // what happened to it meanwhile

        // Crosses two events with two kinds of damage, giving four rows.
        for (const char* event : {"resume", "network"}) {
            // Hung: still running but serving nothing (as after a long sleep).
            QTest::addRow("%s, client hung", event) << event << "hung";
            // Killed, its own restart still far off.
            QTest::addRow("%s, client killed", event) << event << "killed";
        }
    }

    void deadTunnelIsRestored()
    {
        QFETCH(QString, event);
        QFETCH(QString, localClient);

        Rig rig(m_system.bus.address, localClient == QLatin1String("killed") ? 1h : 20ms);
        QVERIFY(rig.watch->watchingBus());
        QVERIFY(await(rig.vpn->connect(nodeUri)));
        QTRY_VERIFY(rig.serves());
        const qint64 first = rig.localClient();
        if (localClient == QLatin1String("hung")) {
            rig.broken.insert(first);
        } else {
            ::kill(pid_t(first), SIGKILL);
            QTRY_VERIFY(!processAlive(first));
        }
        QVERIFY(!rig.serves());

        QSignalSpy checked(rig.watch.get(), &TunnelWatch::checked);
        emitEvent(event);
        QVERIFY(checked.wait(10000));
        QCOMPARE(checked.count(), 1);
        QCOMPARE(checked.at(0).at(0).toBool(), true);
        QCOMPARE(rig.http()->state(), ProxyState::connected);
        QVERIFY(rig.failures.isEmpty());
        QVERIFY(rig.localClient() != first);
        QVERIFY(rig.serves());
        QTRY_VERIFY(!processAlive(first));
    }

    void tunnelThatStaysDeadEndsTheConnectionOnce_data()
    {
        QTest::addColumn<QString>("event");
        QTest::newRow("resume") << "resume";
        QTest::newRow("network") << "network";
    }

    void tunnelThatStaysDeadEndsTheConnectionOnce()
    {
        QFETCH(QString, event);

        Rig rig(m_system.bus.address);
        QVERIFY(await(rig.vpn->connect(nodeUri)));
        QTRY_VERIFY(rig.serves());
        rig.nodeUp = false; // the node is gone: no restart brings the tunnel back

        QSignalSpy checked(rig.watch.get(), &TunnelWatch::checked);
        emitEvent(event);
        QVERIFY(checked.wait(10000));
        QCOMPARE(checked.at(0).at(0).toBool(), false);
        QTRY_COMPARE(rig.vpn->state(), ProxyState::disconnected);
        QCOMPARE(rig.failures, QStringList{HttpProxy::nodeFailedText});
        // Further events find no connection and check nothing.
        QSignalSpy reported(rig.watch.get(), &TunnelWatch::reported);
        QSignalSpy checking(rig.watch.get(), &TunnelWatch::checking);
        emitEvent(event);
        QVERIFY(reported.wait(10000));
        QCOMPARE(checking.count(), 0);
        QCOMPARE(rig.failures.size(), 1);
        QCOMPARE(checked.count(), 1);
    }

    void onlyResumesAndConnectivityWhileConnectedAreChecked_data()
    {
        QTest::addColumn<bool>("connected");
        QTest::addColumn<QString>("event");
        QTest::addColumn<int>("checks");

        QTest::newRow("connected, resume") << true << "resume" << 1;
        // Only waking up and regained connectivity start a check; the opposite events are reported
        // but probe nothing.
        QTest::newRow("connected, going to sleep") << true << "sleep" << 0;
        QTest::newRow("connected, network back") << true << "network" << 1;
        QTest::newRow("connected, network going down") << true << "network down" << 0;
        QTest::newRow("disconnected, resume") << false << "resume" << 0;
        QTest::newRow("disconnected, network back") << false << "network" << 0;
    }

    void onlyResumesAndConnectivityWhileConnectedAreChecked()
    {
        QFETCH(bool, connected);
        QFETCH(QString, event);
        QFETCH(int, checks);

        Rig rig(m_system.bus.address);
        if (connected) {
            QVERIFY(await(rig.vpn->connect(nodeUri)));
            QTRY_VERIFY(rig.serves());
        }
        QSignalSpy reported(rig.watch.get(), &TunnelWatch::reported);
        QSignalSpy checking(rig.watch.get(), &TunnelWatch::checking);
        QSignalSpy checked(rig.watch.get(), &TunnelWatch::checked);
        emitEvent(event);
        // A check begins in the same turn as the report, or not at all.
        QVERIFY(reported.wait(10000));
        QCOMPARE(checking.count(), checks);
        if (checks > 0) {
            QVERIFY(checked.wait(10000));
        }
        QCOMPARE(checked.count(), checks);
        QCOMPARE(rig.localProxy.requests, checks);
        if (checks > 0) {
            QCOMPARE(checked.at(0).at(0).toBool(), true); // a live tunnel is left alone
            QCOMPARE(rig.programs.calls(QStringLiteral("ss-local")).size(), 1);
        }
        QVERIFY(rig.failures.isEmpty());
    }

    void resumeWaitsForTheNetwork_data()
    {
        QTest::addColumn<bool>("networkManager");
        QTest::addColumn<int>("backAfter"); // ms after the resume; -1 never
        QTest::addColumn<int>("networkWait");

        // A sixth of the wait, as Wi-Fi and DHCP 5 s after a resume against 30 s.
        QTest::newRow("NetworkManager says it is back") << true << 1000 << 6000;
        QTest::newRow("no NetworkManager: a later try finds it back") << false << 1000 << 6000;
        QTest::newRow("NetworkManager: never back") << true << -1 << 800;
        QTest::newRow("no NetworkManager: never back") << false << -1 << 800;
    }

    // A wake on a laptop: the network is gone while it sleeps and comes back
    // a while after the resume. The connection stays, with nobody clicking;
    // only a network that does not come back within the wait ends it, once.
    void resumeWaitsForTheNetwork()
    {
        QFETCH(bool, networkManager);
        QFETCH(int, backAfter);
        QFETCH(int, networkWait);

        std::optional<ScriptedSystem> withoutNetworkManager;
        ScriptedSystem* system = &m_system;
        if (!networkManager) {
            system = &withoutNetworkManager.emplace(QStringLiteral("scripted-system-without-nm"), false);
            QVERIFY(system->ready);
        }
        Rig rig(system->bus.address, 20ms, [networkWait](TunnelWatchOptions& options) {
            options.networkWait = std::chrono::milliseconds(networkWait);
            options.recheckPeriod = 100ms;
        });
        QVERIFY(await(rig.vpn->connect(nodeUri)));
        QTRY_VERIFY(rig.serves());

        // Asleep: the network goes, and with it the node.
        Q_EMIT system->logind.PrepareForSleep(true);
        system->networkManager.setState(FakeNetworkManager::disconnected);
        rig.nodeUp = false;
        QSignalSpy checked(rig.watch.get(), &TunnelWatch::checked);
        QElapsedTimer sinceResume;
        sinceResume.start();
        Q_EMIT system->logind.PrepareForSleep(false);
        if (backAfter >= 0) {
            QTimer::singleShot(backAfter, &rig.localProxy, [&rig, system] {
                rig.nodeUp = true;
                system->networkManager.setState(FakeNetworkManager::connectedGlobal);
            });
        }
        QVERIFY(checked.wait(networkWait + 10000));
        QCOMPARE(checked.count(), 1);
        if (backAfter >= 0) {
            QCOMPARE(checked.at(0).at(0).toBool(), true);
            QVERIFY(sinceResume.elapsed() >= backAfter);
            QCOMPARE(rig.vpn->state(), ProxyState::connected);
            QVERIFY(rig.serves());
            if (networkManager) {
                // Told when, the watch tries the tunnel once, then, and leaves the programs be.
                QCOMPARE(rig.localProxy.requests, 1);
                QCOMPARE(rig.programs.calls(QStringLiteral("ss-local")).size(), 1);
            } else {
                // The tries after the first verdict found it.
                QVERIFY(rig.localProxy.requests > 1 + 3);
            }
        } else {
            QCOMPARE(checked.at(0).at(0).toBool(), false);
            QVERIFY(sinceResume.elapsed() >= networkWait);
            QTRY_COMPARE(rig.vpn->state(), ProxyState::disconnected);
        }
        QTest::qWait(100); // nothing more follows
        QCOMPARE(checked.count(), 1);
        QCOMPARE(rig.failures, backAfter >= 0 ? QStringList{} : QStringList{HttpProxy::nodeFailedText});
    }

    // The network comes back while a check is judging a tunnel found dead:
    // the report is kept, and the check looks again before giving up.
    void networkReportDuringACheckIsActedOn()
    {
        Rig rig(m_system.bus.address);
        QVERIFY(await(rig.vpn->connect(nodeUri)));
        QTRY_VERIFY(rig.serves());
        rig.nodeUp = false;
        // The last try after the restart waits until the report has arrived.
        const int lastTry = 1 + 3;
        rig.localProxy.hold = [lastTry](int request) {
            return request == lastTry;
        };
        QSignalSpy checked(rig.watch.get(), &TunnelWatch::checked);
        QSignalSpy reported(rig.watch.get(), &TunnelWatch::reported);
        emitEvent(QStringLiteral("resume")); // NetworkManager still says online
        QTRY_COMPARE(rig.localProxy.held.size(), 1);
        reported.clear();
        m_system.networkManager.setState(FakeNetworkManager::connectedGlobal);
        QVERIFY(reported.wait(10000));
        QCOMPARE(checked.count(), 0);
        rig.localProxy.release(); // still dead at that try
        rig.nodeUp = true;
        QVERIFY(checked.wait(10000));
        QCOMPARE(checked.count(), 1);
        QCOMPARE(checked.at(0).at(0).toBool(), true);
        QCOMPARE(rig.localProxy.requests, lastTry + 1);
        QCOMPARE(rig.vpn->state(), ProxyState::connected);
        QVERIFY(rig.failures.isEmpty());
    }

    void nothingFailsWithoutABus()
    {
        // The address leads nowhere, so the watch has to be built and stay usable without any
        // events.
        Rig rig(QStringLiteral("unix:path=/nonexistent/bus"));
        QVERIFY(!rig.watch->watchingBus());
        QVERIFY(await(rig.vpn->connect(nodeUri)));
        QTRY_VERIFY(rig.serves());
        // Asked for directly, the check still finds a dead tunnel and restores it.
        QSignalSpy checked(rig.watch.get(), &TunnelWatch::checked);
        rig.broken.insert(rig.localClient());
        await(rig.watch->check());
        // No wait is needed, because checked has been emitted by the time the awaited check
        // finishes.
        QCOMPARE(checked.count(), 1);
        QCOMPARE(checked.at(0).at(0).toBool(), true);
        QCOMPARE(rig.http()->state(), ProxyState::connected);
    }

private:
    void emitEvent(const QString& event)
    {
        if (event == QLatin1String("resume")) {
            Q_EMIT m_system.logind.PrepareForSleep(false);
        } else if (event == QLatin1String("sleep")) {
            Q_EMIT m_system.logind.PrepareForSleep(true);
        } else if (event == QLatin1String("network")) {
            m_system.networkManager.setState(FakeNetworkManager::connectedGlobal);
        } else {
            m_system.networkManager.setState(FakeNetworkManager::disconnected);
        }
    }

    ScriptedSystem m_system{QStringLiteral("scripted-system"), true};
};

// The child processes, sockets and D-Bus signals all depend on the event loop of the application
// object made here.
QTEST_GUILESS_MAIN(TestTunnelWatch)
#include "tst_tunnel_watch.moc"
