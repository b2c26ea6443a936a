#pragma once
// An owned RGBA8 pixel buffer (row-major, straight alpha) that all interface, ink and
// magnifier-pen drawing goes into on the CPU, and the primitives that draw on it.
//
// Every primitive is a pure function of its arguments and the pixels already there: chalk
// textures come from hashing the pixel position with a seed, so a repaint never flickers.
// Pixel (c, r) has its centre at (c + 0.5, r + 0.5); everything outside the canvas is clipped.

#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vorlana {

struct Canvas {
    std::vector<uint8_t> pixels;  // 4 × width × height bytes: R, G, B, A
    bool clip_enabled = false;
    float clip_x = 0.0f;  // clip-aware primitives leave columns c >= clip_x untouched
    uint32_t width = 0;
    uint32_t height = 0;
    float reveal = 1.0f;  // fraction of a chalk outline that is drawn

    Canvas() = default;
    Canvas(uint32_t w, uint32_t h) : pixels(canvas_bytes(w, h), 0), width(w), height(h) {}

    // 4 × w × h; std::length_error when that does not fit a size_t, rather than a wrapped,
    // small buffer under a large size.
    static size_t canvas_bytes(uint32_t w, uint32_t h);
};

// The clipped box of pixels that one ink segment examined.
struct DirtyRect {
    uint32_t x = 0;
    uint32_t y = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    friend bool operator==(const DirtyRect&, const DirtyRect&) = default;
};

// The smallest rectangle holding both.
inline DirtyRect unite(const DirtyRect& a, const DirtyRect& b) {
    const uint32_t x0 = std::min(a.x, b.x), y0 = std::min(a.y, b.y);
    const uint32_t x1 = std::max(a.x + a.width, b.x + b.width), y1 = std::max(a.y + a.height, b.y + b.height);
    return DirtyRect{x0, y0, x1 - x0, y1 - y0};
}

struct PointF {
    float x = 0.0f;
    float y = 0.0f;
};

// Packed colour of the interface primitives: red in bits 0-7, green 8-15, blue 16-23.
constexpr uint32_t pack_rgb(uint8_t r, uint8_t g, uint8_t b) {
    return uint32_t{r} | (uint32_t{g} << 8) | (uint32_t{b} << 16);
}
// Raw pixel for put_rounded_rect: the four bytes as they are stored.
constexpr uint32_t pack_rgba(uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
    return pack_rgb(r, g, b) | (uint32_t{a} << 24);
}
// Ink values of draw_ink_segment: bit 0 paints, R G B in bits 8-15, 16-23, 24-31.
constexpr uint32_t ink_paint(uint8_t r, uint8_t g, uint8_t b) {
    return 1u | (uint32_t{r} << 8) | (uint32_t{g} << 16) | (uint32_t{b} << 24);
}
constexpr uint32_t kInkErase = 0;

// Position hash in 0..1 and the two-octave chalk grain built from it.
float chalk_hash(int32_t row, int32_t col, uint32_t seed);
float chalk_grain(int32_t row, int32_t col, uint32_t fine_seed, uint32_t coarse_seed);

namespace pixel {

// A stored channel: v rounded half away from zero, then clamped to 0..255 (NaN gives 0). The
// same result as clamping std::round(v) for every float, without the library call: below
// 254.5 a positive v truncates to its floor, and v minus that floor is exact.
inline uint8_t round_channel(float v) {
    if (!(v > 0.0f)) return 0;
    if (v >= 254.5f) return 255;
    const auto i = static_cast<uint32_t>(v);
    return static_cast<uint8_t>(i + (v - static_cast<float>(i) >= 0.5f ? 1u : 0u));
}

// Source-over of a packed colour with coverage a (0 < a) onto the RGBA bytes at p.
inline void blend(uint8_t* p, uint32_t color, float a) {
    if (a == 1.0f) {
        // What the formula gives at full coverage: nothing of the old pixel, the colour opaque.
        p[0] = static_cast<uint8_t>(color);
        p[1] = static_cast<uint8_t>(color >> 8);
        p[2] = static_cast<uint8_t>(color >> 16);
        p[3] = 255;
        return;
    }
    const float d = static_cast<float>(p[3]) / 255.0f;
    const float out = a + d * (1.0f - a);
#if defined(__SSE2__)
    // The three channels side by side: per lane the same products, sum and quotient as below,
    // rounded as round_channel does (truncation plus one where the rest is at least 0.5; the
    // quotient lies within 0..255 up to rounding, and the saturating packs clamp it).
    uint32_t px = 0;
    std::memcpy(&px, p, 4);
    const __m128i zero = _mm_setzero_si128();
    const __m128 dst =
        _mm_cvtepi32_ps(_mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(px)), zero), zero));
    const __m128 src = _mm_cvtepi32_ps(
        _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(color & 0xFFFFFFu)), zero), zero));
    const __m128 va = _mm_set1_ps(a);
    const __m128 num =
        _mm_add_ps(_mm_mul_ps(_mm_mul_ps(dst, _mm_set1_ps(d)), _mm_set1_ps(1.0f - a)), _mm_mul_ps(src, va));
    const __m128 v = _mm_min_ps(_mm_set1_ps(256.0f), _mm_div_ps(num, _mm_set1_ps(out)));
    __m128i i = _mm_cvttps_epi32(v);
    i = _mm_sub_epi32(i, _mm_castps_si128(_mm_cmpge_ps(_mm_sub_ps(v, _mm_cvtepi32_ps(i)), _mm_set1_ps(0.5f))));
    px = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(_mm_packs_epi32(i, i), zero)));
    px = (px & 0x00FFFFFFu) | (uint32_t{round_channel(out * 255.0f)} << 24);
    std::memcpy(p, &px, 4);
