/*
 * Both directions of a channel run through dispatch() and differ in the handler they pass.
 */
#include "platform/method_channel.h"

namespace pelarin {

namespace {
// A coroutine with arguments by value: they outlive the caller and a handler replaced meanwhile,
// and a missing handler's exception surfaces when the task is awaited.
QCoro::Task<QVariant> dispatch(MethodHandler handler, MethodCall call, QString channel)
{
    if (!handler) {
        throw MissingPluginException(
            QStringLiteral("no implementation for %1 on channel %2").arg(call.method, channel));
    }
    co_return co_await handler(std::move(call));
}
} // namespace

QCoro::Task<QVariant> MethodChannel::invokeMethod(QString method, QVariantMap arguments) const
{
    return dispatch(m_native, MethodCall{std::move(method), std::move(arguments)}, m_name);
}

QCoro::Task<QVariant> MethodChannel::receive(MethodCall call) const
{
    return dispatch(m_handler, std::move(call), m_name);
}

} // namespace pelarin
