/*
 * Reports a tray on every call, without asking the system.
 */
#include "platform/tray_host.h"

namespace pelarin {

bool trayHostPresent()
{
    return true;
}

} // namespace pelarin
