#pragma once
// What wakes the main loop's wait besides the window system: an eventfd that any thread (and
// a signal handler) may write, and SIGINT/SIGTERM turned into a write on it.

#include "common/error.hpp"
#include "platform/socket.hpp"

namespace vorlana {

class WakeFd {
public:
    static Result<WakeFd> create();
    int fd() const { return fd_.get(); }
    // Async-signal-safe; never blocks.
    void notify() const;
    // Resets it to not readable.
    void drain() const;

private:
    UniqueFd fd_;
};

// From now on SIGINT and SIGTERM, whichever thread the kernel hands them to, set a flag and
// make the returned descriptor readable, so a wait on it ends at once. The descriptor is the
// process's own for its whole life (the handler stays installed); calling again returns it.
Result<int> route_quit_signals();
bool quit_signal_received();

}  // namespace vorlana
