/*
 * Lets QCOMPARE print proxy states and commands as text.
 */
#pragma once

#include "proxy/proxy.h"

#include <QTest>

// Readable values in failed comparisons.
namespace QTest {
template <> inline char* toString(const pelarin::ProxyState& state)
{
    // The copy must outlive qPrintable's temporary buffer; QTest frees it with delete[].
    return qstrdup(qPrintable(pelarin::textOf(state)));
}
} // namespace QTest

#include "platform/process_runner.h"

namespace QTest {
template <> inline char* toString(const pelarin::Command& command)
{
    // The bar keeps argument boundaries visible: "a b" and "c" print as a b|c.
    return qstrdup(qPrintable(command.program + QLatin1Char(' ') + command.arguments.join(QLatin1Char('|'))));
}
} // namespace QTest
