#pragma once

#include <QString>

#include <functional>
#include <memory>

namespace pelarin {

// A message to the user outside the window: the desktop's notification
// service where there is one, the tray's balloon elsewhere.
class Notifier {
public:
    virtual ~Notifier() = default;
    virtual void notify(const QString& title, const QString& body) = 0;
};

// Hands each message to a function (the tray icon's own message).
class FunctionNotifier final : public Notifier {
public:
    explicit FunctionNotifier(std::function<void(const QString&, const QString&)> show)
        : m_show(std::move(show))
    {
    }
    void notify(const QString& title, const QString& body) override
    {
        if (m_show) {
            m_show(title, body);
        }
    }

private:
    std::function<void(const QString&, const QString&)> m_show;
};

// org.freedesktop.Notifications on the session bus. Calls are sent without
// waiting for an answer: a missing service costs one failed call, logged.
class DBusNotifier final : public Notifier {
public:
    static inline const QString serviceName = QStringLiteral("org.freedesktop.Notifications");
    static inline const QString objectPath = QStringLiteral("/org/freedesktop/Notifications");

    explicit DBusNotifier(QString appName, QString iconName = {});
    // Whether the session bus has a notification service now.
    static bool serviceAvailable();
    void notify(const QString& title, const QString& body) override;

private:
    QString m_appName;
    QString m_iconName;
};

// The desktop's service on Linux when it answers, otherwise the fallback.
std::unique_ptr<Notifier> systemNotifier(std::function<void(const QString&, const QString&)> fallback);

} // namespace pelarin
