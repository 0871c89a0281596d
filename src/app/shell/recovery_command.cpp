#include "shell/recovery_command.h"

#include "proxy/http_proxy.h"
#include "proxy/platform_channel.h"
#include "shell/platform.h"
#include "shell/single_instance.h"
#include "util/preferences.h"

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QLoggingCategory>

#include <cstring>

Q_LOGGING_CATEGORY(lcRecovery, "pelarin.recovery")

namespace pelarin {

bool wantsRecoveryOnly(int argc, char* argv[])
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], recoveryCommandOption) == 0) {
            return true;
        }
    }
    return false;
}

int runRecoveryCommand(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Pelarin"));
    QCoreApplication::setApplicationName(QStringLiteral("Pelarin"));

    // The same key as the client's, so the same record, saved setting and programs.
    const QString instanceKey = SingleInstance::defaultKey(PreferenceStore::defaultFilePath());
    SingleInstance instance(instanceKey);
    if (!instance.claimQuietly()) {
        // A running client owns the system proxy; its window stays where it is.
        qCInfo(lcRecovery) << "a client is running: nothing to recover";
        return 0;
    }

    const Os os = osFromEnvironment();
    PlatformChannel platform(os);
    DesktopHost host(platform, os);
    platform.init();
    HttpProxyOptions options = desktopProxyOptions(instanceKey);
    options.os = os;
    options.platform = &platform;
    HttpProxy recovery({}, options);
    QCoro::waitFor(recovery.recover());
    return 0;
}

} // namespace pelarin
