// The system-proxy helper against the real gsettings (dconf in a private D-Bus
// session, started by with-private-session.sh) and stand-ins for the KDE tools.
#include "fake_programs.h"
#include "gsettings.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace pelarin::test;

namespace {
const QString helper = QStringLiteral(PELARIN_SYSPROXY_HELPER);

QString get(const QString& schema, const QString& key)
{
    return gsettings({"get", schema, key});
}

void set(const QString& schema, const QString& key, const QString& value)
{
    gsettings({"set", schema, key, value});
}

int runHelper(const QStringList& arguments, const QByteArray& path = qgetenv("PATH"))
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("PATH", QString::fromLocal8Bit(path));
    process.setProcessEnvironment(env);
    process.start(helper, arguments);
    process.waitForFinished(30000);
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

QString kde(const FakePrograms& programs, const QString& key)
{
    QFile store(programs.path("kioslaverc.kconfig"));
    store.open(QIODevice::ReadOnly);
    for (const QByteArray& line : store.readAll().split('\n')) {
        const QList<QByteArray> fields = line.split('\t');
        if (fields.size() == 3 && fields[0] == "Proxy Settings" && fields[1] == key.toUtf8()) {
            return QString::fromUtf8(fields[2]);
        }
    }
    return {};
}

void installKdeTools(const FakePrograms& programs)
{
    const QString script = QStringLiteral(PELARIN_TEST_SUPPORT_DIR "/fake-kconfig.sh");
    for (const char* name : {"kreadconfig5", "kwriteconfig5"}) {
        QFile::remove(programs.path(name));
        QFile::link(script, programs.path(name));
    }
}

const QString proxy = QStringLiteral("org.gnome.system.proxy");
const QString http = QStringLiteral("org.gnome.system.proxy.http");
const QString https = QStringLiteral("org.gnome.system.proxy.https");
} // namespace

class TestSysproxy : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        if (qEnvironmentVariable("PELARIN_PRIVATE_SESSION") != QLatin1String("1")) {
            QSKIP("needs the private session of with-private-session.sh");
        }
        QVERIFY2(!QStandardPaths::findExecutable("gsettings").isEmpty(), "gsettings missing");
    }

    void gnomeOnThenOffRestoresTheUsersSetting()
    {
        set(proxy, "mode", "'auto'");
        set(http, "host", "'10.1.1.1'");
        set(http, "port", "3128");
        set(proxy, "ignore-hosts", "['intranet.example']");
        QTemporaryDir dir;
        const QString state = dir.filePath("previous.json");

        QCOMPARE(runHelper({"on", "--host", "127.0.0.1", "--port", "12307", "--state", state}), 0);
        QCOMPARE(get(proxy, "mode"), QStringLiteral("'manual'"));
        QCOMPARE(get(http, "host"), QStringLiteral("'127.0.0.1'"));
        QCOMPARE(get(http, "port"), QStringLiteral("12307"));
        QCOMPARE(get(https, "host"), QStringLiteral("'127.0.0.1'"));
        QCOMPARE(get(https, "port"), QStringLiteral("12307"));
        QCOMPARE(get(proxy, "ignore-hosts"),
                 QStringLiteral(
                     "['localhost', '127.0.0.0/8', '::1', '10.0.0.0/8', '172.16.0.0/12', '192.168.0.0/16']"));
        QVERIFY(QFile::exists(state));

        // Switching on again (a new mode, a run after a crash) keeps the user's setting, not ours.
        QCOMPARE(runHelper({"on", "--state", state}), 0);
        QCOMPARE(runHelper({"off", "--state", state}), 0);
        QCOMPARE(get(proxy, "mode"), QStringLiteral("'auto'"));
        QCOMPARE(get(http, "host"), QStringLiteral("'10.1.1.1'"));
        QCOMPARE(get(http, "port"), QStringLiteral("3128"));
        QCOMPARE(get(proxy, "ignore-hosts"), QStringLiteral("['intranet.example']"));
        QVERIFY(!QFile::exists(state));

        // Nothing remembered: off means no proxy.
        set(proxy, "mode", "'manual'");
        QCOMPARE(runHelper({"off", "--state", state}), 0);
        QCOMPARE(get(proxy, "mode"), QStringLiteral("'none'"));
    }

    void kdeIsWrittenBesideGnome()
    {
        FakePrograms programs;
        installKdeTools(programs);
        QProcess::execute(programs.path("kwriteconfig5"),
                          {"--file", "kioslaverc", "--group", "Proxy Settings", "--key", "ProxyType", "2"});
        QTemporaryDir dir;
        const QString state = dir.filePath("previous.json");

        QCOMPARE(runHelper({"on", "--host", "127.0.0.1", "--port", "12307", "--state", state}), 0);
        QCOMPARE(kde(programs, "ProxyType"), QStringLiteral("1"));
        QCOMPARE(kde(programs, "httpProxy"), QStringLiteral("http://127.0.0.1 12307"));
        QCOMPARE(kde(programs, "httpsProxy"), QStringLiteral("http://127.0.0.1 12307"));
        QCOMPARE(kde(programs, "NoProxyFor"),
                 QStringLiteral("localhost,127.0.0.0/8,::1,10.0.0.0/8,172.16.0.0/12,192.168.0.0/16"));
        QCOMPARE(get(proxy, "mode"), QStringLiteral("'manual'"));

        QCOMPARE(runHelper({"off", "--state", state}), 0);
        QCOMPARE(kde(programs, "ProxyType"), QStringLiteral("2"));
        QCOMPARE(kde(programs, "httpProxy"), QString());
    }

    void notAppliedMeansAFailingStatus()
    {
        QTemporaryDir empty;
        QTemporaryDir dir;
        // No settings tool at all.
        QVERIFY(runHelper({"on", "--state", dir.filePath("s.json")}, QFile::encodeName(empty.path())) != 0);
        // A settings tool that refuses the write.
        FakePrograms programs;
        installKdeTools(programs);
        QFile(programs.path("kwriteconfig5.fail")).open(QIODevice::WriteOnly);
        QVERIFY(runHelper({"on", "--state", dir.filePath("s.json")}) != 0);
        // Bad arguments.
        QCOMPARE(runHelper({"on"}), 2);
        QCOMPARE(runHelper({"sideways", "--state", dir.filePath("s.json")}), 2);
    }
};

QTEST_GUILESS_MAIN(TestSysproxy)
#include "tst_sysproxy.moc"
