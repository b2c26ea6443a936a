/*
 * Runs a program to its end while collecting its two output streams, and holds the file helpers
 * tests use around such runs. A run merges the environment, forks, polls both pipes until they
 * close or the deadline passes, then reaps the child. A result can also be flattened to text and
 * rebuilt, so it can cross a pipe between processes.
 */
#include "support/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace vorlana::test {

ProcessResult run_process(const std::vector<std::string>& argv, const ProcessOptions& options) {
    std::map<std::string, std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string kv(*e);
        auto eq = kv.find('=');
        if (eq != std::string::npos) env[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    // An entry with a value overrides the inherited variable, and one without a value removes it.
    for (const auto& [k, v] : options.env) {
        if (v)
            env[k] = *v;
        else
            env.erase(k);
    }
    std::vector<std::string> env_strings;
    for (const auto& [k, v] : env) env_strings.push_back(k + "=" + v);
    // Pointers are taken only once env_strings is complete, as growing it could move the strings.
    // All this is built before the fork, so the child need not allocate it while a lock copied
    // from another thread may be held.
    std::vector<char*> envp;
    for (auto& s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = argv;
    std::vector<char*> argp;
    for (auto& s : args) argp.push_back(s.data());
    argp.push_back(nullptr);

    int out_pipe[2], err_pipe[2];
    if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork");
    if (pid == 0) {
        // dup2 clears close-on-exec on the copy, so the program keeps just these ends and the
        // original pipe descriptors vanish at exec.
        dup2(out_pipe[1], 1);
        dup2(err_pipe[1], 2);
        int devnull = open("/dev/null", O_RDONLY);
        if (devnull >= 0) dup2(devnull, 0);
        if (options.cwd && chdir(options.cwd->c_str()) != 0) _exit(126);
        if (options.before_exec) options.before_exec();
        // execve does not search PATH, so argv[0] must be a path. Exit code 127 reports that it
        // could not be started.
        execve(argp[0], argp.data(), envp.data());
        _exit(127);
    }
    close(out_pipe[1]);
    close(err_pipe[1]);

    ProcessResult r;
    const auto deadline = std::chrono::steady_clock::now() + options.timeout;
    // Both pipes are watched together: reading one to its end first could leave the child blocked
    // on the other once that is full.
    pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    int open_fds = 2;
    while (open_fds > 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // The time left is worked out anew each round, so steady output cannot extend the timeout.
        if (left.count() <= 0) {
            r.timed_out = true;
            kill(pid, SIGKILL);
            break;
        }
        int n = poll(fds, 2, static_cast<int>(left.count()));
        if (n < 0 && errno == EINTR) continue;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buf[4096];
            ssize_t got = read(fds[i].fd, buf, sizeof buf);
            if (got <= 0) {
                close(fds[i].fd);
                // poll ignores negative descriptors, so a finished stream drops out while the
                // other goes on.
                fds[i].fd = -1;
                --open_fds;
            } else {
                (i == 0 ? r.out : r.err).append(buf, static_cast<size_t>(got));
                // Called after each chunk with all output so far, not just the new part.
                if (options.watch) options.watch(pid, r.out, r.err);
            }
        }
    }
    for (auto& f : fds)
        if (f.fd >= 0) close(f.fd);
    int status = 0;
    waitpid(pid, &status, 0);
    // Only one of these holds: a child killed at the deadline sets the signal and leaves exit_code
    // at its initial value.
    if (WIFEXITED(status)) r.exit_code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) r.signal = WTERMSIG(status);
    return r;
}

std::string encode(const ProcessResult& r) {
    std::ostringstream s;
    // Sizes go ahead of the raw bytes, so output may hold newlines or spaces. Exit code 0 with
    // "abc" and "de" becomes "0 0 0 3 2", a newline, then "abcde".
    s << r.exit_code << ' ' << r.signal << ' ' << r.timed_out << ' ' << r.out.size() << ' ' << r.err.size() << '\n'
      << r.out << r.err;
    return s.str();
}

ProcessResult decode(const std::string& text) {
    ProcessResult r;
    std::istringstream s(text);
    size_t out_size = 0, err_size = 0;
    s >> r.exit_code >> r.signal >> r.timed_out >> out_size >> err_size;
    // Eats the newline after the sizes, which would otherwise become the first byte of out.
    s.get();
    r.out.resize(out_size);
    s.read(r.out.data(), static_cast<std::streamsize>(out_size));
    r.err.resize(err_size);
    s.read(r.err.data(), static_cast<std::streamsize>(err_size));
    return r;
}

TempDir::TempDir() {
    // A writable array, because mkdtemp replaces the X characters in place.
    char templ[] = "/tmp/vorlana-test-XXXXXX";
    if (!mkdtemp(templ)) throw std::runtime_error("mkdtemp");
    path_ = templ;
}

TempDir::~TempDir() {
    // The error_code form keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

std::string read_file(const std::string& path) {
    // A file that cannot be opened reads as an empty string, the same as an empty file.
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void write_file(const std::string& path, const std::string& content) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

}  // namespace vorlana::test
