/*
 * Runs a function in a forked child that has its own network namespace and brings its text result
 * back through a pipe. The child sets up the namespaces, id maps and loopback before calling the
 * function, and each failed step ends it with its own exit code, which the parent turns into an
 * empty optional. The rerun of a single test builds on this: the process result is encoded to text
 * in the child and decoded in the parent.
 */
#include "support/netns.hpp"

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace vorlana::test {
namespace {

bool write_proc(const char* path, const std::string& text) {
    int fd = open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    // The kernel takes an id map in a single write, so a short write counts as failure and is not
    // continued.
    bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(fd);
    return ok;
}

bool loopback_up() {
    int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0) return false;
    ifreq ifr{};
    std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
    // The current flags are read first so that setting the new ones keeps the rest.
    bool ok = ioctl(s, SIOCGIFFLAGS, &ifr) == 0;
    ifr.ifr_flags = static_cast<short>(ifr.ifr_flags | IFF_UP | IFF_RUNNING);
    ok = ok && ioctl(s, SIOCSIFFLAGS, &ifr) == 0;
    close(s);
    return ok;
}

}  // namespace

std::optional<std::string> run_in_private_netns(const std::function<std::string()>& body) {
    int p[2];
    if (pipe2(p, O_CLOEXEC) != 0) return std::nullopt;
    // Read before unshare: inside a new user namespace without a map, getuid would return the
    // overflow id.
    const uid_t uid = getuid();
    const gid_t gid = getgid();
    pid_t pid = fork();
    if (pid < 0) return std::nullopt;
    if (pid == 0) {
        close(p[0]);
        if (uid == 0) {
            // Root needs no user namespace, and without one the namespace's own settings
            // (/proc/sys/net) stay writable.
            if (unshare(CLONE_NEWNET) != 0) _exit(90);
        } else {
            if (unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) _exit(90);
            // Without privileges, the kernel accepts gid_map only after setgroups is denied.
            write_proc("/proc/self/setgroups", "deny");
            // For uid 1000 this writes "0 1000 1": one id, root inside and 1000 outside.
            if (!write_proc("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1")) _exit(91);
            if (!write_proc("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")) _exit(92);
        }
        if (!loopback_up()) _exit(93);
        std::string out = body();
        size_t done = 0;
        while (done < out.size()) {
            ssize_t n = write(p[1], out.data() + done, out.size() - done);
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
        close(p[1]);
        // Skips exit handlers and stdio buffers inherited from the parent, which would otherwise
        // run or be flushed twice.
        _exit(0);
    }
    // While the parent held a write end, its read loop would never see end of file.
    close(p[1]);
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = read(p[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    close(p[0]);
    int status = 0;
    // Reaped only after the pipe is drained, since a child with more output than the pipe holds
    // would block before exiting.
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return out;
}

ProcessResult rerun_in_netns(const std::string& test_name, std::chrono::milliseconds timeout) {
    auto text = run_in_private_netns([&] {
        ProcessOptions o;
        o.env = {{kInsideNetns, "1"}};
        o.timeout = timeout;
        return encode(run_process({"/proc/self/exe", "--gtest_filter=" + test_name}, o));
    });
    if (!text) return ProcessResult{};
    return decode(*text);
}

}  // namespace vorlana::test
