/*
 * Works out each pixel on its own: reference_image walks the window and asks reference_rgb for
 * every colour. That function starts from the background, replaces it with the converted picture
 * colour inside the video rectangle, then applies ink, cursor rings and overlay in that order. The
 * order is part of the result, because each step works on the colour the one before it left.
 * Colours stay floats until to_unorm8 rounds them once at the end.
 */
#pragma once
// The board shader's composition computed on the CPU from the same Params block and textures,
// written from the formula rather than from the GLSL: the renderer tests hold the GPU's pixels
// against it.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <span>
#include <vector>

#include "media/decoded_frame.hpp"
#include "screen/renderer.hpp"
#include "support/gl_window.hpp"

namespace vorlana::test {

// A view only: the pixels must outlive it. The default size of 0 × 0 makes mix_layer return for
// every pixel, so an unset layer changes nothing.
struct LayerRef {
    std::span<const uint8_t> rgba;  // straight alpha, top row first
    uint32_t width = 0;
    uint32_t height = 0;
};

struct ShaderInputs {
    Params params{};
    const DecodedFrame* picture = nullptr;  // null: the zeroed 2 × 2 planes of a new renderer
    LayerRef ink;
    LayerRef overlay;
};

// Bilinear sampling of one 8-bit plane at uv with clamp-to-edge, as GL_LINEAR defines it.
inline float sample_plane(const uint8_t* plane, uint32_t w, uint32_t h, float u, float v) {
    // Texel centres lie at half positions, hence the 0.5. With w = 4, u = 0.5 gives x = 1.5, an
    // equal mix of texels 1 and 2.
    float x = u * static_cast<float>(w) - 0.5f;
    float y = v * static_cast<float>(h) - 0.5f;
    float fx = std::floor(x);
    float fy = std::floor(y);
    float a = x - fx;
    float b = y - fy;
    auto clamp_index = [](float i, uint32_t n) {
        // Clamps before the cast, since a negative float has no defined unsigned value. At u = 0,
        // fx is -1 and both neighbours become texel 0.
        return static_cast<uint32_t>(std::clamp(i, 0.0f, static_cast<float>(n - 1)));
    };
    uint32_t x0 = clamp_index(fx, w), x1 = clamp_index(fx + 1.0f, w);
    uint32_t y0 = clamp_index(fy, h), y1 = clamp_index(fy + 1.0f, h);
    auto t = [&](uint32_t cx, uint32_t cy) { return static_cast<float>(plane[size_t{cy} * w + cx]) / 255.0f; };
    float top = t(x0, y0) * (1.0f - a) + t(x1, y0) * a;
    float bottom = t(x0, y1) * (1.0f - a) + t(x1, y1) * a;
    return top * (1.0f - b) + bottom * b;
}

// The source point of the picture for window point p inside the rectangle.
inline std::array<float, 2> picture_uv(const Params& params, float px, float py) {
    const float* r = params.video_rect;
    float dx = (px - r[0]) / (r[2] - r[0]);
    float dy = (py - r[1]) / (r[3] - r[1]);
    // The fourth background component carries the rotation in quarter turns. In case 1 the
    // window's top-left corner (0, 0) maps to (0, 1), the picture's bottom-left, so the picture
    // appears turned clockwise.
    switch (static_cast<int>(std::nearbyint(params.background[3]))) {
        case 1:
            return {dy, 1.0f - dx};
        case 2:
            return {1.0f - dx, 1.0f - dy};
        case 3:
            return {1.0f - dy, dx};
        default:
            return {dx, dy};
    }
}

inline void mix_layer(std::array<float, 3>& rgb, const LayerRef& layer, uint32_t col, uint32_t row) {
    if (col >= layer.width || row >= layer.height) return;  // outside the layer: transparent
    const uint8_t* t = &layer.rgba[(size_t{row} * layer.width + col) * 4];
    float a = static_cast<float>(t[3]) / 255.0f;
    for (int i = 0; i < 3; ++i) rgb[i] = rgb[i] * (1.0f - a) + static_cast<float>(t[i]) / 255.0f * a;
}

// Colour of window pixel (col, row), channels 0..1.
inline std::array<float, 3> reference_rgb(const ShaderInputs& in, uint32_t col, uint32_t row) {
    const Params& pr = in.params;
    float px = static_cast<float>(col) + 0.5f;
    float py = static_cast<float>(row) + 0.5f;
    std::array<float, 3> rgb{pr.background[0], pr.background[1], pr.background[2]};
    const float* r = pr.video_rect;
    // The half-open test also keeps picture_uv from dividing by zero: no point passes it when the
    // rectangle has no width or height.
    if (pr.has_video > 0.5f && px >= r[0] && px < r[2] && py >= r[1] && py < r[3]) {
        auto [u, v] = picture_uv(pr, px, py);
        float luma = 16.0f / 255.0f, cb = 128.0f / 255.0f, cr = 128.0f / 255.0f;
        if (in.picture != nullptr) {
            const DecodedFrame& f = *in.picture;
            // Rounds up, so a frame 3 pixels wide has chroma rows of 2.
            uint32_t cw = (f.width + 1) / 2, ch = (f.height + 1) / 2;
            luma = sample_plane(f.y.data(), f.width, f.height, u, v);
            cb = sample_plane(f.u.data(), cw, ch, u, v);
            cr = sample_plane(f.v.data(), cw, ch, u, v);
        } else {
            // All-zero planes do not show as black: red and blue clamp to 0, but green comes to
            // about 0.53.
            luma = cb = cr = 0.0f;
        }
        float cu = cb - 128.0f / 255.0f;
        float cv = cr - 128.0f / 255.0f;
        float c = 1.164f * (luma - 16.0f / 255.0f);
        rgb = {std::clamp(c + 1.596f * cv, 0.0f, 1.0f), std::clamp(c - 0.392f * cu - 0.813f * cv, 0.0f, 1.0f),
               std::clamp(c + 2.017f * cu, 0.0f, 1.0f)};
    }
    mix_layer(rgb, in.ink, col, row);
    for (int i = 0; i < 4 && static_cast<float>(i) < pr.cursor_count; ++i) {
        // Distance from the ring's line, not from its centre. Below 1.5 gives a white band 3
        // pixels wide, with a darkened edge of 1.5 pixels on both sides.
        float e = std::fabs(std::hypot(px - pr.cursors[i][0], py - pr.cursors[i][1]) - pr.cursors[i][2]);
        if (e < 1.5f) {
            rgb = {1.0f, 1.0f, 1.0f};
        } else if (e < 3.0f) {
            for (float& ch : rgb) ch *= 0.3f;
        }
    }
    mix_layer(rgb, in.overlay, col, row);
    return rgb;
}

inline uint8_t to_unorm8(float v) {
    return static_cast<uint8_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f));
}

inline Image reference_image(const ShaderInputs& in, uint32_t width, uint32_t height) {
    Image image(width, height);
    for (uint32_t row = 0; row < height; ++row) {
        for (uint32_t col = 0; col < width; ++col) {
            auto rgb = reference_rgb(in, col, row);
            uint8_t* p = &image.rgba[(size_t{row} * width + col) * 4];
            p[0] = to_unorm8(rgb[0]);
            p[1] = to_unorm8(rgb[1]);
            p[2] = to_unorm8(rgb[2]);
            p[3] = 255;
        }
    }
    return image;
}

}  // namespace vorlana::test
