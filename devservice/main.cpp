/*
 * Turns the command line into a ServiceOptions, starts the service and runs the event loop until a
 * signal ends it. Signal handling is set up before the service starts, so a stop request that
 * arrives during startup waits in the socket pair until the loop runs. The address and file paths
 * are printed once start() has returned, and a failed start ends the program with status 1.
 */
#include "service.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QLoggingCategory>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>

using namespace devservice;

namespace {
// onSignal() writes to end 1 and the notifier watches end 0. Global, because a signal handler is
// given no pointer to its data.
int signalPipe[2] = {-1, -1};

// Runs in signal context, where only async-signal-safe calls such as write() are allowed; the Qt
// work waits for the notifier in the event loop.
void onSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(signalPipe[1], &byte, 1);
}

// SIGTERM and SIGINT end the event loop, so the database is closed properly.
void quitOnSignals(QCoreApplication& app)
{
    // Without the pair no handler is installed, and both signals keep the action they had.
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) != 0) {
        return;
    }
    auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [] { QCoreApplication::quit(); });
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    // System calls interrupted by the signal are resumed where possible instead of failing with
    // EINTR.
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
}

quint16 portOption(const QCommandLineParser& parser, const QCommandLineOption& option, quint16 fallback)
{
    if (!parser.isSet(option)) {
        return fallback;
    }
    bool ok = false;
    const uint port = parser.value(option).toUInt(&ok);
    // Checked before the cast, which would wrap: 70000 would become 4464. Zero passes; text, a
    // negative number or an empty value already fails in toUInt().
    if (!ok || port > 65535) {
        std::fprintf(stderr, "devservice: %s is not a port number\n", qPrintable(parser.value(option)));
        std::exit(2);
    }
    return quint16(port);
}
} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("devservice"));
    if (qEnvironmentVariableIsEmpty("QT_LOGGING_RULES")) {
        QLoggingCategory::setFilterRules(QStringLiteral("devservice.*.debug=false"));
    }

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Pelarin development service: the client's API over HTTPS on "
                       "127.0.0.1, with a payment page and a support console."));
    parser.addHelpOption();
    const QCommandLineOption dataOption(
        QStringLiteral("data"),
        QStringLiteral("Data folder (default: %1).").arg(DevService::defaultDataDir()),
        QStringLiteral("DIR"));
    const QCommandLineOption portOpt(QStringLiteral("port"),
                                     QStringLiteral("HTTPS port, 0 for any (default 8443)."),
                                     QStringLiteral("PORT"));
    const QCommandLineOption mqttHostOption(
        QStringLiteral("mqtt-host"),
        QStringLiteral("MQTT broker host, also told to clients (default 127.0.0.1)."),
        QStringLiteral("HOST"));
    const QCommandLineOption mqttPortOption(QStringLiteral("mqtt-port"),
                                            QStringLiteral("MQTT broker port (default 1883)."),
                                            QStringLiteral("PORT"));
    const QCommandLineOption releaseKeyOption(
        QStringLiteral("release-key"),
        QStringLiteral(
            "Secret key that signs the release's installer (default: the build's development key)."),
        QStringLiteral("FILE"));
    parser.addOptions({dataOption, portOpt, mqttHostOption, mqttPortOption, releaseKeyOption});
    parser.process(app);

    ServiceOptions options;
    // Empty without --data, unlike the broker host and key file below, which keep their
    // ServiceOptions defaults when not given.
    options.dataDir = parser.value(dataOption);
    options.port = portOption(parser, portOpt, 8443);
    options.mqttPort = portOption(parser, mqttPortOption, 1883);
    if (parser.isSet(releaseKeyOption)) {
        options.releaseKeyFile = parser.value(releaseKeyOption);
    }
    if (parser.isSet(mqttHostOption)) {
        options.mqttHost = parser.value(mqttHostOption);
    }

    quitOnSignals(app);
    // Declared after app, so it is destroyed first when main() returns from the event loop.
    DevService service(options);
    try {
        service.start();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "devservice: cannot start: %s\n", e.what());
        return 1;
    }
    // Scripts and tests read this line to learn the address.
    std::printf("devservice: listening on %s\n", qPrintable(service.baseUrl().toString()));
    std::printf("devservice: CA certificate %s\n", qPrintable(service.caFile()));
    std::printf("devservice: support console %s/console, events %s/events (key in %s)\n",
                qPrintable(service.baseUrl().toString()), qPrintable(service.baseUrl().toString()),
                qPrintable(service.consoleKeyFile()));
    // Output to a pipe is buffered and exec() does not return until shutdown, so without the flush
    // a waiting script would not see these lines.
    std::fflush(stdout);
    return QCoreApplication::exec();
}
