/*
 * Turns a failed setsockopt on the raw handle into an exception carrying the Winsock error code,
 * so Listener's constructor stops before it binds.
 */
#include "listen_win.h"

#include <system_error>
#include <winsock2.h>

namespace pelarin::ssr {

void setExclusiveAddressUse(std::uintptr_t socket)
{
    const BOOL on = TRUE;
    if (setsockopt(SOCKET(socket), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on),
                   sizeof on) != 0) {
        throw std::system_error(WSAGetLastError(), std::system_category(), "SO_EXCLUSIVEADDRUSE");
    }
}

} // namespace pelarin::ssr
