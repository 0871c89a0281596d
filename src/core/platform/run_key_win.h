#pragma once

// The current user's Run key (HKCU\Software\Microsoft\Windows\CurrentVersion\Run)
// and the Explorer's record of values the user switched off. No Qt here:
// plain Windows API code, checked with MinGW on any host.
#include <optional>
#include <string>

namespace pelarin {

#if defined(_WIN32)
// Nothing when the value is absent or not text.
std::optional<std::wstring> readRunValue(const std::wstring& name);
bool writeRunValue(const std::wstring& name, const std::wstring& command);
// True when the value is gone afterwards.
bool removeRunValue(const std::wstring& name);
// Task Manager keeps a switched-off entry under StartupApproved\Run with
// the lowest bit of the first byte set.
bool runValueDisabledByUser(const std::wstring& name);
void clearRunValueChoice(const std::wstring& name);
#endif

} // namespace pelarin
