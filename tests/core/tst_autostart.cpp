/*
 * Turns the start-at-login entry of each platform on and off and reads back what was stored,
 * either as files in a temporary folder or as values in a fake registry key. The free helpers
 * decode those files without help from the code under test: one undoes desktop-entry escaping, one
 * flattens a property list, one asks an external validator. Slots with a matching _data function
 * run once per row, and each run builds its own folder and objects, so rows do not depend on each
 * other. The last test also points HOME and XDG_CONFIG_HOME at a temporary folder, because there
 * the code under test finds its own paths.
 */
#include "platform/autostart.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QXmlStreamReader>

using namespace pelarin;

namespace {
// A file that cannot be opened reads as empty, so a missing file shows up as a failed comparison
// in the caller and not as an error here.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Parent folders are made first, because most paths the tests write lie in folders that do not
// exist yet under the temporary root. A write of fewer bytes than asked counts as a failure.
bool write(const QString& path, const QByteArray& data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

// The Exec line of a desktop entry read back the way a desktop does: the
// file's string escapes first, then the quoting of its arguments.
QStringList execArguments(const QByteArray& entry)
{
    QString exec;
    // The match is on the start of the line, so TryExec= is not taken for Exec=. If there were
    // several Exec lines the last would win, whatever group it stood in.
    for (const QByteArray& line : entry.split('\n')) {
        if (line.startsWith("Exec=")) {
            exec = QString::fromUtf8(line.mid(5));
        }
    }
    // First pass, the string escapes. A backslash in a path is escaped once for the quoting and
    // once more for the file, so it stands there as four: this loop makes two of them, and the
    // next loop one.
    QString value;
    for (qsizetype i = 0; i < exec.size(); ++i) {
        // A backslash at the very end has nothing to escape; it goes to the else branch and is
        // kept.
        if (exec[i] == QLatin1Char('\\') && i + 1 < exec.size()) {
            const QChar next = exec[++i];
            value += next == QLatin1Char('s')   ? QChar(' ')
                     : next == QLatin1Char('n') ? QChar('\n')
                     : next == QLatin1Char('t') ? QChar('\t')
                     : next == QLatin1Char('r') ? QChar('\r')
                                                : next;
        } else {
            value += exec[i];
        }
    }
    QStringList arguments;
    QString current;
    bool quoted = false;
    // Tells an argument that has begun from none at all: a pair of empty quotes gives an empty
    // argument, while several spaces in a row give nothing.
    bool any = false;
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value[i];
        if (quoted) {
            // Within quotes a backslash hands over the next character as it is, so an escaped
            // quote does not end the argument.
            if (c == QLatin1Char('\\') && i + 1 < value.size()) {
                current += value[++i];
            } else if (c == QLatin1Char('"')) {
                quoted = false;
            } else {
                current += c;
            }
        } else if (c == QLatin1Char('"')) {
            quoted = any = true;
        } else if (c == QLatin1Char(' ')) {
            if (any) {
                arguments << current;
            }
            current.clear();
            any = false;
        } else if (c == QLatin1Char('%') && i + 1 < value.size() && value[i + 1] == QLatin1Char('%')) {
            // Outside quotes a doubled percent sign becomes one, and the second is skipped. Inside
            // quotes both are kept, because the quoted branch is taken before this one.
            current += c;
            ++i;
            any = true;
        } else {
            current += c;
            any = true;
        }
    }
    // The last argument has no space after it to store it, so it is added here.
    if (any) {
        arguments << current;
    }
    return arguments;
}

// desktop-file-validate's verdict: empty when the file passes.
QString validate(const QString& path)
{
    QProcess process;
    // With both streams merged, the tool's message reaches the returned text whichever stream it
    // was printed to.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral("desktop-file-validate"), {path});
    // This is also false when the program could not be started, so a machine without the tool
    // fails the test with this message and does not pass silently.
    if (!process.waitForFinished(30000)) {
        return QStringLiteral("desktop-file-validate did not run");
    }
    const QString output = QString::fromUtf8(process.readAll());
    // A crash, a nonzero exit code or the word "error:" in the output each count as failure, the
    // last even with exit code 0.
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0 ||
        output.contains(QLatin1String("error:"))) {
        // An empty string means "passed" to the callers, so a failure without output returns its
        // exit code as text.
        return output.isEmpty() ? QStringLiteral("exit code %1").arg(process.exitCode()) : output;
    }
    return {};
}

