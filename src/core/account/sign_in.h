#pragma once

#include "app_context.h"
#include "rpc/user.h"

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

namespace pelarin {

// What registration, sign-in and reset share: a device id first, then the
// call (made only once there is one), whose answer becomes the signed-in
// account. Nothing when the client has no device id; failures pass through.
QCoro::Task<std::optional<SignInResult>> signIn(AppContext context,
                                                std::function<QCoro::Task<SignInResult>()> call);

} // namespace pelarin