#else
    for (int i = 0; i < 3; ++i) {
        const auto src = static_cast<float>((color >> (8 * i)) & 0xFFu);
        p[i] = round_channel((static_cast<float>(p[i]) * d * (1.0f - a) + src * a) / out);
    }
    p[3] = round_channel(out * 255.0f);
#endif
}

}  // namespace pixel

// Source-over of a packed colour with coverage a onto pixel (c, r), which must lie on the
// canvas; a <= 0 (or NaN) leaves the pixel untouched.
inline void blend_pixel(Canvas& canvas, uint32_t c, uint32_t r, uint32_t color, float a) {
    if (!(a > 0.0f)) return;
    pixel::blend(&canvas.pixels[(size_t{r} * canvas.width + c) * 4], color, a);
}

// Chalk-textured, anti-aliased rounded rectangle (clip-aware).
void fill_chalk_rounded_rect(Canvas& canvas, float x, float y, float w, float h, float radius, uint32_t color,
                             float opacity);
// Opaque, slightly noisy fill that overwrites what was there.
void fill_slate(Canvas& canvas, float x, float y, float w, float h, float radius, uint32_t color);
// Hard-edged copy of a raw RGBA value.
void put_rounded_rect(Canvas& canvas, float x, float y, float w, float h, float radius, uint32_t raw_pixel);
// Moves the colour of non-transparent pixels toward `color` by t, keeping their alpha.
void tint_rounded_rect(Canvas& canvas, float x, float y, float w, float h, float radius, uint32_t color, float t);
// Flat source-over of a rectangle (dimming and veils).
void shade_rect(Canvas& canvas, float x, float y, float w, float h, uint32_t color, float opacity);
// Radial glow toward `color`, keeping alpha.
void draw_glow(Canvas& canvas, float cx, float cy, float radius, uint32_t color, float strength);
// 4 × 4 supersampled convex polygon of either winding (clip-aware).
void fill_polygon(Canvas& canvas, std::span<const PointF> points, uint32_t color);
// Draws `source` with its top-left at (x, y) (clip-aware on the destination).
void composite_canvas(Canvas& dest, const Canvas& source, int32_t x, int32_t y);
// Round-capped chalk stroke of half-width r (clip-aware).
void draw_chalk_line(Canvas& canvas, float x0, float y0, float x1, float y1, float r, uint32_t color, float opacity);
// Wobbly hand-drawn rounded outline, drawn up to canvas.reveal (clip-aware).
void draw_chalk_outline(Canvas& canvas, float x, float y, float w, float h, float radius, uint32_t color,
                        float half_width, uint32_t seed);
// Wood-grain rounded rectangle for frame bars and rims (clip-aware).
void fill_wood_rect(Canvas& canvas, float x, float y, float w, float h, float radius, bool vertical);
// fill_wood_rect and then fill_slate(sx, sy, sw, sh, slate_radius, slate_color) over it (the
// wood frames of cards, chips and panels), without grain for the wood the slate covers.
void fill_wood_framed_slate(Canvas& canvas, float x, float y, float w, float h, float radius, bool vertical, float sx,
                            float sy, float sw, float sh, float slate_radius, uint32_t slate_color);
// Plain anti-aliased pen or eraser segment; returns the clipped box it examined, none when the
// box is empty.
std::optional<DirtyRect> draw_ink_segment(Canvas& canvas, float x0, float y0, float x1, float y1, float r,
                                          uint32_t ink_value);

// Multiplies the alpha of every pixel of the rectangle (bounds truncated to whole pixels,
// clipped to the canvas) by e, rounded and clamped: fades a painted element in or out.
void fade_rect(Canvas& canvas, float x, float y, float w, float h, float e);

// 32-bit FNV-1a of the bytes: the seed of a chalk outline drawn for a text.
constexpr uint32_t fnv1a_32(std::string_view bytes) {
    uint32_t h = 0x811C9DC5u;
    for (const char c : bytes) {
        h ^= static_cast<uint8_t>(c);
        h *= 0x01000193u;
    }
    return h;
}

// The smallest rectangle that holds every pixel in which two canvases of width × height
// differ; none when they agree or their sizes do not fit width × height.
std::optional<DirtyRect> changed_box(std::span<const uint8_t> a, std::span<const uint8_t> b, uint32_t width,
                                     uint32_t height);

// The rectangle's pixels, tightly packed row after row. Empty when the rectangle does not lie
// inside a canvas of `canvas_width` columns and pixels.size() / (4 × canvas_width) rows.
std::vector<uint8_t> crop_canvas(std::span<const uint8_t> pixels, uint32_t canvas_width, DirtyRect rect);
// Writes tightly packed rows back into the rectangle. Does nothing when the rectangle does not
// lie inside the canvas or `bytes` does not hold width × height × 4 bytes.
void blit_rows(Canvas& canvas, DirtyRect rect, std::span<const uint8_t> bytes);

}  // namespace vorlana
