#pragma once
// The board's display name: kept in "tahta-adi.txt", found from the computer name when the
// file has none, and normalised the same way wherever it comes from.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vorlana {

inline constexpr std::string_view kDefaultBoardName = "Vorlana";
inline constexpr size_t kBoardNameMaxChars = 40;

// Where the name file lives; none when there is no roaming folder.
std::optional<std::filesystem::path> board_name_path();

// Single blanks between words, no control characters, at most 40 characters, trimmed;
// none when nothing is left.
std::optional<std::string> normalize_name(std::string_view text);

std::string load_board_name();

// Writes the name (already normalised) to the name file; a failure is logged only.
void save_board_name(std::string_view name);

}  // namespace vorlana
