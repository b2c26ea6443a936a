/*
 * Starts an Xvfb process and learns its display number from a pipe whose write end the server
 * inherits as descriptor 3. The constructor returns only once a complete line has arrived, and
 * otherwise kills and reaps the server before it throws. The destructor ends the server with
 * SIGTERM and waits for it, so no zombie stays behind.
 */
#include "support/private_x.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <vector>

extern char** environ;

namespace vorlana::test {

PrivateXServer::PrivateXServer() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    // Xvfb picks a free display itself and writes its number on the descriptor when it is
    // ready for clients, so there is neither a guessed number nor a poll for the socket.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The copy on descriptor 3 does not carry the close-on-exec flag that pipe2 set, so it stays
    // open in Xvfb.
    posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> args = {"/usr/bin/Xvfb", "-displayfd", "3", "-nolisten",
                                     "tcp",           "-screen",    "0", "640x480x24"};
    std::vector<char*> argv;
    // These pointers lead into the strings of args, which must not change or grow until the spawn
    // is done.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // With the parent's copy closed, a server that dies early ends the pipe, and the loop below
    // stops at once instead of waiting out the deadline.
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        throw std::runtime_error("Xvfb could not start");
    }
    pid_ = pid;

    std::string number;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // The number may arrive in pieces, and only the newline proves it whole: "1" followed by "2\n"
    // must give ":12", not ":1".
    while (number.empty() || number.back() != '\n') {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd p{fds[0], POLLIN, 0};
        // Once no time is left n is 0, which makes got 0 and leaves the loop.
        const int n = left.count() > 0 ? poll(&p, 1, static_cast<int>(left.count())) : 0;
        if (n < 0 && errno == EINTR) continue;
        char buf[16];
        const ssize_t got = n > 0 ? read(fds[0], buf, sizeof buf) : 0;
        if (got <= 0) break;
        number.append(buf, static_cast<size_t>(got));
    }
    close(fds[0]);
    if (number.empty() || number.back() != '\n') {
        // A constructor that throws gets no destructor call, so the child has to be ended and
        // reaped here.
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        throw std::runtime_error("Xvfb did not report its display");
    }
    number.pop_back();
    display_ = ":" + number;
}

PrivateXServer::~PrivateXServer() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
}

}  // namespace vorlana::test
