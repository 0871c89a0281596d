/*
 * Drives HttpProxy through connecting, switching modes, restarting, recovering and shutting down,
 * with fake programs in place of the command-line tools it starts. Each test builds a Rig, which
 * owns the fakes, a temporary folder, a manual clock and the back end, and collects the states,
 * failures and notices reported to it. Checks compare three records: the commands the fakes
 * logged, the lines captured from the back end's log category, and the files left on disk. The
 * fakes are separate processes that log on their own schedule, so many checks poll, and a check
 * that nothing happened waits a while first.
 */
#include "fake_programs.h"
#include "platform/method_channel.h"
#include "proxy/http_proxy.h"
#include "proxy/platform_channel.h"
#include "proxy_printing.h"
#include "run_task.h"
#include "ssr_uri.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <cstdio>
#include <sys/resource.h>

using namespace pelarin;
using namespace pelarin::test;
using namespace std::chrono_literals;

// Registers the enums with Qt's meta-type system, so that QTest::addColumn and QFETCH can carry
// them as test data. The macro has to stand outside every namespace, which is why the names are
// qualified.
Q_DECLARE_METATYPE(pelarin::Os)
Q_DECLARE_METATYPE(pelarin::ProxyMode)

namespace pelarin {
// QCOMPARE finds this overload by argument-dependent lookup, so it must live in the namespace of
// Traffic. With it a failing comparison prints, for instance, "up 300 down 5000 rates 200/3000".
// The returned buffer is heap-allocated by QTest::toString, and QtTest frees it.
char* toString(const Traffic& t)
{
    return QTest::toString(
        QStringLiteral("up %1 down %2 rates %3/%4").arg(t.up).arg(t.down).arg(t.upRate).arg(t.downRate));
}
} // namespace pelarin

namespace {
// Shared by all tests, because a Qt message handler is a plain function and cannot carry state. It
// is emptied before every test and every data row, so counts taken from it cover one run only.
QStringList g_log;

// Keeps the text of messages from the back end's own category and drops those of all others, so
// that tests can count exact lines. The category pointer may be null, hence the check before the
// comparison. A fatal message still ends the process, after it has been recorded.
void captureProxyLog(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (context.category && QByteArray(context.category) == "pelarin.proxy") {
        g_log << message;
    }
    if (type == QtFatalMsg) {
        abort();
    }
}

const QString plainUri = ssrUri("node.example", "8388", "origin", "aes-256-cfb", "plain", "pässword");
// Carries both optional parameters, so the tests can tell "pp" and "op" apart from the empty
// strings that plainUri must produce. The remarks field is there as well and must not show up in
// any argument list.
const QString fullUri = ssrUri("1.2.3.4", "443", "auth_aes128_md5", "chacha20", "tls1.2_ticket_auth", "pw",
                               {{"protoparam", "pp"}, {"obfsparam", "op"}, {"remarks", "x"}});

// The password comes out one character per byte of its UTF-8 form.
const QString latin1Password = QString::fromLatin1(QStringLiteral("pässword").toUtf8());
// The constants of this file are initialised from top to bottom, so latin1Password has to stand
// above this list. In UTF-8 the letter "ä" takes two bytes, so the 8 characters of the password
// become 9 here. Missing parameters are still passed, as empty strings after -G and -g.
const QStringList ssrArgsOfPlainUri{
    "-s", "node.example", "-p", "8388", "-k", latin1Password, "-m", "aes-256-cfb", "-O", "origin", "-G", "",
    "-o", "plain",        "-g", "",     "-b", "127.0.0.1",    "-l", "12308"};

const QStringList ssrArgsOfFullUri{"-s", "1.2.3.4",
                                   "-p", "443",
                                   "-k", "pw",
                                   "-m", "chacha20",
                                   "-O", "auth_aes128_md5",
                                   "-G", "pp",
                                   "-o", "tls1.2_ticket_auth",
                                   "-g", "op",
                                   "-b", "127.0.0.1",
                                   "-l", "12308"};

// Compared byte for byte with the file the back end writes, so the double spaces, the blank line
// and the six spaces after the last newline all count. HTTP is taken on 12307 and forwarded to the
// SOCKS port 12308, while the listed private and loopback ranges are forwarded without the proxy.
const QByteArray expectedPrivoxyConfig =
    "listen-address 127.0.0.1:12307\ntoggle 1\nenable-remote-toggle 1\n"
    "enable-remote-http-toggle 1\nenable-edit-actions 0\nenforce-blocks 0\n"
    "buffer-limit 4096\nforwarded-connect-retries  0\n"
    "accept-intercepted-requests 0\nallow-cgi-request-crunching 0\n"
    "split-large-forms 0\nkeep-alive-timeout 5\nsocket-timeout 60\n\n"
    "forward-socks5 / 0.0.0.0:12308 .\n"
    "forward         192.168.*.*/     .\n"
    "forward         10.*.*.*/        .\n"
    "forward         127.*.*.*/       .\n      ";

// Programs that run to their end, in the order they ran; the long-running ones
// are left out because they log from their own process, in no fixed order.
QList<Command> ranToEnd(const FakePrograms& programs)
{
    // For a Windows connect this leaves the two taskkill runs and the sysproxy run, in that order,
    // which is what makes exact list comparisons possible. The starts of the programs skipped here
    // are looked up by name through Rig::startsOf instead.
    QList<Command> result;
    for (const Command& command : programs.commands()) {
        if (command.program != QLatin1String("ss-local") && command.program != QLatin1String("socks2http") &&
            command.program != QLatin1String("privoxy")) {
            result.append(command);
        }
    }
    return result;
}

// QVERIFY returns only from the function it stands in. A failed write is therefore recorded as a
// test failure, but the calling test goes on to its next line.
void writeFile(const QString& path, const QByteArray& data)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write(data) == data.size());
}

// A file that is missing or cannot be opened reads as an empty array, so callers that poll for
// content can start before the file exists.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    return file.readAll();
}

// One back end with fake programs, a manual clock and the states it reported.
struct Rig {
    // The order matters: behaviours, channel handler and options are all in place before make()
    // runs, because make() already prepares the back end. The callbacks and the channel handler
    // capture the rig's address, so a Rig has to stay where it was constructed.
    explicit Rig(Os os, std::chrono::milliseconds period = 30s, const QString& ssrLocalName = QString(),
                 std::chrono::milliseconds restartPause = 20ms)
    {
        // On Linux the stand-in is adopted as our own local client unless the test names another.
        QString ssrLocal = ssrLocalName.isEmpty() ? QString() : programs.path(ssrLocalName);
        // An empty ssrLocal remains only for systems other than Linux. A test that passes a name
        // gets that fake by its path, without the adoption as our own client, so the back end has
        // to judge it by what it says about itself.
        if (ssrLocal.isEmpty() && os == Os::Linux) {
            ssrLocal = programs.ownLocalClient();
        }
        programs.setBehaviour("ss-local", "run");
        programs.setBehaviour("socks2http", "run");
        programs.setBehaviour("privoxy", "run");
        // Answers the one method the back end needs here, with the folder of the fakes as the
        // resource path, so that bundled programs resolve to them. Any other method fails as it
        // would on a platform without that plugin.
        platform.channel().setNativeHandler([this](MethodCall call) -> QCoro::Task<QVariant> {
            if (call.method == QLatin1String("resourcePath")) {
                co_return programs.dir();
            }
            throw MissingPluginException(call.method);
        });
        // Every path points into this rig's temporary folder or its folder of fakes. Two rigs can
        // thus live side by side without sharing a record, a settings file or an id file.
        options.os = os;
        options.clock = &clock;
        options.checkPeriod = period;
        options.privoxyConfigPath = data.filePath("privoxy.config");
        options.macProxyTool = programs.path("proxy_conf_helper");
        options.recordPath = data.filePath("state/system-proxy");
        options.platform = &platform;
        options.runtimeDir = data.filePath("run");
        options.sysproxyHelper = programs.path("pelarin-sysproxy");
        options.sysproxyState = data.filePath("state/previous.json");
        options.ssrLocal = ssrLocal;
        options.restartPause = restartPause;
        options.rulesDir = data.filePath("config");
        // The fakes listen nowhere; the test that needs the probe holds the ports itself.
        options.probePorts = false;
        // Later changes to options reach the back end only through another call of make(), which
        // is why tests that turn on probePorts or shorten listenTimeout call it again.
        make();
    }

