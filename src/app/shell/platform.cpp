#include "shell/platform.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcPlatform, "pelarin.platform")

namespace pelarin {

bool Platform::launchable(Os os, const QUrl& url)
{
    if (!url.isValid()) {
        return false;
    }
    // QUrl gives the scheme as written; schemes are case-insensitive.
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https") || scheme == QLatin1String("http")) {
        return !url.host().isEmpty();
    }
    if (scheme == QLatin1String("tg") || scheme == QLatin1String("pelarin")) {
        return true;
    }
    const bool phone = os == Os::Android || os == Os::IOS;
    return phone && (scheme == QLatin1String("alipays") || scheme == QLatin1String("alipay") ||
                     scheme == QLatin1String("weixin"));
}

namespace {
bool allowed(Os os, const QUrl& url)
{
    if (Platform::launchable(os, url)) {
        return true;
    }
    // The scheme only: the rest of a payment address is the order's.
    qCWarning(lcPlatform) << "refused to open an address of scheme" << url.scheme() << "outside the client";
    return false;
}
} // namespace

bool Platform::canLaunch(const QUrl& url)
{
    return allowed(m_os, url) && systemCanOpen(url);
}

bool Platform::launch(const QUrl& url)
{
    return allowed(m_os, url) && systemOpen(url);
}

bool Platform::launchFile(const QString& path)
{
    return systemOpen(QUrl::fromLocalFile(path));
}

void Platform::setWindowShown(bool shown)
{
    m_windowHidden = !shown;
    _publish(shown ? AppLifecycleState::resumed : AppLifecycleState::paused);
}

void Platform::reportSystemState(AppLifecycleState state)
{
    // Hidden in the tray, the window losing focus is no news.
    if (!m_windowHidden) {
        _publish(state);
    }
}

void Platform::_publish(AppLifecycleState state)
{
    if (state != m_published) {
        m_published = state;
        Q_EMIT lifecycleChanged(state);
    }
}

SystemPlatform::SystemPlatform(Os os, QObject* parent)
    : Platform(os, parent)
{
    if (auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        connect(gui, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
            switch (state) {
            case Qt::ApplicationActive:
                reportSystemState(AppLifecycleState::resumed);
                break;
            case Qt::ApplicationInactive:
                reportSystemState(AppLifecycleState::inactive);
                break;
            case Qt::ApplicationHidden:
            case Qt::ApplicationSuspended:
                reportSystemState(AppLifecycleState::paused);
                break;
            }
        });
    }
}

QCoro::Task<std::optional<PermissionStatus>> SystemPlatform::requestStoragePermission()
{
    co_return PermissionStatus::granted;
}

void SystemPlatform::openAppSettings()
{
    qCDebug(lcPlatform) << "no application settings page on this system";
}

void SystemPlatform::leaveApp()
{
    QCoreApplication::quit();
}

void SystemPlatform::exitProcess(int code)
{
    // Through the event loop, so the proxy back end still restores the system proxy.
    QCoreApplication::exit(code);
}

bool SystemPlatform::systemCanOpen(const QUrl& url)
{
    // Web addresses always have a browser; other schemes need a registered handler,
    // which only the attempt itself reveals on a desktop.
    return url.isValid() && !url.scheme().isEmpty();
}

bool SystemPlatform::systemOpen(const QUrl& url)
{
    return QDesktopServices::openUrl(url);
}

void SystemPlatform::copyText(const QString& text)
{
    QGuiApplication::clipboard()->setText(text);
}

Os osFromEnvironment()
{
    // Case and outer spaces do not matter: " MacOS " is read as "macos". Unset and blank both mean
    // the real system, without a warning.
    const QString value = qEnvironmentVariable("PELARIN_OS").trimmed().toLower();
    if (value.isEmpty()) {
        return currentOs();
    }
    for (Os os : {Os::Windows, Os::MacOS, Os::Linux, Os::Android, Os::IOS}) {
        // Accepts just the spellings osName() produces, so both stay in step.
        if (osName(os) == value) {
            return os;
        }
    }
    qCWarning(lcPlatform) << "PELARIN_OS" << value
                          << "is not one of windows, macos, linux, android, ios; ignored";
    return currentOs();
}

} // namespace pelarin
