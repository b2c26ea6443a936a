#pragma once
// The timer bell: three strikes of a fast two-tone ringing, synthesised on demand.

#include <cstddef>
#include <vector>

namespace vorlana {

// 4.95 s of mono samples at 48 kHz.
inline constexpr size_t kBellSamples = 237600;

// Pure single-precision synthesis; no locks, no state.
std::vector<float> make_bell();

}  // namespace vorlana