    // A new back end over the same files, as at the next start.
    void make()
    {
        // The new back end is constructed before the assignment destroys the old one. Both report
        // into the same lists, so states, failures and notices of earlier back ends stay in front
        // of the new entries. The callbacks are set before prepare() runs, so nothing it reports
        // can be lost.
        proxy = std::make_unique<HttpProxy>([this](ProxyState s) { states << s; }, options);
        proxy->setFailureCallback([this](const QString& text) { failures << text; });
        proxy->setNoticeCallback([this](const QString& text) { notices << text; });
        await(proxy->prepare());
    }

    ~Rig()
    {
        // Clean-up programs started without waiting still log into this rig.
        proxy.reset();
        // Starting from -1 forces at least one round. The loop ends once the number of logged
        // calls has stayed the same for 150 ms; only then may the temporary folders go, since a
        // late program would otherwise log into a folder being removed.
        qsizetype seen = -1;
        while (seen != programs.calls().size()) {
            seen = programs.calls().size();
            QTest::qWait(150);
        }
    }

    // Runs the event loop until the attempt is over and returns its result. A test that has to act
    // in the middle of an attempt calls proxy->connect itself and keeps the task.
    bool connect(const QString& uri = plainUri, ProxyMode mode = ProxyMode::all)
    {
        return await(proxy->connect(uri, mode));
    }
    // Long-running programs log from their own process, some time after they exist.
    QList<ProgramCall> startsOf(const QString& name, qsizetype count)
    {
        // The callers check the count they get.
        (void)QTest::qWaitFor([&] { return programs.calls(name).size() >= count; }, 5000);
        // Running out of the 5 seconds is no failure here: whatever has been logged is returned,
        // possibly fewer entries than asked for. Callers that read with value(0) then get an empty
        // ProgramCall, so their comparison fails rather than the access.
        return programs.calls(name);
    }
    // Gives events and processes already under way 50 ms to show an effect. Used before checks
    // that something did not happen, and longer than the rig's default restart pause of 20 ms.
    void settle() { QTest::qWait(50); }

    FakePrograms programs;
    QTemporaryDir data;
    ManualClock clock;
    PlatformChannel platform{Os::MacOS, [] {
                             }};
    HttpProxyOptions options;
    QList<ProxyState> states;
    QStringList failures;
    QStringList notices;
    // Declared last, so it would also be the first member destroyed: its callbacks write into the
    // lists above, and its options point at clock and platform, all of which have to outlive it.
    std::unique_ptr<HttpProxy> proxy;
};

