/*
 * Works out the per-user and shared folders from environment variables, with fixed fallbacks. The
 * XDG lookups share one path: the variable if it is absolute, else a folder below HOME, else none.
 * Only documents() reads a file and checks that its folder exists; the others return a path that
 * may not be there yet.
 */
#include "platform/folders.hpp"

#include <cstdlib>
#include <sstream>
#include <string>

#include "platform/whole_file.hpp"

namespace vorlana::folders {
namespace {

// XDG variables count only when they hold an absolute path.
std::optional<Path> absolute_env(const char* name) {
    const char* v = std::getenv(name);
    if (!v || v[0] != '/') return std::nullopt;
    return Path(v);
}

std::optional<Path> xdg(const char* name, const char* fallback_below_home) {
    if (auto p = absolute_env(name)) return p;
    if (auto home = user_profile()) return *home / fallback_below_home;
    return std::nullopt;
}

}  // namespace

std::optional<Path> user_profile() {
    const char* home = std::getenv("HOME");
    if (!home || !*home) return std::nullopt;
    return Path(home);
}

std::optional<Path> roaming_app_data() {
    return xdg("XDG_CONFIG_HOME", ".config");
}
std::optional<Path> local_app_data() {
    return xdg("XDG_DATA_HOME", ".local/share");
}
std::optional<Path> temp_root() {
    return xdg("XDG_CACHE_HOME", ".cache");
}

// Goes through user-dirs.dirs line by line, and the last usable entry wins; an unusable one leaves
// an earlier result in place. Without HOME, absolute entries still count, provided XDG_CONFIG_HOME
// names the configuration folder.
std::optional<Path> documents() {
    auto config = roaming_app_data();
    auto home = user_profile();
    if (!config) return std::nullopt;
    // Unreadable (a folder in its place, say) is the same as absent.
    std::istringstream in(read_whole_file(*config / "user-dirs.dirs").value_or(std::string()));
    std::string line;
    std::optional<Path> found;
    while (std::getline(in, line)) {
        const std::string key = "XDG_DOCUMENTS_DIR=";
        if (line.rfind(key, 0) != 0) continue;
        std::string v = line.substr(key.size());
        if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
        // Expands only a leading $HOME, five characters long: with HOME=/home/a, "$HOME/Belgeler"
        // becomes /home/a/Belgeler.
        if (v.rfind("$HOME", 0) == 0) {
            if (!home) continue;
            v = home->string() + v.substr(5);
        }
        if (v.empty() || v[0] != '/') continue;
        // A documents folder equal to the home folder means "not set" in the XDG scheme.
        if (home && Path(v) == *home) continue;
        found = Path(v);
    }
    std::error_code ec;
    // The error_code overload keeps a folder that cannot be examined from throwing; it counts as
    // absent.
    if (found && std::filesystem::is_directory(*found, ec)) return found;
    return std::nullopt;
}

// An empty variable counts as unset, but unlike the XDG ones a relative value is accepted.
Path program_data() {
    const char* v = std::getenv("ProgramData");
    if (v && *v) return Path(v);
    return Path("/var/lib");
}

}  // namespace vorlana::folders
