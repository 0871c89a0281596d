/*
 * Carries out the screens' system requests through Qt's application object, clipboard and desktop
 * services, and translates Qt's application states into lifecycleChanged. The operating system
 * given to the constructor is only reported, and no method here behaves differently for it. That
 * value can come from osFromEnvironment(), which lets an environment variable override the real
 * system.
 */
#include "shell/platform.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcPlatform, "pelarin.platform")

namespace pelarin {

SystemPlatform::SystemPlatform(Os os, QObject* parent)
    : Platform(os, parent)
{
    // Null without a QGuiApplication, for instance under a plain QCoreApplication; no life cycle
    // signals are sent then. The GUI application must therefore exist before this object is made.
    if (auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        connect(gui, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
            switch (state) {
            case Qt::ApplicationActive:
                Q_EMIT lifecycleChanged(AppLifecycleState::resumed);
                break;
            case Qt::ApplicationInactive:
                Q_EMIT lifecycleChanged(AppLifecycleState::inactive);
                break;
            // Both count as paused; `detached` is never emitted here.
            case Qt::ApplicationHidden:
            case Qt::ApplicationSuspended:
                Q_EMIT lifecycleChanged(AppLifecycleState::paused);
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

bool SystemPlatform::canLaunch(const QUrl& url)
{
    // Web addresses always have a browser; other schemes need a registered handler,
    // which only the attempt itself reveals on a desktop.
    return url.isValid() && !url.scheme().isEmpty();
}

bool SystemPlatform::launch(const QUrl& url)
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
