/*
 * Turns a caught failure into a service code or into the text for the error view. Both functions
 * take an exception_ptr, so callers can look at a failure after leaving their catch block.
 */
#include "components/failures.h"

#include "rpc/errors.h"

namespace pelarin {

std::optional<int> serviceErrorCode(const std::exception_ptr& failure)
{
    if (!failure) {
        return std::nullopt;
    }
    // An exception_ptr does not show its type, so it is thrown again and caught here; nothing
    // escapes.
    try {
        std::rethrow_exception(failure);
    } catch (const JrpcError& error) {
        return error.code();
    } catch (...) {
        return std::nullopt;
    }
}

QString errorViewText(const std::exception_ptr& failure)
{
    if (!failure) {
        return failuretext::unknown;
    }
    switch (classifyError(failure)) {
    case ErrorKind::Transport:
        return failuretext::network;
    case ErrorKind::Service:
        // Code -401 has its own text; other service codes share one.
        return serviceErrorCode(failure) == loginExpiredCode ? failuretext::loginExpired
                                                             : failuretext::service;
    case ErrorKind::Other:
        break;
    }
    return failuretext::unknown;
}

} // namespace pelarin