// CPU time of this process and its waited-for children.
std::chrono::milliseconds cpuTime()
{
    // Adds user and system time. Seconds and microseconds are summed exactly as durations, and
    // only the total of both calls is cut to milliseconds. Children count only once they have been
    // waited for, so a program still running adds nothing.
    const auto of = [](int who) {
        rusage usage{};
        ::getrusage(who, &usage);
        return std::chrono::seconds(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
               std::chrono::microseconds(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
    };
    return std::chrono::duration_cast<std::chrono::milliseconds>(of(RUSAGE_SELF) + of(RUSAGE_CHILDREN));
}
} // namespace

// QtTest runs the private slots as tests in the order of their declaration. A slot ending in _data
// fills the table for the slot of the same name, which then runs once per row, with init() before
// each run.
class TestHttpProxy : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // Debug messages of a category can be off by default. Without this rule the lines on
        // restarts and endings might never reach the handler, and the checks on g_log would look
        // at an empty list.
        QLoggingCategory::setFilterRules("pelarin.proxy.debug=true");
        qInstallMessageHandler(captureProxyLog);
    }

    void init() { g_log.clear(); }

    // Walks one whole cycle on Windows. Leftover programs are killed before new ones start, and
    // the system proxy is switched on last, when both ports have their program. The way back is
    // reversed: the proxy goes off first, so the system never points at a port nobody serves.
    void windowsConnectAndDisconnect()
    {
        Rig rig(Os::Windows);
        QVERIFY(rig.connect());
        QCOMPARE(rig.proxy->state(), ProxyState::connected);
        const QList<Command> expected{
            {"taskkill", {"/f", "/t", "/im", "ss-local.exe"}},
            {"taskkill", {"/f", "/t", "/im", "socks2http.exe"}},
            {"sysproxy", {"global", "127.0.0.1:12307"}},
        };
        QCOMPARE(ranToEnd(rig.programs), expected);
        QCOMPARE(rig.startsOf("ss-local", 1).value(0).arguments, ssrArgsOfPlainUri);
        QCOMPARE(rig.startsOf("socks2http", 1).value(0).arguments,
                 (QStringList{"12307", "127.0.0.1", "12308", "local"}));
        // state() is compared directly after the call, while the reported list is polled, because
        // a report may arrive after connect has returned.
        QTRY_COMPARE(rig.states, (QList<ProxyState>{ProxyState::connecting, ProxyState::connected}));
        // The record exists for as long as the system proxy may be on. Its presence tells a later
        // start that there is something to undo, so a clean disconnect has to remove it.
        QVERIFY(QFile::exists(rig.data.filePath("state/system-proxy")));

        // Read before the disconnect, because ssrShell() is null afterwards and the process could
        // no longer be identified.
        const qint64 ssrPid = rig.proxy->ssrShell()->processId();
        rig.programs.clearCalls();
        QVERIFY(await(rig.proxy->disconnect()));
        // The two taskkill runs of the teardown are not awaited by disconnect, so the list may
        // still be short when it returns. Waiting for three entries first makes the exact
        // comparison that follows meaningful.
        QTRY_COMPARE(ranToEnd(rig.programs).size(), 3);
        QCOMPARE(ranToEnd(rig.programs),
                 (QList<Command>{{"sysproxy", {"set", "1", ""}},
                                 {"taskkill", {"/f", "/t", "/im", "ss-local.exe"}},
                                 {"taskkill", {"/f", "/t", "/im", "socks2http.exe"}}}));
        QTRY_VERIFY(!processAlive(ssrPid));
        QCOMPARE(rig.proxy->ssrShell(), nullptr);
        QTRY_COMPARE(rig.states.mid(2),
                     (QList<ProxyState>{ProxyState::disconnecting, ProxyState::disconnected}));
        QVERIFY(!QFile::exists(rig.data.filePath("state/system-proxy")));
        // Killed through their runners: logged without exit code, not restarted.
        QTRY_COMPARE(g_log.count("shell terminated. reason: killed"), 2);
        QVERIFY(!g_log.contains("shell restarted."));
    }

    void macosProgramsAndPrivoxyConfiguration()
    {
        Rig rig(Os::MacOS);
        // A link planted at the configuration path is replaced, not followed.
        const QString victim = rig.data.filePath("victim");
        QFile(victim).open(QIODevice::WriteOnly);
        QVERIFY(QFile::link(victim, rig.data.filePath("privoxy.config")));

        QVERIFY(rig.connect(fullUri));
        const QString config = rig.data.filePath("privoxy.config");
        QCOMPARE(ranToEnd(rig.programs),
                 (QList<Command>{{"killall", {"ss-local"}},
                                 {"killall", {"privoxy"}},
                                 {"proxy_conf_helper", {"-m", "global", "-p", "12308", "-r", "12307"}}}));
        QCOMPARE(rig.startsOf("ss-local", 1).value(0).arguments, ssrArgsOfFullUri);
        QCOMPARE(rig.startsOf("privoxy", 1).value(0).arguments, (QStringList{"--no-daemon", config}));
        QCOMPARE(readAll(config), expectedPrivoxyConfig);
        QVERIFY(!QFileInfo(config).isSymLink());
        // The linked file is still empty, so nothing was written through the link, and the check
        // above shows that the path now holds a file of its own.
        QCOMPARE(readAll(victim), QByteArray());

        rig.programs.clearCalls();
        QVERIFY(await(rig.proxy->disconnect()));
        // Only the first command is compared: the setting must be off before anything else, while
        // the killall runs follow unawaited and may or may not be logged yet.
        QCOMPARE(ranToEnd(rig.programs).first(), (Command{"proxy_conf_helper", {"-m", "off"}}));
    }

    // The numbers follow how far each attempt gets. The two taskkills run in every row, even for
    // an invalid link. Without the converter one program is already running and has to be killed;
    // when the system proxy fails both are, and the attempted "on" and its "off" bring the count
    // from 2 to 4.
    void failedConnectCleansUp_data()
    {
        QTest::addColumn<QString>("broken");       // what goes wrong
        QTest::addColumn<int>("ranBeforeCleanup"); // programs run to their end before the final clean-up
        QTest::addColumn<int>("killed");           // long-running programs started, then killed
        QTest::addColumn<QString>("log");
        QTest::newRow("invalid link") << "uri" << 2 << 0 << QString();
        QTest::newRow("local client cannot start") << "ss-local" << 2 << 0 << "start shell failed. reason: ";
        QTest::newRow("converter cannot start") << "socks2http" << 2 << 1 << "start shell failed. reason: ";
        // A failed "on" may have applied part of the setting: "off" follows.
        QTest::newRow("system proxy not applied") << "sysproxy" << 4 << 2 << QString();
    }

    // Every failure must end in the same place: disconnected, no runners, no live processes, and
    // the clean-up commands run once more. For the sysproxy row that gives 4 + 2 = 6 commands: two
    // taskkills, "global", "set", and the two taskkills again.
    void failedConnectCleansUp()
    {
        QFETCH(QString, broken);
        QFETCH(int, ranBeforeCleanup);
        QFETCH(int, killed);
        QFETCH(QString, log);
        Rig rig(Os::Windows);
        if (broken == QLatin1String("sysproxy")) {
            rig.programs.setBehaviour("sysproxy", "exit 1");
        } else if (broken != QLatin1String("uri")) {
            rig.programs.remove(broken);
        }

        QVERIFY(!rig.connect(broken == QLatin1String("uri") ? QStringLiteral("ssr://broken") : plainUri));
        QCOMPARE(rig.proxy->state(), ProxyState::disconnected);
        QCOMPARE(rig.proxy->ssrShell(), nullptr);
        QCOMPARE(rig.proxy->socksShell(), nullptr);
        // The attempt ends with the clean-up programs, started without waiting.
        QTRY_COMPARE(ranToEnd(rig.programs).size(), ranBeforeCleanup + 2);
        const QList<Command> ran = ranToEnd(rig.programs);
        QCOMPARE(ran.mid(ran.size() - 2), ran.mid(0, 2)); // the same two taskkills again
        QTRY_COMPARE(g_log.count("shell terminated. reason: killed"), killed);
        for (const ProgramCall& call : rig.programs.calls()) {
            QTRY_VERIFY(!processAlive(call.pid));
        }
        if (!log.isEmpty()) {
            QVERIFY(std::any_of(g_log.cbegin(), g_log.cend(),
                                [&](const QString& l) { return l.startsWith(log); }));
        }
        QTRY_COMPARE(rig.states, (QList<ProxyState>{ProxyState::connecting, ProxyState::disconnected}));
        QVERIFY(rig.failures.isEmpty()); // the facade gives these the general text
        const QString record = rig.data.filePath("state/system-proxy");
        // In these rows the attempt ended before the system proxy was touched, so no record may
        // exist and there is nothing to recover. Only the sysproxy row goes on to the next start.
        if (broken != QLatin1String("sysproxy")) {
            QVERIFY(!QFile::exists(record));
            return;
        }
        QCOMPARE(ran.mid(2, 2), (QList<Command>{{"sysproxy", {"global", "127.0.0.1:12307"}},
                                                {"sysproxy", {"set", "1", ""}}}));
        // The "off" failed too: the record stays, and the next start switches off again.
        QVERIFY(QFile::exists(record));
        rig.programs.setBehaviour("sysproxy", "exit 0");
        rig.programs.clearCalls();
        // Plays the next start over the same files: the record is all the new back end has to go
        // by. Now that the tool succeeds, recover() removes the record after the "off".
        rig.make();
        await(rig.proxy->recover());
        QCOMPARE(ranToEnd(rig.programs).value(0), (Command{"sysproxy", {"set", "1", ""}}));
        QVERIFY(!QFile::exists(record));
    }

    // Two rows use a fake that either exits or stays alive without opening a port, which have to
    // be told apart in the log. The third runs the real client with a method it does not support,
    // to show that its own refusal is noticed in the same way.
    void localProgramThatDoesNotServeFailsTheConnect_data()
    {
        QTest::addColumn<QString>("program"); // "fake": the stand-in; "ours": pelarin-ss-local itself
        QTest::addColumn<QString>("behaviour");
        QTest::addColumn<QString>("uri");
        QTest::addColumn<QString>("log");
        QTest::newRow("ends at once") << "fake"
                                      << "exit 2" << plainUri << "ended before it listened";
        QTest::newRow("never listens") << "fake"
                                       << "run" << plainUri << "did not listen on port 12308 in time";
        QTest::newRow("unsupported method")
            << "ours" << QString() << ssrUri("127.0.0.1", "8388", "origin", "rc5-cfb", "plain", "pw")
            << "ended before it listened";
    }

    // Only a program that served may be restarted: one that ends at once
    // (bad settings) or never listens fails the connect, before the system
    // proxy is touched.
    void localProgramThatDoesNotServeFailsTheConnect()
    {
        QFETCH(QString, program);
        QFETCH(QString, behaviour);
        QFETCH(QString, uri);
        QFETCH(QString, log);
        Rig rig(program == "ours" ? Os::Linux : Os::Windows);
        if (program == "ours") {
            rig.options.ssrLocal = QStringLiteral(PELARIN_SS_LOCAL);
        } else {
            rig.programs.setBehaviour("ss-local", behaviour);
        }
        // The rig turns port probing off by default because the fakes do not listen; here that is
        // the very condition under test. The short limit of 300 ms keeps the row that never
        // listens quick.
        rig.options.probePorts = true;
        rig.options.listenTimeout = 300ms;
        rig.make();

        QVERIFY(!rig.connect(uri));
        QTRY_COMPARE(rig.states, (QList<ProxyState>{ProxyState::connecting, ProxyState::disconnected}));
        QCOMPARE(rig.proxy->ssrShell(), nullptr);
        QVERIFY(std::any_of(g_log.cbegin(), g_log.cend(), [&](const QString& l) { return l.contains(log); }));
        // No restart, no converter, and the system proxy never switched on.
        QTest::qWait(200);
        // The 200 ms wait before this is ten times the rig's restart pause of 20 ms, so a restart
        // or a converter would have shown up by now.
        QVERIFY(rig.programs.calls("socks2http").size() + rig.programs.calls("privoxy").size() == 0);
        QVERIFY(!g_log.contains("shell restarted."));
        // "global" is how the Windows tool is switched on and "on" how the Linux helper is, so
        // looking for both words covers the two systems the rows run on.
        for (const Command& command : ranToEnd(rig.programs)) {
            QVERIFY2(
                !command.arguments.contains(QStringLiteral("global")) &&
                    !command.arguments.contains(QStringLiteral("on")),
                qPrintable(command.program + QLatin1Char(' ') + command.arguments.join(QLatin1Char(' '))));
        }
        // Only the fake records its starts. The real client writes no such log, so there is
        // nothing to count for it.
        if (program == "fake") {
            QCOMPARE(rig.programs.calls("ss-local").size(), 1);
        }
        QVERIFY(!QFile::exists(rig.data.filePath("state/system-proxy")));
    }

    // A program that ends by a signal while connected is replaced without the connection noticing:
    // same arguments, new runner, new process id, state still connected. The old runner's pointer
    // serves only as an address for comparison once the process has been killed.
    void programKilledFromOutsideIsRestarted()
    {
        Rig rig(Os::Windows);
        QVERIFY(rig.connect());
        ProcessRunner* first = rig.proxy->ssrShell();
        const qint64 pid = first->processId();
        // Killed only once it has logged its start, or the record lacks it.
        QCOMPARE(rig.startsOf("ss-local", 1).size(), 1);
        ::kill(pid_t(pid), SIGKILL);
        QTRY_VERIFY(g_log.contains("shell restarted."));
        // A death by signal is logged as the negative signal number, so SIGKILL gives -9.
        // Comparing the whole filtered list also proves that there was exactly one such ending.
        QCOMPARE(g_log.filter("shell terminated. exitCode: "), QStringList{"shell terminated. exitCode: -9"});
        QTRY_VERIFY(rig.proxy->ssrShell() && rig.proxy->ssrShell() != first);
        QVERIFY(rig.proxy->ssrShell()->processId() != pid);
        QCOMPARE(rig.startsOf("ss-local", 2).value(1).arguments, ssrArgsOfPlainUri);
        QCOMPARE(rig.proxy->state(), ProxyState::connected);
    }

    // Exit code 0 counts as a deliberate end: no restart, no log line, and the connection stays
    // up. The runner object remains in place although its process is gone, which is why
    // isRunning() can still be asked. The half second of sleep lets the connect finish first.
    void programEndingWithZeroIsLeftAlone()
    {
        Rig rig(Os::Windows);
        rig.programs.setBehaviour("ss-local", "sleep 0.5 exit 0");
        QVERIFY(rig.connect());
        QCOMPARE(rig.startsOf("ss-local", 1).size(), 1);
        QTRY_VERIFY(!rig.proxy->ssrShell()->isRunning());
        rig.settle();
        QCOMPARE(rig.programs.calls("ss-local").size(), 1);
        QVERIFY(g_log.filter("shell").isEmpty());
        QCOMPARE(rig.proxy->state(), ProxyState::connected);
    }

    void restartPauses_data()
    {
        QTest::addColumn<QList<int>>("ranFor"); // seconds each run lasted before it ended
        QTest::addColumn<QList<int>>("pauses"); // milliseconds; -1: given up
        // With no running time in between, the ends fall at 0, 0.5, 1.5, 3.5 and 7.5 s. The fifth
        // is still within one minute of the first, so no further pause is given.
        QTest::newRow("ends at once") << QList<int>{0, 0, 0, 0, 0} << QList<int>{500, 1000, 2000, 4000, -1};
        // Each run lasts 20 s, so the ends fall at 20, 40.5, 61.5, 83.5, 107.5 and 135.5 s. No
        // minute holds more than three of them, so the program is never given up and the pause
        // doubles only until it reaches 8 s.
        QTest::newRow("pauses stop growing at 8 s")
            << QList<int>{20, 20, 20, 20, 20, 20} << QList<int>{500, 1000, 2000, 4000, 8000, 8000};
        // The third run lasts 70 s, which sets the pause back to 500 ms; the end after it
        // continues from there with 1000 ms.
        QTest::newRow("a long run starts a new series")
            << QList<int>{0, 0, 70, 0} << QList<int>{500, 1000, 500, 1000};
        // The ends fall at 0, 30.5, 31.5, 63.5, 67.5 and 75.5 s. The fifth end at 67.5 s still
        // gets a pause, because the first one is more than a minute old by then. At 75.5 s the
        // last five lie within 45 s, and the program is given up.
        QTest::newRow("five ends within a minute")
            << QList<int>{0, 30, 0, 30, 0, 0} << QList<int>{500, 1000, 2000, 4000, 8000, -1};
    }

    // The pause before each start again, and when the program is given up.
    void restartPauses()
    {
        QFETCH(QList<int>, ranFor);
        QFETCH(QList<int>, pauses);
        // The policy gets its times as arguments, so the test invents them and covers minutes of
        // running without waiting.
        RestartPolicy policy;
        RestartPolicy::Clock::time_point now{};
        QList<int> got;
        for (int seconds : ranFor) {
            const auto started = now;
            now += std::chrono::seconds(seconds);
            const auto pause = policy.ended(started, now);
            // An empty result means the program is given up, which the tables write as -1.
            // Otherwise the clock moves on by the pause as well, since the next run starts only
            // after it.
            got << (pause ? int(pause->count()) : -1);
            now += pause.value_or(0ms);
        }
        QCOMPARE(got, pauses);
    }

    void programThatKeepsEndingIsGivenUp()
    {
        Rig rig(Os::Windows);
        rig.programs.setBehaviour("ss-local", "sleep 0.5 exit 3");
        QVERIFY(rig.connect());
        // Five ends within a minute: the connection ends as a disconnect does, with the reason.
        QTRY_COMPARE(rig.failures, QStringList{HttpProxy::nodeFailedText});
        QTRY_COMPARE(rig.proxy->state(), ProxyState::disconnected);
        // Index 3 comes right after the two taskkills and the "global" of the connect, so giving
        // up switches the system proxy off before any clean-up command.
        QCOMPARE(ranToEnd(rig.programs).value(3), (Command{"sysproxy", {"set", "1", ""}}));
        QVERIFY(!QFile::exists(rig.data.filePath("state/system-proxy")));
        QTest::qWait(200);
        // Starts and ends are equal in number: the end that reaches the limit is not followed by
        // another start. The 200 ms wait before this gives a surplus start the time to appear.
        QCOMPARE(rig.programs.calls("ss-local").size(), RestartPolicy::maxEndsPerMinute);
        QCOMPARE(g_log.count("shell terminated. exitCode: 3"), RestartPolicy::maxEndsPerMinute);
    }

    // With the real pauses: a local client that exits at once costs next to
    // nothing while it is being given up.
    void givingUpTakesTheGrowingPausesAndLittleCpu()
    {
        // The 500 ms replace the rig's 20 ms as the first pause, so this test takes real seconds.
        Rig rig(Os::Windows, 30s, QString(), 500ms);
        rig.programs.setBehaviour("ss-local", "sleep 0.5 exit 3");
        const auto cpuBefore = cpuTime();
        QElapsedTimer elapsed;
        elapsed.start();
        QVERIFY(rig.connect());
        // Five runs of 0.5 s and pauses of 7.5 s come to about 10 s, so the limit of 20 s leaves
        // room for a slow machine.
        QVERIFY(QTest::qWaitFor([&] { return !rig.failures.isEmpty(); }, 20000));
        // Four pauses of 0.5, 1, 2 and 4 s between the five starts (coarse
        // timers may fire up to 5% early).
        QVERIFY2(elapsed.elapsed() >= 7100, qPrintable(QString::number(elapsed.elapsed())));
        QCOMPARE(rig.programs.calls("ss-local").size(), RestartPolicy::maxEndsPerMinute);
        QTRY_COMPARE(rig.proxy->state(), ProxyState::disconnected);
        // Taking the difference leaves out what earlier tests used. The rest covers this process
        // and those children that have been waited for.
        const auto cpu = cpuTime() - cpuBefore;
        std::fprintf(stderr, "CPU while giving up: %lld ms over %lld ms\n", qint64(cpu.count()),
                     elapsed.elapsed());
        QVERIFY2(cpu < 2s, qPrintable(QString::number(cpu.count())));
    }

    // The disconnect arrives after the first end has been logged but while the 300 ms pause is
    // still running. The 500 ms wait goes beyond that pause, so a start still pending would be
    // counted. A user's disconnect is also no failure, so nothing may be reported.
    void teardownDuringARestartPauseStartsNothing()
    {
        Rig rig(Os::Windows, 30s, QString(), 300ms);
        rig.programs.setBehaviour("ss-local", "sleep 0.5 exit 3");
        QVERIFY(rig.connect());
        QTRY_COMPARE(g_log.count("shell terminated. exitCode: 3"), 1);
        QVERIFY(await(rig.proxy->disconnect()));
        QTest::qWait(500);
        QCOMPARE(rig.programs.calls("ss-local").size(), 1);
        QVERIFY(rig.failures.isEmpty());
    }

    void overlappingOperations_data()
    {
        QTest::addColumn<QString>("overlap");
        QTest::newRow("disconnect during connect's on") << "disconnect";
        QTest::newRow("setMode, then disconnect") << "setMode";
        QTest::newRow("session end during connect's on") << "shutdown";
    }

    // Every run of the system-proxy tool waits for the one before it; the last
    // one asked for is the last one to act, and nothing is left recorded.
    void overlappingOperations()
    {
        // The tool is slowed to 0.4 s so that a second operation reliably meets the first one in
        // flight. Tasks begin to run when they are called, not when they are awaited, so setMode
        // and connect are already at work when the next line is reached.
        QFETCH(QString, overlap);
        Rig rig(Os::Windows);
        const Command on{"sysproxy", {"global", "127.0.0.1:12307"}};
        const Command off{"sysproxy", {"set", "1", ""}};
        QElapsedTimer elapsed;
        if (overlap == QLatin1String("setMode")) {
            QVERIFY(rig.connect());
            rig.programs.clearCalls();
            rig.programs.setBehaviour("sysproxy", "sleep 0.4 exit 0");
            elapsed.start();
            auto setMode = rig.proxy->setMode(ProxyMode::smart);
            QVERIFY(await(rig.proxy->disconnect()));
            QVERIFY(await(std::move(setMode)));
            QCOMPARE(ranToEnd(rig.programs), (QList<Command>{on, off}));
            // Two runs of 0.4 s one after the other take at least 800 ms; run side by side they
            // would take about half of that.
            QVERIFY(elapsed.elapsed() >= 800); // one after the other
        } else {
            rig.programs.setBehaviour("sysproxy", "sleep 0.4 exit 0");
            auto connecting = rig.proxy->connect(plainUri, ProxyMode::all);
            QCOMPARE(rig.proxy->state(), ProxyState::connecting);
            // A connect during a connect is refused at once with false, and the attempt already
            // under way goes on.
            QVERIFY(!await(rig.proxy->connect(plainUri, ProxyMode::all)));
            QVERIFY(QTest::qWaitFor([&] { return !rig.programs.calls("sysproxy").isEmpty(); }));
            // The id is taken before clearCalls() wipes the entry. Clearing leaves only the
            // commands that come after the overlap in the record.
            const qint64 inFlight = rig.programs.calls("sysproxy").value(0).pid;
            rig.programs.clearCalls();
            if (overlap == QLatin1String("disconnect")) {
                elapsed.start();
                QVERIFY(await(rig.proxy->disconnect())); // undoes what the connect makes
                // The connect itself still reports success, because its "on" was allowed to finish
                // before the disconnect undid it. In the shutdown case below the "on" is cut
                // short, and the same task ends with false.
                QVERIFY(await(std::move(connecting)));
                QCOMPARE(ranToEnd(rig.programs), (QList<Command>{off}));
                // The bound is 300 ms rather than 400 because part of the sleep of the "on" had
                // already passed when the timer was started.
                QVERIFY(elapsed.elapsed() >= 300); // the "off" waited for the "on"
            } else {
                QVERIFY(processAlive(inFlight));
                rig.proxy->shutdownNow(); // as on SIGTERM: the "on" in flight is stopped first
                QVERIFY(!processAlive(inFlight));
                QCOMPARE(ranToEnd(rig.programs).value(0), off);
                QVERIFY(!await(std::move(connecting)));
            }
        }
        QTRY_COMPARE(rig.proxy->state(), ProxyState::disconnected);
        QTRY_COMPARE(rig.states.last(), ProxyState::disconnected);
        QCOMPARE(ranToEnd(rig.programs).last(), off);
        QVERIFY(!QFile::exists(rig.data.filePath("state/system-proxy")));
    }

    // A session end that is cancelled after the teardown: the screen learns
    // the client is disconnected, and it connects and disconnects as before.
    void cancelledSessionEnd()
    {
        Rig rig(Os::Windows);
        QVERIFY(rig.connect());
        QTRY_COMPARE(rig.states.last(), ProxyState::connected);
        // shutdownNow() returns with the teardown done but leaves the object usable, so the same
        // back end connects again below.
        rig.proxy->shutdownNow();
        QTRY_COMPARE(rig.states.last(), ProxyState::disconnected);
        QVERIFY(rig.connect());
        QCOMPARE(rig.startsOf("ss-local", 2).size(), 2);
        QTRY_COMPARE(rig.states.last(), ProxyState::connected);
        QVERIFY(await(rig.proxy->disconnect()));
        QTRY_COMPARE(rig.states.last(), ProxyState::disconnected);
        QVERIFY(!QFile::exists(rig.data.filePath("state/system-proxy")));
    }

    // Two clients with their own configuration: the second leaves the first's
    // programs and record alone, and cannot connect while the first holds the ports.
    void secondClientKeepsToItself()
    {
        // Options made for two different names must not share any of the three places a client
        // writes to; otherwise one client could undo or kill what belongs to the other.
        const HttpProxyOptions first = desktopProxyOptions("pelarin-aaaa");
        const HttpProxyOptions second = desktopProxyOptions("pelarin-bbbb");
        QVERIFY(first.recordPath != second.recordPath);
        QVERIFY(first.sysproxyState != second.sysproxyState);
        QVERIFY(first.runtimeDir != second.runtimeDir);

        Rig a(Os::Linux);
        QVERIFY(a.connect());
        const qint64 local = a.proxy->ssrShell()->processId();
        QCOMPARE(a.startsOf("ss-local", 1).size(), 1);
        // a's programs would listen here; the stand-ins do not. A port that
        // cannot be taken is held already, which is all the test needs.
        QTcpServer socks;
        QTcpServer http;
        socks.listen(QHostAddress::LocalHost, HttpProxy::socksPort);
        http.listen(QHostAddress::LocalHost, HttpProxy::httpPort);

        Rig b(Os::Linux);
        // Only b probes the ports. a connected before they were taken, with probing off, so
        // holding them here does not disturb it.
        b.options.probePorts = true;
        b.make();
        // b itself died connected once: its recovery undoes only its own.
        QDir().mkpath(b.data.filePath("state"));
        QFile record(b.data.filePath("state/system-proxy"));
        QVERIFY(record.open(QIODevice::WriteOnly));
        // The file stays empty: its existence alone makes recover() act.
        record.close();
        await(b.proxy->recover());
        QCOMPARE(ranToEnd(b.programs),
                 (QList<Command>{
                     {"pelarin-sysproxy", {"off", "--state", b.data.filePath("state/previous.json")}}}));
        b.programs.clearCalls();
        QVERIFY(!b.connect());
        QCOMPARE(b.failures, QStringList{HttpProxy::portsBusyText});
        // Busy ports are noticed before anything is started: not even a clean-up command runs,
        // since that could hit the programs of the client holding the ports.
        QVERIFY(b.programs.calls().isEmpty());
        QTest::qWait(100);
        QVERIFY(processAlive(local));
        QVERIFY(QFile::exists(a.data.filePath("state/system-proxy")));
        QCOMPARE(a.proxy->state(), ProxyState::connected);
    }

    // A connect on top of a connection is a full teardown followed by a full start, and the result
    // has to belong to the new link: its server is in the arguments and its process is the one the
    // back end holds.
    void connectWhileConnectedTearsDownFirst()
    {
        Rig rig(Os::Windows);
        QVERIFY(rig.connect());
        const qint64 firstPid = rig.proxy->ssrShell()->processId();
        rig.programs.clearCalls();
        QVERIFY(rig.connect(fullUri));
        // System proxy off first, then the whole start again; the clean-up of the
        // teardown runs unawaited beside it.
        const QList<Command> ran = ranToEnd(rig.programs);
        QCOMPARE(ran.first(), (Command{"sysproxy", {"set", "1", ""}}));
        QCOMPARE(ran.count(Command{"sysproxy", {"global", "127.0.0.1:12307"}}), 1);
        // One of the two belongs to the teardown, the other to the new start, which clears
        // leftovers before it launches anything.
        QCOMPARE(ran.count(Command{"taskkill", {"/f", "/t", "/im", "ss-local.exe"}}), 2);
        // The first client may log its own start late, so look for the new one by its server.
        QVERIFY(QTest::qWaitFor([&] {
            const auto starts = rig.programs.calls("ss-local");
            return std::any_of(starts.cbegin(), starts.cend(), [](const ProgramCall& c) {
                return c.arguments.value(1) == QLatin1String("1.2.3.4");
            });
        }));
        QVERIFY(!processAlive(firstPid));
        QCOMPARE(rig.proxy->state(), ProxyState::connected);
        const auto starts = rig.programs.calls("ss-local");
        const auto fresh = std::find_if(starts.cbegin(), starts.cend(), [](const ProgramCall& c) {
            return c.arguments.value(1) == QLatin1String("1.2.3.4");
        });
        // Ties the running process to the new link by its id, since the list of starts also holds
        // that of the first client.
        QCOMPARE(rig.proxy->ssrShell()->processId(), fresh->pid);
    }

    void allowanceEndsTheConnection()
    {
        // The check runs every 20 ms of real time; the allowance runs on the test's clock.
        Rig rig(Os::Windows, 20ms);
        // The link allows 45 s. After the first step the clock stands at 30 s and the connection
        // must hold; after the second it stands at 60 s, and the next check ends it.
        QVERIFY(rig.connect(ssrUri("h", "1", "origin", "m", "plain", "p", {{"duration", "45"}})));
        rig.clock.advance(30s);
        QTest::qWait(100); // several checks
        QCOMPARE(rig.proxy->state(), ProxyState::connected);
        rig.clock.advance(30s);
        QTRY_COMPARE(rig.proxy->state(), ProxyState::disconnected);
    }

    // A link without a duration has no limit, so even a year on the clock changes nothing. The
    // real wait gives the check several chances to end the connection wrongly.
    void noAllowanceNeverEnds()
    {
        Rig rig(Os::Windows, 20ms);
        QVERIFY(rig.connect());
        rig.clock.advance(std::chrono::hours(24 * 365));
        QTest::qWait(100); // several real checks
        QCOMPARE(rig.proxy->state(), ProxyState::connected);
    }

    // Advances the clock by exactly the 45 s allowed, so reaching the limit is already enough; it
    // need not be exceeded.
    void periodicCheckRunsWhileConnected()
    {
        Rig rig(Os::Windows, 20ms);
        QVERIFY(rig.connect(ssrUri("h", "1", "origin", "m", "plain", "p", {{"duration", "45"}})));
        rig.clock.advance(45s);
        QTRY_COMPARE(rig.proxy->state(), ProxyState::disconnected);
    }

    // One program of our own serves both ports: nothing converts SOCKS to HTTP.
    void linuxStartsOneProgramForBothPorts()
    {
        Rig rig(Os::Linux);
        QVERIFY(rig.connect());
        const QString settings = rig.data.filePath("run/ss-local.json");
        const QString state = rig.data.filePath("state/previous.json");
        QCOMPARE(rig.startsOf("ss-local", 1).value(0).arguments,
                 (QStringList{"-c", settings, "--http-listen", "127.0.0.1:12307", "--status", "--mode",
                              "global", "--rules", rig.data.filePath("config")}));
        // The password only in the file, the file the user's own.
        QCOMPARE(QJsonDocument::fromJson(readAll(settings)).object(),
                 (QJsonObject{{"server", "node.example"},
                              {"server_port", 8388},
                              {"password", "pässword"},
                              {"method", "aes-256-cfb"},
                              {"protocol", "origin"},
                              {"protocol_param", ""},
                              {"obfs", "plain"},
                              {"obfs_param", ""},
                              {"local_address", "127.0.0.1"},
                              {"local_port", 12308}}));
        // In Qt's permission flags the two lowest hexadecimal digits are those of the group and of
        // others. Nobody but the owner may thus read, write or open the settings file or its
        // folder, which matters because the password is inside.
        QCOMPARE(QFile::permissions(settings) & 0x0077, QFileDevice::Permissions());
        QCOMPARE(QFile::permissions(rig.data.filePath("run")) & 0x0077, QFileDevice::Permissions());
        QCOMPARE(rig.proxy->socksShell(), nullptr);
        rig.settle();
        QCOMPARE(rig.programs.calls().size(), 2); // the local client and the switch, nothing else
        QVERIFY(!QFile::exists(rig.data.filePath("run/privoxy.config")));
        QCOMPARE(ranToEnd(rig.programs),
                 (QList<Command>{{"pelarin-sysproxy",
                                  {"on", "--host", "127.0.0.1", "--port", "12307", "--state", state}}}));
        // The id of our own program is kept for a later clean-up.
        QCOMPARE(readAll(rig.data.filePath("run/ss-local.pid")).toLongLong(),
                 rig.proxy->ssrShell()->processId());

        rig.programs.clearCalls();
        QVERIFY(await(rig.proxy->disconnect()));
        QCOMPARE(ranToEnd(rig.programs), (QList<Command>{{"pelarin-sysproxy", {"off", "--state", state}}}));
        // The id file and the settings file may go only after the process has ended, so their
        // removal is polled rather than expected at once.
        QTRY_VERIFY(!QFile::exists(rig.data.filePath("run/ss-local.pid")));
        QTRY_VERIFY(!QFile::exists(settings));
    }

    // The one program starts in the mode of the connect, with the folder of the user's rules.
    void linuxLocalClientStartsInTheModeItIsGiven_data()
    {
        // ProxyMode::all is called "global" on the command line, and "smart" keeps its name. The
        // folder of rules is passed in both modes, so that the program has it when the mode
        // changes later.
        QTest::addColumn<ProxyMode>("mode");
        QTest::addColumn<QString>("argument");
        QTest::newRow("all") << ProxyMode::all << "global";
        QTest::newRow("smart") << ProxyMode::smart << "smart";
    }
    void linuxLocalClientStartsInTheModeItIsGiven()
    {
        QFETCH(ProxyMode, mode);
        QFETCH(QString, argument);
        Rig rig(Os::Linux);
        QVERIFY(rig.connect(plainUri, mode));
        const QStringList arguments = rig.startsOf("ss-local", 1).value(0).arguments;
        QCOMPARE(arguments.mid(arguments.indexOf("--mode"), 4),
                 (QStringList{"--mode", argument, "--rules", rig.data.filePath("config")}));
    }

    // Switching the mode while connected is a line to the running program:
    // nothing is started, the system proxy is left as it is, and a program
    // started again later starts in the new mode.
    void linuxSetModeWhileConnectedTellsTheRunningProgram()
    {
        Rig rig(Os::Linux);
        rig.programs.setBehaviour("ss-local", "input");
        const QString input = rig.programs.path("ss-local.input");
        QVERIFY(rig.connect());
        // The start has to be logged before the calls are cleared. Otherwise a late entry would
        // land in the emptied record and spoil the check that nothing was started.
        const QList<ProgramCall> first = rig.startsOf("ss-local", 1);
        QCOMPARE(first.size(), 1);
        rig.programs.clearCalls();
        QVERIFY(await(rig.proxy->setMode(ProxyMode::smart)));
        // The short limit of 100 ms makes sure the line is sent right away. The repeated switches
        // that follow must each arrive, in order, with none merged or dropped.
        QTRY_COMPARE_WITH_TIMEOUT(readAll(input), QByteArray("mode smart\n"), 100);
        QVERIFY(await(rig.proxy->setMode(ProxyMode::all)));
        QVERIFY(await(rig.proxy->setMode(ProxyMode::smart)));
        QTRY_COMPARE(readAll(input), QByteArray("mode smart\nmode global\nmode smart\n"));
        rig.settle();
        QVERIFY(rig.programs.calls().isEmpty());
        QCOMPARE(rig.proxy->ssrShell()->processId(), first.at(0).pid);
        QCOMPARE(rig.proxy->state(), ProxyState::connected);

        ::kill(pid_t(first.at(0).pid), SIGKILL);
        // Waits for one start, not two, because the record was cleared after the first.
        const QList<ProgramCall> again = rig.startsOf("ss-local", 1);
        QCOMPARE(again.size(), 1);
        // The new process gets the mode last set, not the one the connection was made with, so a
        // restart does not silently bring the old mode back.
        QCOMPARE(again.at(0).arguments.value(again.at(0).arguments.indexOf("--mode") + 1), "smart");
    }

    // The one program ending by itself is started again as it was, its id
    // file follows it, and the session's traffic goes on from what it carried.
    void linuxStatusLinesAcrossARestart()
    {
        Rig rig(Os::Linux);
        const QString lines = rig.programs.path("ss-local.lines");
        // The file feeds the fake's status output and has to exist before the connect starts the
        // program. It is empty at first, so that only the zero totals are told.
        writeFile(lines, {});
        rig.programs.setBehaviour("ss-local", "lines");
        QSignalSpy traffic(rig.proxy.get(), &HttpProxy::traffic);
        QSignalSpy silent(rig.proxy.get(), &HttpProxy::nodeUnresponsive);
        QList<Traffic> told;
        rig.proxy->setTrafficCallback([&](const Traffic& t) { told << t; });
        QVERIFY(rig.connect());
        // Told at once, before anything moved.
        QCOMPARE(told, QList<Traffic>{Traffic{}});
        QFile more(lines);
        QVERIFY(more.open(QIODevice::Append));
        more.write("traffic up=100 down=2000 up_rate=100 down_rate=2000 conns=1\n"
                   "ss-local: a line that is no status\n"
                   "traffic up=300 down=5000 up_rate=200 down_rate=3000 conns=2 direct_up=7\n"
                   "no-answer count=2\n");
        more.close();
        // The no-answer line was written last, so once its signal has arrived the traffic lines
        // before it have been handled too, and the list can be compared without further waiting.
        QTRY_COMPARE(silent.size(), 1);
        QCOMPARE(silent.at(0).at(0).toInt(), 2);
        // The line that is no status is skipped without a report, and the fields conns and
        // direct_up do not show up in Traffic. Callback and signal are told the same three times.
        QCOMPARE(told, (QList<Traffic>{{}, {100, 2000, 100, 2000}, {300, 5000, 200, 3000}}));
        QCOMPARE(traffic.size(), 3);
        QCOMPARE(traffic.at(2), (QVariantList{quint64(300), quint64(5000), quint64(200), quint64(3000)}));

        // Killed from outside: the next one starts with its own totals, from zero.
        const qint64 first = rig.proxy->ssrShell()->processId();
        QFile::remove(lines);
        writeFile(lines, "traffic up=10 down=20 up_rate=10 down_rate=20 conns=1\n");
        // Clearing comes before the kill, so the list holds only what is told from the restart on.
        // The new program's 10 and 20 are then added to the 300 and 5000 already carried, which
        // gives 310 and 5020.
        told.clear();
        ::kill(pid_t(first), SIGKILL);
        const QList<ProgramCall> starts = rig.startsOf("ss-local", 2);
        QCOMPARE(starts.size(), 2);
        QCOMPARE(starts.at(1).arguments, starts.at(0).arguments);
        // Zero rates at the restart, then the new program's figures on top of the old ones'.
        QTRY_COMPARE(told, (QList<Traffic>{{300, 5000, 0, 0}, {310, 5020, 10, 20}}));
        QTRY_COMPARE(readAll(rig.data.filePath("run/ss-local.pid")).toLongLong(), starts.at(1).pid);
        QCOMPARE(rig.proxy->state(), ProxyState::connected);
        QCOMPARE(rig.programs.calls("privoxy").size(), 0);

        // After the end nothing more is told.
        QVERIFY(await(rig.proxy->disconnect()));
        told.clear();
        // A status line that comes after the disconnect must not reach the callback, or the
        // display would show traffic for a connection that is over.
        writeFile(lines, "traffic up=1 down=1 up_rate=1 down_rate=1 conns=0\n");
        rig.settle();
        QVERIFY(told.isEmpty());
    }

    void desktopThatDoesNotHonourTheSystemProxy_data()
    {
        QTest::addColumn<Os>("os");
        QTest::addColumn<QString>("helper");
        QTest::addColumn<int>("switchStatus");
        QTest::addColumn<bool>("connects");
        QTest::addColumn<QString>("told");

        QTest::newRow("applied") << Os::Linux << "pelarin-sysproxy" << 0 << true << QString();
        // Statuses 3 and 6 of our helper mean that the ports are served but the desktop will not
        // use them, so the connection stands and the user gets a notice. Status 1 is a plain
        // failure, which ends the attempt.
        QTest::newRow("no system proxy on this desktop")
            << Os::Linux << "pelarin-sysproxy" << 3 << true << HttpProxy::noSystemProxyText;
        QTest::newRow("a desktop did not take it")
            << Os::Linux << "pelarin-sysproxy" << 6 << true << HttpProxy::proxyNotTakenText;
        QTest::newRow("switch failed") << Os::Linux << "pelarin-sysproxy" << 1 << false << QString();
        // Only our own helper's statuses mean that; other systems' tools just failed.
        QTest::newRow("windows tool status 3") << Os::Windows << "sysproxy" << 3 << false << QString();
    }

    void desktopThatDoesNotHonourTheSystemProxy()
    {
        QFETCH(Os, os);
        QFETCH(QString, helper);
        QFETCH(int, switchStatus);
        QFETCH(bool, connects);
        QFETCH(QString, told);

        Rig rig(os);
        rig.programs.setBehaviour(helper, QStringLiteral("exit %1").arg(switchStatus));
        // Told once, not at every connection.
        for (int round = 0; round < 2; ++round) {
            QCOMPARE(rig.connect(), connects);
            QCOMPARE(rig.proxy->state(), connects ? ProxyState::connected : ProxyState::disconnected);
            rig.settle();
            // A null QString in the table stands for "no notice". The second round must still find
            // exactly one entry, which shows that the notice is not repeated.
            QCOMPARE(rig.notices, told.isNull() ? QStringList() : QStringList{told});
            QVERIFY(rig.failures.isEmpty());
            if (connects) {
                // The same fake also handles the "off", which would fail with the row's status and
                // leave the record behind. It is therefore set to succeed for the disconnect and
                // set back for the next round.
                rig.programs.setBehaviour(helper, QStringLiteral("exit 0")); // the "off"
                QVERIFY(await(rig.proxy->disconnect()));
                rig.programs.setBehaviour(helper, QStringLiteral("exit %1").arg(switchStatus));
            }
        }
    }

    void linuxSsrNodeNeedsAnSsrClient_data()
    {
        QTest::addColumn<QByteArray>("capabilities");
        QTest::addColumn<bool>("adopted");
        QTest::newRow("says nothing (Debian's ss-local)") << QByteArray() << false;
        QTest::newRow("names other features") << QByteArray("features: socks5-connect\n") << false;
        QTest::newRow("names ssr") << QByteArray("pelarin-ss-local 1\nfeatures: ssr socks5-connect\n")
                                   << true;
    }

    void linuxSsrNodeNeedsAnSsrClient()
    {
        QFETCH(QByteArray, capabilities);
        QFETCH(bool, adopted);
        // Naming the client keeps the rig from using our own local client, so the answer in the
        // capabilities file decides whether it is accepted.
        Rig rig(Os::Linux, 30s, "ss-local");
        writeFile(rig.programs.path("ss-local.capabilities"), capabilities);
        QCOMPARE(rig.connect(fullUri), adopted);
        if (!adopted) {
            // A node is never handed to a client that does not say it speaks SSR,
            // a plain one neither: Debian's ss-local serves no HTTP.
            QCOMPARE(rig.proxy->state(), ProxyState::disconnected);
            QVERIFY(!rig.connect());
            rig.settle();
            // The refusal comes before the start: the client was never run with a node, and no
            // converter was brought in to make up for it.
            QVERIFY(rig.programs.calls("ss-local").isEmpty());
            QVERIFY(rig.programs.calls("privoxy").isEmpty());
            QVERIFY(std::any_of(g_log.cbegin(), g_log.cend(),
                                [](const QString& l) { return l.contains("no local client that speaks"); }));
            return;
        }
        const QString settings = rig.data.filePath("run/ss-local.json");
        QCOMPARE(rig.startsOf("ss-local", 1).value(0).arguments,
                 (QStringList{"-c", settings, "--http-listen", "127.0.0.1:12307", "--status", "--mode",
                              "global", "--rules", rig.data.filePath("config")}));
        QCOMPARE(QJsonDocument::fromJson(readAll(settings)).object(),
                 (QJsonObject{{"server", "1.2.3.4"},
                              {"server_port", 443},
                              {"password", "pw"},
                              {"method", "chacha20"},
                              {"protocol", "auth_aes128_md5"},
                              {"protocol_param", "pp"},
                              {"obfs", "tls1.2_ticket_auth"},
                              {"obfs_param", "op"},
                              {"local_address", "127.0.0.1"},
                              {"local_port", 12308}}));
        QCOMPARE(QFile::permissions(settings) & 0x0077, QFileDevice::Permissions());
        QVERIFY(!readAll(settings).isEmpty());
        QVERIFY(await(rig.proxy->disconnect()));
        QTRY_VERIFY(!QFile::exists(settings));
    }

    void linuxRecoveryRemovesLeftoverSettings()
    {
        Rig rig(Os::Linux);
        QDir().mkpath(rig.data.filePath("run"));
        QFile leftover(rig.data.filePath("run/ss-local.json"));
        QVERIFY(leftover.open(QIODevice::WriteOnly));
        leftover.write(R"({"password":"secret"})");
        leftover.close();
        // No system-proxy record exists here, yet the file is removed. Settings with a password
        // are thus cleaned up even if the last run ended before it switched the proxy on.
        await(rig.proxy->recover());
        QVERIFY(!QFile::exists(leftover.fileName()));
    }

    void linuxCleanUpStopsOnlyOurOwnLeftovers()
    {
        Rig rig(Os::Linux);
        rig.programs.setBehaviour("privoxy", "run");
        // Detached processes outlive the test, and a failing QVERIFY returns early. Killing them
        // in a destructor covers every way out of the function.
        struct Leftovers {
            QList<qint64> pids;
            ~Leftovers()
            {
                for (qint64 pid : pids) {
                    ::kill(pid_t(pid), SIGKILL);
                }
            }
        } leftovers;
        const auto leftover = [&](const QString& name) {
            qint64 pid = 0;
            QProcess::startDetached(rig.programs.path(name), {}, {}, &pid);
            leftovers.pids << pid;
            return pid;
        };
        const auto writePid = [&](const QString& file, qint64 pid) {
            QDir().mkpath(rig.data.filePath("run"));
            QFile out(rig.data.filePath("run/" + file));
            out.open(QIODevice::WriteOnly);
            out.write(QByteArray::number(pid));
        };
        // Three cases are set up: a process recorded under its own name, one recorded under a name
        // that is not its own, and one not recorded at all. Only the first may be stopped, since
        // an id can have passed to a stranger's process.
        const qint64 ours = leftover("ss-local");
        const qint64 foreign = leftover("privoxy"); // recorded under another name: not ours
        const qint64 unrecorded = leftover("socks2http");
        // The stand-ins are scripts: they carry their program's name once they exec.
        const auto named = [](qint64 pid, const QByteArray& name) {
            // The arguments in this file are separated by zero bytes, so the first piece is the
            // name the process runs under.
            QFile cmdline(QString("/proc/%1/cmdline").arg(pid));
            return cmdline.open(QIODevice::ReadOnly) && cmdline.readAll().split('\0').value(0) == name;
        };
        QTRY_VERIFY(named(ours, "ss-local") && named(foreign, "privoxy") && named(unrecorded, "socks2http"));
        writePid("ss-local.pid", ours);
        writePid("ss-local-old.pid", foreign);

        // A run that died while connected: recovery at the next start stops its programs.
        QDir().mkpath(rig.data.filePath("state"));
        QFile record(rig.data.filePath("state/system-proxy"));
        QVERIFY(record.open(QIODevice::WriteOnly));
        record.close();
        await(rig.proxy->recover());
        QTRY_VERIFY(!processAlive(ours));
        // One process is already gone at this point, so recovery has acted; the extra 100 ms would
        // reveal a kill that reaches the other two late.
        QTest::qWait(100);
        QVERIFY(processAlive(foreign));
        QVERIFY(processAlive(unrecorded));
        // Both id files are gone, including the one whose process was spared, so a stale entry is
        // not looked at again on the next start.
        QVERIFY(QDir(rig.data.filePath("run")).entryList({"*.pid"}).isEmpty());
    }

    // Before a connection there is nothing to apply, so setMode succeeds without running anything.
    // While connected, it runs the Windows tool again with the same address and leaves the local
    // programs alone.
    void setModeReappliesTheSystemProxyWhenConnected()
    {
        Rig rig(Os::Windows);
        QVERIFY(await(rig.proxy->setMode(ProxyMode::smart)));
        QVERIFY(rig.programs.calls().isEmpty());
        QVERIFY(rig.connect());
        rig.programs.clearCalls();
        QVERIFY(await(rig.proxy->setMode(ProxyMode::smart)));
        QCOMPARE(ranToEnd(rig.programs), (QList<Command>{{"sysproxy", {"global", "127.0.0.1:12307"}}}));
    }

    void recordLeftBehindIsUndoneAtStart()
    {
        Rig rig(Os::Windows);
        QVERIFY(rig.connect());
        const qint64 ssrPid = rig.proxy->ssrShell()->processId();
        // As if the process died here: a new back end finds the record.
        Rig next(Os::Windows);
        QFile::copy(rig.data.filePath("state/system-proxy"), next.data.filePath("state/system-proxy"));
        QDir().mkpath(next.data.filePath("state"));
        QVERIFY(
            QFile::copy(rig.data.filePath("state/system-proxy"), next.data.filePath("state/system-proxy")));
        await(next.proxy->recover());
        QCOMPARE(ranToEnd(next.programs),
                 (QList<Command>{{"sysproxy", {"set", "1", ""}},
                                 {"taskkill", {"/f", "/t", "/im", "ss-local.exe"}},
                                 {"taskkill", {"/f", "/t", "/im", "socks2http.exe"}}}));
        QVERIFY(!QFile::exists(next.data.filePath("state/system-proxy")));
        // Recovery removes its record, so a second call finds nothing and must run no command, not
        // even the clean-up.
        next.programs.clearCalls();
        await(next.proxy->recover()); // nothing recorded: nothing to do
        QVERIFY(ranToEnd(next.programs).isEmpty());
        QVERIFY(processAlive(ssrPid));
    }

    void programsNeverOutliveTheBackEnd()
    {
        Rig rig(Os::Windows);
        QVERIFY(rig.connect());
        const qint64 ssr = rig.proxy->ssrShell()->processId();
        const qint64 socks = rig.proxy->socksShell()->processId();
        rig.programs.clearCalls();
        rig.proxy->shutdownNow();
        // Checked directly, without polling: shutdownNow() has to be finished when it returns,
        // since the process may end right after it. No taskkill is run; the programs are ended
        // through their runners.
        QCOMPARE(ranToEnd(rig.programs), (QList<Command>{{"sysproxy", {"set", "1", ""}}}));
        QVERIFY(!processAlive(ssr));
        QVERIFY(!processAlive(socks));
        QVERIFY(!QFile::exists(rig.data.filePath("state/system-proxy")));

        QVERIFY(rig.connect());
        const qint64 again = rig.proxy->ssrShell()->processId();
        // Destroying the back end without a disconnect must also end its programs, and before the
        // destructor returns.
        rig.proxy.reset();
        QVERIFY(!processAlive(again));
    }
};

// Runs the tests with an event loop but without a display. The class has Q_OBJECT and is defined
// in this source file, so its generated meta-object code has to be included below it.
QTEST_GUILESS_MAIN(TestHttpProxy)
#include "tst_http_proxy.moc"
