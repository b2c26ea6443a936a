#pragma once
// Logging: one logger per target ("vorlana", "vorlana::net", ...), records on standard error,
// the filter from VORLANA_LOG ("info", "warn,vorlana::net=debug") and colour from
// VORLANA_LOG_STYLE (auto, always, never).
//
// The format string is checked where the record is written, with fmt; the arguments travel to
// log.cpp type-erased and are formatted there, so this header needs only fmt's core and the
// logging library stays inside log.cpp. A record below every level the filter names returns
// before anything is formatted.

#include <fmt/core.h>

#include <atomic>
#include <string>
#include <string_view>

namespace vorlana::log {

enum class Level { trace = 0, debug = 1, info = 2, warn = 3, error = 4, off = 6 };

// Sets the filter and colour from the environment. Safe to call again.
void init_from_env();

// Sets the filter (directive form; empty means the default) and the colour style.
void configure(std::string_view filter, std::string_view style);

// The level a target gets under a filter; exposed for tests of the directive form.
Level level_for(std::string_view filter, std::string_view target);

namespace detail {

class Logger;

// The lowest level that any target has under the current filter.
extern std::atomic<int> lowest_level;

// The target's logger when it writes records of this level, otherwise null.
Logger* enabled(std::string_view target, Level level);
// Formats the record and writes it; never throws.
void write(Logger& logger, Level level, fmt::string_view format, fmt::format_args args);

template <class... A>
void record(std::string_view target, Level level, fmt::format_string<A...> f, A&&... a) {
    if (static_cast<int>(level) < lowest_level.load(std::memory_order_relaxed)) return;
    if (Logger* logger = enabled(target, level)) write(*logger, level, f, fmt::make_format_args(a...));
}

}  // namespace detail

template <class... A>
void error(std::string_view target, fmt::format_string<A...> f, A&&... a) {
    detail::record(target, Level::error, f, std::forward<A>(a)...);
}
template <class... A>
void warn(std::string_view target, fmt::format_string<A...> f, A&&... a) {
    detail::record(target, Level::warn, f, std::forward<A>(a)...);
}
template <class... A>
void info(std::string_view target, fmt::format_string<A...> f, A&&... a) {
    detail::record(target, Level::info, f, std::forward<A>(a)...);
}
template <class... A>
void debug(std::string_view target, fmt::format_string<A...> f, A&&... a) {
    detail::record(target, Level::debug, f, std::forward<A>(a)...);
}

}  // namespace vorlana::log
