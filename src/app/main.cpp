#include "account/user_model.h"
#include "app_config.h"
#include "app_context.h"
#include "deployment.h"
#include "node/latency_probe.h"
#include "node/node.h"
#include "platform/autostart.h"
#include "platform/notifier.h"
#include "platform/secure_store.h"
#include "platform/session_guard.h"
#include "proxy/failover.h"
#include "proxy/http_proxy.h"
#include "proxy/platform_channel.h"
#include "proxy/proxy.h"
#include "proxy/tunnel_watch.h"
#include "proxy/vpn_channel.h"
#include "rpc/jrpc.h"
#include "shell/chinese.h"
#include "shell/network_factory.h"
#include "shell/pelarin_app.h"
#include "shell/platform.h"
#include "shell/recovery_command.h"
#include "shell/single_instance.h"
#include "shell/startup_trace.h"
#include "shell/window_geometry.h"
#include "support/conversation_store.h"
#include "support/message.h"
#include "tray/notifications.h"
#include "tray/tray_state.h"
#include "upgrade/installer_check.h"
#include "util/log_file.h"
#include "util/preferences.h"
#include "util/task.h"

#include <QCommandLineParser>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QStandardPaths>
#include <QtQml/qqmlextensionplugin.h>

#include <cstdio>
#include <cstring>
#include <optional>

Q_IMPORT_QML_PLUGIN(PelarinPlugin)

using namespace pelarin;

