#include "platform/tray_host.h"

namespace pelarin {

bool trayHostPresent()
{
    return true;
}

// The host is always there: nothing comes later.
TrayHostWatch::TrayHostWatch(QObject* parent)
    : QObject(parent)
{
}

void TrayHostWatch::_onHostRegistered()
{
    Q_EMIT appeared();
}

} // namespace pelarin
