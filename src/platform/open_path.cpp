/*
 * Starts an opener program on a path without blocking the caller. The spawn itself happens on the
 * calling thread, so a failure to start is logged there; the exit status is awaited and judged on
 * a detached thread.
 */
#include "platform/open_path.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>
#include <vector>

#include "common/log.hpp"
#include "common/text.hpp"
#include "common/thread.hpp"

extern char** environ;

namespace vorlana::platform {
namespace {
constexpr std::string_view kLog = "vorlana::files";
constexpr std::string_view kOpenFailed = "Açılamadı: {} (kod {})";
}  // namespace

void open_path(const std::filesystem::path& path) {
    open_path_with("xdg-open", path);
}

void open_path_with(const std::string& opener, const std::filesystem::path& path) {
    std::string program = opener;
    std::string argument = path.string();
    // argv points into the two local strings, which must stay unchanged until posix_spawnp
    // returns.
    std::vector<char*> argv = {program.data(), argument.data(), nullptr};

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The opener reads nothing from the board and writes its chatter nowhere.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    // posix_spawnp returns the error number itself, so err is logged rather than errno.
    const int err = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (err != 0) {
        log::warn(kLog, kOpenFailed, log_text(argument), err);
        return;
    }
    // The lambda copies pid and argument because it outlives this call.
    spawn_detached([pid, argument] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        int code = 0;
        if (WIFEXITED(status))
            code = WEXITSTATUS(status);
        else if (WIFSIGNALED(status))
            code = 128 + WTERMSIG(status);
        if (code != 0) log::warn(kLog, kOpenFailed, log_text(argument), code);
    });
}

}  // namespace vorlana::platform
