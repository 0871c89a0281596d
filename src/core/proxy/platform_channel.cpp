/*
 * Joins the two ends of one method channel: PlatformChannel is the application's end, DesktopHost
 * the window host's. A close request enters at requestClose(), reaches the handler that init()
 * installs, and goes on to the close callback or, without one, to terminate(). On macOS
 * terminate() asks the host's handler to quit; on other systems it calls m_exitProcess directly.
 * init() has to run before the first close request, or its handler is not there to take it.
 */
#include "proxy/platform_channel.h"

#include <QCoreApplication>
#include <QDir>

namespace pelarin {

// An empty exitProcess is replaced by a function that leaves the Qt event loop with code 0, so
// terminate() can call m_exitProcess untested.
PlatformChannel::PlatformChannel(Os os, std::function<void()> exitProcess)
    : m_os(os)
    , m_exitProcess(exitProcess ? std::move(exitProcess) : [] { QCoreApplication::exit(0); })
    , m_channel(channelName)
{
}

PlatformChannel& PlatformChannel::instance()
{
    static PlatformChannel channel;
    return channel;
}

void PlatformChannel::init()
{
    m_channel.setMethodCallHandler([this](MethodCall call) -> QCoro::Task<QVariant> {
        if (call.method != QLatin1String("onClose")) {
            throw MissingPluginException(call.method);
        }
        if (m_close) {
            m_close();
        } else {
            co_await terminate();
        }
        co_return QVariant();
    });
}

QCoro::Task<> PlatformChannel::terminate()
{
    if (m_os != Os::MacOS) {
        // Quitting the event loop rather than the process lets the proxy
        // back end restore the system proxy on the way out.
        m_exitProcess();
        co_return;
    }
    try {
        co_await m_channel.invokeMethod(QStringLiteral("terminate"));
    } catch (const PlatformException&) {
        // The host ends the application or it does not; nothing to add.
    }
}

QCoro::Task<std::optional<QString>> PlatformChannel::resourcePath()
{
    std::optional<QString> path;
    try {
        const QVariant answer = co_await m_channel.invokeMethod(QStringLiteral("resourcePath"));
        // An answer of another type, such as a null variant, leaves path empty, the same result as
        // a PlatformException.
        if (answer.typeId() == QMetaType::QString) {
            path = answer.toString();
        }
    } catch (const PlatformException&) {
    }
    co_return path;
}

DesktopHost::DesktopHost(PlatformChannel& platform, Os os)
    : m_platform(&platform)
{
    // Only os is captured, by value, so the handler does not need this DesktopHost to stay alive.
    platform.channel().setNativeHandler([os](MethodCall call) -> QCoro::Task<QVariant> {
        if (call.method == QLatin1String("resourcePath")) {
            co_return resourceFolder(os);
        }
        if (call.method == QLatin1String("terminate")) {
            QCoreApplication::quit();
            co_return QVariant();
        }
        throw MissingPluginException(call.method);
    });
}

QCoro::Task<> DesktopHost::requestClose()
{
    co_await m_platform->channel().receive({QStringLiteral("onClose"), {}});
}

QString DesktopHost::resourceFolder(Os os)
{
    const QString dir = QCoreApplication::applicationDirPath();
    // In an application bundle the programs lie in Contents/Resources.
    return os == Os::MacOS ? QDir::cleanPath(dir + QStringLiteral("/../Resources")) : dir;
}

} // namespace pelarin
