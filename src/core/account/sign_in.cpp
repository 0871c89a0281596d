/*
 * Runs the device id check, the request and the token storage as one coroutine whose by-value
 * parameters stay alive across each suspension; the caller gets the reply only after the account
 * is saved and changed() has fired.
 */
#include "account/sign_in.h"

#include "account/user_model.h"
#include "app_config.h"

namespace pelarin {

QCoro::Task<std::optional<SignInResult>> signIn(AppContext context,
                                                std::function<QCoro::Task<SignInResult>()> call)
{
    const bool hasUdid = co_await context.config->ensureUdid(context);
    if (!hasUdid) {
        co_return std::nullopt;
    }
    const SignInResult reply = co_await call();
    co_await context.user->setToken(reply.id, reply.token);
    co_return reply;
}

} // namespace pelarin
