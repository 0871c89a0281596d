#pragma once

#include <QString>

namespace pelarin {

// The operating system the client behaves as. Injectable so that the rules of
// every system can be exercised on any build machine.
enum class Os { Windows, MacOS, Linux, Android, IOS };

// The system this binary was compiled for.
Os currentOs();

// Lower-case name as sent to the service: "windows", "macos", "linux", "android", "ios".
QString osName(Os os);

} // namespace pelarin
