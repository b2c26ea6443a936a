/*
 * Wakes a polling loop through eventfds. A WakeFd is written by notify() and reset by drain(),
 * while route_quit_signals installs one handler for SIGINT and SIGTERM that sets a flag and writes
 * to a separate, process-wide descriptor.
 */
#include "platform/loop_wake.hpp"

#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>

namespace vorlana {
namespace {

std::atomic<int> g_signal_fd{-1};
volatile sig_atomic_t g_quit = 0;

void on_quit_signal(int) {
    // The handler can run between a failing call and its errno check, so errno is restored on the
    // way out.
    const int saved = errno;
    g_quit = 1;
    const int fd = g_signal_fd.load(std::memory_order_relaxed);
    if (fd >= 0) {
        const uint64_t one = 1;
        [[maybe_unused]] ssize_t n = ::write(fd, &one, sizeof one);
    }
    errno = saved;
}

}  // namespace

Result<WakeFd> WakeFd::create() {
    int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fd < 0) return fail(errno_text(errno));
    WakeFd w;
    w.fd_.reset(fd);
    return w;
}

void WakeFd::notify() const {
    const uint64_t one = 1;
    // A full counter (EAGAIN) is still readable: the wake is not lost.
    [[maybe_unused]] ssize_t n = ::write(fd_.get(), &one, sizeof one);
}

void WakeFd::drain() const {
    uint64_t v = 0;
    // One read returns the whole count and resets it to zero, however many notifies came before;
    // on an empty counter it returns at once.
    [[maybe_unused]] ssize_t n = ::read(fd_.get(), &v, sizeof v);
}

Result<int> route_quit_signals() {
    static_assert(std::atomic<int>::is_always_lock_free);
    static const int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fd < 0) return fail(errno_text(errno));
    // Stored before the handlers are installed, so the first signal already finds the descriptor.
    g_signal_fd.store(fd);
    struct sigaction sa {};
    sa.sa_handler = on_quit_signal;
    sigemptyset(&sa.sa_mask);
    // Other threads' interrupted calls carry on; the handler only flags and wakes.
    sa.sa_flags = SA_RESTART;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    return fd;
}

bool quit_signal_received() {
    return g_quit != 0;
}

}  // namespace vorlana
