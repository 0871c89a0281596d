#include "platform/device_win.h"

#include <utility>
#include <windows.h>

namespace pelarin {

namespace {
std::wstring dnsHostName()
{
    // The first call fails and gives the size needed, terminator included.
    DWORD size = 0;
    GetComputerNameExW(ComputerNameDnsHostname, nullptr, &size);
    if (size == 0) {
        return {};
    }
    std::wstring name(size, L'\0');
    if (!GetComputerNameExW(ComputerNameDnsHostname, name.data(), &size)) {
        return {};
    }
    name.resize(size);
    return name;
}

std::wstring netBiosName()
{
    wchar_t buffer[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
    if (!GetComputerNameW(buffer, &size)) {
        return {};
    }
    return std::wstring(buffer, size);
}

std::optional<int> logicalProcessors()
{
    // Every processor group: GetSystemInfo counts only the caller's (at most 64).
    if (const DWORD count = GetActiveProcessorCount(ALL_PROCESSOR_GROUPS); count > 0) {
        return int(count);
    }
    SYSTEM_INFO info{};
    GetSystemInfo(&info);
    if (info.dwNumberOfProcessors > 0) {
        return int(info.dwNumberOfProcessors);
    }
    return std::nullopt;
}

std::optional<std::uint64_t> memoryInKilobytes()
{
    // What is installed stays the same from boot to boot, unlike what firmware
    // and drivers leave visible; virtual machines without the SMBIOS tables
    // have only the latter.
    ULONGLONG installed = 0;
    if (GetPhysicallyInstalledSystemMemory(&installed) && installed > 0) {
        return std::uint64_t(installed);
    }
    MEMORYSTATUSEX status{};
    status.dwLength = sizeof(status);
    if (GlobalMemoryStatusEx(&status) && status.ullTotalPhys > 0) {
        return std::uint64_t(status.ullTotalPhys / 1024);
    }
    return std::nullopt;
}
} // namespace

WindowsReadings readWindowsDevice()
{
    // The DNS host name keeps the case the user chose; the NetBIOS one is upper case.
    std::wstring name = dnsHostName();
    if (name.empty()) {
        name = netBiosName();
    }
    return {std::move(name), logicalProcessors(), memoryInKilobytes()};
}

} // namespace pelarin
