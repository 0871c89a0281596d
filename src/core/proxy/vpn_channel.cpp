/*
 * Each call to the native side goes through _invokeMethod, which turns a PlatformException into an
 * invalid QVariant, and the public methods reduce that answer to a plain value: false, -1 or
 * nullopt when it is unusable. Calls in the other direction arrive through one handler on the same
 * channel, which passes state numbers to m_stateChanged.
 */
#include "proxy/vpn_channel.h"

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcChannel, "pelarin.channel")

namespace pelarin {

namespace {
// Strict on type: a number 1 or a text "true" gives false, and so does the invalid QVariant of a
// failed call.
QCoro::Task<bool> asBool(QCoro::Task<QVariant> call)
{
    const QVariant answer = co_await std::move(call);
    co_return answer.typeId() == QMetaType::Bool&& answer.toBool();
}
} // namespace

VpnChannel::VpnChannel()
    : m_channel(channelName)
{
}

VpnChannel& VpnChannel::instance()
{
    static VpnChannel channel;
    return channel;
}

// The parameters are taken by value because the coroutine may outlive its caller's arguments;
// connect() may therefore take its uri by reference, as it is copied into the map before the first
// suspension.
QCoro::Task<QVariant> VpnChannel::_invokeMethod(QString method, QVariantMap arguments)
{
    QVariant answer;
    try {
        answer = co_await m_channel.invokeMethod(method, std::move(arguments));
    } catch (const PlatformException& e) {
        qCDebug(lcChannel).noquote() << QLatin1Char('`') + method + QLatin1Char('`') +
                                            QStringLiteral(" invoke failed. reason: ") + e.message;
        answer = QVariant();
    }
    co_return answer;
}

QCoro::Task<bool> VpnChannel::prepare()
{
    return asBool(_invokeMethod(QStringLiteral("prepare")));
}

QCoro::Task<bool> VpnChannel::connect(const QString& uri, int mode)
{
    return asBool(_invokeMethod(QStringLiteral("connect"),
                                {{QStringLiteral("uri"), uri}, {QStringLiteral("mode"), mode}}));
}

QCoro::Task<bool> VpnChannel::disconnect()
{
    return asBool(_invokeMethod(QStringLiteral("disconnect")));
}

QCoro::Task<bool> VpnChannel::setMode(int mode)
{
    return asBool(_invokeMethod(QStringLiteral("setMode"), {{QStringLiteral("mode"), mode}}));
}

QCoro::Task<int> VpnChannel::getState()
{
    const QVariant answer = co_await _invokeMethod(QStringLiteral("getState"));
    bool ok = false;
    const int state = answer.toInt(&ok);
    co_return answer.isValid() && ok ? state : -1;
}

QCoro::Task<std::optional<QString>> VpnChannel::storageDir()
{
    const QVariant answer = co_await _invokeMethod(QStringLiteral("storageDir"));
    co_return answer.typeId() == QMetaType::QString ? std::optional<QString>(answer.toString())
                                                    : std::nullopt;
}

void VpnChannel::setStateChangedCallback(std::function<void(int)> callback)
{
    // The handler is installed only on the change from no callback to one. It reads m_stateChanged
    // at the time of each call, so replacing one callback with another needs no new handler.
    if (!m_stateChanged && callback) {
        m_channel.setMethodCallHandler([this](MethodCall call) -> QCoro::Task<QVariant> {
            if (call.method != QLatin1String("updateState")) {
                throw MissingPluginException(call.method);
            }
            if (m_stateChanged) {
                m_stateChanged(call.arguments.value(QStringLiteral("state")).toInt());
            }
            co_return QVariant();
        });
    } else if (!callback) {
        m_channel.setMethodCallHandler({});
    }
    m_stateChanged = std::move(callback);
}

} // namespace pelarin
