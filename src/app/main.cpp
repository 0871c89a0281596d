#include "account/user_model.h"
#include "app_config.h"
#include "app_context.h"
#include "deployment.h"
#include "platform/secure_store.h"
#include "platform/session_guard.h"
#include "proxy/http_proxy.h"
#include "proxy/platform_channel.h"
#include "proxy/proxy.h"
#include "proxy/vpn_channel.h"
#include "rpc/jrpc.h"
#include "util/preferences.h"
#include "util/task.h"

#include <QCommandLineParser>
#include <QFont>
#include <QGuiApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QStandardPaths>
#include <QTranslator>

#include <cstdio>
#include <optional>

using namespace pelarin;

namespace {
std::optional<QString> option(const QCommandLineParser& parser, const QCommandLineOption& opt)
{
    return parser.isSet(opt) ? std::optional<QString>(parser.value(opt)) : std::nullopt;
}

void installChinese(QGuiApplication& app)
{
    QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::SimplifiedChineseScript, QLocale::China));
    // Under LANG=C Qt would otherwise pick the Japanese face of the CJK font.
    QFont font(QStringLiteral("Noto Sans CJK SC"));
    font.setStyleHint(QFont::SansSerif);
    QGuiApplication::setFont(font);
    auto* translator = new QTranslator(&app);
    if (translator->load(QLocale(), QStringLiteral("qt"), QStringLiteral("_"),
                         QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        QCoreApplication::installTranslator(translator);
    }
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
    QGuiApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Pelarin"));
    QCoreApplication::setApplicationName(QStringLiteral("Pelarin"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Pelarin proxy client"));
    parser.addHelpOption();
    const QCommandLineOption apiOption(
        QStringLiteral("api"), QStringLiteral("Service API endpoint (https://...)."), QStringLiteral("URL"));
    const QCommandLineOption caOption(QStringLiteral("ca-file"),
                                      QStringLiteral("Extra trusted CA certificates (PEM)."),
                                      QStringLiteral("PATH"));
    parser.addOption(apiOption);
    parser.addOption(caOption);
    parser.process(app);

    PlatformChannel& platform = PlatformChannel::instance();
    DesktopHost host(platform);
    platform.init();

    HttpProxyOptions proxyOptions;
    proxyOptions.platform = &platform;
    proxyOptions.ssrLocal = qEnvironmentVariable("PELARIN_SS_LOCAL");
    proxyOptions.recordPath = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation) +
                              QStringLiteral("/system-proxy-on");
    {
        // A run killed while connected left the system proxy pointing at us: undo that first.
        HttpProxy recovery({}, proxyOptions);
        QCoro::waitFor(recovery.recover());
    }

    installChinese(app);

    AppConfig config;
    std::optional<Jrpc> jrpc;
    try {
        const Deployment deployment = resolveDeployment(option(parser, apiOption), option(parser, caOption));
        JrpcOptions options;
        options.baseUrl = deployment.apiUrl;
        if (!deployment.caFile.isEmpty()) {
            options.extraCaCertificates = loadCaFile(deployment.caFile);
        }
        jrpc.emplace(std::move(options));
        config.init();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "pelarin: cannot start: %s\n", e.what());
        return 1;
    }

    KeychainSecureStore keychain(QStringLiteral("Pelarin"));
    PreferenceStore preferences(PreferenceStore::defaultFilePath(), &keychain);
    UserModel user(preferences);
    VpnProxy vpn(VpnProxy::platformBackend(proxyOptions, VpnChannel::instance()));
    const AppContext context{&config, &*jrpc, &preferences, &user, &Clock::system()};
    Q_UNUSED(context)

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
    QQmlApplicationEngine engine;
    engine.setInitialProperties({{QStringLiteral("appName"), config.appName()}});
    QObject::connect(
        &engine, &QQmlApplicationEngine::objectCreationFailed, &app, [] { QCoreApplication::exit(1); },
        Qt::QueuedConnection);
    engine.load(QUrl(QStringLiteral("qrc:/qml/Main.qml")));
    CloseToHost closeToHost(host);
    for (QObject* root : engine.rootObjects()) {
        if (auto* window = qobject_cast<QQuickWindow*>(root)) {
            window->installEventFilter(&closeToHost);
        }
    }
    return QGuiApplication::exec();
}
