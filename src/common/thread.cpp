#include "common/thread.hpp"

#include <pthread.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <system_error>

#include "common/log.hpp"

namespace vorlana {

Result<std::thread> spawn_named(const std::string& name, std::function<void()> f) {
    try {
        std::thread t([name, f = std::move(f)]() mutable {
            std::string shortname = name.substr(0, 15);
            // Linux refuses a longer name outright instead of cutting it, hence the cut above.
            pthread_setname_np(pthread_self(), shortname.c_str());
            f();
        });
        return t;
    } catch (const std::system_error& e) {
        return fail(std::string(kThreadStartFailed) + ": " + errno_text(e.code().value()));
    }
}

std::thread spawn_named_or_exit(const std::string& name, std::function<void()> f) {
    auto t = spawn_named(name, std::move(f));
    if (!t) {
        std::fprintf(stderr, "%s\n", t.error().message().c_str());
        std::fflush(stderr);
        // _Exit runs no exit handlers and flushes no streams, so the flush must come before it.
        std::_Exit(101);
    }
    return std::move(*t);
}

std::jthread spawn_owned_or_exit(const std::string& name, std::function<void(std::stop_token)> f) {
    try {
        return std::jthread([name, f = std::move(f)](std::stop_token stop) mutable {
            std::string shortname = name.substr(0, 15);
            pthread_setname_np(pthread_self(), shortname.c_str());
            f(std::move(stop));
        });
    } catch (const std::system_error& e) {
        std::fprintf(stderr, "%s: %s\n", std::string(kThreadStartFailed).c_str(), errno_text(e.code().value()).c_str());
        std::fflush(stderr);
        std::_Exit(101);
    }
}

bool stop_requested_within(const std::stop_token& stop, std::chrono::nanoseconds wait) {
    std::mutex m;
    std::condition_variable_any cv;
    std::unique_lock<std::mutex> g(m);
    return cv.wait_for(g, stop, wait, [] { return false; }) || stop.stop_requested();
}

namespace {

struct DetachedThreads {
    std::mutex mutex;
    std::condition_variable gone;
    size_t running = 0;
};

DetachedThreads& detached() {
    static auto* d = new DetachedThreads;  // never destroyed: detached threads may outlive main
    return *d;
}

}  // namespace

DetachedThreadCount::DetachedThreadCount() {
    std::lock_guard<std::mutex> g(detached().mutex);
    ++detached().running;
}

DetachedThreadCount::~DetachedThreadCount() {
    if (!counted_) return;
    DetachedThreads& d = detached();
    {
        std::lock_guard<std::mutex> g(d.mutex);
        --d.running;
    }
    d.gone.notify_all();
}

size_t detached_threads_running() {
    std::lock_guard<std::mutex> g(detached().mutex);
    return detached().running;
}

bool wait_for_detached_threads(std::chrono::milliseconds timeout) {
    DetachedThreads& d = detached();
    std::unique_lock<std::mutex> g(d.mutex);
    return d.gone.wait_for(g, timeout, [&] { return d.running == 0; });
}

void stop_thread(std::string_view log_target, std::string_view what) {
    log::error(log_target, "{}", what);
    std::abort();
}

}  // namespace vorlana
