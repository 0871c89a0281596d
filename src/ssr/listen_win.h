#pragma once

#include <cstdint>

namespace pelarin::ssr {

// Windows: SO_EXCLUSIVEADDRUSE on a listening socket before it binds, so that
// no other program can bind the same port; throws std::system_error.
void setExclusiveAddressUse(std::uintptr_t socket);

} // namespace pelarin::ssr