// The top-level dictionary of a property list: each key with its value
// (text, or "true"/"false", or the array's strings joined by newlines).
QHash<QString, QString> plistValues(const QByteArray& data)
{
    QHash<QString, QString> values;
    QXmlStreamReader xml(data);
    // Holds the text of the latest key element until the value that follows it is read; a property
    // list dictionary alternates the two.
    QString key;
    while (!xml.atEnd()) {
        xml.readNext();
        if (!xml.isStartElement()) {
            continue;
        }
        const QString name = xml.name().toString();
        if (name == QLatin1String("key")) {
            key = xml.readElementText();
        } else if (name == QLatin1String("string") || name == QLatin1String("integer")) {
            values.insert(key, xml.readElementText());
        } else if (name == QLatin1String("true") || name == QLatin1String("false")) {
            values.insert(key, name);
        } else if (name == QLatin1String("array")) {
            QStringList items;
            // This inner loop ends at the array's closing tag, so the outer loop goes on with the
            // next key. The strings are taken here and never reach the branch for single strings,
            // which would store each over the one before.
            while (xml.readNextStartElement()) {
                items << xml.readElementText();
            }
            values.insert(key, items.join(QLatin1Char('\n')));
        }
    }
    // Malformed XML makes atEnd() true and so ends the loop early. The error is handed back as an
    // ordinary value, which the caller has to look for before trusting the others.
    if (xml.hasError()) {
        values.insert(QStringLiteral("error"), xml.errorString());
    }
    return values;
}

// The Run key in memory; `refuse` makes every change fail.
class MemoryRunKey final : public RunKey {
public:
    QHash<QString, QString> values;
    // Kept apart from the values, so a name can hold a command and still be switched off, the
    // state runKeyValueQuotesThePath sets up.
    QSet<QString> switchedOff;
    bool refuse = false;

    std::optional<QString> value(const QString& name) const override
    {
        // A missing name gives nullopt, which stays distinct from a name stored with an empty
        // command.
        return values.contains(name) ? std::optional<QString>(values.value(name)) : std::nullopt;
    }
    bool setValue(const QString& name, const QString& command) override
    {
        if (refuse) {
            return false;
        }
        values.insert(name, command);
        return true;
    }
    bool removeValue(const QString& name) override
    {
        if (refuse) {
            return false;
        }
        values.remove(name);
        return true;
    }
    bool disabledByUser(const QString& name) const override { return switchedOff.contains(name); }
    void clearUserChoice(const QString& name) override { switchedOff.remove(name); }
};
} // namespace

