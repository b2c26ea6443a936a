#pragma once
// The 64-bit id of a teacher session: SipHash-1-3 under two random 64-bit keys of the wall-clock
// time and the process id, so ids neither repeat across restarts nor reveal the clock.

#include <array>
#include <chrono>
#include <cstdint>
#include <span>

namespace vorlana {

// A new id; keys from the operating system's random source, drawn at each call.
uint64_t new_session_id();

namespace session_id_internal {

// The 20-byte message: nanoseconds since 1970-01-01 as a 16-byte little-endian integer (0 when
// the clock is earlier), then the process id as 4 bytes little-endian.
std::array<uint8_t, 20> session_id_message(std::chrono::system_clock::time_point now, uint32_t pid);

// SipHash-1-3 with the key k0 || k1 (each little-endian), the 8-byte result read little-endian.
uint64_t siphash_1_3(uint64_t k0, uint64_t k1, std::span<const uint8_t> message);

}  // namespace session_id_internal

}  // namespace vorlana
