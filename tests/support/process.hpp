#pragma once
// Runs a program as a child process and collects what it wrote and how it ended.

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vorlana::test {

struct ProcessResult {
    int exit_code = -1;  // -1 when killed by a signal or the time-out
    int signal = 0;
    bool timed_out = false;
    std::string out;
    std::string err;
};

struct ProcessOptions {
    // Variables to set (value) or remove (nullopt), on top of this process's environment.
    std::map<std::string, std::optional<std::string>> env;
    std::chrono::milliseconds timeout{60000};
    std::optional<std::string> cwd;
    // Runs in the child right before exec (after fork; async-signal-safe work only).
    std::function<void()> before_exec;
    // Called in the parent after each piece of output, with the child's pid and all output so
    // far (to signal the child once it has said something).
    std::function<void(int pid, const std::string& out, const std::string& err)> watch;
};

ProcessResult run_process(const std::vector<std::string>& argv, const ProcessOptions& options = {});

// A text form of a result, to hand it across a process boundary (see netns.hpp).
std::string encode(const ProcessResult& r);
ProcessResult decode(const std::string& text);

// A fresh empty folder under /tmp, removed by the destructor.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& content);

}  // namespace vorlana::test
