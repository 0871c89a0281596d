#pragma once

// Device readings of a Windows machine. No Qt here: the reading itself
// (device_win.cpp) is plain Windows API code, checked with MinGW on any host.
#include <cstdint>
#include <optional>
#include <string>

namespace pelarin {

// Absent (or empty) readings could not be read.
struct WindowsReadings {
    std::wstring computerName;
    std::optional<int> logicalProcessors;
    std::optional<std::uint64_t> memoryInKilobytes;
};

#if defined(_WIN32)
// This machine's readings.
WindowsReadings readWindowsDevice();
#endif

} // namespace pelarin
