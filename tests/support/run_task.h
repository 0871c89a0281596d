#pragma once

#include <QCoro/QCoroTask>
#include <QEventLoop>
#include <QTimer>

#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>

namespace pelarin::test {

class TaskTimeout : public std::runtime_error {
public:
    TaskTimeout()
        : std::runtime_error("task did not finish in time")
    {
    }
};

namespace detail {
template <typename T> struct TaskState {
    std::optional<T> value;
    std::exception_ptr error;
    bool done = false;
    QEventLoop loop;
};

template <typename T> QCoro::Task<> drive(std::shared_ptr<TaskState<T>> state, QCoro::Task<T> task)
{
    try {
        state->value.emplace(co_await std::move(task));
    } catch (...) {
        state->error = std::current_exception();
    }
    state->done = true;
    state->loop.quit();
}

struct Unit {};
inline QCoro::Task<Unit> unit(QCoro::Task<> task)
{
    co_await std::move(task);
    co_return Unit{};
}
} // namespace detail

// Runs a task to completion in a nested event loop and returns its value or
// rethrows its failure; throws TaskTimeout when it takes longer than allowed.
template <typename T>
T await(QCoro::Task<T> task, std::chrono::milliseconds timeout = std::chrono::seconds(20))
{
    auto state = std::make_shared<detail::TaskState<T>>();
    detail::drive(state, std::move(task));
    if (!state->done) {
        QTimer::singleShot(timeout, &state->loop, [&] { state->loop.quit(); });
        state->loop.exec();
    }
    if (!state->done) {
        throw TaskTimeout();
    }
    if (state->error) {
        std::rethrow_exception(state->error);
    }
    return std::move(*state->value);
}

inline void await(QCoro::Task<> task, std::chrono::milliseconds timeout = std::chrono::seconds(20))
{
    await(detail::unit(std::move(task)), timeout);
}

// The failure a task ends with, or nullptr when it succeeds.
template <typename T>
std::exception_ptr failureOf(QCoro::Task<T> task,
                             std::chrono::milliseconds timeout = std::chrono::seconds(20))
{
    try {
        await(std::move(task), timeout);
    } catch (const TaskTimeout&) {
        throw;
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

} // namespace pelarin::test
