/*
 * Turns termination signals into an orderly exit: the handler writes the signal number into a
 * socket pair, a notifier on the other end wakes _onSignal() in the event loop, and that runs the
 * teardown once before exiting. The pair is global because a signal handler is given no object, so
 * only one guard may exist at a time.
 */
#include "platform/session_guard.h"

#include "util/task.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QSocketNotifier>

#if defined(Q_OS_UNIX)
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

Q_LOGGING_CATEGORY(lcSession, "pelarin.session")

namespace pelarin {

#if defined(Q_OS_UNIX)
namespace {
int g_signalPipe[2] = {-1, -1};
constexpr int handled[] = {SIGTERM, SIGINT, SIGHUP};

// Only async-signal-safe work here: the number goes through a socket to the event loop.
void onSignal(int number)
{
    const char byte = char(number);
    [[maybe_unused]] const auto written = ::write(g_signalPipe[1], &byte, 1);
}
} // namespace
#endif

SessionGuard::SessionGuard(Teardown teardown, QObject* parent)
    : QObject(parent)
    , m_teardown(std::move(teardown))
{
#if defined(Q_OS_UNIX)
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_signalPipe) != 0) {
        qCWarning(lcSession) << "no signal socket: the session end will not be handled";
        return;
    }
    ::fcntl(g_signalPipe[1], F_SETFL, O_NONBLOCK);
    m_notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &SessionGuard::_onSignal);
    // Installed last, once the socket and its reader exist, so that the handler has somewhere to
    // write.
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int number : handled) {
        ::sigaction(number, &action, nullptr);
    }
#endif
}

SessionGuard::~SessionGuard()
{
#if defined(Q_OS_UNIX)
    // Without a notifier no handler was installed. The default actions come back before the
    // sockets close, so no handler writes to a closed descriptor.
    if (m_notifier) {
        for (int number : handled) {
            ::signal(number, SIG_DFL);
        }
        ::close(g_signalPipe[0]);
        ::close(g_signalPipe[1]);
        g_signalPipe[0] = g_signalPipe[1] = -1;
    }
#endif
}

void SessionGuard::_onSignal()
{
#if defined(Q_OS_UNIX)
    char number = 0;
    if (::read(g_signalPipe[0], &number, 1) != 1) {
        return;
    }
    Q_EMIT signalled(number);
    if (m_tearingDown) {
        return; // a second signal while tearing down changes nothing
    }
    m_tearingDown = true;
    qCInfo(lcSession) << "signal" << int(number) << "received: disconnecting before exit";
    // The lambda captures nothing: the teardown is a parameter, which the coroutine frame keeps,
    // while captures would go with the temporary lambda.
    spawn(
        [](Teardown teardown) -> QCoro::Task<> {
            try {
                co_await teardown();
            } catch (const std::exception& e) {
                qCWarning(lcSession) << "teardown failed:" << e.what();
            }
            QCoreApplication::exit(0);
        }(m_teardown),
        "teardown at the end of the session");
#endif
}

} // namespace pelarin
