/*
 * Starts an Xvfb child and learns its display number from a pipe, then ends and reaps it on stop
 * or destruction. The constructor returns only once a full line with the number has arrived, so a
 * constructed object has a usable display string.
 */
#include "support/private_xvfb.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

namespace vorlana::test {

PrivateXvfb::PrivateXvfb(const std::string& screen) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork");
    if (pid_ == 0) {
        // Xvfb picks a free display number and writes it to fd 3.
        dup2(fds[1], 3);
        int devnull = open("/dev/null", O_RDWR);
        if (devnull >= 0) {
            dup2(devnull, 0);
            dup2(devnull, 1);
            dup2(devnull, 2);
        }
        execlp("Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", screen.c_str(), "-nolisten", "tcp", "-noreset",
               static_cast<char*>(nullptr));
        _exit(127);
    }
    // With the parent's write end closed, a child that dies or fails to exec shows up as end of
    // file instead of a full wait.
    close(fds[1]);
    std::string got;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // The number may come in pieces, so only the newline proves it complete: "12" could still
    // become "123".
    while (got.find('\n') == std::string::npos) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd p{fds[0], POLLIN, 0};
        if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
        char buf[32];
        const ssize_t n = read(fds[0], buf, sizeof buf);
        if (n <= 0) break;
        got.append(buf, static_cast<size_t>(n));
    }
    close(fds[0]);
    if (got.find('\n') == std::string::npos) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        throw std::runtime_error("Xvfb did not start");
    }
    display_ = ":" + got.substr(0, got.find('\n'));
}

PrivateXvfb::~PrivateXvfb() {
    stop();
}

void PrivateXvfb::stop() {
    // Makes a second call harmless, which matters because kill with pid -1 would signal every
    // process it may reach.
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

}  // namespace vorlana::test
