// The log file: rotation at its size, our categories only, no secrets in it
// after a whole session, and its export from the help page.
#include "account/login_page.h"
#include "app_fixture.h"
#include "components/form_page.h"
#include "components/loader.h"
#include "connect/connect_panel.h"
#include "home/home_page.h"
#include "info/help_page.h"
#include "proxy_printing.h"
#include "ssr_uri.h"
#include "start/welcome_page.h"
#include "util/log_file.h"

#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <QTest>

using namespace pelarin;
using namespace pelarin::test;

// The part before the first dot decides: "pelarin." categories go to the log file, while the
// second category exists to prove that others stay out.
Q_LOGGING_CATEGORY(lcLogTest, "pelarin.logtest")
Q_LOGGING_CATEGORY(lcForeign, "other.logtest")

namespace {
const QString token = QStringLiteral("tok-7f3a9c2e51");
const QString password = QStringLiteral("pw-Qx81zz");
const QString nodePassword = QStringLiteral("node-pw-K2m9");
// Built during static initialisation, which is sound because nodePassword is defined above it in
// the same file and so is initialised first.
const QString nodeUri = ssrUri("127.0.0.1", "8388", "origin", "aes-256-cfb", "plain", nodePassword.toUtf8());

// A file that cannot be opened reads as empty, so a check that something is absent proves little
// unless another shows that the log has content.
QByteArray contents(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Line numbers "line N" found in a file, in order.
QList<int> numbers(const QString& path)
{
    QList<int> found;
    for (const QByteArray& line : contents(path).split('\n')) {
        const int at = line.indexOf("line ");
        if (at >= 0) {
            found << line.mid(at + 5).toInt();
        }
    }
    return found;
}

// The trailing wildcard takes in the rotated files, pelarin.log.1 and up, along with the current
// one.
QByteArray allLogs(const QString& dir)
{
    QByteArray all;
    for (const QString& name : QDir(dir).entryList({QStringLiteral("pelarin.log*")}, QDir::Files)) {
        all += contents(QDir(dir).filePath(name));
    }
    return all;
}
} // namespace

// Each test logs into its own temporary directory through a local LogFile, whose destructor
// uninstalls it, so the next test starts with none installed.
class TestLogFile : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The 4000-byte row must leave files unused, while the others must overflow. For three files
    // of 600 bytes, 1800 in all, 60 lines overflow once they average more than 30 bytes, prefix
    // included.
    void rotatesAtItsSize_data()
    {
        QTest::addColumn<qint64>("maxSize");
        QTest::addColumn<int>("files");
        QTest::addColumn<int>("lines");

        QTest::newRow("one file's worth") << qint64(4000) << 3 << 10;
        QTest::newRow("three files, oldest dropped") << qint64(600) << 3 << 60;
        QTest::newRow("two files") << qint64(600) << 2 << 60;
        QTest::newRow("a single file") << qint64(600) << 1 << 60;
    }

    void rotatesAtItsSize()
    {
        QFETCH(qint64, maxSize);
        QFETCH(int, files);
        QFETCH(int, lines);

        QTemporaryDir dir;
        {
            // The inner scope ends the log before its files are read. The nested folder does not
            // exist yet, so LogFile has to create it.
            LogFile log(dir.filePath(QStringLiteral("state/Pelarin")), maxSize, files);
            log.install();
            QCOMPARE(LogFile::installed(), &log);
            for (int i = 1; i <= lines; ++i) {
                qCInfo(lcLogTest) << "line" << i;
                qCInfo(lcForeign) << "foreign" << i; // not ours: the terminal only
            }
        }
        QVERIFY(!LogFile::installed());
        const QDir logs(dir.filePath(QStringLiteral("state/Pelarin")));
        const QStringList names = logs.entryList({QStringLiteral("pelarin.log*")}, QDir::Files, QDir::Name);
        QVERIFY(!names.isEmpty());
        QVERIFY(names.size() <= files);
        // Oldest first: .N ... .1, then the current file; together an unbroken run ending with the last line.
        QList<int> seen;
        // With three files the order is pelarin.log.2, pelarin.log.1, pelarin.log. Building the
        // names from the count also proves that the numbering has no gaps.
        for (int i = names.size() - 1; i >= 0; --i) {
            const QString name =
                i == 0 ? QStringLiteral("pelarin.log") : QStringLiteral("pelarin.log.%1").arg(i);
            QVERIFY2(names.contains(name), qPrintable(names.join(' ')));
            QVERIFY(QFileInfo(logs.filePath(name)).size() <= maxSize);
            seen += numbers(logs.filePath(name));
        }
        QVERIFY(!seen.isEmpty());
        QCOMPARE(seen.last(), lines);
        // A step other than 1 would mean a line lost or written twice at a rotation.
        for (int i = 1; i < seen.size(); ++i) {
            QCOMPARE(seen[i], seen[i - 1] + 1);
        }
        if (names.size() < files) {
            QCOMPARE(seen.first(), 1); // nothing dropped while there was room
        } else {
            QVERIFY(seen.first() > 1); // the table's rows write more than the files hold
        }
        QVERIFY(!allLogs(logs.path()).contains("foreign"));
    }

