/*
 * Starts a program with posix_spawn, blocks until it has ended, and translates the wait status
 * into a ChildExit. Start and wait failures come back as errno values, while a child that ran and
 * failed is still a successful result.
 */
#include "platform/child_process.hpp"

#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/wait.h>

#include <cerrno>
#include <vector>

extern char** environ;

namespace vorlana {

SysResult<ChildExit> run_child_and_wait(std::span<const std::string> argv) {
    if (argv.empty()) return std::unexpected(SysError{EINVAL});
    // The pointers borrow from argv's strings, which outlive the call; exec needs the closing
    // null.
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    // Signals blocked on the calling thread stay blocked in the child unless cleared.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, args[0], nullptr, &attr, args.data(), environ);
    posix_spawnattr_destroy(&attr);
    // posix_spawn returns its error number and does not report it through errno.
    if (rc != 0) return std::unexpected(SysError{rc});

    int status = 0;
    // A signal handled on this thread can interrupt the wait; giving up then would leave the child
    // unreaped.
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return std::unexpected(SysError{errno});
    }
    ChildExit out;
    if (WIFSIGNALED(status)) {
        out.signaled = true;
        out.signal = WTERMSIG(status);
        out.core_dumped = WCOREDUMP(status);
    } else {
        out.code = WEXITSTATUS(status);
    }
    return out;
}

std::string signal_name(int signal) {
    const char* abbrev = sigabbrev_np(signal);
    if (abbrev == nullptr) return std::to_string(signal);
    return std::string("SIG") + abbrev;
}

}  // namespace vorlana
