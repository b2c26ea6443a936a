#pragma once
// File-system calls the program needs beyond <filesystem>.

#include <filesystem>

namespace vorlana::platform {

// Moves `from` to `to` unless `to` exists; 0, or the errno (EEXIST when it exists).
int rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace vorlana::platform
