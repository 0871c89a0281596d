// pelarin-sysproxy: points the desktop's proxy setting at the client's HTTP
// proxy and back. GNOME and other gsettings desktops, and KDE Plasma 5 and 6;
// both where both exist. The user's previous setting is kept in a state file
// and restored by "off".
//
//   pelarin-sysproxy on  --host 127.0.0.1 --port 12307 --state FILE
//   pelarin-sysproxy off --state FILE
//
// Exit status 0 only when the setting was applied everywhere it could be. An
// "on" that fails part-way puts back the setting it found: status 1 when that
// went through, 5 when not (the saved previous setting is then kept). After
// "on" every value written is read back: status 6, and a line on stderr naming
// the desktop, when a desktop took the writes without keeping them (the
// setting stays saved for "off"). Status 3: this desktop has no system proxy
// setting at all (no org.gnome.system.proxy schema, no kwriteconfig).
// Programs are run with argument lists, never through a shell.
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSaveFile>
#include <QStandardPaths>

#include <cstdio>
#include <optional>

namespace {
const QString gnomeProxy = QStringLiteral("org.gnome.system.proxy");
const QString kdeGroup = QStringLiteral("Proxy Settings");

// schema, key
const QList<std::pair<QString, QString>> gnomeKeys{
    {QStringLiteral("org.gnome.system.proxy"), QStringLiteral("mode")},
    {QStringLiteral("org.gnome.system.proxy"), QStringLiteral("ignore-hosts")},
    {QStringLiteral("org.gnome.system.proxy"), QStringLiteral("use-same-proxy")},
    {QStringLiteral("org.gnome.system.proxy.http"), QStringLiteral("host")},
    {QStringLiteral("org.gnome.system.proxy.http"), QStringLiteral("port")},
    {QStringLiteral("org.gnome.system.proxy.https"), QStringLiteral("host")},
    {QStringLiteral("org.gnome.system.proxy.https"), QStringLiteral("port")},
};
const QStringList kdeKeys{QStringLiteral("ProxyType"), QStringLiteral("httpProxy"),
                          QStringLiteral("httpsProxy"), QStringLiteral("NoProxyFor")};

// Loopback and private ranges go direct.
const QStringList bypass{QStringLiteral("localhost"),     QStringLiteral("127.0.0.0/8"),
                         QStringLiteral("::1"),           QStringLiteral("10.0.0.0/8"),
                         QStringLiteral("172.16.0.0/12"), QStringLiteral("192.168.0.0/16")};

struct Result {
    int exitCode = -1;
    QString output;
};

Result run(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.start(program, arguments);
    if (!process.waitForFinished(15000) || process.exitStatus() != QProcess::NormalExit) {
        process.kill();
        process.waitForFinished(1000);
        return {};
    }
    return {process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()).trimmed()};
}

QString quoted(const QString& text)
{
    return QLatin1Char('\'') + QString(text).replace(QLatin1Char('\''), QStringLiteral("\\'")) +
           QLatin1Char('\'');
}

// gsettings is installed on desktops that never read the proxy schema, and
// some lack the schema itself: only a present schema counts as a desktop.
QString gnomeTool()
{
    QString tool = QStandardPaths::findExecutable(QStringLiteral("gsettings"));
    if (tool.isEmpty() || run(tool, {QStringLiteral("list-keys"), gnomeProxy}).exitCode != 0) {
        return {};
    }
    return tool;
}

// The desktops whose settings tools are present.
struct Desktops {
    QString gsettings = gnomeTool();
    QString kwrite = QStandardPaths::findExecutable(QStringLiteral("kwriteconfig6")).isEmpty()
                         ? QStandardPaths::findExecutable(QStringLiteral("kwriteconfig5"))
                         : QStandardPaths::findExecutable(QStringLiteral("kwriteconfig6"));
    QString kread = QStandardPaths::findExecutable(QStringLiteral("kreadconfig6")).isEmpty()
                        ? QStandardPaths::findExecutable(QStringLiteral("kreadconfig5"))
                        : QStandardPaths::findExecutable(QStringLiteral("kreadconfig6"));
    bool any() const { return !gsettings.isEmpty() || !kwrite.isEmpty(); }
};

bool gsettingsSet(const Desktops& d, const QString& schema, const QString& key, const QString& value)
{
    return run(d.gsettings, {QStringLiteral("set"), schema, key, value}).exitCode == 0;
}

bool kdeWrite(const Desktops& d, const QString& key, const QString& value)
{
    return run(d.kwrite, {QStringLiteral("--file"), QStringLiteral("kioslaverc"), QStringLiteral("--group"),
                          kdeGroup, QStringLiteral("--key"), key, value})
               .exitCode == 0;
}

void kdeReload()
{
    // Running KDE applications re-read kioslaverc on this signal; without a session nothing listens.
    const QString dbusSend = QStandardPaths::findExecutable(QStringLiteral("dbus-send"));
    if (!dbusSend.isEmpty()) {
        run(dbusSend,
            {QStringLiteral("--session"), QStringLiteral("--type=signal"), QStringLiteral("/KIO/Scheduler"),
             QStringLiteral("org.kde.KIO.Scheduler.reparseSlaveConfiguration"), QStringLiteral("string:")});
    }
}

