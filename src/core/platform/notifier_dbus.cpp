#include "platform/notifier.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QLoggingCategory>
#include <QVariantMap>

Q_LOGGING_CATEGORY(lcNotifier, "pelarin.notifier")

namespace pelarin {

DBusNotifier::DBusNotifier(QString appName, QString iconName)
    : m_appName(std::move(appName))
    , m_iconName(std::move(iconName))
{
}

bool DBusNotifier::serviceAvailable()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface()) {
        return false;
    }
    // Activatable counts: most desktops start their daemon on the first call.
    const auto active = bus.interface()->isServiceRegistered(serviceName);
    if (active.isValid() && active.value()) {
        return true;
    }
    const auto activatable = bus.interface()->activatableServiceNames();
    return activatable.isValid() && activatable.value().contains(serviceName);
}

void DBusNotifier::notify(const QString& title, const QString& body)
{
    QDBusMessage call =
        QDBusMessage::createMethodCall(serviceName, objectPath, serviceName, QStringLiteral("Notify"));
    // app_name, replaces_id, app_icon, summary, body, actions, hints, expire_timeout (-1: the server's)
    call << m_appName << uint(0) << m_iconName << title << body << QStringList() << QVariantMap() << int(-1);
    if (!QDBusConnection::sessionBus().send(call)) {
        qCWarning(lcNotifier) << "notification not sent:"
                              << QDBusConnection::sessionBus().lastError().message();
    }
}

namespace {
// Asks the bus at each message rather than at start-up: messages are rare,
// and a notification daemon may come or go during a session.
class SystemNotifier final : public Notifier {
public:
    explicit SystemNotifier(std::function<void(const QString&, const QString&)> fallback)
        : m_desktop(QStringLiteral("Pelarin"), QStringLiteral("pelarin"))
        , m_fallback(std::move(fallback))
    {
    }
    void notify(const QString& title, const QString& body) override
    {
        if (DBusNotifier::serviceAvailable()) {
            m_desktop.notify(title, body);
        } else {
            m_fallback.notify(title, body);
        }
    }

private:
    DBusNotifier m_desktop;
    FunctionNotifier m_fallback;
};
} // namespace

std::unique_ptr<Notifier> systemNotifier(std::function<void(const QString&, const QString&)> fallback)
{
    return std::make_unique<SystemNotifier>(std::move(fallback));
}

} // namespace pelarin
