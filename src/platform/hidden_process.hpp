#pragma once
// A hidden child process of the program: started from an argument vector (never a shell) with
// standard output and error on the null device, asked about without waiting, killed and reaped.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "platform/child_process.hpp"

namespace vorlana::process {

// The program's own executable as the kernel names it; none when /proc cannot tell.
std::optional<std::filesystem::path> own_executable();

class Child {
public:
    // Standard input is inherited; standard output and error go to /dev/null; every other
    // descriptor is closed in the child, whether or not it was close-on-exec. Signal
    // dispositions and the signal mask start from their defaults.
    static Result<Child> spawn_quiet(const std::filesystem::path& executable, const std::vector<std::string>& args);

    Child(Child&& other) noexcept;
    Child& operator=(Child&& other) noexcept;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    // A child still running is killed and reaped.
    ~Child();

    pid_t pid() const { return pid_; }

    // The exit once the child has ended (it is reaped then); none while it runs. An error when
    // the question itself fails.
    Result<std::optional<ChildExit>> try_wait();

    // SIGKILL, then waits for the kernel to hand back the child, so no zombie is left.
    void kill_and_reap();

private:
    Child(pid_t pid, int pidfd) : pid_(pid), pidfd_(pidfd) {}
    void release();

    pid_t pid_ = -1;
    int pidfd_ = -1;  // the child's process descriptor: signals and waits never hit a reused pid
    bool reaped_ = true;
};

}  // namespace vorlana::process
