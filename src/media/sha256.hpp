#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace vorlana {

// SHA-256 of bytes as 64 lower-case hexadecimal characters.
std::string sha256_hex(std::span<const uint8_t> bytes);

}  // namespace vorlana
