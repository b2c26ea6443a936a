#pragma once
// The folders the program keeps its files in, after the XDG base-directory rules.
// Each is none when the environment cannot name it.

#include <filesystem>
#include <optional>

namespace vorlana::folders {

using Path = std::filesystem::path;

std::optional<Path> user_profile();      // $HOME
std::optional<Path> roaming_app_data();  // $XDG_CONFIG_HOME, else ~/.config
std::optional<Path> local_app_data();    // $XDG_DATA_HOME, else ~/.local/share
std::optional<Path> temp_root();         // $XDG_CACHE_HOME, else ~/.cache
std::optional<Path> documents();         // XDG_DOCUMENTS_DIR of user-dirs.dirs, when it exists
Path program_data();                     // $ProgramData, else /var/lib

}  // namespace vorlana::folders
