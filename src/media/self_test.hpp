#pragma once
// The child side of the decoder self-test: decode the embedded five-frame clip with one
// decoder kind (and, for the GPU, compare with the processor's pictures).

#include <cstdint>
#include <span>
#include <string_view>

#include "common/error.hpp"
#include "media/video_decoder.hpp"

namespace vorlana {

inline constexpr uint32_t kTestClipWidth = 160;
inline constexpr uint32_t kTestClipHeight = 120;
inline constexpr double kMaxMeanDifference = 2.0;

// The embedded clip: records of a 32-bit little-endian length and one access unit.
std::span<const uint8_t> self_test_clip();

// Every picture of the clip's records, then of one flush.
Result<FrameList> decode_test_clip(VideoDecoder& decoder, std::span<const uint8_t> clip = self_test_clip());

// The largest per-plane mean absolute difference of corresponding pictures (the shorter list
// decides how many); the largest finite double when a plane is empty or sizes differ.
double max_mean_abs_diff(const FrameList& a, const FrameList& b);

// --cozucu-sina: prints "{kind}: {n} kare çözüldü" on success.
Result<void> decoder_self_test_main(std::string_view argument);

}  // namespace vorlana
