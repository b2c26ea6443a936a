#include "common/log.hpp"

#include "common/log_sink.hpp"

#include <fmt/format.h>
#include <spdlog/details/log_msg.h>
#include <spdlog/sinks/stdout_color_sinks.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

namespace vorlana::log {

namespace detail {

// A target and the level it writes from; records go to the registry's one sink.
class Logger {
public:
    Logger(std::string n, Level l) : name(std::move(n)), level(static_cast<int>(l)) {}
    const std::string name;
    std::atomic<int> level;
};

std::atomic<int> lowest_level{static_cast<int>(Level::info)};

}  // namespace detail

namespace {

constexpr std::string_view kDefaultFilter = "info";
constexpr const char* kPattern = "[%Y-%m-%dT%H:%M:%S.%e %^%-5l%$ %n] %v";

struct Registry {
    std::mutex mutex;
    std::string filter{kDefaultFilter};
    std::shared_ptr<spdlog::sinks::sink> sink;
    // Entries are never removed, so a Logger* stays valid for the whole run.
    std::map<std::string, std::unique_ptr<detail::Logger>, std::less<>> loggers;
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

std::optional<Level> parse_level(std::string_view s) {
    std::string lower(s);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    if (lower == "error") return Level::error;
    if (lower == "warn" || lower == "warning") return Level::warn;
    if (lower == "info") return Level::info;
    if (lower == "debug") return Level::debug;
    if (lower == "trace") return Level::trace;
    if (lower == "off") return Level::off;
    return std::nullopt;
}

spdlog::level::level_enum to_spdlog(Level l) {
    switch (l) {
        case Level::trace: return spdlog::level::trace;
        case Level::debug: return spdlog::level::debug;
        case Level::info: return spdlog::level::info;
        case Level::warn: return spdlog::level::warn;
        case Level::error: return spdlog::level::err;
        case Level::off: break;
    }
    return spdlog::level::off;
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

// The lowest level any target can get under the filter: every level it names, and the error
// level that targets get when no bare level is given.
Level lowest_level_of(std::string_view filter) {
    if (trim(filter).empty()) filter = kDefaultFilter;
    Level lowest = Level::error;
    while (!filter.empty()) {
        size_t comma = filter.find(',');
        std::string_view d = trim(filter.substr(0, comma));
        filter = comma == std::string_view::npos ? std::string_view{} : filter.substr(comma + 1);
        size_t eq = d.find('=');
        auto l = parse_level(trim(eq == std::string_view::npos ? d : d.substr(eq + 1)));
        if (l && *l < lowest) lowest = *l;
    }
    return lowest;
}

}  // namespace

Level level_for(std::string_view filter, std::string_view target) {
    if (trim(filter).empty()) filter = kDefaultFilter;
    // Without any bare level, targets that no directive names log errors only.
    Level level = Level::error;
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
    for (auto& [name, logger] : r.loggers) logger->level.store(static_cast<int>(level_for(r.filter, name)));
    detail::lowest_level.store(static_cast<int>(lowest_level_of(r.filter)), std::memory_order_relaxed);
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
}

namespace detail {

Logger* enabled(std::string_view target, Level level) {
    Registry& r = registry();
    std::lock_guard<std::mutex> g(r.mutex);
    auto it = r.loggers.find(target);
    if (it == r.loggers.end()) {
        auto logger = std::make_unique<Logger>(std::string(target), level_for(r.filter, target));
        it = r.loggers.emplace(std::string(target), std::move(logger)).first;
    }
    return static_cast<int>(level) >= it->second->level.load() ? it->second.get() : nullptr;
}

namespace {

void write_failed(Logger& logger, const char* what) {
    std::fprintf(stderr, "[*** LOG ERROR ***] [%s] %s\n", logger.name.c_str(), what);
    std::fflush(stderr);
}

void write_text(Logger& logger, Level level, std::string_view text) {
    // The sink is taken under the lock and kept for this record, so a filter or sink set on
    // another thread meanwhile cannot pull it away while it writes.
    std::shared_ptr<spdlog::sinks::sink> sink;
    {
        Registry& r = registry();
        std::lock_guard<std::mutex> g(r.mutex);
        if (!r.sink) r.sink = make_stderr_sink("auto");
        sink = r.sink;
    }
    const spdlog::details::log_msg msg(spdlog::source_loc{}, logger.name, to_spdlog(level),
                                       spdlog::string_view_t(text.data(), text.size()));
    try {
        if (sink->should_log(msg.level)) sink->log(msg);
        sink->flush();  // every record reaches standard error at once
    } catch (const std::exception& e) {
        write_failed(logger, e.what());
    }
}

}  // namespace

void write(Logger& logger, Level level, fmt::string_view format, fmt::format_args args) {
    try {
        fmt::memory_buffer text;
        fmt::vformat_to(fmt::appender(text), format, args);
        write_text(logger, level, std::string_view(text.data(), text.size()));
    } catch (const std::exception& e) {
        write_failed(logger, e.what());
    }
}

}  // namespace detail

}  // namespace vorlana::log
