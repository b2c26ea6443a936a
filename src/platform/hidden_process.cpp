/*
 * Runs a child process in the background with its output discarded. spawn_quiet starts it and ties
 * it to a process descriptor, try_wait polls that descriptor, and kill_and_reap or the destructor
 * ends a child that is still running. The reaped_ flag records whether a wait is still owed, and
 * moving a Child hands that duty to the new owner.
 */
#include "platform/hidden_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

extern char** environ;

namespace vorlana::process {
namespace {

// Owns a posix_spawn attribute or file-action set for one call.
struct SpawnSetup {
    posix_spawn_file_actions_t actions{};
    posix_spawnattr_t attr{};
    SpawnSetup() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attr);
    }
    ~SpawnSetup() {
        posix_spawnattr_destroy(&attr);
        posix_spawn_file_actions_destroy(&actions);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
};

// Called through syscall(): the C library's own header of these lacks C linkage.
int pidfd_open(pid_t pid) {
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}
int pidfd_kill(int pidfd) {
    return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0));
}

// si_status holds the exit code after a normal exit and the signal number otherwise; si_code tells
// which.
ChildExit exit_of(const siginfo_t& info) {
    ChildExit out;
    if (info.si_code == CLD_EXITED) {
        out.code = info.si_status;
    } else {
        out.signaled = true;
        out.signal = info.si_status;
        out.core_dumped = info.si_code == CLD_DUMPED;
    }
    return out;
}

}  // namespace

std::optional<std::filesystem::path> own_executable() {
    char buf[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf);
    // readlink cuts a long path silently and adds no terminator, so a completely filled buffer is
    // treated as a failure.
    if (n <= 0 || static_cast<size_t>(n) >= sizeof buf) return std::nullopt;
    return std::filesystem::path(std::string(buf, static_cast<size_t>(n)));
}

Result<Child> Child::spawn_quiet(const std::filesystem::path& executable, const std::vector<std::string>& args) {
    SpawnSetup s;
    // A child that outlives its deadline must not keep the board's sockets or files open, so
    // nothing above standard error survives the exec.
    if (posix_spawn_file_actions_addopen(&s.actions, 1, "/dev/null", O_WRONLY, 0) != 0 ||
        posix_spawn_file_actions_addopen(&s.actions, 2, "/dev/null", O_WRONLY, 0) != 0 ||
        posix_spawn_file_actions_addclosefrom_np(&s.actions, 3) != 0) {
        return fail("alt süreç hazırlanamadı");
    }
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    // Ignored signals and the blocked mask would otherwise pass through exec to the child. Both
    // sets take effect only through the flags set below.
    posix_spawnattr_setsigdefault(&s.attr, &all);
    posix_spawnattr_setsigmask(&s.attr, &none);
    posix_spawnattr_setflags(&s.attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    std::string exe = executable.string();
    std::vector<std::string> store;
    store.reserve(args.size() + 1);
    store.push_back(exe);
    store.insert(store.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // The pointers are taken once store is complete, because a reallocation could invalidate them.
    for (auto& a : store) argv.push_back(a.data());
    argv.push_back(nullptr);

    pid_t pid = -1;
    if (const int err = posix_spawn(&pid, exe.c_str(), &s.actions, &s.attr, argv.data(), environ); err != 0) {
        return fail(errno_text(err));
    }
    // The child has not been waited for here yet, so its pid still identifies it when the
    // descriptor is opened.
    const int fd = pidfd_open(pid);
    if (fd < 0) {
        // Saved because kill and waitpid may overwrite errno. Without a descriptor no Child can
        // manage the process, so it is killed and reaped on the spot.
        const int err = errno;
        ::kill(pid, SIGKILL);
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        return fail(errno_text(err));
    }
    Child c(pid, fd);
    // The constructor leaves reaped_ true; from here the destructor is responsible for ending the
    // child.
    c.reaped_ = false;
    return c;
}

Child::Child(Child&& other) noexcept : pid_(other.pid_), pidfd_(other.pidfd_), reaped_(other.reaped_) {
    // The source is left with nothing to kill or close, so its destructor does nothing.
    other.pid_ = -1;
    other.pidfd_ = -1;
    other.reaped_ = true;
}

Child& Child::operator=(Child&& other) noexcept {
    if (this != &other) {
        // The child held so far is killed, reaped and closed before its handles are overwritten.
        release();
        pid_ = other.pid_;
        pidfd_ = other.pidfd_;
        reaped_ = other.reaped_;
        other.pid_ = -1;
        other.pidfd_ = -1;
        other.reaped_ = true;
    }
    return *this;
}

Child::~Child() {
    release();
}

void Child::release() {
    // The kill and the wait both go through the descriptor, so it is closed last.
    if (!reaped_) kill_and_reap();
    if (pidfd_ >= 0) ::close(pidfd_);
    pidfd_ = -1;
}

Result<std::optional<ChildExit>> Child::try_wait() {
    // An exit is handed out once; asking again after it, or after a kill, is an error.
    if (reaped_) return fail("alt süreç zaten bitti");
    siginfo_t info{};
    for (;;) {
        if (::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(pidfd_), &info, WEXITED | WNOHANG) == 0) break;
        if (errno == EINTR) continue;
        return fail(errno_text(errno));
    }
    // With WNOHANG, waitid also returns 0 when nothing has ended; the zero si_pid tells the two
    // apart.
    if (info.si_pid == 0) return std::optional<ChildExit>{};  // still running
    reaped_ = true;
    return std::optional<ChildExit>{exit_of(info)};
}

void Child::kill_and_reap() {
    if (reaped_ || pidfd_ < 0) return;
    pidfd_kill(pidfd_);
    siginfo_t info{};
    // A killed child ends as soon as the kernel lets it; an error here means another waiter
    // took it already, which leaves nothing to reap either.
    while (::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(pidfd_), &info, WEXITED) != 0 && errno == EINTR) {
    }
    reaped_ = true;
}

}  // namespace vorlana::process
