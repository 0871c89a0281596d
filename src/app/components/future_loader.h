#pragma once

#include "components/failures.h"
#include "rpc/errors.h"
#include "shell/pelarin_app.h"

#include <QCoro/QCoroTask>
#include <QPointer>

#include <memory>
#include <optional>
#include <stdexcept>

namespace pelarin {

// Loads once in the background and reports failures as snack bars; an
// expired login signs the user out. A cancelled loader stays silent but
// still delivers a value that arrives.
template <typename T> class FutureLoader {
public:
    FutureLoader(PelarinApp& app, QCoro::Task<T> operation)
        : m_state(std::make_shared<State>())
    {
        m_state->app = &app;
        m_state->operation.emplace(std::move(operation));
    }

    // The value, or nothing after a service or transport failure. Any other
    // failure passes through; a second call fails with "already loaded.".
    QCoro::Task<std::optional<T>> load() { return _load(m_state); }
    void cancel() { m_state->cancelled = true; }

    bool isCancelled() const { return m_state->cancelled; }
    bool isLoaded() const { return m_state->loaded; }
    const std::optional<T>& value() const { return m_state->value; }

private:
    struct State {
        QPointer<PelarinApp> app;
        std::optional<QCoro::Task<T>> operation;
        std::optional<T> value;
        bool cancelled = false;
        bool loaded = false;
    };

    // Keeps the state alive on its own, so the loader may be dropped meanwhile.
    static QCoro::Task<std::optional<T>> _load(std::shared_ptr<State> state)
    {
        if (state->loaded) {
            throw std::logic_error("already loaded.");
        }
        state->loaded = true;
        std::exception_ptr failure;
        try {
            T value = co_await std::move(*state->operation);
            state->value = value;
            co_return value;
        } catch (...) {
            failure = std::current_exception();
        }
        PelarinApp* app = state->app;
        switch (classifyError(failure)) {
        case ErrorKind::Service:
            if (state->cancelled || !app) {
                co_return std::nullopt;
            }
            if (serviceErrorCode(failure) == loginExpiredCode) {
                co_await app->loginExpired();
            } else {
                app->messenger().showServiceError();
            }
            co_return std::nullopt;
        case ErrorKind::Transport:
            if (!state->cancelled && app) {
                app->messenger().showNetworkError();
            }
            co_return std::nullopt;
        case ErrorKind::Other:
            break;
        }
        std::rethrow_exception(failure);
    }

    std::shared_ptr<State> m_state;
};

} // namespace pelarin
