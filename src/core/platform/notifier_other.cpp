#include "platform/notifier.h"

namespace pelarin {

// Without a desktop notification service: the tray's own message.
std::unique_ptr<Notifier> systemNotifier(std::function<void(const QString&, const QString&)> fallback)
{
    return std::make_unique<FunctionNotifier>(std::move(fallback));
}

} // namespace pelarin
