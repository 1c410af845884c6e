#pragma once

#include <QCoro/QCoroTask>

#include <exception>
#include <optional>
#include <type_traits>

// What a task ended with: its value or its exception. QCoro::waitFor drops
// exceptions, so tests run tasks through runTask() instead.
template <class T> struct Outcome {
    using Value = std::conditional_t<std::is_void_v<T>, bool, T>;
    std::optional<Value> value;
    std::exception_ptr error;

    bool ok() const { return !error; }

    // The exception as E, or nothing when it is something else (or none).
    template <class E> std::optional<E> errorAs() const
    {
        if (!error)
            return std::nullopt;
        try {
            std::rethrow_exception(error);
        } catch (const E& e) {
            return e;
        } catch (...) {
            return std::nullopt;
        }
    }
};

template <class T> QCoro::Task<Outcome<T>> captureOutcome(QCoro::Task<T> task)
{
    Outcome<T> out;
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
            out.value = true;
        } else {
            out.value = co_await std::move(task);
        }
    } catch (...) {
        out.error = std::current_exception();
    }
    co_return out;
}

template <class T> Outcome<T> runTask(QCoro::Task<T>&& task) { return QCoro::waitFor(captureOutcome(std::move(task))); }
