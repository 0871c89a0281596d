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

// Returns the value as gsettings prints it: strings keep their single quotes and numbers are bare,
// which is why the expected texts carry inner quotes.
QString get(const QString& schema, const QString& key)
{
    return gsettings({"get", schema, key});
}

// The value must be written in the same notation, so a string needs its own quotes, as in
// "'auto'".
void set(const QString& schema, const QString& key, const QString& value)
{
    gsettings({"set", schema, key, value});
}

// Returns the helper's exit code, or -1 if it crashed, which no expected status uses. The default
// for path is evaluated at each call, so a PATH changed earlier in a test is picked up.
int runHelper(const QStringList& arguments, const QByteArray& path = qgetenv("PATH"),
              const QStringList& extraEnvironment = {}, QString* errors = nullptr)
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("PATH", QString::fromLocal8Bit(path));
    for (const QString& entry : extraEnvironment) {
        // Only the first '=' separates name and value: "A=b=c" sets A to "b=c".
        env.insert(entry.section('=', 0, 0), entry.section('=', 1));
    }
    process.setProcessEnvironment(env);
    process.start(helper, arguments);
    process.waitForFinished(30000);
    if (errors) {
        *errors = QString::fromUtf8(process.readAllStandardError());
    }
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

// One script serves under both names. An old entry is removed first because QFile::link() does not
// replace an existing file.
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

void kdeSet(const FakePrograms& programs, const QString& key, const QString& value)
{
    QProcess::execute(programs.path("kwriteconfig5"),
                      {"--file", "kioslaverc", "--group", "Proxy Settings", "--key", key, value});
}

// A user's own proxy setting on both desktops, none of it ours.
void setUsersSetting(const FakePrograms& programs)
{
    set(proxy, "mode", "'auto'");
    set(proxy, "ignore-hosts", "['intranet.example']");
    set(proxy, "use-same-proxy", "false"); // the schema's default is true
    set(http, "host", "'10.1.1.1'");
    set(http, "port", "3128");
    set(https, "host", "'10.2.2.2'");
    set(https, "port", "3129");
    // 2 differs from the 1 that the helper writes, so a setting that was not restored shows up.
    // The addresses also differ between http and https, to reveal a mix-up of the two.
    kdeSet(programs, "ProxyType", "2");
    kdeSet(programs, "httpProxy", "http://10.1.1.1 3128");
    kdeSet(programs, "httpsProxy", "http://10.2.2.2 3129");
    kdeSet(programs, "NoProxyFor", "intranet.example");
}

// Every key the helper writes, on both desktops.
QStringList desktopSetting(const FakePrograms& programs)
{
    // Each entry names its key beside the value, so two snapshots compare as plain lists and a
    // difference says where it is.
    QStringList values;
    const std::pair<QString, const char*> gnomeKeys[]{
        {proxy, "mode"}, {proxy, "ignore-hosts"}, {proxy, "use-same-proxy"}, {http, "host"}, {http, "port"},
        {https, "host"}, {https, "port"}};
    for (const auto& [schema, key] : gnomeKeys) {
        values << schema + ' ' + key + '=' + get(schema, key);
    }
    for (const char* key : {"ProxyType", "httpProxy", "httpsProxy", "NoProxyFor"}) {
        values << QStringLiteral("kde %1=%2").arg(key, kde(programs, key));
    }
    return values;
}

// A missing file reads as empty, so callers that care about its existence check that separately.
QByteArray contents(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Refusals for one run of the helper: a "gsettings" first on its PATH that
// refuses some calls (see refusing-gsettings.sh), and refused KDE writes (see
// fake-kconfig.sh). A null text refuses nothing. Ignored calls instead succeed
// without changing anything.
class Refusals {
public:
    enum Kind { refused, ignored };
    Refusals(const FakePrograms& programs, const QString& gsettingsCalls, const QString& kdeWrites,
             Kind kind = refused)
        : m_programs(programs)
        , m_kdeFile(programs.path(kind == refused ? "kwriteconfig5.fail" : "kwriteconfig5.ignore"))
    {
        // The wrapper must be named gsettings, since the helper is to find it by that name; run()
        // puts its directory first on PATH.
        QFile::link(QStringLiteral(PELARIN_TEST_SUPPORT_DIR "/refusing-gsettings.sh"),
                    m_dir.filePath("gsettings"));
        const char* variable = kind == refused ? "PELARIN_GSETTINGS_REFUSE=" : "PELARIN_GSETTINGS_IGNORE=";
        // Looked up on the test's own PATH, which lacks the wrapper's directory, so the wrapper is
        // given the real program and not itself.
        m_environment = QStringList{"PELARIN_REAL_GSETTINGS=" + QStandardPaths::findExecutable("gsettings"),
                                    QLatin1String(variable) + gsettingsCalls};
        // Null makes no file, so KDE writes go through; an empty text makes an empty file, which
        // stands for every write.
        if (!kdeWrites.isNull()) {
            QFile fail(m_kdeFile);
            fail.open(QIODevice::WriteOnly);
            fail.write(kdeWrites.toUtf8());
        }
    }
    // This file lies in the directory of the fake programs and would outlive the object. Tests
    // keep the object in an inner block so that the "off" after it runs unhindered.
    ~Refusals() { QFile::remove(m_kdeFile); }
    // A copy would remove the file while the first object still relies on it.
    Refusals(const Refusals&) = delete;
    Refusals& operator=(const Refusals&) = delete;

    // The changed PATH and the extra variables apply to this one run; the test's own environment
    // stays as it was.
    int run(const QStringList& arguments, QString* errors = nullptr) const
    {
        return runHelper(arguments, QFile::encodeName(m_dir.path()) + ':' + qgetenv("PATH"), m_environment,
                         errors);
    }

private:
    const FakePrograms& m_programs;
    QString m_kdeFile;
    QTemporaryDir m_dir;
    QStringList m_environment;
};
} // namespace

