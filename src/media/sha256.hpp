#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

namespace vorlana {

// SHA-256 of bytes as 64 lower-case hexadecimal characters.
std::string sha256_hex(std::span<const uint8_t> bytes);

// The same of a whole file, read in pieces; none when it cannot be read.
std::optional<std::string> sha256_hex_of_file(const std::filesystem::path& path);

}  // namespace vorlana
