// The programs each system runs, and how they are told what to do.
#include "proxy/http_proxy.h"
#include "proxy/http_proxy_parts.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <qcoro/qcoroprocess.h>

namespace pelarin {

using proxy_ports::http;
using proxy_ports::socks;

std::optional<Command> HttpProxy::_ssrLocalCommand() const
{
    switch (m_options.os) {
    case Os::Windows:
        return Command{QStringLiteral("ss-local\\ss-local"), _buildSsrArgs()};
    case Os::MacOS:
        if (!m_resourcePath) {
            return std::nullopt;
        }
        return Command{*m_resourcePath + QStringLiteral("/ss-local"), _buildSsrArgs()};
    case Os::Linux:
        return _linuxLocalClient();
    default:
        return std::nullopt;
    }
}

bool HttpProxy::_oneProgram() const
{
    return m_options.os == Os::Linux;
}

std::optional<Command> HttpProxy::_linuxLocalClient() const
{
    if (m_ssrLocal.isEmpty()) {
        return std::nullopt;
    }
    // The settings travel in a file: a command line is readable by every user.
    QStringList arguments{QStringLiteral("-c"),
                          _localConfigPath(),
                          QStringLiteral("--http-listen"),
                          listenAddress + QLatin1Char(':') + http,
                          QStringLiteral("--status"),
                          QStringLiteral("--mode"),
                          m_mode == ProxyMode::smart ? QStringLiteral("smart") : QStringLiteral("global")};
    if (!m_options.rulesDir.isEmpty()) {
        arguments << QStringLiteral("--rules") << m_options.rulesDir;
    }
    return Command{m_ssrLocal, arguments};
}

QString HttpProxy::_localConfigPath() const
{
    return m_options.runtimeDir + QStringLiteral("/ss-local.json");
}

QByteArray HttpProxy::_localConfig() const
{
    const Profile& p = *m_profile;
    // The profile holds one character per byte; the program reads UTF-8.
    const auto text = [](const QString& latin1) {
        return QString::fromUtf8(latin1.toLatin1());
    };
    QJsonObject json{
        {QStringLiteral("server"), text(p.server)},       {QStringLiteral("server_port"), p.port.toInt()},
        {QStringLiteral("password"), text(p.password)},   {QStringLiteral("method"), text(p.method)},
        {QStringLiteral("local_address"), listenAddress}, {QStringLiteral("local_port"), socksPort}};
    json.insert(QStringLiteral("protocol"), text(p.protocol));
    json.insert(QStringLiteral("protocol_param"), text(p.protocolParam));
    json.insert(QStringLiteral("obfs"), text(p.obfs));
    json.insert(QStringLiteral("obfs_param"), text(p.obfsParam));
    return QJsonDocument(json).toJson(QJsonDocument::Compact);
}

QStringList HttpProxy::_ssrLocalCandidates() const
{
    if (!m_options.ssrLocal.isEmpty()) {
        return {m_options.ssrLocal};
    }
    const QString beside = QCoreApplication::applicationDirPath();
    return {beside + QStringLiteral("/pelarin-ss-local"),
            QDir::cleanPath(beside + QStringLiteral("/../libexec/pelarin/pelarin-ss-local"))};
}

namespace {
// "features: ssr ..." among the lines a local client prints for --capabilities.
bool saysSsr(const QByteArray& output)
{
    const QList<QByteArray> lines = output.split('\n');
    for (const QByteArray& line : lines) {
        if (line.startsWith("features:") && line.mid(9).simplified().split(' ').contains("ssr")) {
            return true;
        }
    }
    return false;
}
} // namespace

QCoro::Task<> HttpProxy::_findSsrLocal()
{
    // Decided by what the program says, not where it lies: Debian's ss-local
    // under our name must not be handed an SSR node.
    m_ssrLocal.clear();
    const QStringList candidates = _ssrLocalCandidates();
    const QStringList arguments{QStringLiteral("--capabilities")};
    for (const QString& candidate : candidates) {
        if (!QFileInfo(candidate).isExecutable()) {
            continue;
        }
        QProcess probe;
        co_await qCoro(probe).start(candidate, arguments);
        const bool ended = co_await qCoro(probe).waitForFinished(std::chrono::seconds(3));
        if (!ended) {
            probe.kill();
            probe.waitForFinished(1000);
            continue;
        }
        const QByteArray output = probe.readAllStandardOutput();
        if (saysSsr(output)) {
            m_ssrLocal = candidate;
            co_return;
        }
        qCDebug(lcProxy).noquote() << candidate + QStringLiteral(" does not speak ShadowsocksR; not used");
    }
}

std::optional<Command> HttpProxy::_converterCommand() const
{
    switch (m_options.os) {
    case Os::Windows:
        return Command{QStringLiteral("socks2http"), {http, listenAddress, socks, QStringLiteral("local")}};
    case Os::MacOS:
        if (!m_resourcePath) {
            return std::nullopt;
        }
        return Command{*m_resourcePath + QStringLiteral("/privoxy"),
                       {QStringLiteral("--no-daemon"), m_options.privoxyConfigPath}};
    default:
        return std::nullopt; // Linux: the local client serves HTTP itself
    }
}

std::optional<Command> HttpProxy::_proxyOnCommand() const
{
    switch (m_options.os) {
    case Os::Windows:
        return Command{QStringLiteral("sysproxy"),
                       {QStringLiteral("global"), listenAddress + QLatin1Char(':') + http}};
    case Os::MacOS:
        return Command{m_options.macProxyTool,
                       {QStringLiteral("-m"), QStringLiteral("global"), QStringLiteral("-p"), socks,
                        QStringLiteral("-r"), http}};
    case Os::Linux:
        if (!QFileInfo(m_options.sysproxyHelper).isExecutable()) {
            return std::nullopt;
        }
        return Command{m_options.sysproxyHelper,
                       {QStringLiteral("on"), QStringLiteral("--host"), listenAddress,
                        QStringLiteral("--port"), http, QStringLiteral("--state"), m_options.sysproxyState}};
    default:
        return std::nullopt;
    }
}

std::optional<Command> HttpProxy::_proxyOffCommand() const
{
    switch (m_options.os) {
    case Os::Windows:
        return Command{QStringLiteral("sysproxy"), {QStringLiteral("set"), QStringLiteral("1"), QString()}};
    case Os::MacOS:
        return Command{m_options.macProxyTool, {QStringLiteral("-m"), QStringLiteral("off")}};
    case Os::Linux:
        if (!QFileInfo(m_options.sysproxyHelper).isExecutable()) {
            return std::nullopt;
        }
        return Command{m_options.sysproxyHelper,
                       {QStringLiteral("off"), QStringLiteral("--state"), m_options.sysproxyState}};
    default:
        return std::nullopt;
    }
}

QList<Command> HttpProxy::_cleanupCommands() const
{
    switch (m_options.os) {
    case Os::Windows: {
        const auto taskkill = [](const QString& image) {
            return Command{QStringLiteral("taskkill"),
                           {QStringLiteral("/f"), QStringLiteral("/t"), QStringLiteral("/im"), image}};
        };
        return {taskkill(QStringLiteral("ss-local.exe")), taskkill(QStringLiteral("socks2http.exe"))};
    }
    case Os::MacOS:
        return {Command{QStringLiteral("killall"), {QStringLiteral("ss-local")}},
                Command{QStringLiteral("killall"), {QStringLiteral("privoxy")}}};
    default:
        return {};
    }
}

QStringList HttpProxy::_buildSsrArgs() const
{
    const Profile& p = *m_profile;
    return {QStringLiteral("-s"), p.server,      QStringLiteral("-p"), p.port,
            QStringLiteral("-k"), p.password,    QStringLiteral("-m"), p.method,
            QStringLiteral("-O"), p.protocol,    QStringLiteral("-G"), p.protocolParam,
            QStringLiteral("-o"), p.obfs,        QStringLiteral("-g"), p.obfsParam,
            QStringLiteral("-b"), listenAddress, QStringLiteral("-l"), socks};
}

QByteArray HttpProxy::privoxyConfig()
{
    return QByteArrayLiteral("listen-address 127.0.0.1:12307\n"
                             "toggle 1\n"
                             "enable-remote-toggle 1\n"
                             "enable-remote-http-toggle 1\n"
                             "enable-edit-actions 0\n"
                             "enforce-blocks 0\n"
                             "buffer-limit 4096\n"
                             "forwarded-connect-retries  0\n"
                             "accept-intercepted-requests 0\n"
                             "allow-cgi-request-crunching 0\n"
                             "split-large-forms 0\n"
                             "keep-alive-timeout 5\n"
                             "socket-timeout 60\n"
                             "\n"
                             "forward-socks5 / 0.0.0.0:12308 .\n"
                             "forward         192.168.*.*/     .\n"
                             "forward         10.*.*.*/        .\n"
                             "forward         127.*.*.*/       .\n"
                             "      ");
}

} // namespace pelarin