// Qt Test runs the private slots one after another on a single object, so the class has no members
// that could carry state from one test into the next.
class TestAutostart : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void xdgEntryStartsTheProgramMinimized_data()
    {
        QTest::addColumn<QString>("program");
        QTest::newRow("plain") << "/usr/bin/pelarin";
        QTest::newRow("space") << "/opt/My Apps/pelarin";
        // Spaces, quotes, a dollar sign and a semicolon would split or change the command if they
        // were written unquoted; the whole path must come back as one argument.
        QTest::newRow("shell characters") << "/home/u/$HOME/it's & <this>;(x)/pelarin";
        // Without the C++ escapes the path is /tmp/a"b\c/pelarin. Both characters also have a
        // meaning inside a quoted Exec argument, and the backslash has one in the file's strings
        // too.
        QTest::newRow("quote and backslash") << "/tmp/a\"b\\c/pelarin";
        // A percent sign starts a field code in an Exec line, so a literal one must survive as
        // exactly one character.
        QTest::newRow("per cent") << "/tmp/100%/pelarin";
        QTest::newRow("non-ASCII") << "/home/用户/应用/pelarin";
    }

    void xdgEntryStartsTheProgramMinimized()
    {
        QFETCH(QString, program);
        QTemporaryDir dir;
        // Neither of the two folders exists yet: isEnabled() has to answer false without them, and
        // setEnabled(true) has to create them.
        const QString folder = dir.filePath(QStringLiteral("config/autostart"));
        XdgAutostart autostart(folder, program);
        QVERIFY(!autostart.isEnabled());

        autostart.setEnabled(true);
        QVERIFY(autostart.isEnabled());
        QCOMPARE(autostart.entryPath(), folder + QStringLiteral("/org.pelarin.Pelarin.desktop"));
        const QByteArray entry = readAll(autostart.entryPath());
        // Comparing the decoded list, not the raw line, proves that the path stayed one argument
        // and that nothing follows --minimized.
        QCOMPARE(execArguments(entry), (QStringList{program, QStringLiteral("--minimized")}));
        // The static function has to give the same bytes as the file, since
        // xdgEntrySwitchedOffByTheDesktop uses it as its sample of our own entry.
        QCOMPARE(entry, XdgAutostart::entry(program));
        const QString verdict = validate(autostart.entryPath());
        QVERIFY2(verdict.isEmpty(), qPrintable(verdict));

        // On again: the one entry, rewritten; off: gone; off again: nothing to do.
        autostart.setEnabled(true);
        QCOMPARE(QDir(folder).entryList(QDir::Files),
                 QStringList{QStringLiteral("org.pelarin.Pelarin.desktop")});
        autostart.setEnabled(false);
        QVERIFY(!QFile::exists(autostart.entryPath()));
        QVERIFY(!autostart.isEnabled());
        autostart.setEnabled(false);
        QVERIFY(QDir(folder).entryList(QDir::Files).isEmpty());
    }

    void xdgEntrySwitchedOffByTheDesktop_data()
    {
        QTest::addColumn<QByteArray>("entry");
        QTest::addColumn<bool>("enabled");
        // On its own this is an entry that starts, so in the rows below the appended lines alone
        // decide the outcome.
        const QByteArray head = "[Desktop Entry]\nType=Application\nName=Pelarin\nExec=pelarin\n";
        QTest::newRow("ours") << XdgAutostart::entry(QStringLiteral("/usr/bin/pelarin")) << true;
        QTest::newRow("hidden") << head + "Hidden=true\n" << false;
        QTest::newRow("hidden with spaces") << head + "Hidden = true\n" << false;
        QTest::newRow("hidden false") << head + "Hidden=false\n" << true;
        QTest::newRow("GNOME switch off") << head + "X-GNOME-Autostart-enabled=false\n" << false;
        // The appended line belongs to the second group, so it must not switch off the entry
        // itself; a plain search for Hidden=true in the file would fail this row.
        QTest::newRow("hidden in another group") << head + "[Desktop Action x]\nHidden=true\n" << true;
    }

    void xdgEntrySwitchedOffByTheDesktop()
    {
        QFETCH(QByteArray, entry);
        QFETCH(bool, enabled);
        QTemporaryDir dir;
        XdgAutostart autostart(dir.path(), QStringLiteral("/usr/bin/pelarin"));
        // The file is put straight at entryPath(), bypassing setEnabled(), as if a desktop's
        // settings had left it there.
        QVERIFY(write(autostart.entryPath(), entry));
        QCOMPARE(autostart.isEnabled(), enabled);
        // Switching on writes our entry over it, which starts.
        autostart.setEnabled(true);
        QVERIFY(autostart.isEnabled());
    }

    void refusedWritesThrow_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("xdg") << "xdg";
        QTest::newRow("launch agent") << "launchd";
    }

    void refusedWritesThrow()
    {
        QFETCH(QString, kind);
        QTemporaryDir dir;
        // A file where the folder should be.
        const QString blocked = dir.filePath(QStringLiteral("blocked"));
        // A regular file in the folder's place makes the write fail for every user, whereas taking
        // away write permission would not stop root.
        QVERIFY(write(blocked, "x"));
        std::unique_ptr<Autostart> autostart;
        if (kind == "xdg") {
            autostart = std::make_unique<XdgAutostart>(blocked, QStringLiteral("/usr/bin/pelarin"));
        } else {
            autostart = std::make_unique<LaunchAgentAutostart>(blocked, QStringLiteral("/usr/bin/pelarin"));
        }
        QVERIFY_THROWS_EXCEPTION(AutostartError, autostart->setEnabled(true));
        // A failed attempt must not leave the entry reported as on.
        QVERIFY(!autostart->isEnabled());
        autostart->setEnabled(false); // nothing there to remove
    }

    void launchAgentRunsTheProgramAtLoad_data()
    {
        QTest::addColumn<QString>("program");
        QTest::newRow("bundle") << "/Applications/Pelarin.app/Contents/MacOS/Pelarin";
        // These characters must be escaped in the property list. The XML reader in plistValues
        // undoes that, so the test compares with the plain path.
        QTest::newRow("markup characters") << "/Users/u/A & <B>/\"Pelarin\".app/Contents/MacOS/Pelarin";
    }

    void launchAgentRunsTheProgramAtLoad()
    {
        QFETCH(QString, program);
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("Library/LaunchAgents"));
        LaunchAgentAutostart autostart(folder, program);
        QVERIFY(!autostart.isEnabled());
        autostart.setEnabled(true);
        QVERIFY(autostart.isEnabled());
        QCOMPARE(autostart.plistPath(), folder + QStringLiteral("/org.pelarin.Pelarin.plist"));
        const QByteArray data = readAll(autostart.plistPath());
        // Looked for in the raw bytes, because plistValues passes over everything that is not an
        // element.
        QVERIFY(data.contains("<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\""));
        const QHash<QString, QString> values = plistValues(data);
        QVERIFY2(!values.contains("error"), qPrintable(values.value("error")));
        QCOMPARE(values.value("Label"), QStringLiteral("org.pelarin.Pelarin"));
        // plistValues joins an array's strings with newlines, so this expects exactly two
        // arguments: the path, unsplit, and the option.
        QCOMPARE(values.value("ProgramArguments"), program + QStringLiteral("\n--minimized"));
        QCOMPARE(values.value("RunAtLoad"), QStringLiteral("true"));

        autostart.setEnabled(false);
        QVERIFY(!QFile::exists(autostart.plistPath()));
        QVERIFY(!autostart.isEnabled());
    }

    void launchAgentSwitchedOff_data()
    {
        QTest::addColumn<QByteArray>("dict");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("disabled") << QByteArray(
                                         "<key>Label</key><string>x</string><key>Disabled</key><true/>")
                                  << false;
        // The key being present is not enough to switch the agent off; its value has to be true.
        QTest::newRow("disabled false")
            << QByteArray("<key>Disabled</key><false/><key>RunAtLoad</key><true/>") << true;
        // The key sits one dictionary deeper, inside Sockets, so it says nothing about the agent
        // itself.
        QTest::newRow("a nested Disabled does not count")
            << QByteArray("<key>Sockets</key><dict><key>Disabled</key><true/></dict>") << true;
        // The string element is never closed, so the closing dict tag added by the test does not
        // match it and the document is malformed. Such a file counts as off.
        QTest::newRow("unreadable") << QByteArray("<key>Label</key><string>x") << false;
    }

    void launchAgentSwitchedOff()
    {
        QFETCH(QByteArray, dict);
        QFETCH(bool, enabled);
        QTemporaryDir dir;
        LaunchAgentAutostart autostart(dir.path(), QStringLiteral("/Applications/Pelarin.app"));
        QVERIFY(write(autostart.plistPath(),
                      "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>" + dict + "</dict></plist>"));
        QCOMPARE(autostart.isEnabled(), enabled);
    }

    void runKeyValueQuotesThePath()
    {
        auto owned = std::make_unique<MemoryRunKey>();
        // Ownership goes to autostart two lines below; this pointer lets the test look at and
        // change the fake key afterwards, and is valid only as long as autostart lives.
        MemoryRunKey* key = owned.get();
        key->switchedOff << QStringLiteral("Pelarin"); // switched off in Task Manager earlier
        RunKeyAutostart autostart(std::move(owned), QStringLiteral("C:/Program Files/Pelarin/pelarin.exe"));
        QVERIFY(!autostart.isEnabled());

        autostart.setEnabled(true);
        // The whole table is compared, so a second value under another name would fail too. The
        // slashes have become backslashes, and the path is in quotes because the space in "Program
        // Files" would otherwise end the program name there.
        QCOMPARE(
            key->values,
            (QHash<QString, QString>{
                {"Pelarin", QStringLiteral("\"C:\\Program Files\\Pelarin\\pelarin.exe\" --minimized")}}));
        // Switching on has to drop the earlier choice made outside the client, or the new value
        // would be there and still start nothing.
        QVERIFY(key->switchedOff.isEmpty());
        QVERIFY(autostart.isEnabled());

        // Switched off again outside the client: the value stays, and starts nothing.
        key->switchedOff << QStringLiteral("Pelarin");
        QVERIFY(!autostart.isEnabled());

        autostart.setEnabled(false);
        QVERIFY(key->values.isEmpty());
        QVERIFY(!autostart.isEnabled());
    }

    // Covers both directions: a refused change must reach the caller as an AutostartError and not
    // pass as done.
    void refusedRunKeyThrows()
    {
        auto owned = std::make_unique<MemoryRunKey>();
        owned->refuse = true;
        RunKeyAutostart autostart(std::move(owned), QStringLiteral("C:/Pelarin/pelarin.exe"));
        QVERIFY_THROWS_EXCEPTION(AutostartError, autostart.setEnabled(true));
        QVERIFY(!autostart.isEnabled());
        // Removing throws as well, although no value was ever stored, because the fake key answers
        // false before it looks for the name.
        QVERIFY_THROWS_EXCEPTION(AutostartError, autostart.setEnabled(false));
    }

    void recoveryEntryWhereTheDesktopReadsIt_data()
    {
        // Together these columns describe one machine: where the client is installed, what its
        // prefix holds, what the desktop reads and what the user's folder held before.
        QTest::addColumn<QString>("prefix");  // under the temporary root
        QTest::addColumn<bool>("carried");    // the installation holds the entry in its prefix
        QTest::addColumn<bool>("prefixRead"); // its folder is among $XDG_CONFIG_DIRS
        QTest::addColumn<QString>("before");  // the user's folder: "", "older", "gone", "hidden"
        QTest::addColumn<QString>("after");   // "copy", "none", "hidden"

        QTest::newRow("~/.local: copied") << "home/u/.local" << true << false << ""
                                          << "copy";
        QTest::newRow("a folder with a space: quoted") << "opt/My Apps" << true << false << ""
                                                       << "copy";
        QTest::newRow("an earlier copy: refreshed") << "home/u/.local" << true << false << "older"
                                                    << "copy";
        // The same installation as in the first row, except that the desktop reads its prefix; a
        // copy would then be a second entry for the same job.
        QTest::newRow("prefix read by the desktop: nothing") << "home/u/.local" << true << true << ""
                                                             << "none";
        QTest::newRow("/usr or /usr/local: nothing") << "usr" << false << false << ""
                                                     << "none";
        QTest::newRow("a copy whose program is gone: removed") << "usr" << false << false << "gone"
                                                               << "none";
        // The user's own file has to stay byte for byte, though without it this installation would
        // get a copy.
        QTest::newRow("switched off by the user: left") << "home/u/.local" << true << false << "hidden"
                                                        << "hidden";
    }

    // A client installed where no desktop reads its recovery entry copies it
    // into the user's autostart folder, naming itself by its path.
    void recoveryEntryWhereTheDesktopReadsIt()
    {
        QFETCH(QString, prefix);
        QFETCH(bool, carried);
        QFETCH(bool, prefixRead);
        QFETCH(QString, before);
        QFETCH(QString, after);

        QTemporaryDir root;
        const QString program = root.filePath(prefix + QStringLiteral("/bin/pelarin"));
        QVERIFY(write(program, "#!/bin/sh\nexit 0\n"));
        // Made executable like an installed program. Nothing in the test runs it; it only has to
        // be there under the path the entry names.
        QVERIFY(QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        // The entry is read from the packaging folder of the source tree, so the test works on the
        // text that is shipped and not on a copy of it.
        const QByteArray installed = readAll(
            QStringLiteral(PELARIN_TEST_SUPPORT_DIR "/../../packaging/linux/") + RecoveryEntry::fileName);
        // The copy has to turn this bare program name into a path. If the packaged line changes,
        // the test stops here and not at a less clear comparison below.
        QVERIFY(installed.contains("\nExec=pelarin --recover-system-proxy\n"));
        if (carried) {
            QVERIFY(
                write(root.filePath(prefix + QStringLiteral("/etc/xdg/autostart/") + RecoveryEntry::fileName),
                      installed));
        }
        const QString userDir = root.filePath(QStringLiteral("home/u/.config/autostart"));
        const QString userPath = userDir + QLatin1Char('/') + RecoveryEntry::fileName;
        const QByteArray hidden = "[Desktop Entry]\nType=Application\nName=x\nExec=pelarin\nHidden=true\n";
        if (before == "older") {
            // An earlier copy that names another program, one that still exists. In the "gone"
            // case the named program is never created, and that is the difference between the two.
            QVERIFY(write(root.filePath(QStringLiteral("old/bin/pelarin")), "#!/bin/sh\n"));
            QVERIFY(QFile::setPermissions(root.filePath(QStringLiteral("old/bin/pelarin")),
                                          QFile::ReadOwner | QFile::ExeOwner));
            QVERIFY(write(userPath, RecoveryEntry::userEntry(installed, root.filePath("old/bin/pelarin"))));
        } else if (before == "gone") {
            QVERIFY(write(userPath, RecoveryEntry::userEntry(installed, root.filePath("gone/bin/pelarin"))));
        } else if (before == "hidden") {
            QVERIFY(write(userPath, hidden));
        }
        // The system folder is always in the list but stays empty; the installation's own folder
        // joins it only in the row where the desktop reads the prefix.
        QStringList configDirs{root.filePath(QStringLiteral("etc/xdg"))};
        if (prefixRead) {
            configDirs << root.filePath(prefix + QStringLiteral("/etc/xdg"));
        }

        RecoveryEntry entry(program, configDirs, userDir);
        QCOMPARE(entry.userPath(), userPath);
        entry.update();
        if (after == "none") {
            QVERIFY(!QFile::exists(userPath));
        } else if (after == "hidden") {
            QCOMPARE(readAll(userPath), hidden);
        } else {
            const QByteArray copy = readAll(userPath);
            QCOMPARE(execArguments(copy), (QStringList{program, QStringLiteral("--recover-system-proxy")}));
            // TryExec takes the path without the quoting Exec needs: with the prefix "opt/My Apps"
            // the space stands in this line as it is.
            QVERIFY(copy.contains("\nTryExec=" + QFile::encodeName(program) + "\n"));
            QVERIFY(copy.contains("\nNoDisplay=true\n"));
            const QString verdict = validate(userPath);
            QVERIFY2(verdict.isEmpty(), qPrintable(verdict));
            // Once in place, the next start leaves it as it is.
            const QDateTime written = QFileInfo(userPath).lastModified();
            // The time is compared as well as the content, since a rewrite with the same bytes
            // would not show in the content.
            entry.update();
            QCOMPARE(readAll(userPath), copy);
            QCOMPARE(QFileInfo(userPath).lastModified(), written);
        }
    }

    void systemEntryPerOs_data()
    {
        // The enum value travels through the table as an int and is cast back when systemAutostart
        // is called.
        QTest::addColumn<int>("os");
        QTest::addColumn<QString>("entry"); // under the temporary home; empty: no entry at all
        QTest::newRow("linux") << int(Os::Linux) << "config/autostart/org.pelarin.Pelarin.desktop";
        QTest::newRow("macos") << int(Os::MacOS) << "Library/LaunchAgents/org.pelarin.Pelarin.plist";
        // Told it is Windows on this machine: there is no registry.
        QTest::newRow("windows elsewhere") << int(Os::Windows) << "";
        QTest::newRow("android") << int(Os::Android) << "";
        QTest::newRow("ios") << int(Os::IOS) << "";
    }

    void systemEntryPerOs()
    {
        QFETCH(int, os);
        QFETCH(QString, entry);
        QTemporaryDir home;
        // Read before the two variables are overwritten. The Linux row finds its entry through
        // XDG_CONFIG_HOME, the macOS row through HOME.
        const QByteArray oldHome = qgetenv("HOME");
        const QByteArray oldConfig = qgetenv("XDG_CONFIG_HOME");
        qputenv("HOME", QFile::encodeName(home.path()));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.filePath(QStringLiteral("config"))));
        // A failing QVERIFY or QCOMPARE returns from the function at once, as does the branch for
        // systems without an entry. The guard puts the variables back on each of these ways out,
        // so later code does not see the temporary home.
        const auto restore = qScopeGuard([&] {
            qputenv("HOME", oldHome);
            qputenv("XDG_CONFIG_HOME", oldConfig);
        });
        const std::unique_ptr<Autostart> autostart = systemAutostart(Os(os));
        // Null is the expected answer exactly where the row names no entry.
        QCOMPARE(autostart != nullptr, !entry.isEmpty());
        if (!autostart) {
            return;
        }
        autostart->setEnabled(true);
        QVERIFY(QFile::exists(home.filePath(entry)));
        // systemAutostart is given no program path, so the entry has to name the running
        // executable, which here is the test itself.
        QVERIFY(readAll(home.filePath(entry))
                    .contains(QFile::encodeName(QCoreApplication::applicationFilePath())));
        autostart->setEnabled(false);
        QVERIFY(!QFile::exists(home.filePath(entry)));
    }
};

QTEST_GUILESS_MAIN(TestAutostart)
#include "tst_autostart.moc"
