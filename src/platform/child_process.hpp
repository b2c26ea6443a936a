#pragma once
// Runs a program as a child process and waits for it.

#include <span>
#include <string>

#include "platform/socket.hpp"

namespace vorlana {

struct ChildExit {
    bool signaled = false;  // ended by a signal rather than an exit
    int code = 0;           // exit code (when not signaled)
    int signal = 0;         // the signal (when signaled)
    bool core_dumped = false;
};

// Starts argv[0] by its path (no search path, no shell) with the standard streams and the
// environment of this process, and waits until it has ended. An error when it cannot start.
SysResult<ChildExit> run_child_and_wait(std::span<const std::string> argv);

// "SIGKILL" for 9; the number alone for a signal without a name.
std::string signal_name(int signal);

}  // namespace vorlana
