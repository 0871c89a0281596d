// Many connect/disconnect cycles against the fake programs: nothing may pile
// up (child processes, file descriptors) and the facade must end disconnected.
// Label "soak": not in the default run; PELARIN_SOAK_CYCLES sets the count.
#include "fake_programs.h"
#include "proxy/http_proxy.h"
#include "proxy/proxy.h"
#include "proxy/vpn_channel.h"
#include "proxy_printing.h"
#include "run_task.h"
#include "ssr_uri.h"

#include <QDir>
#include <QTest>

#include <unistd.h>

using namespace pelarin;
using namespace pelarin::test;

namespace {
// Listing the directory needs a descriptor itself; it is in the baseline and in the final count
// alike, so the two can still be compared.
int openDescriptors()
{
    return int(
        QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).size());
}

// The kernel lists children under the thread that started them, so the lists of all threads are
// joined.
QStringList childrenOfThisProcess()
{
    QStringList children;
    const QString tasks = QStringLiteral("/proc/%1/task").arg(::getpid());
    for (const QString& task : QDir(tasks).entryList(QDir::NoDotAndDotDot | QDir::Dirs)) {
        QFile file(tasks + '/' + task + "/children");
        if (file.open(QIODevice::ReadOnly)) {
            children += QString::fromLatin1(file.readAll()).split(' ', Qt::SkipEmptyParts);
        }
    }
    return children;
}
} // namespace

class TestSoakProxy : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void manyCycles()
    {
        // An unset, unreadable, zero or negative value falls back to 500, since the conversion
        // gives 0 on failure.
        const int cycles = qEnvironmentVariableIntValue("PELARIN_SOAK_CYCLES") > 0
                               ? qEnvironmentVariableIntValue("PELARIN_SOAK_CYCLES")
                               : 500;
        FakePrograms programs;
        programs.setBehaviour("ss-local", "run");
        programs.setBehaviour("socks2http", "run");
        HttpProxyOptions options;
        options.os = Os::Windows;
        options.probePorts = false; // the stand-ins listen nowhere
        VpnProxy vpn(VpnProxy::platformBackend(options, VpnChannel::instance()));
        const QString uri = ssrUri("h", "1", "origin", "aes-256-cfb", "plain", "p");

        // One warm-up cycle so that lazily opened descriptors are counted in the baseline.
        QVERIFY(await(vpn.connect(uri)));
        QTRY_COMPARE(vpn.state(), ProxyState::connected);
        QVERIFY(await(vpn.disconnect()));
        QTRY_COMPARE(vpn.state(), ProxyState::disconnected);
        // The baseline is taken once the children are gone, as a running child still holds pipes
        // open in this process.
        QTRY_VERIFY_WITH_TIMEOUT(childrenOfThisProcess().isEmpty(), 10000);
        const int descriptors = openDescriptors();

        for (int i = 0; i < cycles; ++i) {
            // The cycle number goes into the message, to tell a failure at the start from one that
            // builds up.
            QVERIFY2(await(vpn.connect(uri)), qPrintable(QString::number(i)));
            QTRY_COMPARE(vpn.state(), ProxyState::connected);
            QVERIFY(await(vpn.disconnect()));
            QTRY_COMPARE(vpn.state(), ProxyState::disconnected);
        }

        QTRY_VERIFY_WITH_TIMEOUT(childrenOfThisProcess().isEmpty(), 10000);
        // Checked by process id as well, because a program that has lost its parent would no
        // longer show among our children.
        for (const ProgramCall& call : programs.calls("ss-local") + programs.calls("socks2http")) {
            QVERIFY(!processAlive(call.pid));
        }
        // Compared for equality: a single descriptor lost per cycle would leave the count 500 too
        // high in a default run.
        QCOMPARE(openDescriptors(), descriptors);
        QCOMPARE(vpn.state(), ProxyState::disconnected);
    }
};

QTEST_GUILESS_MAIN(TestSoakProxy)
#include "tst_soak_proxy.moc"
