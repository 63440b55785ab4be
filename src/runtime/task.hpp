// Basic vocabulary of the async runtime: tasks, executors and time.
//
// A task is a C++20 coroutine on standalone Asio: `rt::Task<T>` is
// `asio::awaitable<T>`. Write `co_await` on other tasks and on the runtime's
// primitives (clock sleeps, AsyncMutex::lock, channel receives, spawn_blocking).
//
// Coroutine lambdas: never capture by reference or by value in a coroutine
// lambda that outlives the statement that calls it; pass what the task needs
// as parameters (they are copied into the coroutine frame).
//
// g++ 12 FAULT (Debian 12's compiler; verified): in a statement that contains
// co_await, a temporary of AGGREGATE type - a lambda with captures, a struct
// without constructors - is destroyed twice (use after free, double free);
// `std::vector<T>{...}` there does not even compile. Name such values in a
// statement of their own:
//     co_await rt.spawn_blocking([path] { ... });           // WRONG
//     auto job = [path] { ... };                            // right
//     co_await rt.spawn_blocking(std::move(job));
// Temporaries of classes with constructors (std::string(...), Result<T>,
// std::pair{...}) are not affected.
//
// Threads: type aliases only.
#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <chrono>

namespace sayloom::rt {

template <class T>
using Task = asio::awaitable<T>;

using Executor = asio::any_io_executor;

using SteadyClock = std::chrono::steady_clock;
using Duration = SteadyClock::duration;
using TimePoint = SteadyClock::time_point;

}  // namespace sayloom::rt