QJsonObject readPrevious(const Desktops& d)
{
    QJsonObject state;
    if (!d.gsettings.isEmpty()) {
        QJsonObject gnome;
        for (const auto& [schema, key] : gnomeKeys) {
            const Result r = run(d.gsettings, {QStringLiteral("get"), schema, key});
            if (r.exitCode == 0) {
                gnome.insert(schema + QLatin1Char(' ') + key, r.output);
            }
        }
        state.insert(QStringLiteral("gnome"), gnome);
    }
    if (!d.kwrite.isEmpty() && !d.kread.isEmpty()) {
        QJsonObject kde;
        for (const QString& key : kdeKeys) {
            const Result r =
                run(d.kread, {QStringLiteral("--file"), QStringLiteral("kioslaverc"),
                              QStringLiteral("--group"), kdeGroup, QStringLiteral("--key"), key});
            if (r.exitCode == 0) {
                kde.insert(key, r.output);
            }
        }
        state.insert(QStringLiteral("kde"), kde);
    }
    return state;
}

bool saveState(const QString& path, const QJsonObject& state)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(QJsonDocument(state).toJson()) >= 0 && file.commit();
}

// Restores a saved setting on the desktops asked for, mode last so that the
// proxy is never switched on with half-restored values. Nothing saved for a
// desktop means no proxy there. True when every write went through.
bool restore(const Desktops& d, const QJsonObject& saved, bool gnome, bool kde)
{
    bool ok = true;
    if (gnome && !d.gsettings.isEmpty()) {
        const QJsonObject values = saved.value(QStringLiteral("gnome")).toObject();
        if (values.isEmpty()) {
            ok = gsettingsSet(d, gnomeProxy, QStringLiteral("mode"), QStringLiteral("'none'")) && ok;
        }
        for (auto it = gnomeKeys.crbegin(); it != gnomeKeys.crend(); ++it) {
            const QString name = it->first + QLatin1Char(' ') + it->second;
            if (values.contains(name)) {
                ok = gsettingsSet(d, it->first, it->second, values.value(name).toString()) && ok;
            }
        }
    }
    if (kde && !d.kwrite.isEmpty()) {
        const QJsonObject values = saved.value(QStringLiteral("kde")).toObject();
        if (values.isEmpty()) {
            ok = kdeWrite(d, QStringLiteral("ProxyType"), QStringLiteral("0")) && ok;
        }
        for (auto it = kdeKeys.crbegin(); it != kdeKeys.crend(); ++it) {
            if (values.contains(*it)) {
                ok = kdeWrite(d, *it, values.value(*it).toString()) && ok;
            }
        }
        kdeReload();
    }
    return ok;
}

// One write of "on": a gsettings key, or a kioslaverc key when schema is empty.
struct Write {
    QString schema;
    QString key;
    QString value;
};

QList<Write> switchOnWrites(const Desktops& d, const QString& host, int port)
{
    QList<Write> writes;
    if (!d.gsettings.isEmpty()) {
        QStringList hosts;
        for (const QString& h : bypass) {
            hosts << quoted(h);
        }
        for (const QString& schema : {QStringLiteral("org.gnome.system.proxy.http"),
                                      QStringLiteral("org.gnome.system.proxy.https")}) {
            writes.append({schema, QStringLiteral("host"), quoted(host)});
            writes.append({schema, QStringLiteral("port"), QString::number(port)});
        }
        writes.append({gnomeProxy, QStringLiteral("ignore-hosts"),
                       QLatin1Char('[') + hosts.join(QStringLiteral(", ")) + QLatin1Char(']')});
        // Otherwise programs that read the https keys alone may go direct. No
        // ftp or SOCKS keys: command-line tools given a SOCKS proxy by the
        // desktop break on it.
        writes.append({gnomeProxy, QStringLiteral("use-same-proxy"), QStringLiteral("true")});
        writes.append({gnomeProxy, QStringLiteral("mode"), QStringLiteral("'manual'")});
    }
    if (!d.kwrite.isEmpty()) {
        // KDE's own form: a space, not a colon, before the port.
        const QString address = QStringLiteral("http://%1 %2").arg(host).arg(port);
        writes.append({{}, QStringLiteral("httpProxy"), address});
        writes.append({{}, QStringLiteral("httpsProxy"), address});
        writes.append({{}, QStringLiteral("NoProxyFor"), bypass.join(QLatin1Char(','))});
        writes.append({{}, QStringLiteral("ProxyType"), QStringLiteral("1")});
    }
    return writes;
}

// What a desktop holds for one write: gsettings prints values in the form
// they are written; kreadconfig prints the raw value.
QString readBack(const Desktops& d, const Write& w)
{
    if (w.schema.isEmpty()) {
        return run(d.kread, {QStringLiteral("--file"), QStringLiteral("kioslaverc"),
                             QStringLiteral("--group"), kdeGroup, QStringLiteral("--key"), w.key})
            .output;
    }
    return run(d.gsettings, {QStringLiteral("get"), w.schema, w.key}).output;
}

