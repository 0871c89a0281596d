#pragma once

#include "platform/os.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QUrl>

#include <optional>

namespace pelarin {

// The answers of Android's permission request.
enum class PermissionStatus { granted, denied, permanentlyDenied, restricted, limited };

// The application's life cycle as the system reports it.
enum class AppLifecycleState { resumed, inactive, paused, detached };

// What the screens ask of the system beyond the core library: Android's
// storage permission and settings page, and the ways out of the application.
// Tests script it; the real one serves the desktop.
class Platform : public QObject {
    Q_OBJECT
public:
    explicit Platform(Os os, QObject* parent = nullptr)
        : QObject(parent)
        , m_os(os)
    {
    }

    Os os() const { return m_os; }

    // Android only: the storage permission. Nothing when the system gives no answer.
    virtual QCoro::Task<std::optional<PermissionStatus>> requestStoragePermission() = 0;
    // Android only: the system settings page of this application.
    virtual void openAppSettings() = 0;
    // Leaves the application the system's normal way (on Android, backing out).
    virtual void leaveApp() = 0;
    // Ends the process at once.
    virtual void exitProcess(int code) = 0;
    virtual void copyText(const QString& text) = 0;

    // Whether the address may be handed to the system and the system has
    // something that opens it.
    bool canLaunch(const QUrl& url);
    // Opens the address outside the client (browser or registered application).
    // Only what `launchable` allows is handed on; anything else is logged and refused.
    bool launch(const QUrl& url);
    // Opens a file the client itself has made and checked (the downloaded
    // installer) with the system's default application.
    bool launchFile(const QString& path);
    // Web addresses, the Telegram and in-client links everywhere; the payment
    // applications' links on the phones, which have those applications.
    // Nothing else: a file:, smb: or other address from the service would have
    // the system open a local or remote file.
    static bool launchable(Os os, const QUrl& url);

    // The main window was hidden (to the tray) or shown again. A hidden window
    // counts as paused whatever the system reports, so that the desktop
    // pauses where the phones do; shown, it counts as resumed.
    void setWindowShown(bool shown);

Q_SIGNALS:
    // Each change once: the same state is not reported twice in a row.
    void lifecycleChanged(pelarin::AppLifecycleState state);

protected:
    virtual bool systemCanOpen(const QUrl& url) = 0;
    virtual bool systemOpen(const QUrl& url) = 0;
    // The state the system reports; ignored while the window is hidden.
    void reportSystemState(AppLifecycleState state);

private:
    void _publish(AppLifecycleState state);

    Os m_os;
    bool m_windowHidden = false;
    AppLifecycleState m_published = AppLifecycleState::resumed;
};

// This machine. Android's permission has no counterpart on a desktop, so a
// client told it runs on Android is granted it at once.
class SystemPlatform final : public Platform {
    Q_OBJECT
public:
    explicit SystemPlatform(Os os, QObject* parent = nullptr);

    QCoro::Task<std::optional<PermissionStatus>> requestStoragePermission() override;
    void openAppSettings() override;
    void leaveApp() override;
    void exitProcess(int code) override;
    void copyText(const QString& text) override;

protected:
    bool systemCanOpen(const QUrl& url) override;
    bool systemOpen(const QUrl& url) override;
};

// PELARIN_OS (windows, macos, linux, android, ios) when set, otherwise the
// system compiled for. A testing aid: the client then behaves as on that system.
Os osFromEnvironment();

} // namespace pelarin
