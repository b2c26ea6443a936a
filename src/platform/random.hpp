#pragma once
// The operating system's cryptographic random source.

#include <cstdint>
#include <span>

namespace vorlana {

// Fills out from getrandom(). The source cannot fail on a sound system; if it does, no
// identity, key or code can be made, and the process stops.
void os_random_bytes(std::span<uint8_t> out);

}  // namespace vorlana
