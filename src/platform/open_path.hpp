#pragma once
// Opens a file or folder with the desktop's default program (xdg-open), as a double-click in the
// file manager would. Never through a shell: the path is one argument, whatever it holds.

#include <filesystem>
#include <string>

namespace vorlana::platform {

// Returns at once; the child is reaped on a thread of its own, which logs "Açılamadı: {} (kod
// {})" at warn level when the opener fails.
void open_path(const std::filesystem::path& path);

// The same with another opener program (looked up on PATH); tests use it.
void open_path_with(const std::string& opener, const std::filesystem::path& path);

}  // namespace vorlana::platform
