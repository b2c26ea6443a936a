#pragma once
// One bzip2 stream decompressed into memory, with a ceiling on what it may expand to.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace vorlana {

// The bytes of the first stream in data. None when data does not hold one whole valid stream,
// or when the stream expands to more than max_output bytes. Bytes after the stream's end are
// not looked at.
std::optional<std::vector<uint8_t>> bunzip2(std::span<const uint8_t> data, size_t max_output);

}  // namespace vorlana
