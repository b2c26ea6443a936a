/*
 * Keeps one spdlog logger per target in a process-wide registry and gives each its level from a
 * comma-separated filter. get() creates a logger on first use from the stored filter and sink;
 * configure() and set_sink() change those and also update the loggers that already exist. The
 * registry's mutex guards all three, so they may run in any order and from different threads.
 */
#include "common/log.hpp"

#include <spdlog/sinks/stdout_color_sinks.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>

namespace vorlana::log {
namespace {

constexpr std::string_view kDefaultFilter = "info";
constexpr const char* kPattern = "[%Y-%m-%dT%H:%M:%S.%e %^%-5l%$ %n] %v";

struct Registry {
    std::mutex mutex;
    std::string filter{kDefaultFilter};
    std::shared_ptr<spdlog::sinks::sink> sink;
    std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> loggers;
};

Registry& registry() {
    static Registry* r = new Registry();  // never destroyed: threads may log during exit
    return *r;
}

std::shared_ptr<spdlog::sinks::sink> make_stderr_sink(std::string_view style) {
    auto mode = spdlog::color_mode::automatic;
    // Any other style, "auto" and misspellings included, leaves the automatic mode.
    if (style == "always") mode = spdlog::color_mode::always;
    if (style == "never") mode = spdlog::color_mode::never;
    auto sink = std::make_shared<spdlog::sinks::stderr_color_sink_mt>(mode);
    sink->set_pattern(kPattern);
    return sink;
}

std::optional<spdlog::level::level_enum> parse_level(std::string_view s) {
    std::string lower(s);
    // std::tolower is undefined for negative values, hence the unsigned char parameter.
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    if (lower == "error") return spdlog::level::err;
    if (lower == "warn" || lower == "warning") return spdlog::level::warn;
    if (lower == "info") return spdlog::level::info;
    if (lower == "debug") return spdlog::level::debug;
    if (lower == "trace") return spdlog::level::trace;
    if (lower == "off") return spdlog::level::off;
    return std::nullopt;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// "vorlana" covers "vorlana::net" but not "vorlanax".
bool target_matches(std::string_view target, std::string_view prefix) {
    if (target.substr(0, prefix.size()) != prefix) return false;
    return target.size() == prefix.size() || target.substr(prefix.size(), 2) == "::";
}

}  // namespace

// The longest matching name wins, wherever it stands in the filter. Under
// "warn,vorlana::net=debug" the target "vorlana::net::tls" gets debug and "vorlana" gets warn.
// When a name appears twice, the first counts; of several bare levels, the last.
spdlog::level::level_enum level_for(std::string_view filter, std::string_view target) {
    if (trim(filter).empty()) filter = kDefaultFilter;
    // Without any bare level, targets that no directive names log errors only.
    spdlog::level::level_enum level = spdlog::level::err;
    size_t best = 0;
    while (!filter.empty()) {
        size_t comma = filter.find(',');
        std::string_view d = trim(filter.substr(0, comma));
        filter = comma == std::string_view::npos ? std::string_view{} : filter.substr(comma + 1);
        if (d.empty()) continue;
        size_t eq = d.find('=');
        if (eq == std::string_view::npos) {
            // A bare level is the default for every target no directive names.
            if (auto l = parse_level(d); l && best == 0) level = *l;
            continue;
        }
        std::string_view name = trim(d.substr(0, eq));
        auto l = parse_level(trim(d.substr(eq + 1)));
        // A directive with an unknown level or no name is skipped, and the rest of the filter
        // still applies.
        if (!l || name.empty()) continue;
        if (target_matches(target, name) && name.size() > best) {
            level = *l;
            best = name.size();
        }
    }
    return level;
}

void configure(std::string_view filter, std::string_view style) {
    Registry& r = registry();
    std::lock_guard<std::mutex> g(r.mutex);
    r.filter = std::string(filter);
    r.sink = make_stderr_sink(style);
    // Callers may hold loggers they got earlier, so these are changed in place rather than
    // replaced.
    for (auto& [name, logger] : r.loggers) {
        logger->sinks().assign(1, r.sink);
        logger->set_level(level_for(r.filter, name));
    }
}

void init_from_env() {
    const char* filter = std::getenv("VORLANA_LOG");
    const char* style = std::getenv("VORLANA_LOG_STYLE");
    configure(filter ? filter : "", style ? style : "auto");
}

void set_sink(std::shared_ptr<spdlog::sinks::sink> sink) {
    Registry& r = registry();
    std::lock_guard<std::mutex> g(r.mutex);
    r.sink = std::move(sink);
    for (auto& [name, logger] : r.loggers) logger->sinks().assign(1, r.sink);
}

std::shared_ptr<spdlog::logger> get(std::string_view target) {
    Registry& r = registry();
    std::lock_guard<std::mutex> g(r.mutex);
    // The map's transparent comparator lets a string_view be looked up without building a string.
    auto it = r.loggers.find(target);
    if (it != r.loggers.end()) return it->second;
    // Makes logging work before configure() or init_from_env() has run, with the default filter.
    if (!r.sink) r.sink = make_stderr_sink("auto");
    auto logger = std::make_shared<spdlog::logger>(std::string(target), r.sink);
    logger->set_level(level_for(r.filter, target));
    // Trace is the lowest level, so every record is flushed at once and none waits in a buffer if
    // the program dies.
    logger->flush_on(spdlog::level::trace);
    r.loggers.emplace(std::string(target), logger);
    return logger;
}

}  // namespace vorlana::log
