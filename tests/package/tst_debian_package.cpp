// The Debian package made by CPack from this build: its fields, its files,
// dependencies that cover what the programs link and load, and lintian.
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QLibraryInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>

namespace {
// The code is -1 when a program crashed; out mixes its standard output and error output.
struct Run {
    int code = -1;
    QString out;
};

// Blocks until the program ends, for at most 600,000 ms, which is ten minutes. An empty workDir
// means the current directory of the test.
Run run(const QString& program, const QStringList& arguments, const QString& workDir = {})
{
    QProcess process;
    process.setWorkingDirectory(workDir);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    process.waitForFinished(600000);
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromUtf8(process.readAll())};
}

// Asks dpkg for each spelling of the path until one is registered: /usr/lib/a.so also gives
// /lib/a.so, and /lib/a.so gives /usr/lib/a.so. Returns an empty string if no package owns any of
// them, which callers have to check or let fail in the lookup.
QString packageOwning(const QString& path)
{
    // With the merged /usr a file may be registered under /lib or /usr/lib.
    QStringList candidates{path, QFileInfo(path).canonicalFilePath()};
    // Loops over a copy, because appending to the list being walked would invalidate its
    // iterators.
    for (const QString& p : QStringList(candidates)) {
        candidates << (p.startsWith("/usr/") ? p.mid(4) : "/usr" + p);
    }
    for (const QString& candidate : candidates) {
        const Run owner = run("dpkg", {"-S", candidate});
        if (owner.code == 0) {
            // "libc6:amd64: /lib/a.so" becomes "libc6", and "one, two: /path" becomes "one". The
            // architecture is dropped here as it is for g_depends, so that the names compare
            // equal.
            return owner.out.section(':', 0, 0).section(',', 0, 0).trimmed();
        }
    }
    return {};
}

// Lives as long as the process, since the later tests read the unpacked files. initTestCase fills
// this and the globals below; the other functions only read them.
QTemporaryDir g_work;
QString g_deb;
QMap<QString, QString> g_fields;
QSet<QString> g_depends; // every package named in Depends, alternatives included

QString root()
{
    return g_work.filePath("root");
}
} // namespace