class TestSysproxy : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // A skip here skips the whole class. The tests write real settings, so outside the private
        // session they would change the desktop of whoever runs them.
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
        // The list replaces the user's own: intranet.example is gone until "off" brings it back.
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
        // The saved state goes once it has been restored, so a later "off" finds nothing to undo,
        // as the next step needs.
        QVERIFY(!QFile::exists(state));

        // Nothing saved means nothing of ours was applied (an "on" stopped
        // before it wrote anything): the user's own setting is left alone.
        set(proxy, "mode", "'manual'");
        QCOMPARE(runHelper({"off", "--state", state}), 0);
        QCOMPARE(get(proxy, "mode"), QStringLiteral("'manual'"));
    }

    void kdeIsWrittenBesideGnome()
    {
        FakePrograms programs;
        installKdeTools(programs);
        QProcess::execute(programs.path("kwriteconfig5"),
                          {"--file", "kioslaverc", "--group", "Proxy Settings", "--key", "ProxyType", "2"});
        set(proxy, "use-same-proxy", "false");
        QTemporaryDir dir;
        const QString state = dir.filePath("previous.json");

        QCOMPARE(runHelper({"on", "--host", "127.0.0.1", "--port", "12307", "--state", state}), 0);
        QCOMPARE(kde(programs, "ProxyType"), QStringLiteral("1"));
        QCOMPARE(kde(programs, "httpProxy"), QStringLiteral("http://127.0.0.1 12307"));
        QCOMPARE(kde(programs, "httpsProxy"), QStringLiteral("http://127.0.0.1 12307"));
        // The same exceptions as for GNOME, joined by commas instead of written as a quoted list.
        QCOMPARE(kde(programs, "NoProxyFor"),
                 QStringLiteral("localhost,127.0.0.0/8,::1,10.0.0.0/8,172.16.0.0/12,192.168.0.0/16"));
        QCOMPARE(get(proxy, "mode"), QStringLiteral("'manual'"));
        QCOMPARE(get(proxy, "use-same-proxy"), QStringLiteral("true"));
        // Nothing for ftp or SOCKS: tools given a SOCKS proxy by the desktop break on it.
        for (const char* schema : {"org.gnome.system.proxy.ftp", "org.gnome.system.proxy.socks"}) {
            QCOMPARE(get(schema, "host"), QStringLiteral("''"));
        }
        for (const char* key : {"ftpProxy", "socksProxy"}) {
            QCOMPARE(kde(programs, key), QString());
        }

        QCOMPARE(runHelper({"off", "--state", state}), 0);
        QCOMPARE(kde(programs, "ProxyType"), QStringLiteral("2"));
        // It was not set before "on", so it must read as empty again; kde() does not tell a
        // removed key from an empty one.
        QCOMPARE(kde(programs, "httpProxy"), QString());
    }

    void notAppliedMeansAFailingStatus()
    {
        // An empty directory as the whole PATH, so that no settings tool can be found.
        QTemporaryDir empty;
        QTemporaryDir dir;
        // No settings tool at all.
        QVERIFY(runHelper({"on", "--state", dir.filePath("s.json")}, QFile::encodeName(empty.path())) != 0);
        // Bad arguments.
        QCOMPARE(runHelper({"on"}), 2);
        // Status 2 is for the command line, be it a missing --state as above or an unknown word
        // here.
        QCOMPARE(runHelper({"sideways", "--state", dir.filePath("s.json")}), 2);
    }

    void desktopThatDoesNotKeepTheSettingIsNamed_data()
    {
        QTest::addColumn<QString>("gsettingsIgnores"); // see refusing-gsettings.sh
        QTest::addColumn<QString>("kdeIgnores");       // see fake-kconfig.sh; null: none
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QStringList>("named");

        // Null, not empty: Refusals then makes no file for the KDE tools.
        const QString none;
        QTest::newRow("both keep it") << none << none << 0 << QStringList();
        // Status 6 appears as soon as one desktop drops a value, even if the other keeps it. The
        // bare "set" covers every write; the rows below narrow it to a single key.
        QTest::newRow("gnome ignores every write") << "set" << none << 6 << QStringList{"GNOME"};
        QTest::newRow("gnome ignores the https port")
            << "set org.gnome.system.proxy.https port" << none << 6 << QStringList{"GNOME"};
        QTest::newRow("gnome ignores use-same-proxy")
            << "set org.gnome.system.proxy use-same-proxy" << none << 6 << QStringList{"GNOME"};
        // An empty text, unlike none, makes the KDE tools drop every write while still reporting
        // success.
        QTest::newRow("kde ignores every write") << none << "" << 6 << QStringList{"KDE"};
        QTest::newRow("kde ignores the proxy type") << none << "ProxyType" << 6 << QStringList{"KDE"};
        QTest::newRow("both ignore") << "set org.gnome.system.proxy mode"
                                     << "httpProxy" << 6 << QStringList{"GNOME", "KDE"};
    }

    void desktopThatDoesNotKeepTheSettingIsNamed()
    {
        QFETCH(QString, gsettingsIgnores);
        QFETCH(QString, kdeIgnores);
        QFETCH(int, exitCode);
        QFETCH(QStringList, named);

        FakePrograms programs;
        installKdeTools(programs);
        setUsersSetting(programs);
        const QStringList users = desktopSetting(programs);
        QTemporaryDir dir;
        const QString state = dir.filePath("previous.json");
        QString errors;
        {
            // The writes claim to succeed here, so the helper can notice the loss only by reading
            // the values back.
            const Refusals ignoring(programs, gsettingsIgnores, kdeIgnores, Refusals::ignored);
            QCOMPARE(
                ignoring.run({"on", "--host", "127.0.0.1", "--port", "12307", "--state", state}, &errors),
                exitCode);
        }
        // Both names are checked in every row, so a desktop that did keep the setting must not be
        // blamed.
        for (const QString& desktop : {QStringLiteral("GNOME"), QStringLiteral("KDE")}) {
            QCOMPARE(errors.contains(desktop + " did not take the proxy setting"), named.contains(desktop));
        }
        // What was written stays saved, so that "off" brings back the user's setting.
        QVERIFY(QFile::exists(state));
        // The Refusals object is gone by now, so this run can write to both desktops.
        QCOMPARE(runHelper({"off", "--state", state}), 0);
        QCOMPARE(desktopSetting(programs), users);
    }

    void desktopWithoutProxySetting()
    {
        // gsettings without the proxy schema, and no KDE tools (sway, Hyprland...).
        FakePrograms programs;
        set(proxy, "mode", "'auto'");
        QTemporaryDir dir;
        const QString state = dir.filePath("previous.json");
        QString errors;
        {
            // With the listing of its keys refused, the proxy schema looks absent. The null text
            // leaves KDE alone, whose tools are not installed in this test.
            const Refusals noSchema(programs, "list-keys org.gnome.system.proxy", QString());
            QCOMPARE(
                noSchema.run({"on", "--host", "127.0.0.1", "--port", "12307", "--state", state}, &errors), 3);
            QVERIFY2(errors.contains("no system proxy setting"), qPrintable(errors));
            QCOMPARE(get(proxy, "mode"), QStringLiteral("'auto'"));
            // A state file here would make a later "off" restore a setting that was never touched.
            QVERIFY(!QFile::exists(state));
            // Nothing was switched on: switching off succeeds and changes nothing.
            QCOMPARE(noSchema.run({"off", "--state", state}), 0);
        }
        QCOMPARE(get(proxy, "mode"), QStringLiteral("'auto'"));
    }

    // Status 1 goes with refusals that stop just the new value, so the old one can be put back.
    // Status 5 goes with refusals that also stop the way back, and then the state file stays. With
    // an earlier "on" the state stays in both cases, as it still holds the user's setting.
    void failedSwitchOnPutsBackWhatItFound_data()
    {
        QTest::addColumn<bool>("alreadyOn");           // an earlier "on" went through
        QTest::addColumn<QString>("gsettingsRefuses"); // see refusing-gsettings.sh
        QTest::addColumn<QString>("kdeRefuses");       // see fake-kconfig.sh; null: none
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<bool>("stateKept");

        const QString none;
        const QString everything = QStringLiteral(""); // empty, not null
        // Naming the value matters: 'manual' is refused, while writing the user's 'auto' back goes
        // through.
        const QString gnomeMode = QStringLiteral("set org.gnome.system.proxy mode 'manual'");
        QTest::newRow("gnome mode refused") << false << gnomeMode << none << 1 << false;
        QTest::newRow("gnome port refused, also when restoring")
            << false << "set org.gnome.system.proxy.http port" << none << 5 << true;
        // Refuses the type 1 of the helper but lets the user's 2 be restored, hence status 1.
        QTest::newRow("kde proxy type refused") << false << none << "ProxyType 1" << 1 << false;
        QTest::newRow("kde refuses every write") << false << none << everything << 5 << true;
        // Status 1 and no state file, although KDE refuses everything: after the failure on GNOME
        // there must be nothing to undo on KDE.
        QTest::newRow("both refuse") << false << gnomeMode << everything << 1 << false;
        QTest::newRow("already on, gnome host refused")
            << true << "set org.gnome.system.proxy.https host" << none << 5 << true;
        // The text holds the new port 12400, so putting back the address with 12307 is not
        // refused.
        QTest::newRow("already on, kde proxy address refused")
            << true << none << "httpsProxy http://127.0.0.1 12400" << 1 << true;
        QTest::newRow("already on, both refuse") << true << "set org.gnome.system.proxy ignore-hosts"
                                                 << "NoProxyFor" << 5 << true;
    }

    void failedSwitchOnPutsBackWhatItFound()
    {
        QFETCH(bool, alreadyOn);
        QFETCH(QString, gsettingsRefuses);
        QFETCH(QString, kdeRefuses);
        QFETCH(int, exitCode);
        QFETCH(bool, stateKept);

        FakePrograms programs;
        installKdeTools(programs);
        setUsersSetting(programs);
        const QStringList users = desktopSetting(programs);
        QTemporaryDir dir;
        const QString state = dir.filePath("previous.json");
        if (alreadyOn) {
            QCOMPARE(runHelper({"on", "--host", "127.0.0.1", "--port", "12307", "--state", state}), 0);
        }
        // Either the user's own setting or, after an earlier "on", ours with port 12307. The
        // failing run uses 12400, so anything it leaves behind differs from this.
        const QStringList before = desktopSetting(programs);
        const QByteArray stateBefore = contents(state);

        {
            const Refusals refusals(programs, gsettingsRefuses, kdeRefuses);
            QCOMPARE(refusals.run({"on", "--host", "127.0.0.1", "--port", "12400", "--state", state}),
                     exitCode);
        }
        // This holds for status 5 as well: a key whose writes are refused has kept its old value,
        // so there is nothing wrong to see on the desktop.
        QCOMPARE(desktopSetting(programs), before);
        QCOMPARE(QFile::exists(state), stateKept);
        // The state must still describe the user's setting; saving anew would have stored port
        // 12307 as if the user had chosen it.
        if (alreadyOn) {
            QCOMPARE(contents(state), stateBefore);
        }
        // Whatever state is left brings back the user's own setting.
        if (stateKept) {
            QCOMPARE(runHelper({"off", "--state", state}), 0);
            QCOMPARE(desktopSetting(programs), users);
            QVERIFY(!QFile::exists(state));
        }
    }

    void failedSwitchOffCanBeTriedAgain_data()
    {
        QTest::addColumn<QString>("gsettingsRefuses");
        QTest::addColumn<QString>("kdeRefuses");

        // No value is named, so even writing the user's own mode back is refused.
        QTest::newRow("gnome mode refused") << "set org.gnome.system.proxy mode" << QString();
        QTest::newRow("kde proxy type refused") << QString() << "ProxyType";
    }

    void failedSwitchOffCanBeTriedAgain()
    {
        QFETCH(QString, gsettingsRefuses);
        QFETCH(QString, kdeRefuses);

        FakePrograms programs;
        installKdeTools(programs);
        setUsersSetting(programs);
        const QStringList users = desktopSetting(programs);
        QTemporaryDir dir;
        const QString state = dir.filePath("previous.json");
        QCOMPARE(runHelper({"on", "--host", "127.0.0.1", "--port", "12307", "--state", state}), 0);
        // Kept for comparison, because a failed "off" must neither delete the state nor rewrite it
        // with a half-restored desktop.
        const QByteArray saved = contents(state);

        {
            const Refusals refusals(programs, gsettingsRefuses, kdeRefuses);
            QVERIFY(refusals.run({"off", "--state", state}) != 0);
        }
        QCOMPARE(contents(state), saved);
        // The second try works from the full state and so brings back every key, whichever of them
        // the first try had already restored.
        QCOMPARE(runHelper({"off", "--state", state}), 0);
        QCOMPARE(desktopSetting(programs), users);
        QVERIFY(!QFile::exists(state));
    }
};

QTEST_GUILESS_MAIN(TestSysproxy)
#include "tst_sysproxy.moc"
