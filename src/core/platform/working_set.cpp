#include "platform/working_set.h"

#if defined(__linux__)
#include <cstdio>
#include <sys/mman.h>
#endif

namespace pelarin {

#if defined(__linux__)
bool trimWorkingSet()
{
#if defined(MADV_PAGEOUT)
    FILE* maps = std::fopen("/proc/self/maps", "re");
    if (!maps) {
        return false;
    }
    bool taken = false;
    // A line: "start-end perms offset dev inode path"; paths may hold spaces.
    char line[4096];
    while (std::fgets(line, sizeof line, maps)) {
        unsigned long start = 0;
        unsigned long end = 0;
        char perms[5] = {};
        int pathAt = 0;
        if (std::sscanf(line, "%lx-%lx %4s %*s %*s %*s %n", &start, &end, perms, &pathAt) < 3 ||
            pathAt <= 0) {
            continue;
        }
        // Only files; writable mappings (data, shared memory, the JS heap's memfd) stay.
        if (line[pathAt] != '/' || perms[1] == 'w') {
            continue;
        }
        // Reclaiming never loses a page: a copy written before the mapping
        // became read-only (relocations) is anonymous and at most swapped.
        // Locked mappings and old kernels refuse; the rest goes on.
        // The address comes as text from the kernel's own list, hence the cast.
        void* const at = reinterpret_cast<void*>(start); // NOLINT(performance-no-int-to-ptr)
        taken = madvise(at, end - start, MADV_PAGEOUT) == 0 || taken;
    }
    std::fclose(maps);
    return taken;
#else
    return false;
#endif
}
#elif defined(_WIN32)
bool trimWorkingSet()
{
    return trimWorkingSetWindows();
}
#else
bool trimWorkingSet()
{
    return false;
}
#endif

} // namespace pelarin