    // The link must vanish while the words on both sides of it stay, so dropping the entire line
    // would fail too. The file is read while the log is still installed, which requires a message
    // to be on disk as soon as it is logged.
    void nodeLinksAreCutOut()
    {
        QTemporaryDir dir;
        LogFile log(dir.path());
        log.install();
        // noquote() writes the link as it is, without the quotation marks QDebug puts around a
        // QString.
        qCWarning(lcLogTest).noquote() << "acquired" << nodeUri << "for a test";
        const QByteArray written = contents(dir.filePath(QStringLiteral("pelarin.log")));
        QVERIFY(written.contains("acquired"));
        QVERIFY(written.contains("for a test"));
        QVERIFY(!written.contains(nodeUri.toUtf8()));
        QVERIFY(!written.contains("ssr://"));
    }

    // A whole session: sign-in, connect, a failed call, and the export.
    void sessionLeavesNoSecretInTheLogs()
    {
        QTemporaryDir dir;
        // Declared before the fixture and so destroyed after it: messages logged while the app is
        // torn down still have a log to go to.
        LogFile log(dir.filePath(QStringLiteral("logs")), 4096, 3);
        log.install();
        // Turns on debug output for our categories, so the search for secrets covers the most
        // talkative logging. The rules hold for the whole process, hence the reset at the end.
        QLoggingCategory::setFilterRules(QStringLiteral("pelarin.*.debug=true"));

        DesktopPrograms desktop;
        AppFixture f(Os::Linux, routesWithHome(), desktop.factory(Os::Linux));
        QStringList snacks;
        QObject::connect(&f.app.messenger(), &Messenger::shown, [&](const QString& text) { snacks << text; });
        // One hour past the fixture's clock, not the machine's, so the trial end does not depend
        // on when the test runs.
        const QByteArray future = f.t.clock.now().addSecs(3600).toUTC().toString(Qt::ISODate).toUtf8();
        // The answers are set before any page opens, since pages may call the service as soon as
        // they appear. The helps call is made to fail so that an error passes through the log as
        // well.
        f.service.script(QStringLiteral("/api/v1/users/udid"), Answer::result(R"("U-1")"));
        f.service.script(QStringLiteral("/api/v1/users/login"),
                         Answer::result("{\"id\":7,\"token\":\"" + token.toUtf8() + "\"}"));
        f.service.script(QStringLiteral("/api/v1/users/info"),
                         Answer::result("{\"username\":\"u7\",\"passwordSet\":true,\"trialExpiredAt\":\"" +
                                        future + "\"}"));
        f.service.script(QStringLiteral("/api/v1/nodes/recommended"),
                         Answer::result(R"({"id":3,"name":"Tokyo","features":"fast","type":1})"));
        f.service.script(QStringLiteral("/api/v1/nodes/acquire"),
                         Answer::result("{\"uri\":\"" + nodeUri.toUtf8() + "\",\"username\":\"u7\"}"));
        f.service.script(QStringLiteral("/api/v1/system/config"), Answer::result("{}"));
        f.service.script(QStringLiteral("/api/v1/system/helps"), Answer::error(500, -500, "broken"));

        // Sign in with a password.
        auto* welcome = f.open<WelcomePageState>(QStringLiteral("/welcome"), QVariantMap{{"_source", 1}});
        welcome->signIn();
        FormPageState* form = f.top<LoginPageState>()->form();
        form->inputs().at(0)->setText(QStringLiteral("10086"));
        form->inputs().at(1)->setText(password);
        form->primaryPressed();
        QTRY_COMPARE(f.stack(), QStringList{"/home"});
        // Shows that the token really was in use; otherwise its absence from the logs would mean
        // nothing.
        QCOMPARE(f.t.user.token(), token);

        // Connect through the fake local programs.
        ConnectState* panel = f.top<HomePageState>()->panel();
        // The switch is pressed after the panel's own loading has ended, not while it is still
        // waiting.
        QTRY_COMPARE(panel->loader()->status(), LoaderState::Status::Content);
        panel->switchVpn();
        QTRY_COMPARE(f.vpn.state(), ProxyState::connected);

        // A call that fails.
        auto* help = f.open<HelpPageState>(QStringLiteral("/help"));
        QTRY_COMPARE(help->loader()->status(), LoaderState::Status::Error);

        // Disconnecting first puts the messages of the shutdown into the logs that are searched.
        QVERIFY(await(f.vpn.disconnect()));
        const QByteArray logs = allLogs(log.dir());
        // Guards the search below, which an empty log would pass: there must be more than five
        // lines, with both the rpc and the proxy categories among them.
        QVERIFY2(logs.count('\n') > 5, logs.constData());
        QVERIFY(logs.contains("pelarin.rpc"));
        QVERIFY(logs.contains("pelarin.proxy"));
        for (const QString& secret : {token, password, nodePassword, nodeUri}) {
            QVERIFY2(!logs.contains(secret.toUtf8()), qPrintable(secret));
            // Base64 hides a string from a plain search, so the encoded form of each secret is
            // looked for as well.
            QVERIFY2(!logs.contains(secret.toUtf8().toBase64()), qPrintable(secret));
        }

        // "导出日志" copies every file to the chosen folder.
        QTemporaryDir chosen;
        help->exportLogs(QUrl::fromLocalFile(chosen.path()));
        // value() with an index of -1 gives an empty string, so a missing message fails the
        // comparison instead of reading outside the list.
        QCOMPARE(snacks.value(snacks.size() - 1), HelpPageState::logsExportedText);
        const QStringList written = log.files();
        QVERIFY(!written.isEmpty());
        for (const QString& path : written) {
            const QString copy = QDir(chosen.path()).filePath(QFileInfo(path).fileName());
            QVERIFY2(QFile::exists(copy), qPrintable(copy));
        }
        // Equal counts show that the export adds nothing besides the log files.
        QCOMPARE(QDir(chosen.path()).entryList(QDir::Files).size(), written.size());
        // Exported again, the copies are replaced by the current files.
        qCInfo(lcLogTest) << "line after the first export";
        // The copies from the first export are still there, and QFile::copy() refuses to
        // overwrite, so a plain copy would leave the old content and miss the new line.
        help->exportLogs(QUrl::fromLocalFile(chosen.path()));
        // (The export's own log line follows in the file, after the copy.)
        const QByteArray copy = contents(QDir(chosen.path()).filePath("pelarin.log"));
        QVERIFY(copy.contains("line after the first export"));
        // A prefix, not an equal: the original has grown since the copy was taken. This relies on
        // files() listing the current file first.
        QVERIFY(contents(written.first()).startsWith(copy));

        // A folder that does not exist must lead to the failure message.
        help->exportLogs(QUrl::fromLocalFile(chosen.filePath(QStringLiteral("missing/folder"))));
        QCOMPARE(snacks.value(snacks.size() - 1), HelpPageState::logsNotExportedText);
        QLoggingCategory::setFilterRules(QString());
    }
};

QTEST_MAIN(TestLogFile)
#include "tst_log_file.moc"