class TestDebianPackage : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QElapsedTimer clock;
        clock.start();
        // The package goes to the temporary folder given by -B, so the search below finds only
        // what this run made.
        const Run cpack = run(PELARIN_CPACK_COMMAND, {"--config", PELARIN_BUILD_DIR "/CPackConfig.cmake",
                                                      "-G", "DEB", "-B", g_work.path()});
        QVERIFY2(cpack.code == 0, qPrintable(cpack.out));
        std::printf("cpack: %.1f s\n", double(clock.elapsed()) / 1000);
        const QStringList debs = QDir(g_work.path()).entryList({"pelarin_*.deb"});
        QCOMPARE(debs.size(), 1);
        g_deb = g_work.filePath(debs[0]);

        // The files of the package go to root, its control files to a separate folder, so that
        // walking root meets only what would be installed.
        QVERIFY(run("dpkg-deb", {"-x", g_deb, root()}).code == 0);
        QVERIFY(run("dpkg-deb", {"-e", g_deb, g_work.filePath("control")}).code == 0);
        QFile control(g_work.filePath("control/control"));
        QVERIFY(control.open(QIODevice::ReadOnly));
        QString key;
        for (const QString& line : QString::fromUtf8(control.readAll()).split('\n')) {
            // A line that starts with a space continues the field before it, even if it contains a
            // colon.
            if (!line.startsWith(' ') && line.contains(':')) {
                key = line.section(':', 0, 0);
                // Only the first colon separates, so a value such as "1:2.0" stays whole.
                g_fields[key] = line.section(':', 1).trimmed();
            } else if (!key.isEmpty()) {
                // The line break and the leading space are kept; the Description pattern relies on
                // both.
                g_fields[key] += '\n' + line;
            }
        }
        for (const QString& dependency : g_fields.value("Depends").split(',', Qt::SkipEmptyParts)) {
            for (const QString& alternative : dependency.split('|')) {
                // "libc6 (>= 2.34), one | two:any" gives libc6, one and two. Trimming comes first:
                // after the comma stands a space, and section would otherwise return the empty
                // text before it.
                g_depends << alternative.trimmed().section(' ', 0, 0).section(':', 0, 0);
            }
        }
        // The loops over g_depends would pass without checking anything if the set were empty.
        QVERIFY(!g_depends.isEmpty());
    }

    void controlFields_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("pattern");
        QTest::newRow("name") << "Package"
                              << "^pelarin$";
        // Escaped, so that the dots of the version match only dots.
        QTest::newRow("version of the project") << "Version"
                                                << "^" + QRegularExpression::escape(PELARIN_VERSION) + "$";
        QTest::newRow("section") << "Section"
                                 << "^net$";
        QTest::newRow("maintainer with an address") << "Maintainer"
                                                    << "^[^<]+ <[^@>]+@[^>]+>$";
        QTest::newRow("architecture of this machine")
            << "Architecture"
            << "^" + run("dpkg", {"--print-architecture"}).out.trimmed() + "$";
        // A summary on the first line, then at least one continuation line with text after its
        // single space.
        QTest::newRow("summary and long description") << "Description"
                                                      << "^\\S.*\\n \\S";
    }

    void controlFields()
    {
        QFETCH(QString, field);
        QFETCH(QString, pattern);
        // A missing field reads as an empty string, which a pattern such as "^net$" refuses.
        const QString value = g_fields.value(field);
        QVERIFY2(QRegularExpression(pattern).match(value).hasMatch(), qPrintable(field + ": " + value));
    }

    void filesAndConffiles_data()
    {
        QTest::addColumn<QString>("path");
        const QString id = QStringLiteral(PELARIN_APP_ID);
        QTest::newRow("client") << "usr/bin/pelarin";
        QTest::newRow("helper") << "usr/bin/pelarin-sysproxy";
        QTest::newRow("local client") << "usr/libexec/pelarin/pelarin-ss-local";
        QTest::newRow("launcher entry") << "usr/share/applications/" + id + ".desktop";
        QTest::newRow("metainfo") << "usr/share/metainfo/" + id + ".metainfo.xml";
        QTest::newRow("icon") << "usr/share/icons/hicolor/256x256/apps/" + id + ".png";
        QTest::newRow("recovery entry") << "etc/xdg/autostart/" + id + "-recovery.desktop";
        QTest::newRow("copyright") << "usr/share/doc/pelarin/copyright";
        QTest::newRow("manual page") << "usr/share/man/man1/pelarin.1.gz";
    }

    void filesAndConffiles()
    {
        QFETCH(QString, path);
        QVERIFY2(QFileInfo(QDir(root()).filePath(path)).isFile(), qPrintable(path));
        QFile conffiles(g_work.filePath("control/conffiles"));
        conffiles.open(QIODevice::ReadOnly);
        const QStringList marked = QString::fromUtf8(conffiles.readAll()).split('\n', Qt::SkipEmptyParts);
        // Checked both ways: a path under etc has to be marked as a conffile, and any other must
        // not be. The conffiles list has absolute paths, hence the added slash. Without that file
        // the list is empty and the etc row fails.
        QCOMPARE(marked.contains("/" + path), path.startsWith("etc/"));
    }

    // Each library a packaged program links comes from a package in Depends.
    void dependsCoverEveryLinkedLibrary()
    {
        int checked = 0;
        QDirIterator files(QDir(root()).filePath("usr"), QDir::Files | QDir::Executable,
                           QDirIterator::Subdirectories);
        while (files.hasNext()) {
            const QString program = files.next();
            // NEEDED names only the libraries a program links itself, while ldd also lists those
            // that come in through other libraries. ldd therefore serves only to find the paths.
            const Run dynamic = run("readelf", {"-d", "-W", program});
            // readelf has to accept each executable file under usr, so a script with the execute
            // bit would fail here.
            QVERIFY2(dynamic.code == 0, qPrintable(program));
            // Where this system finds each library.
            QMap<QString, QString> found;
            // "libX.so.1 => /path (0x...)", and the loader by its path alone.
            const QRegularExpression mapping(QStringLiteral("^\\s*(?:(\\S+) => )?(/\\S+) \\("),
                                             QRegularExpression::MultilineOption);
            // "libm.so.6 => /lib/libm.so.6 (0x1)" is stored under libm.so.6, and a loader line
            // without an arrow under its file name. A library reported as "not found" has no path,
            // gets no entry and fails the lookup below.
            for (auto m = mapping.globalMatch(run("ldd", {program}).out); m.hasNext();) {
                const auto match = m.next();
                const QString name = match.captured(1);
                found.insert(name.isEmpty() ? QFileInfo(match.captured(2)).fileName() : name,
                             match.captured(2));
            }
            const QRegularExpression needed(QStringLiteral("\\(NEEDED\\).*\\[(.+)\\]"));
            for (auto m = needed.globalMatch(dynamic.out); m.hasNext();) {
                const QString library = m.next().captured(1);
                const QString path = found.value(library);
                QVERIFY2(!path.isEmpty(), qPrintable(program + " needs " + library + ", which is not found"));
                const QString package = packageOwning(path);
                QVERIFY2(!package.isEmpty(), qPrintable(path + " belongs to no package"));
                QVERIFY2(g_depends.contains(package),
                         qPrintable(
                             QString("%1 links %2 of %3, not in Depends: %4")
                                 .arg(QFileInfo(program).fileName(), library, package, g_fields["Depends"])));
                ++checked;
            }
        }
        std::printf("libraries checked: %d\n", checked);
        // Counts pairs of program and library, not distinct libraries. It guards against patterns
        // that no longer fit the tools' output, with which the loop would check nothing and pass.
        QVERIFY(checked >= 10);
    }

    // The QML modules our QML imports, and those they import in turn, are
    // loaded by name at run time: dpkg-shlibdeps cannot see them.
    void dependsCoverEveryImportedQmlModule()
    {
        QStringList pending;
        QDirIterator sources(PELARIN_SOURCE_DIR "/src/app", {"*.qml"}, QDir::Files,
                             QDirIterator::Subdirectories);
        // "import QtQuick.Controls 2.15 as C" gives QtQuick.Controls. Imports of a folder start
        // with a quote and do not match.
        const QRegularExpression importLine(QStringLiteral("^\\s*import\\s+([A-Za-z][\\w.]*)"),
                                            QRegularExpression::MultilineOption);
        while (sources.hasNext()) {
            QFile file(sources.next());
            file.open(QIODevice::ReadOnly);
            for (auto m = importLine.globalMatch(QString::fromUtf8(file.readAll())); m.hasNext();) {
                pending << m.next().captured(1);
            }
        }
        // Shows that the sources were found and the pattern works, before anything is concluded
        // from the list.
        QVERIFY(pending.contains("QtQuick.Controls"));
        const QString qmlRoot = QLibraryInfo::path(QLibraryInfo::QmlImportsPath);
        // Anchored at the start of the line, so entries such as "optional import" are not
        // followed.
        const QRegularExpression dependencyLine(QStringLiteral("^(?:import|depends)\\s+([\\w.]+)"),
                                                QRegularExpression::MultilineOption);
        QSet<QString> seen;
        QSet<QString> packages;
        // Follows the imports until no new module turns up. The seen set makes this end even if
        // two modules import each other.
        while (!pending.isEmpty()) {
            const QString module = pending.takeLast();
            if (seen.contains(module) || module == QLatin1String("Pelarin")) {
                continue; // ours is built into the client
            }
            seen << module;
            // QtQuick.Controls becomes QtQuick/Controls/qmldir below the import folder. The name
            // is copied first because replace changes the string in place.
            const QString qmldir = qmlRoot + '/' + QString(module).replace('.', '/') + "/qmldir";
            QFile file(qmldir);
            QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(module + ": no " + qmldir));
            for (auto m = dependencyLine.globalMatch(QString::fromUtf8(file.readAll())); m.hasNext();) {
                pending << m.next().captured(1);
            }
            const QString package = packageOwning(qmldir);
            QVERIFY2(!package.isEmpty(), qPrintable(qmldir + " belongs to no package"));
            packages << package;
        }
        std::printf("QML modules: %s\n", qPrintable(QStringList(seen.begin(), seen.end()).join(' ')));
        // Checked after the walk, so the full list of modules is already printed when a package
        // turns out to be absent.
        for (const QString& package : packages) {
            QVERIFY2(g_depends.contains(package), qPrintable(package + " not in Depends"));
        }
    }

    // What the client runs beside its own programs and the face the UI asks for.
    void dependsCoverWhatTheClientStarts_data()
    {
        QTest::addColumn<QString>("what");
        QTest::addColumn<QString>("file");
        QTest::newRow("desktop settings") << "gsettings" << QStandardPaths::findExecutable("gsettings");
        // fc-match answers with the nearest face if the named one is not installed. The file is
        // then another font's, and the test depends on the package check to notice. The format
        // prints the bare path without a line break.
        QTest::newRow("Chinese face")
            << "Noto Sans CJK SC" << run("fc-match", {"-f", "%{file}", "Noto Sans CJK SC:lang=zh-cn"}).out;
    }

    void dependsCoverWhatTheClientStarts()
    {
        QFETCH(QString, what);
        QFETCH(QString, file);
        QVERIFY2(QFileInfo(file).isFile(),
                 qPrintable(what + " is not on this machine (scripts/install-deps.sh)"));
        const QString package = packageOwning(file);
        QVERIFY2(g_depends.contains(package),
                 qPrintable(what + " comes with " + package + ", not in Depends"));
    }

    // Installing the package starts nothing at boot: it carries no unit, init
    // script or maintainer script that enables one, and neither does any
    // package it names (as privoxy and shadowsocks-libev did: a proxy on
    // 127.0.0.1:8118 and an ss-server on port 8388 on every machine).
    void installingEnablesNoSystemService()
    {
        for (const QString& daemon : {"privoxy", "shadowsocks-libev"}) {
            QVERIFY2(!g_depends.contains(daemon), qPrintable(daemon + " in Depends"));
        }
        // The slash after each directory matters: /etc/init.d/name matches, but /etc/init.d alone
        // does not. dpkg -L lists directories as well, and a package that merely has the directory
        // must pass.
        const QRegularExpression service("^/(usr/)?lib/systemd/(system|user)/|^/etc/(init\\.d|systemd)/");
        QDirIterator files(root(), QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
                           QDirIterator::Subdirectories);
        while (files.hasNext()) {
            // Cuts off the unpacking folder but keeps the leading slash, so the same pattern fits
            // these paths and those from dpkg -L.
            const QString path = files.next().mid(root().size());
            QVERIFY2(!service.match(path).hasMatch(), qPrintable(path + " in the package"));
        }
        const QRegularExpression enabling("systemctl|deb-systemd-helper|update-rc\\.d|invoke-rc\\.d");
        for (const QString& script : {"preinst", "postinst", "prerm", "postrm"}) {
            QFile file(g_work.filePath("control/" + script));
            // A package need not have these scripts; one that is absent is passed over.
            if (file.open(QIODevice::ReadOnly)) {
                QVERIFY2(!enabling.match(QString::fromUtf8(file.readAll())).hasMatch(), qPrintable(script));
            }
        }
        // The packages it names, as installed here by scripts/install-deps.sh.
        for (const QString& package : std::as_const(g_depends)) {
            // g_depends holds both sides of an alternative, so each of them has to be installed on
            // this machine, not just one.
            const Run listed = run("dpkg", {"-L", package});
            QVERIFY2(listed.code == 0,
                     qPrintable(package + " is not installed here (scripts/install-deps.sh)"));
            for (const QString& path : listed.out.split('\n', Qt::SkipEmptyParts)) {
                QVERIFY2(!service.match(path).hasMatch(), qPrintable(package + " brings " + path));
            }
        }
    }

    // Every name in Depends is one the archive knows (a typo would make the
    // package uninstallable).
    void dependsNameKnownPackages()
    {
        const QStringList names(g_depends.begin(), g_depends.end());
        const QString policy = run("apt-cache", QStringList{"policy"} + names).out;
        for (const QString& package : names) {
            // Finds the block headed "name:" and skips its lines indented by two spaces up to
            // Candidate. The next package's heading is not indented, so the match cannot run on
            // into another block. A candidate of "(none)" is refused, and a name apt does not know
            // has no block at all.
            const QRegularExpression known("^" + QRegularExpression::escape(package) +
                                               ":\\n(?:  .*\\n)*?  Candidate: (?!\\(none\\))",
                                           QRegularExpression::MultilineOption);
            QVERIFY2(known.match(policy).hasMatch(), qPrintable(package + " is not in the archive"));
        }
    }

    void lintianFindsNoError()
    {
        const QString lintian = QStandardPaths::findExecutable("lintian");
        QVERIFY2(!lintian.isEmpty(), "lintian missing (scripts/install-deps.sh)");
        QElapsedTimer clock;
        clock.start();
        // A limit of 0 shows every occurrence of a tag, so the list of errors is not cut short.
        const Run report = run(lintian, {"--tag-display-limit", "0", g_deb});
        std::printf("lintian (%.1f s):\n%s", double(clock.elapsed()) / 1000, qPrintable(report.out));
        // Only lines that start with "E: " count as errors; warnings are printed above but do not
        // match.
        const QStringList errors = report.out.split('\n').filter(QRegularExpression("^E: "));
        QVERIFY2(errors.isEmpty(), qPrintable(errors.join('\n')));
        // Also catches a lintian run that failed without printing an error line.
        QVERIFY2(report.code == 0, qPrintable(report.out));
    }
};

QTEST_GUILESS_MAIN(TestDebianPackage)
#include "tst_debian_package.moc"
