/*
 * Runs each body on a thread that names itself first, and turns the library's start exception into
 * a Result, which the service variant turns into process exit.
 */
#include "common/thread.hpp"

#include "common/log.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <system_error>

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

void stop_thread(std::string_view log_target, std::string_view what) {
    log::error(log_target, "{}", what);
    std::abort();
}

}  // namespace vorlana
