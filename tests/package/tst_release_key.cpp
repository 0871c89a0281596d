// The release signing key: a build without one says it is a development
// build, and scripts/package.sh makes no release package without one.
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace {
struct Run {
    int code = -1;
    QString out;
    QString err;
};

Run run(const QString& program, const QStringList& arguments, const QProcessEnvironment& env)
{
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(program, arguments);
    process.waitForFinished(120000);
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromUtf8(process.readAllStandardOutput()),
            QString::fromUtf8(process.readAllStandardError())};
}
} // namespace

class TestReleaseKey : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Also without a display.
    void versionSaysWhichKey()
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove("DISPLAY");
        env.remove("WAYLAND_DISPLAY");
        env.remove("QT_QPA_PLATFORM");
        const Run version = run(PELARIN_BINARY, {"--version"}, env);
        QCOMPARE(version.code, 0);
        QVERIFY2(version.out.startsWith("pelarin " PELARIN_VERSION), qPrintable(version.out));
        QCOMPARE(version.out.contains("development build"), !PELARIN_RELEASE_KEY_CONFIGURED);
    }

    // Asked for a release without the key, the script stops before building anything.
    void releaseWithoutKeyIsRefused()
    {
        QTemporaryDir dir;
        const QString build = dir.filePath("build");
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("PELARIN_RELEASE", "1");
        env.insert("BUILD_DIR", build);
        env.remove("PELARIN_RELEASE_PUBLIC_KEY");
        env.remove("CMAKE_ARGS");
        const Run package = run(PELARIN_SOURCE_DIR "/scripts/package.sh", {}, env);
        QVERIFY2(package.code != 0, qPrintable(package.out + package.err));
        QVERIFY2(package.err.contains("no release key"), qPrintable(package.err));
        QVERIFY(package.out.isEmpty()); // no package folder named
        QVERIFY(!QFileInfo::exists(QDir(build).filePath("packages")));
        QVERIFY(!QFileInfo::exists(QDir(build).filePath("src/app/pelarin")));
    }
};

QTEST_GUILESS_MAIN(TestReleaseKey)
#include "tst_release_key.moc"
