#pragma once
// Named threads. A service thread that cannot start is a state a sound run never reaches:
// spawn_named_or_exit ends the program with the system's text.

#include <chrono>
#include <functional>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>

#include "common/error.hpp"

namespace vorlana {

inline constexpr std::string_view kThreadStartFailed = "iş parçacığı başlatılamadı";

// Starts f on a new thread called name (cut to the 15 bytes Linux keeps).
Result<std::thread> spawn_named(const std::string& name, std::function<void()> f);

// As spawn_named; on failure prints "iş parçacığı başlatılamadı: <system text>" on standard
// error and exits with code 101.
std::thread spawn_named_or_exit(const std::string& name, std::function<void()> f);

// A long-lived thread with an owner: starts f on a new thread called name and hands it the
// thread's stop token. Destroying the returned std::jthread (or request_stop() and join()) asks
// f to end and waits for it. As spawn_named_or_exit when the thread cannot start.
std::jthread spawn_owned_or_exit(const std::string& name, std::function<void(std::stop_token)> f);

// Waits for the time unless a stop is requested first; true when stop was requested.
bool stop_requested_within(const std::stop_token& stop, std::chrono::nanoseconds wait);

// Threads that nobody joins (connections, grace periods, short tasks) count themselves while
// they run, so a test can wait until they are gone.
class DetachedThreadCount {
public:
    DetachedThreadCount();
    DetachedThreadCount(DetachedThreadCount&& other) noexcept : counted_(std::exchange(other.counted_, false)) {}
    DetachedThreadCount(const DetachedThreadCount&) = delete;
    DetachedThreadCount& operator=(const DetachedThreadCount&) = delete;
    DetachedThreadCount& operator=(DetachedThreadCount&&) = delete;
    ~DetachedThreadCount();

private:
    bool counted_ = true;
};

// Runs f(args...) on a detached thread that is counted until f returns. Throws
// std::system_error, as std::thread does, when no thread can start.
template <class F, class... Args>
void spawn_detached(F&& f, Args&&... args) {
    std::thread([](DetachedThreadCount, std::decay_t<F> body,
                   std::decay_t<Args>... a) { std::invoke(std::move(body), std::move(a)...); },
                DetachedThreadCount{}, std::forward<F>(f), std::forward<Args>(args)...)
        .detach();
}

// How many counted detached threads still run.
size_t detached_threads_running();
// Waits until none runs any more; false when some still run after the time-out.
bool wait_for_detached_threads(std::chrono::milliseconds timeout);

// A state a sound run never reaches (a fixed constant or the random source failing): logs
// what failed under the caller's target and stops. Threads share the process, so this ends it.
[[noreturn]] void stop_thread(std::string_view log_target, std::string_view what);

}  // namespace vorlana
