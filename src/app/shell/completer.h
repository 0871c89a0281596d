#pragma once

#include <QTimer>
#include <QVariant>

#include <coroutine>
#include <memory>
#include <optional>
#include <vector>

namespace pelarin {

// A result that arrives later, once; coroutines wait for it with co_await.
// Waiters resume in a later turn of the event loop, never inside complete().
class Completer {
public:
    struct State {
        std::optional<QVariant> value;
        std::vector<std::coroutine_handle<>> waiters;
    };

    bool isCompleted() const { return m_state->value.has_value(); }

    // Later calls are ignored: the first result stands.
    void complete(const QVariant& value = {})
    {
        if (m_state->value) {
            return;
        }
        m_state->value = value;
        std::vector<std::coroutine_handle<>> waiters;
        waiters.swap(m_state->waiters);
        for (auto waiter : waiters) {
            QTimer::singleShot(0, [waiter] { waiter.resume(); });
        }
    }

    struct Awaiter {
        std::shared_ptr<State> state;
        bool await_ready() const noexcept;
        void await_suspend(std::coroutine_handle<> waiter);
        QVariant await_resume() const;
    };

    // Awaitable by any number of coroutines, also after completion.
    Awaiter wait() const { return Awaiter{m_state}; }

private:
    std::shared_ptr<State> m_state = std::make_shared<State>();
};

inline bool Completer::Awaiter::await_ready() const noexcept
{
    return state->value.has_value();
}

inline void Completer::Awaiter::await_suspend(std::coroutine_handle<> waiter)
{
    state->waiters.push_back(waiter);
}

inline QVariant Completer::Awaiter::await_resume() const
{
    return *state->value;
}

} // namespace pelarin
