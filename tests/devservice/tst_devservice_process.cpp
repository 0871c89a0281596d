/*
 * Runs the real devservice executable twice on one data folder and checks what the second run
 * still knows. A small wrapper starts the process, reads the HTTPS address from its output and
 * hands back the exit code and log on a clean stop. The first run registers an account and sets a
 * password. Its id, token and CA bytes are carried over to the second run, which must accept them
 * without a new sign-in. The log is searched for secrets only after the first process has ended,
 * so output written during shutdown is covered too.
 */
#include "live_service.h"
#include "rpc/errors.h"
#include "rpc/jrpc.h"
#include "rpc/user.h"
#include "run_task.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

using namespace pelarin;
using namespace pelarin::test;

namespace {
// The devservice executable with a data folder; stopped (SIGTERM) when dropped.
class ServiceProcess {
public:
    explicit ServiceProcess(const QString& dataDir)
    {
        // Port 0 leaves the choice to the system, so the address has to be read back from the
        // output.
        m_process.start(QStringLiteral(DEVSERVICE_EXECUTABLE),
                        {"--data", dataDir, "--port", "0", "--mqtt-port", QString::number(freePort())});
        const QRegularExpression listening("listening on (https://127\\.0\\.0\\.1:\\d+)");
        // The wait also ends when the process exits, so a failed start is reported at once. That
        // is why a true result is not enough below and the match is checked again.
        const bool up = waitUntil([&] {
            // Output may arrive in pieces, so the text is accumulated and matched as a whole;
            // stop() later puts it at the front of the log.
            m_stdout += m_process.readAllStandardOutput();
            return listening.match(QString::fromUtf8(m_stdout)).hasMatch() ||
                   m_process.state() == QProcess::NotRunning;
        });
        const auto match = listening.match(QString::fromUtf8(m_stdout));
        if (!up || !match.hasMatch()) {
            throw std::runtime_error("devservice did not start: " +
                                     m_process.readAllStandardError().toStdString());
        }
        url = QUrl(match.captured(1));
    }
    ~ServiceProcess()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
    // Stops with SIGTERM; the exit code, and everything the service logged.
    int stop(QByteArray* log)
    {
        m_process.terminate();
        if (!m_process.waitForFinished(10'000)) {
            m_process.kill();
            m_process.waitForFinished(5000);
            return -1;
        }
        *log = m_stdout + m_process.readAllStandardOutput() + m_process.readAllStandardError();
        // A crash gives -1, so it can't pass for exit code 0.
        return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
    }

    QUrl url;

private:
    QProcess m_process;
    QByteArray m_stdout;
};

// Gives an empty array when the file can't be opened, which fails the certificate check below.
QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
} // namespace

class TestDevServiceProcess : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // First start makes the data folder; a restart keeps the CA, the accounts
    // and their sign-ins; no token or password ever reaches the log.
    void stateSurvivesARestart()
    {
        QTemporaryDir data;
        // Only the parent folder exists at this point; the service has to create this one itself.
        const QString dir = data.path() + "/service";
        qint64 id = 0;
        QString token;
        QByteArray ca;
        {
            ServiceProcess service(dir);
            ca = readFile(dir + "/ca.pem");
            QVERIFY(ca.startsWith("-----BEGIN CERTIFICATE-----"));
            for (const char* secret : {"ca.key", "server.key", "console-key"}) {
                // The mask keeps just the two read bits: mode 0600 leaves nothing and passes, 0640
                // leaves ReadGroup and fails.
                QCOMPARE(QFile::permissions(dir + "/" + secret) & (QFile::ReadGroup | QFile::ReadOther),
                         QFileDevice::Permissions());
            }
            QVERIFY(QFile::exists(dir + "/config.json"));

            JrpcOptions options;
            options.extraCaCertificates = loadCaFile(dir + "/ca.pem");
            TestContext client(service.url, Os::Linux, options);
            const AppContext c = client.context();
            const SignInResult signIn = await(User::bare(c).register_());
            id = signIn.id.value_or(0);
            token = signIn.token;
            await(User(c, {id, token}).changePassword("hunter22", std::nullopt));
            await(User::bare(c).login(QString::number(id), "hunter22"));

            QByteArray log;
            QCOMPARE(service.stop(&log), 0);
            // Shows that the log was really captured; the two absence checks would also pass on an
            // empty one.
            QVERIFY(log.contains("registered"));
            QVERIFY(!log.contains(token.toLatin1()));
            QVERIFY(!log.contains("hunter22"));
        }
        {
            ServiceProcess service(dir);
            QCOMPARE(readFile(dir + "/ca.pem"), ca);
            JrpcOptions options;
            options.extraCaCertificates = loadCaFile(dir + "/ca.pem");
            TestContext client(service.url, Os::Linux, options);
            // Uses the token from the first run, with no login in between.
            const QJsonObject info = await(User(client.context(), {id, token}).info());
            QCOMPARE(info["username"].toString(), QString::number(id));
            QCOMPARE(info["passwordSet"].toBool(), true);
            QByteArray log;
            QCOMPARE(service.stop(&log), 0);
        }
    }
};

QTEST_GUILESS_MAIN(TestDevServiceProcess)
#include "tst_devservice_process.moc"
