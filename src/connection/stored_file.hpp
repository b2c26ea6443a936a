#pragma once
// Small files the board keeps its state in (read with read_whole_file): replaced in one step so that a
// reader sees either the old or the new content and a crash leaves no half-written file.

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "common/error.hpp"

namespace vorlana {

// Creates `dir` and its missing parents; the folders made here get exactly `mode`.
Result<void> create_folders(const std::filesystem::path& dir, mode_t mode);

// Writes `content` to `temp` (a stale file or link there is removed first; the new one is
// created exclusively, never through a link, with exactly `mode`), syncs it, renames it over
// `target` and syncs the folder. `temp` must be in the folder of `target`. On failure the
// temporary file is removed and `target` is left as it was. Errors carry the system's text.
Result<void> replace_stored_file(const std::filesystem::path& target, const std::filesystem::path& temp,
                                 std::string_view content, mode_t mode);

}  // namespace vorlana
