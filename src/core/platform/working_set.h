#pragma once

// Gives the system back the memory a client hidden in the tray is not using.
// No Qt here: plain system calls.
namespace pelarin {

// Linux: asks the kernel to reclaim the pages of mapped files that are not
// writable (libraries' code and constants, fonts) and that only this process
// holds; pages shared with other programs, and every page that was written,
// stay. What is needed again comes back on the next touch, from the page
// cache or the disk. Windows: the process's working set is emptied, as the
// system does for a minimised window. Elsewhere nothing happens.
// False when the system took none of it (a Linux kernel before 5.4).
bool trimWorkingSet();

#if defined(_WIN32)
bool trimWorkingSetWindows();
#endif

} // namespace pelarin
