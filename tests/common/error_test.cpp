#include "common/error.hpp"

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/sinks/ringbuffer_sink.h>

#include <atomic>
#include <sstream>
#include <thread>
#include <vector>

#include "common/log.hpp"
#include "common/log_sink.hpp"

namespace vorlana {
namespace {

TEST(Error, ReportForms) {
    EXPECT_EQ(Error("tek").report(), "Error: tek\n");
    // A single cause is printed bare; from two on they are numbered from 0.
    EXPECT_EQ(Error("dış", {"iç"}).report(), "Error: dış\n\nCaused by:\n    iç\n");
    EXPECT_EQ(Error("a", {"b", "c"}).report(), "Error: a\n\nCaused by:\n    0: b\n    1: c\n");
}

TEST(Error, ContextKeepsTheChainInOrder) {
    // Each context() becomes the message and pushes the previous one to the front of the causes:
    // "alt", then "orta" over {"alt"}, then "üst" over {"orta", "alt"}.
    Error e = Error("alt").context("orta").context("üst");
    EXPECT_EQ(e.message(), "üst");
    EXPECT_EQ(e.causes(), (std::vector<std::string>{"orta", "alt"}));
    EXPECT_EQ(e.chain(), "üst: orta: alt");
}

TEST(Log, FilterDirectives) {
    using L = log::Level;
    struct Case {
        const char* filter;
        const char* target;
        L want;
    } cases[] = {
        {"", "vorlana", L::info},
        {"", "vorlana::net", L::info},
        {"debug", "vorlana::net", L::debug},
        {"warn,vorlana::net=debug", "vorlana::net", L::debug},
        {"warn,vorlana::net=debug", "vorlana::netx", L::warn},  // a prefix must end at "::"
        {"warn,vorlana::net=debug", "vorlana", L::warn},
        {"vorlana=error,vorlana::codec=debug", "vorlana::codec", L::debug},
        {"vorlana=error,vorlana::codec=debug", "vorlana::net", L::error},
        {"vorlana::net=debug", "vorlana::codec", L::error},  // no bare level: only errors
        {" info , vorlana::name = off ", "vorlana::name", L::off},
        {"bogus,vorlana=nonsense", "vorlana", L::error},
    };
    for (const auto& c : cases) EXPECT_EQ(log::level_for(c.filter, c.target), c.want) << c.filter << " / " << c.target;
}

TEST(Log, RecordsCarryTargetAndRespectTheFilter) {
    std::ostringstream out;
    log::configure("info,vorlana::quiet=warn", "never");
    auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(out);
    // No time in the pattern, so the output can be compared exactly; %n prints the target.
    sink->set_pattern("%l %n %v");
    log::set_sink(sink);
    log::info("vorlana::test", "merhaba {}", 7);
    log::info("vorlana::quiet", "görünmez");
    log::warn("vorlana::quiet", "görünür");
    log::debug("vorlana::test", "ayrıntı");
    EXPECT_EQ(out.str(), "info vorlana::test merhaba 7\nwarning vorlana::quiet görünür\n");
    log::configure("", "never");
}

// Records are dropped before formatting when no target can take their level; a target that a
// directive opens to a lower level than the default still gets its records, also one that logs
// for the first time after the filter was set, and a new filter takes effect at once.
TEST(Log, ALowerLevelForOneTargetLetsItsRecordsThrough) {
    std::ostringstream out;
    auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(out);
    sink->set_pattern("%l %n %v");
    log::configure("warn,vorlana::ayrinti=debug", "never");
    log::set_sink(sink);
    log::debug("vorlana::ayrinti", "bir {}", 1);
    log::debug("vorlana::ayrinti::alt", "iki");
    log::debug("vorlana", "görünmez");
    log::info("vorlana", "görünmez");
    log::configure("error", "never");
    log::set_sink(sink);
    log::debug("vorlana::ayrinti", "görünmez");
    log::warn("vorlana::ayrinti", "görünmez");
    log::error("vorlana::ayrinti", "üç {{}}");
    log::configure("trace", "never");
    log::set_sink(sink);
    log::debug("vorlana::yeni", "dört");
    EXPECT_EQ(out.str(),
              "debug vorlana::ayrinti bir 1\ndebug vorlana::ayrinti::alt iki\nerror vorlana::ayrinti üç {}\n"
              "debug vorlana::yeni dört\n");
    log::configure("", "never");
}

// Tests and start-up replace the sink and the filter while other threads log: a record keeps
// the sink it started with, so the old one is not freed under it.
TEST(Log, SinksAndFiltersChangeWhileOtherThreadsLog) {
    std::atomic<bool> done{false};
    std::vector<std::thread> writers;
    for (int i = 0; i < 3; ++i) {
        writers.emplace_back([&done, i] {
            for (int n = 0; !done.load() && n < 200'000; ++n) log::info("vorlana::test", "kayıt {} {}", i, n);
        });
    }
    for (int round = 0; round < 500; ++round) {
        log::set_sink(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(4));
        if (round % 50 == 0) {
            log::configure(round % 100 == 0 ? "warn" : "info", "never");
            log::set_sink(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(4));
        }
    }
    done = true;
    for (auto& w : writers) w.join();
    auto last = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(4);
    log::configure("info", "never");
    log::set_sink(last);
    log::info("vorlana::test", "son");
    EXPECT_EQ(last->last_formatted().size(), 1u);
    log::configure("", "never");
}

}  // namespace
}  // namespace vorlana
