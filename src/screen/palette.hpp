#pragma once
// The interface palette shared by every screen, as packed colours (red in the low byte).

#include <cstdint>

#include "screen/canvas.hpp"

namespace vorlana::palette {

inline constexpr uint32_t kChalkWhite = pack_rgb(240, 240, 232);  // primary text, outlines, icons
inline constexpr uint32_t kSecondary = pack_rgb(184, 202, 188);   // secondary text, tracks
inline constexpr uint32_t kGold = pack_rgb(248, 222, 120);        // headings, accents, progress
inline constexpr uint32_t kSlate = pack_rgb(40, 66, 51);          // panel and chip surfaces
inline constexpr uint32_t kBoardSlate = pack_rgb(46, 74, 58);     // chalkboard surface
inline constexpr uint32_t kButton = pack_rgb(238, 238, 228);      // neutral buttons
inline constexpr uint32_t kRed = pack_rgb(246, 150, 150);         // destructive buttons, errors
inline constexpr uint32_t kGreen = pack_rgb(170, 228, 150);       // the connected status
inline constexpr uint32_t kLightBlue = pack_rgb(156, 205, 246);   // active hotspot line
inline constexpr uint32_t kBlack = pack_rgb(0, 0, 0);
inline constexpr uint32_t kWhite = pack_rgb(255, 255, 255);

}  // namespace vorlana::palette
