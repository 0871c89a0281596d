// pelarin-sysproxy: points the desktop's proxy setting at the client's HTTP
// proxy and back. GNOME and other gsettings desktops, and KDE Plasma 5 and 6;
// both where both exist. The user's previous setting is kept in a state file
// and restored by "off".
//
//   pelarin-sysproxy on  --host 127.0.0.1 --port 12307 --state FILE
//   pelarin-sysproxy off --state FILE
//
// Exit status 0 only when the setting was applied everywhere it could be.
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

// The desktops whose settings tools are present.
struct Desktops {
    QString gsettings = QStandardPaths::findExecutable(QStringLiteral("gsettings"));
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

int switchOn(const QString& host, int port, const QString& statePath)
{
    const Desktops d;
    if (!d.any()) {
        std::fprintf(stderr, "pelarin-sysproxy: no gsettings or kwriteconfig found\n");
        return 3;
    }
    // Only the first switch saves: a second "on" (or one after a crash) must not
    // take our own setting for the user's.
    if (!QFile::exists(statePath) && !saveState(statePath, readPrevious(d))) {
        std::fprintf(stderr, "pelarin-sysproxy: cannot save the previous setting\n");
        return 4;
    }
    bool ok = true;
    if (!d.gsettings.isEmpty()) {
        QStringList hosts;
        for (const QString& h : bypass) {
            hosts << quoted(h);
        }
        for (const QString& schema : {QStringLiteral("org.gnome.system.proxy.http"),
                                      QStringLiteral("org.gnome.system.proxy.https")}) {
            ok = gsettingsSet(d, schema, QStringLiteral("host"), quoted(host)) && ok;
            ok = gsettingsSet(d, schema, QStringLiteral("port"), QString::number(port)) && ok;
        }
        ok = gsettingsSet(d, gnomeProxy, QStringLiteral("ignore-hosts"),
                          QLatin1Char('[') + hosts.join(QStringLiteral(", ")) + QLatin1Char(']')) &&
             ok;
        ok = gsettingsSet(d, gnomeProxy, QStringLiteral("mode"), QStringLiteral("'manual'")) && ok;
    }
    if (!d.kwrite.isEmpty()) {
        const QString address = QStringLiteral("http://%1 %2").arg(host).arg(port);
        ok = kdeWrite(d, QStringLiteral("httpProxy"), address) && ok;
        ok = kdeWrite(d, QStringLiteral("httpsProxy"), address) && ok;
        ok = kdeWrite(d, QStringLiteral("NoProxyFor"), bypass.join(QLatin1Char(','))) && ok;
        ok = kdeWrite(d, QStringLiteral("ProxyType"), QStringLiteral("1")) && ok;
        kdeReload();
    }
    return ok ? 0 : 1;
}

int switchOff(const QString& statePath)
{
    const Desktops d;
    if (!d.any()) {
        std::fprintf(stderr, "pelarin-sysproxy: no gsettings or kwriteconfig found\n");
        return 3;
    }
    QJsonObject state;
    QFile file(statePath);
    if (file.open(QIODevice::ReadOnly)) {
        state = QJsonDocument::fromJson(file.readAll()).object();
        file.close();
    }
    bool ok = true;
    if (!d.gsettings.isEmpty()) {
        const QJsonObject gnome = state.value(QStringLiteral("gnome")).toObject();
        if (gnome.isEmpty()) {
            ok = gsettingsSet(d, gnomeProxy, QStringLiteral("mode"), QStringLiteral("'none'")) && ok;
        }
        // Mode last, so that the proxy is never switched on with half-restored values.
        for (auto it = gnomeKeys.crbegin(); it != gnomeKeys.crend(); ++it) {
            const QString name = it->first + QLatin1Char(' ') + it->second;
            if (gnome.contains(name)) {
                ok = gsettingsSet(d, it->first, it->second, gnome.value(name).toString()) && ok;
            }
        }
    }
    if (!d.kwrite.isEmpty()) {
        const QJsonObject kde = state.value(QStringLiteral("kde")).toObject();
        if (kde.isEmpty()) {
            ok = kdeWrite(d, QStringLiteral("ProxyType"), QStringLiteral("0")) && ok;
        }
        for (auto it = kdeKeys.crbegin(); it != kdeKeys.crend(); ++it) {
            if (kde.contains(*it)) {
                ok = kdeWrite(d, *it, kde.value(*it).toString()) && ok;
            }
        }
        kdeReload();
    }
    if (ok) {
        QFile::remove(statePath);
    }
    return ok ? 0 : 1;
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
