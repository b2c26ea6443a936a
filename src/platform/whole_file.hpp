#pragma once
// Reading a small file whole, with every failure as a value: a missing file, a folder in its
// place or a read error never throws.

#include <expected>
#include <filesystem>
#include <string>

namespace vorlana {

// The whole file, or the errno of the failed open or read (EISDIR for a folder).
std::expected<std::string, int> read_whole_file(const std::filesystem::path& path);

}  // namespace vorlana
