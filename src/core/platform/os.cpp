/*
 * Picks the system at compile time from Qt's platform macros and maps it to a name; a build
 * matching none of them counts as Linux.
 */
#include "platform/os.h"

namespace pelarin {

Os currentOs()
{
#if defined(Q_OS_ANDROID)
    return Os::Android;
#elif defined(Q_OS_IOS)
    return Os::IOS;
#elif defined(Q_OS_MACOS)
    return Os::MacOS;
#elif defined(Q_OS_WIN)
    return Os::Windows;
#else
    return Os::Linux;
#endif
}

QString osName(Os os)
{
    switch (os) {
    case Os::Windows:
        return QStringLiteral("windows");
    case Os::MacOS:
        return QStringLiteral("macos");
    case Os::Linux:
        return QStringLiteral("linux");
    case Os::Android:
        return QStringLiteral("android");
    case Os::IOS:
        return QStringLiteral("ios");
    }
    // Reached only by a value outside the enumerators.
    return QStringLiteral("linux");
}

} // namespace pelarin
