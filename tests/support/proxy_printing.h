#pragma once

#include "proxy/proxy.h"

#include <QTest>

// Readable values in failed comparisons.
namespace QTest {
template <> inline char* toString(const pelarin::ProxyState& state)
{
    return qstrdup(qPrintable(pelarin::textOf(state)));
}
} // namespace QTest
