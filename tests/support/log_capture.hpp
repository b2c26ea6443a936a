/*
 * Replaces the program's log sink with one that stores each record as a line of text in memory.
 * The capture and its sink share one block of lines, guarded by a mutex: logging threads append to
 * it and signal a condition variable, and the test counts, copies or waits on the same lines.
 * Lines are only ever added, so a count covers everything since the capture was made.
 */
#pragma once
// Collects the program's log records while it lives, as "level target message" lines, and lets
// a test wait for a record that another thread writes.

#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/stdout_color_sinks.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "common/log.hpp"
#include "common/log_sink.hpp"

namespace vorlana::test {

class LogCapture {
public:
    // filter: the directive form of the log filter ("info", "debug", ...).
    explicit LogCapture(std::string_view filter = "info") : records_(std::make_shared<Records>()) {
        log::configure(filter, "never");
        log::set_sink(std::make_shared<Sink>(records_));
    }
    ~LogCapture() { log::configure("", "never"); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // Returns a copy, so the caller can walk it without the lock while other threads go on
    // logging.
    std::vector<std::string> lines() const {
        std::lock_guard<std::mutex> g(records_->mutex);
        return records_->lines;
    }
    // Records that contain the text.
    size_t count(std::string_view text) const {
        // The match is a plain substring search over the whole line, so level and target can be
        // part of the text. A line counts once however often the text occurs in it.
        std::lock_guard<std::mutex> g(records_->mutex);
        return static_cast<size_t>(std::count_if(records_->lines.begin(), records_->lines.end(),
                                                 [&](const std::string& l) { return l.find(text) != l.npos; }));
    }
    bool contains(std::string_view text) const { return count(text) > 0; }
    // Waits until at least n records contain the text.
    bool wait_for(std::string_view text, size_t n = 1,
                  std::chrono::milliseconds timeout = std::chrono::milliseconds(5000)) const {
        std::unique_lock<std::mutex> g(records_->mutex);
        // The condition is tested before the first sleep, so records written before the call count
        // too. On timeout it is tested once more and that answer is returned.
        return records_->changed.wait_for(g, timeout, [&] {
            return static_cast<size_t>(std::count_if(records_->lines.begin(), records_->lines.end(),
                                                     [&](const auto& l) { return l.find(text) != l.npos; })) >= n;
        });
    }
    std::string text() const {
        std::string out;
        for (const auto& l : lines()) out += l + "\n";
        return out;
    }

private:
    // Held by shared pointer from both sides, so a logger that still keeps the sink after the
    // capture is gone writes into live memory.
    struct Records {
        mutable std::mutex mutex;
        std::condition_variable changed;
        std::vector<std::string> lines;
    };
    class Sink : public spdlog::sinks::base_sink<std::mutex> {
    public:
        explicit Sink(std::shared_ptr<Records> r) : records_(std::move(r)) {}

    protected:
        // The base class already holds its own mutex here, which keeps loggers apart. The mutex in
        // Records is what keeps them apart from the reading test.
        void sink_it_(const spdlog::details::log_msg& msg) override {
            const auto level = spdlog::level::to_string_view(msg.level);
            // The views are not null-terminated, hence the explicit sizes. Logger "net" saying
            // "ready" at info level becomes "info net ready".
            std::string line = std::string(level.data(), level.size()) + " " +
                               std::string(msg.logger_name.data(), msg.logger_name.size()) + " " +
                               std::string(msg.payload.data(), msg.payload.size());
            {
                std::lock_guard<std::mutex> g(records_->mutex);
                records_->lines.push_back(std::move(line));
            }
            // Signalled after the lock is released, so a woken waiter can take it at once.
            records_->changed.notify_all();
        }
        void flush_() override {}

    private:
        std::shared_ptr<Records> records_;
    };
    std::shared_ptr<Records> records_;
};

}  // namespace vorlana::test
