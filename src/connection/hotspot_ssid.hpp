#pragma once
// The network name of the board's own hotspot, made from the board name.

#include <string>
#include <string_view>

namespace vorlana {

inline constexpr std::string_view kHotspotSsidPrefix = "Vorlana-";
inline constexpr size_t kMaxSsidBytes = 32;

// "Vorlana-" followed by an ASCII slug of the name (Turkish letters without their marks, every
// run of other characters as one "-"), at most 32 bytes, never ending in "-" past the prefix.
std::string hotspot_ssid(std::string_view board_name);

}  // namespace vorlana
