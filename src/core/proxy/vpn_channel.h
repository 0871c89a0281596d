#pragma once

#include "platform/method_channel.h"

#include <functional>
#include <optional>

namespace pelarin {

// The channel to the native VPN service of the phone systems.
class VpnChannel {
public:
    static inline const QString channelName = QStringLiteral("com.vesk.pelarin.channels/vpn");

    VpnChannel();
    static VpnChannel& instance();

    MethodChannel& channel() { return m_channel; }

    QCoro::Task<bool> prepare();
    QCoro::Task<bool> connect(const QString& uri, int mode);
    QCoro::Task<bool> disconnect();
    QCoro::Task<bool> setMode(int mode);
    // -1 when the native side gives no answer.
    QCoro::Task<int> getState();
    QCoro::Task<std::optional<QString>> storageDir();

    // Receives "updateState"; an empty callback removes the receiver.
    void setStateChangedCallback(std::function<void(int)> callback);

private:
    // Nothing (an invalid QVariant) when the native side reports a failure.
    QCoro::Task<QVariant> _invokeMethod(QString method, QVariantMap arguments = {});

    MethodChannel m_channel;
    std::function<void(int)> m_stateChanged;
};

} // namespace pelarin
