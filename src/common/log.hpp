#pragma once
// Logging: one logger per target ("vorlana", "vorlana::net", ...), records on standard error,
// the filter from VORLANA_LOG ("info", "warn,vorlana::net=debug") and colour from
// VORLANA_LOG_STYLE (auto, always, never).

#include <spdlog/spdlog.h>

#include <memory>
#include <string>
#include <string_view>

namespace vorlana::log {

// Sets the filter and colour from the environment. Safe to call again.
void init_from_env();

// Sets the filter (directive form; empty means the default) and the colour style.
void configure(std::string_view filter, std::string_view style);

// The level a target gets under a filter; exposed for tests of the directive form.
spdlog::level::level_enum level_for(std::string_view filter, std::string_view target);

// Replaces the sink of every logger (tests capture records this way).
void set_sink(std::shared_ptr<spdlog::sinks::sink> sink);

std::shared_ptr<spdlog::logger> get(std::string_view target);

template <class... A>
void error(std::string_view target, fmt::format_string<A...> f, A&&... a) {
    get(target)->error(f, std::forward<A>(a)...);
}
template <class... A>
void warn(std::string_view target, fmt::format_string<A...> f, A&&... a) {
    get(target)->warn(f, std::forward<A>(a)...);
}
template <class... A>
void info(std::string_view target, fmt::format_string<A...> f, A&&... a) {
    get(target)->info(f, std::forward<A>(a)...);
}
template <class... A>
void debug(std::string_view target, fmt::format_string<A...> f, A&&... a) {
    get(target)->debug(f, std::forward<A>(a)...);
}

}  // namespace vorlana::log
