#include "platform/working_set.h"

#include <windows.h>

namespace pelarin {

bool trimWorkingSetWindows()
{
    // (SIZE_T)-1 for both limits: the documented way to empty the working set.
    return SetProcessWorkingSetSize(GetCurrentProcess(), static_cast<SIZE_T>(-1), static_cast<SIZE_T>(-1)) !=
           0;
}

} // namespace pelarin
