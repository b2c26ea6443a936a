#pragma once
// Named threads. A service thread that cannot start is a state a sound run never reaches:
// spawn_named_or_exit ends the program with the system's text.

#include "common/error.hpp"

#include <functional>
#include <string>
#include <thread>

namespace vorlana {

inline constexpr std::string_view kThreadStartFailed = "iş parçacığı başlatılamadı";

// Starts f on a new thread called name (cut to the 15 bytes Linux keeps).
Result<std::thread> spawn_named(const std::string& name, std::function<void()> f);

// As spawn_named; on failure prints "iş parçacığı başlatılamadı: <system text>" on standard
// error and exits with code 101.
std::thread spawn_named_or_exit(const std::string& name, std::function<void()> f);

// A state a sound run never reaches (a fixed constant or the random source failing): logs
// what failed under the caller's target and stops. Threads share the process, so this ends it.
[[noreturn]] void stop_thread(std::string_view log_target, std::string_view what);

}  // namespace vorlana