// The desktops that took every write without keeping it, each named on stderr.
int reportNotTaken(const Desktops& d, const QList<Write>& writes)
{
    QStringList refused;
    for (const Write& w : writes) {
        const bool kde = w.schema.isEmpty();
        if (kde && d.kread.isEmpty()) {
            continue; // nothing to read it back with
        }
        const QString desktop = kde ? QStringLiteral("KDE") : QStringLiteral("GNOME");
        if (refused.contains(desktop)) {
            continue;
        }
        const QString found = readBack(d, w);
        if (found != w.value) {
            refused << desktop;
            std::fprintf(stderr, "pelarin-sysproxy: %s did not take the proxy setting (%s %s reads \"%s\")\n",
                         qPrintable(desktop), qPrintable(w.schema.isEmpty() ? kdeGroup : w.schema),
                         qPrintable(w.key), qPrintable(found));
        }
    }
    return refused.isEmpty() ? 0 : 6;
}

const char* const noDesktopLine =
    "pelarin-sysproxy: this desktop has no system proxy setting (no org.gnome.system.proxy schema, "
    "no kwriteconfig)\n";

int switchOn(const QString& host, int port, const QString& statePath)
{
    const Desktops d;
    if (!d.any()) {
        std::fprintf(stderr, "%s", noDesktopLine);
        return 3;
    }
    // What a failed switch goes back to: the user's setting, or ours when the
    // proxy is on already.
    const QJsonObject found = readPrevious(d);
    // Only the first switch saves: a second "on" (or one after a crash) must not
    // take our own setting for the user's.
    const bool createsState = !QFile::exists(statePath);
    if (createsState && !saveState(statePath, found)) {
        std::fprintf(stderr, "pelarin-sysproxy: cannot save the previous setting\n");
        return 4;
    }
    bool gnomeTouched = false;
    bool kdeTouched = false;
    bool ok = true;
    const QList<Write> writes = switchOnWrites(d, host, port);
    for (const Write& w : writes) {
        // A refused write may still have landed (a time-out), so it counts as touched.
        if (w.schema.isEmpty()) {
            kdeTouched = true;
            ok = kdeWrite(d, w.key, w.value);
        } else {
            gnomeTouched = true;
            ok = gsettingsSet(d, w.schema, w.key, w.value);
        }
        if (!ok) {
            break;
        }
    }
    if (ok) {
        if (kdeTouched) {
            kdeReload();
        }
        return reportNotTaken(d, writes);
    }
    // Half a switch would leave the desktop pointing at a proxy the caller
    // takes as not running.
    if (!restore(d, found, gnomeTouched, kdeTouched)) {
        // The saved setting stays for a later "off".
        std::fprintf(stderr, "pelarin-sysproxy: not applied, and the earlier setting not fully restored\n");
        return 5;
    }
    if (createsState) {
        QFile::remove(statePath);
    }
    std::fprintf(stderr, "pelarin-sysproxy: not applied; the earlier setting is restored\n");
    return 1;
}

int switchOff(const QString& statePath)
{
    QFile file(statePath);
    if (!file.exists()) {
        // "on" saves the setting it finds before it writes anything: without
        // that file nothing of ours is applied, and the user's setting stays.
        // This also ends a connection on a desktop without a proxy setting.
        return 0;
    }
    const Desktops d;
    if (!d.any()) {
        std::fprintf(stderr, "%s", noDesktopLine);
        return 3;
    }
    QJsonObject state;
    if (file.open(QIODevice::ReadOnly)) {
        state = QJsonDocument::fromJson(file.readAll()).object();
        file.close();
    }
    // On a partial failure the state file stays, so that "off" can be tried again.
    if (!restore(d, state, true, true)) {
        return 1;
    }
    QFile::remove(statePath);
    return 0;
}
} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addPositionalArgument(QStringLiteral("action"), QStringLiteral("on or off"));
    const QCommandLineOption hostOption(QStringLiteral("host"), QStringLiteral("Proxy host."),
                                        QStringLiteral("HOST"), QStringLiteral("127.0.0.1"));
    const QCommandLineOption portOption(QStringLiteral("port"), QStringLiteral("Proxy port."),
                                        QStringLiteral("PORT"), QStringLiteral("12307"));
    const QCommandLineOption stateOption(QStringLiteral("state"), QStringLiteral("Previous-setting file."),
                                         QStringLiteral("FILE"));
    parser.addOptions({hostOption, portOption, stateOption});
    parser.process(app);

    const QString action = parser.positionalArguments().value(0);
    const QString state = parser.value(stateOption);
    bool portOk = false;
    const int port = parser.value(portOption).toInt(&portOk);
    if (state.isEmpty() || !portOk || port <= 0 || port > 65535) {
        std::fprintf(stderr, "pelarin-sysproxy: usage: on|off --state FILE [--host HOST --port PORT]\n");
        return 2;
    }
    if (action == QLatin1String("on")) {
        return switchOn(parser.value(hostOption), port, state);
    }
    if (action == QLatin1String("off")) {
        return switchOff(state);
    }
    std::fprintf(stderr, "pelarin-sysproxy: unknown action\n");
    return 2;
}
