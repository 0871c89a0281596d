#pragma once

#include "platform/method_channel.h"
#include "platform/os.h"

#include <functional>
#include <optional>

namespace pelarin {

// The channel to the desktop host that owns the window: it reports a close
// request, ends the application on request and tells where the programs
// shipped with the client lie.
class PlatformChannel {
public:
    static inline const QString channelName = QStringLiteral("com.vesk.pelarin.channels/platform");

    // exitProcess ends the process with code 0 (Windows, Linux, iOS) or backs
    // out of the application (Android).
    explicit PlatformChannel(Os os = currentOs(), std::function<void()> exitProcess = {});
    static PlatformChannel& instance();

    MethodChannel& channel() { return m_channel; }

    // Installs the receiver for "onClose".
    void init();
    void setCloseCallback(std::function<void()> callback) { m_close = std::move(callback); }
    bool hasCloseCallback() const { return bool(m_close); }

    QCoro::Task<> terminate();
    QCoro::Task<std::optional<QString>> resourcePath();

private:
    Os m_os;
    std::function<void()> m_exitProcess;
    MethodChannel m_channel;
    std::function<void()> m_close;
};

// The desktop host's end of the platform channel, for this process.
class DesktopHost {
public:
    DesktopHost(PlatformChannel& platform, Os os = currentOs());
    // The user asked to close the window.
    QCoro::Task<> requestClose();
    // The folder holding the programs shipped with the client.
    static QString resourceFolder(Os os);

private:
    PlatformChannel* m_platform;
};

} // namespace pelarin
