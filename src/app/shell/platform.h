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
    // Whether the system has something that opens the address.
    virtual bool canLaunch(const QUrl& url) = 0;
    // Opens the address outside the client (browser or registered application).
    virtual bool launch(const QUrl& url) = 0;
    virtual void copyText(const QString& text) = 0;

Q_SIGNALS:
    void lifecycleChanged(pelarin::AppLifecycleState state);

private:
    Os m_os;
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
    bool canLaunch(const QUrl& url) override;
    bool launch(const QUrl& url) override;
    void copyText(const QString& text) override;
};

// PELARIN_OS (windows, macos, linux, android, ios) when set, otherwise the
// system compiled for. A testing aid: the client then behaves as on that system.
Os osFromEnvironment();

} // namespace pelarin
