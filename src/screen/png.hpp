#pragma once
// PNG encoding of 8-bit RGB and RGBA images (libpng): snapshots and the sample tools.

#include <cstdint>
#include <span>
#include <vector>

#include "common/error.hpp"
#include "screen/canvas.hpp"

namespace vorlana {

enum class PngPixels {
    Rgb,   // colour type 2: 3 bytes a pixel
    Rgba,  // colour type 6: 4 bytes a pixel, straight alpha
};

// A complete, non-interlaced 8-bit PNG of width × height pixels given row after row, tightly
// packed. An error when `pixels` does not hold exactly one image or the encoder fails.
Result<std::vector<uint8_t>> encode_png_pixels(uint32_t width, uint32_t height, std::span<const uint8_t> pixels,
                                               PngPixels layout);

// The canvas as an RGBA PNG.
Result<std::vector<uint8_t>> encode_canvas_png(const Canvas& canvas);

// The interface layer as the board shader shows it over a plain background (packed RGB):
// rgb · (1 − a) + layer · a per pixel, as an RGB PNG.
Result<std::vector<uint8_t>> encode_composited_png(const Canvas& layer, uint32_t background);

}  // namespace vorlana
