#pragma once

// The Authenticode check of a Windows file. No Qt here: plain Windows API
// code, checked with MinGW on any host.
#include <string>

namespace pelarin {

#if defined(_WIN32)
// True when the file carries a valid signature of a publisher Windows trusts.
bool verifyAuthenticode(const std::wstring& path);
#endif

} // namespace pelarin
