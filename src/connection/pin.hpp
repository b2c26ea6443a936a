#pragma once
// The optional 4-digit pairing PIN in "pin.txt" under the machine-wide data folder. It is read
// afresh wherever it matters, so setting or removing it takes effect while the board runs.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"

namespace vorlana {

inline constexpr size_t kPinDigits = 4;

// "Vorlana/pin.txt" under the ProgramData folder.
std::optional<std::filesystem::path> pin_path();

// The PIN held by the file, or none (no path, no file, unreadable, or not exactly four ASCII
// digits once white space around them is removed). Never fails.
std::optional<std::string> read_pin(const std::optional<std::filesystem::path>& path = pin_path());

// Stores `pin` (exactly four ASCII digits), replacing the file in one step.
Result<void> set_pin(std::string_view pin, const std::optional<std::filesystem::path>& path = pin_path());

// Removes the PIN; having none already is success.
Result<void> clear_pin(const std::optional<std::filesystem::path>& path = pin_path());

// The SPAKE2 password: the pairing mode's secret followed by the PIN's digits when there is one.
std::vector<uint8_t> pairing_password(std::span<const uint8_t> secret, const std::optional<std::string>& pin);

}  // namespace vorlana