namespace {
std::optional<QString> option(const QCommandLineParser& parser, const QCommandLineOption& opt)
{
    return parser.isSet(opt) ? std::optional<QString>(parser.value(opt)) : std::nullopt;
}

// Closing the window goes to the desktop host, which asks the client.
class CloseToHost : public QObject {
public:
    explicit CloseToHost(DesktopHost& host)
        : m_host(&host)
    {
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Close) {
            event->ignore();
            spawn(m_host->requestClose(), "window close");
            return true;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    DesktopHost* m_host;
};
} // namespace

int main(int argc, char* argv[])
{
    traceStartupStep("main");
    // The login entry's run: before any GUI, which a session may not have yet.
    if (wantsRecoveryOnly(argc, argv)) {
        return runRecoveryCommand(argc, argv);
    }
    // Also without a display.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0 || std::strcmp(argv[i], "-v") == 0) {
            std::printf("%s\n", versionText().toLocal8Bit().constData());
            return 0;
        }
    }

    // 1. The toolkit's binding to the host.
    QGuiApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Pelarin"));
    QCoreApplication::setApplicationName(QStringLiteral("Pelarin"));
    // The window belongs to the launcher entry (its name, its icon).
    QGuiApplication::setDesktopFileName(QStringLiteral(PELARIN_APP_ID));
    // Our log lines also go to a file that support can ask for.
    LogFile logFile(LogFile::defaultDir());
    logFile.install();

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Pelarin proxy client"));
    parser.addHelpOption();
    parser.addVersionOption(); // answered above, listed by --help
    const QCommandLineOption apiOption(
        QStringLiteral("api"), QStringLiteral("Service API endpoint (https://...)."), QStringLiteral("URL"));
    const QCommandLineOption caOption(QStringLiteral("ca-file"),
                                      QStringLiteral("Extra trusted CA certificates (PEM)."),
                                      QStringLiteral("PATH"));
    const QCommandLineOption minimizedOption(QStringLiteral("minimized"),
                                             QStringLiteral("Start hidden in the tray, where there is one."));
    parser.addOption(apiOption);
    parser.addOption(caOption);
    parser.addOption(QCommandLineOption(QString::fromLatin1(recoveryCommandOption + 2),
                                        QStringLiteral("Only undo what a crashed run left, then exit.")));
    parser.addOption(minimizedOption);
    parser.process(app);
    traceStartupStep("application");

    // Before anything touches the system proxy: a second launch only brings
    // the running window to the front.
    const QString preferencesPath = PreferenceStore::defaultFilePath();
    const QString instanceKey = SingleInstance::defaultKey(preferencesPath);
    SingleInstance instance(instanceKey);
    if (!instance.claim()) {
        return 0;
    }
    traceStartupStep("single instance");

    const Os os = osFromEnvironment();
    // Installed where no desktop reads its recovery entry: a copy in the user's folder.
    updateRecoveryEntry();

    // 2. The handler for the desktop host's calls.
    PlatformChannel platform(os);
    DesktopHost host(platform, os);
    platform.init();

    // Keyed like the single-instance lock: a client with another configuration
    // folder keeps to its own record, saved setting and programs.
    HttpProxyOptions proxyOptions = desktopProxyOptions(instanceKey);
    proxyOptions.os = os;
    proxyOptions.platform = &platform;
    proxyOptions.ssrLocal = qEnvironmentVariable("PELARIN_SS_LOCAL");
    {
        // A run killed while connected left the system proxy pointing at us: undo that first.
        HttpProxy recovery({}, proxyOptions);
        QCoro::waitFor(recovery.recover());
    }
    traceStartupStep("recovery");

    installChinese(app);
    traceStartupStep("locale");

    // 3. The configuration; without it no window opens.
    AppConfig config(os);
    std::optional<Jrpc> jrpc;
    try {
        const Deployment deployment = resolveDeployment(option(parser, apiOption), option(parser, caOption));
        JrpcOptions options;
        options.baseUrl = deployment.apiUrl;
        if (!deployment.caFile.isEmpty()) {
            checkCaFile(deployment.caFile);
            options.caFile = deployment.caFile;
        }
        jrpc.emplace(std::move(options));
        config.init();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "pelarin: cannot start: %s\n", e.what());
        return 1;
    }

    traceStartupStep("configuration");

    // 4. The global models, then the application.
    KeychainSecureStore keychain(QStringLiteral("Pelarin"));
    PreferenceStore preferences(preferencesPath, &keychain);
    UserModel user(preferences);
    NodeModel nodes;
    MessageModel messages;
    VpnProxy vpn(VpnProxy::platformBackend(proxyOptions, VpnChannel::instance()));
    SystemPlatform system(os);
    // After a resume or a network change the tunnel is checked and, when it can
    // be, restored. Made at the first connection: nothing to watch before it,
    // and nothing added to the start.
    std::optional<TunnelWatch> tunnelWatch;
    QObject::connect(&vpn, &VpnProxy::changed, &vpn, [&vpn, &tunnelWatch, &jrpc, os] {
        auto* desktop = dynamic_cast<HttpProxy*>(vpn.backend());
        if (!tunnelWatch && desktop && vpn.state() == ProxyState::connected) {
            TunnelWatchOptions watchOptions;
            watchOptions.target = jrpc->options().baseUrl;
            watchOptions.networkInformation = os != Os::Linux;
            tunnelWatch.emplace(*desktop, watchOptions);
        }
    });
    // The node list's figures: measured through our local client, to the service's address.
    LatencyProberOptions probeOptions;
    probeOptions.program = LatencyProber::findProgram(proxyOptions.ssrLocal);
    probeOptions.runtimeDir = proxyOptions.runtimeDir;
    const QString probeUrl = qEnvironmentVariable("PELARIN_PROBE_URL");
    probeOptions.target = probeUrl.isEmpty() ? jrpc->options().baseUrl : QUrl(probeUrl);
    LatencyProber prober(probeOptions);
    PelarinApp::Globals globals{
        AppContext{&config, &*jrpc, &preferences, &user, &Clock::system(), &nodes, &messages}, &vpn, &system,
        &platform};
    globals.prober = &prober;
    PelarinApp pelarinApp(globals, defaultRoutes());
    // A connection through the smart node's choice moves on by itself when its node stops answering.
    Failover failover(vpn, pelarinApp.context(), &prober);
    QObject::connect(&failover, &Failover::switched, &pelarinApp.messenger(), &Messenger::showSnackbar);
    traceStartupStep("models");

    // However the process ends, the system proxy is switched off and the programs stopped.
    SessionGuard session([&vpn]() -> QCoro::Task<> { co_await vpn.disconnect(); });
    const auto lastMoment = [&vpn] {
        if (auto* desktop = dynamic_cast<HttpProxy*>(vpn.backend())) {
            desktop->shutdownNow();
        }
    };
    QObject::connect(&app, &QCoreApplication::aboutToQuit, lastMoment);
    QObject::connect(&app, &QGuiApplication::commitDataRequest, lastMoment);

    QQuickStyle::setStyle(QStringLiteral("Material"));
    const WindowGeometry geometry(QFileInfo(preferencesPath).dir().filePath(QStringLiteral("window.ini")));
    const QRect placed = geometry.restore();

    // Pictures from the service trust the same authorities as its calls.
    NetworkFactory networkFactory(*jrpc);
    QQmlApplicationEngine engine;
    engine.setNetworkAccessManagerFactory(&networkFactory);
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    traceStartupStep("engine");
    engine.load(qmlUrl(QStringLiteral("shell/Main.qml")));

    auto* window = engine.rootObjects().isEmpty()
                       ? nullptr
                       : qobject_cast<QQuickWindow*>(engine.rootObjects().constFirst());
    if (!window) {
        std::fprintf(stderr, "pelarin: cannot start: the main window could not be made\n");
        return 1;
    }
    traceStartupStep("main window");
    CloseToHost closeToHost(host);
    installFrameTrace(*window, pelarinApp.navigator());
    window->setGeometry(placed);
    window->installEventFilter(&closeToHost);
    QObject::connect(&app, &QCoreApplication::aboutToQuit, window,
                     [window, &geometry] { geometry.save(*window); });
    pelarinApp.drawIn(*window);
    pelarinApp.start();
    traceStartupStep("start-up page");
    TrayState tray(pelarinApp, window);
    QObject::connect(&instance, &SingleInstance::activationRequested, &tray, &TrayState::showWindow);
    const auto notifier =
        systemNotifier([&tray](const QString& title, const QString& body) { tray.showMessage(title, body); });
    Notifications notifications(vpn, user, *notifier, [window] { return window->isActive(); });
    traceStartupStep("tray and notifications");
    if (parser.isSet(minimizedOption)) {
        tray.start(engine, true);
    } else {
        // The icon after the first frame, so that it costs the start nothing.
        window->show();
        traceStartupStep("shown");
        QObject::connect(
            &pelarinApp, &PelarinApp::firstFrameDrawn, &tray, [&tray, &engine] { tray.start(engine, false); },
            Qt::SingleShotConnection);
    }
    const int status = QGuiApplication::exec();
    pelarinApp.navigator().clear();
    ConversationStore::waitForWrites();
    return status;
}
