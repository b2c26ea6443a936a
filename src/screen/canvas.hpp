#pragma once
// An owned RGBA8 pixel buffer (row-major, straight alpha) that all interface, ink and
// magnifier-pen drawing goes into on the CPU.

#include <cstdint>
#include <vector>

namespace vorlana {

struct Canvas {
    std::vector<uint8_t> pixels;  // 4 × width × height bytes: R, G, B, A
    bool clip_enabled = false;
    float clip_x = 0.0f;  // clip-aware primitives leave columns c >= clip_x untouched
    uint32_t width = 0;
    uint32_t height = 0;
    float reveal = 1.0f;  // fraction of a chalk outline that is drawn

    Canvas() = default;
    Canvas(uint32_t w, uint32_t h) : pixels(size_t{4} * w * h, 0), width(w), height(h) {}
};

}  // namespace vorlana
