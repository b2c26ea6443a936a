#include "screen/canvas.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <stdexcept>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vorlana {
namespace {

// Chalk seeds: fine and coarse grain terms per primitive.
constexpr uint32_t kRectFineSeed = 0x23F04C17u;
constexpr uint32_t kRectCoarseSeed = 0xAB048382u;
constexpr uint32_t kRectStreakSeed = 0xF7857F9Bu;
constexpr uint32_t kLineFineSeed = 0x6150195Du;
constexpr uint32_t kLineCoarseSeed = 0xBBF9844Cu;
constexpr uint32_t kSlateSeed = 0xCB1AB31Fu;
constexpr uint32_t kWoodSeed = 0x9635663Eu;

constexpr float kDegToRad = 0.017453292f;

// Float-to-integer conversions saturate and map NaN to 0; a plain cast out of range is undefined.
uint32_t sat_u32(float v) {
    // Written as a negated comparison so that NaN, for which every comparison is false, takes this
    // exit together with zero and negatives.
    if (!(v > 0.0f)) return 0;
    if (v >= 4294967296.0f) return UINT32_MAX;
    return static_cast<uint32_t>(v);
}

uint8_t sat_u8(float v) {
    if (!(v > 0.0f)) return 0;
    if (v >= 255.0f) return 255;
    return static_cast<uint8_t>(v);
}

using pixel::round_channel;

// std::fmax and std::fmin without the library call: the other value when one is NaN.
inline float fmax_(float a, float b) {
    return (a >= b || b != b) ? a : b;
}
inline float fmin_(float a, float b) {
    return (a <= b || b != b) ? a : b;
}

// NaN passes through std::clamp unchanged, so callers test the result with !(a > 0.0f) rather than
// a <= 0.0f.
float clamp01(float v) {
    return std::clamp(v, 0.0f, 1.0f);
}

// Pixel boxes: half-open column and row ranges clipped to the canvas.
uint32_t box_start(float v) {
    return sat_u32(fmax_(v, 0.0f));
}
uint32_t ceil_end(float v, uint32_t limit) {
    return std::min(limit, sat_u32(fmax_(0.0f, std::ceil(v))));
}
uint32_t trunc_end(float v, uint32_t limit) {
    return std::min(limit, sat_u32(fmax_(0.0f, v)));
}
uint32_t floor_start(float v) {
    return sat_u32(fmax_(0.0f, std::floor(v)));
}

struct Box {
    uint32_t c0 = 0, c1 = 0, r0 = 0, r1 = 0;
    bool empty() const { return c0 >= c1 || r0 >= r1; }
};

// Columns start(x)..ceil-end(x + w), rows likewise: the soft-edged shapes.
Box ceil_box(const Canvas& cv, float x, float y, float w, float h) {
    return {box_start(x), ceil_end(x + w, cv.width), box_start(y), ceil_end(y + h, cv.height)};
}

// Columns start(x)..trunc-end(x + w), rows likewise: the hard-edged shapes.
Box trunc_box(const Canvas& cv, float x, float y, float w, float h) {
    return {box_start(x), trunc_end(x + w, cv.width), box_start(y), trunc_end(y + h, cv.height)};
}

// The box of a round-capped segment of half-width r, one pixel of margin around it.
Box segment_box(const Canvas& cv, float x0, float y0, float x1, float y1, float r) {
    return {floor_start(fmin_(x0, x1) - (r + 1.0f)), std::min(cv.width, sat_u32(std::ceil(fmax_(x0, x1) + r + 1.0f))),
            floor_start(fmin_(y0, y1) - (r + 1.0f)), std::min(cv.height, sat_u32(std::ceil(fmax_(y0, y1) + r + 1.0f)))};
}

// First column at or right of which the clip column cuts (columns only grow, and so does
// their f32 value, so everything from here on is cut). The test is the cut's own, c >= clip_x,
// so a NaN clip_x cuts nothing, as in clipped().
uint32_t clip_end(const Canvas& cv, uint32_t c0, uint32_t c1) {
    // With clip_x = 10.5 column 10 is still drawn and 11 is the first one cut, so a range of 5..20
    // comes back as 11. The result is never below c0, so a loop up to it may simply run zero
    // times.
    if (!cv.clip_enabled) return c1;
    uint32_t c = c0;
    while (c < c1 && !(static_cast<float>(c) >= cv.clip_x)) ++c;
    return c;
}

bool clipped(const Canvas& cv, uint32_t c) {
    return cv.clip_enabled && static_cast<float>(c) >= cv.clip_x;
}

// There is no range check: c and r must lie inside the canvas, which the callers' boxes ensure.
// Widening r to size_t keeps the product from wrapping at 32 bits on large canvases.
uint8_t* pixel_at(Canvas& cv, uint32_t c, uint32_t r) {
    return &cv.pixels[(size_t{r} * cv.width + c) * 4];
}

// The lowest byte is channel 0, R, in step with the byte order of a pixel.
float channel_of(uint32_t color, int i) {
    return static_cast<float>((color >> (8 * i)) & 0xFFu);
}

// R, G and B move toward the packed colour by t; A is the caller's business.
[[maybe_unused]] inline void lerp_rgb_scalar(uint8_t* p, uint32_t color, float t) {
    for (int i = 0; i < 3; ++i) {
        const float dst = static_cast<float>(p[i]);
        p[i] = round_channel((channel_of(color, i) - dst) * t + dst);
    }
}

#if defined(__SSE2__)
// The packed colour's R, G, B (and 0) as four floats, for lerp_rgb_x4.
inline __m128 colour_x4(uint32_t color) {
    return _mm_setr_ps(channel_of(color, 0), channel_of(color, 1), channel_of(color, 2), 0.0f);
}

// lerp_rgb_scalar with the three channels side by side: the same subtraction, product and sum
// per channel, and the same rounding as round_channel (truncation, plus one where the rest is
// at least 0.5; the saturating packs clamp to 0..255, and NaN converts to a negative integer).
inline void lerp_rgb_x4(uint8_t* p, __m128 colour, float t) {
    uint32_t px = 0;
    std::memcpy(&px, p, 4);
    const __m128i zero = _mm_setzero_si128();
    const __m128i wide = _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(px)), zero), zero);
    const __m128 dst = _mm_cvtepi32_ps(wide);
    __m128 v = _mm_add_ps(_mm_mul_ps(_mm_sub_ps(colour, dst), _mm_set1_ps(t)), dst);
    v = _mm_min_ps(_mm_set1_ps(256.0f), v);  // NaN passes through
    __m128i i = _mm_cvttps_epi32(v);
    const __m128 rest = _mm_sub_ps(v, _mm_cvtepi32_ps(i));
    i = _mm_sub_epi32(i, _mm_castps_si128(_mm_cmpge_ps(rest, _mm_set1_ps(0.5f))));
    const auto out = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(_mm_packs_epi32(i, i), zero)));
    px = (out & 0x00FFFFFFu) | (px & 0xFF000000u);
    std::memcpy(p, &px, 4);
}

inline void lerp_rgb(uint8_t* p, uint32_t color, float t) {
    lerp_rgb_x4(p, colour_x4(color), t);
}
#else
inline void lerp_rgb(uint8_t* p, uint32_t color, float t) {
    lerp_rgb_scalar(p, color, t);
}
#endif

// Squared distance of the pixel centre beyond the inner rectangle shrunk by r.
float corner_dist2(float x, float y, float w, float h, float r, float px, float py) {
    const float dx = fmax_(fmax_((x + r) - px, px - (x + w - r)), 0.0f);
    const float dy = fmax_(fmax_((y + r) - py, py - (y + h - r)), 0.0f);
    return dx * dx + dy * dy;
}

float corner_coverage(float x, float y, float w, float h, float r, float px, float py) {
    if (!(r > 0.0f)) return 1.0f;
    // A one-pixel ramp centred on the arc: with r = 8 a distance of 7.5 gives 1, 8 gives 0.5 and
    // 8.5 gives 0. On a straight side the distance stays below r - 0.5 from half a pixel inward,
    // so this ramp alone does not soften a side lying on whole pixels.
    return clamp01(r - std::sqrt(corner_dist2(x, y, w, h, r, px, py)) + 0.5f);
}

// Distance from (px, py) to the segment (x0, y0)-(x0 + dx, y0 + dy) with squared length len2.
float segment_distance(float x0, float y0, float dx, float dy, float len2, float px, float py) {
    // t is the nearest point's place along the segment; clamping it to 0..1 makes the ends round.
    // A segment of zero length has no direction, so t = 0 measures from its start point and the
    // stroke becomes a dot, with no division by zero.
    const float t = len2 > 0.0f ? clamp01(((px - x0) * dx + (py - y0) * dy) / len2) : 0.0f;
    const float ex = px - (x0 + t * dx);
    const float ey = py - (y0 + t * dy);
    return std::sqrt(ex * ex + ey * ey);
}

// Scrambles the bits and keeps the low 16, giving 0 to 1 with both ends included.
float mix_unit(uint32_t h) {
    h ^= h >> 13;
    h *= 0x5BD1E995u;
    h ^= h >> 15;
    return static_cast<float>(h & 0xFFFFu) / 65535.0f;
}

int32_t as_i32(uint32_t v) {
    return static_cast<int32_t>(v);
}

}  // namespace

float chalk_hash(int32_t row, int32_t col, uint32_t seed) {
    // The multiplications are done unsigned because they are meant to wrap, which is undefined for
    // signed integers. Negative rows and columns are therefore valid input.
    const uint32_t h = (static_cast<uint32_t>(row) * 0xD8163841u) ^ (static_cast<uint32_t>(col) * 0x8DA6B343u) ^ seed;
    return mix_unit(h);
}

// Averages a hash of the pixel with one shared by its 2 × 2 block, so the result stays within
// 0..1. Pixels (4, 6) and (5, 7) differ in the fine term but both read the coarse cell (2, 3).
float chalk_grain(int32_t row, int32_t col, uint32_t fine_seed, uint32_t coarse_seed) {
    // >> on a negative value is an arithmetic shift: the 2 × 2 blotches tile across zero too.
    return 0.5f * chalk_hash(row, col, fine_seed) + 0.5f * chalk_hash(row >> 1, col >> 1, coarse_seed);
}

void fill_chalk_rounded_rect(Canvas& canvas, float x, float y, float w, float h, float radius, uint32_t color,
                             float opacity) {
    const float r = fmin_(fmin_(radius, w / 2.0f), h / 2.0f);
    const Box b = ceil_box(canvas, x, y, w, h);
    if (b.empty()) return;
    const uint32_t c_end = clip_end(canvas, b.c0, b.c1);
    for (uint32_t row = b.r0; row < b.r1; ++row) {
        // Grain and streak count from the box so a moved rectangle keeps its texture.
        const uint32_t k = row - b.r0;
        const float streak = 0.75f + 0.25f * chalk_hash(as_i32(k / 2), 0, kRectStreakSeed);
        const float py = static_cast<float>(row) + 0.5f;
        const float ey = clamp01(fmin_(py - y, (y + h) - py));
        if (!(ey > 0.0f)) continue;
        for (uint32_t col = b.c0; col < c_end; ++col) {
            const float px = static_cast<float>(col) + 0.5f;
            const float ex = clamp01(fmin_(px - x, (x + w) - px));
            const float coverage = ex * corner_coverage(x, y, w, h, r, px, py) * ey;
            if (!(coverage > 0.0f)) continue;
            const float g = chalk_grain(as_i32(k), as_i32(col - b.c0), kRectFineSeed, kRectCoarseSeed);
            const float texture = g < 0.16f ? 0.685f : 0.55f + 0.45f * (0.74f + 0.26f * g);
            blend_pixel(canvas, col, row, color, clamp01(coverage * opacity * streak * texture));
        }
    }
}

namespace {

// Calls fn(pixel, row, col) on every pixel of box b whose centre lies inside the hard-edged
// rounded rectangle (corners cut at radius r): the shared walk of the slate and the raw and
// tinted rounded rectangles.
template <class F>
void for_each_rounded_rect_pixel(Canvas& canvas, const Box& b, float x, float y, float w, float h, float r, F&& fn) {
    if (b.empty()) return;
    for (uint32_t row = b.r0; row < b.r1; ++row) {
        const float py = static_cast<float>(row) + 0.5f;
        for (uint32_t col = b.c0; col < b.c1; ++col) {
            const float px = static_cast<float>(col) + 0.5f;
            // Comparing squares avoids a root per pixel. A pixel is either in or out here, with no
            // partial coverage, and a centre exactly on the arc counts as in.
            if (r > 0.0f && !(corner_dist2(x, y, w, h, r, px, py) <= r * r)) continue;
            fn(pixel_at(canvas, col, row), row, col);
        }
    }
}

}  // namespace

namespace {

// The slate pixel of one colour for each of the 65536 values the hash's low 16 bits take: the
// noise and its clamping worked out once, with the operations fill_slate would do per pixel.
// The last two colours are kept (the screens use two slates).
const uint32_t* slate_pixels(uint32_t color) {
    struct Table {
        uint32_t color = 0;
        std::vector<uint32_t> pixels;
    };
    thread_local std::array<Table, 2> tables;
    thread_local size_t next = 0;
    color &= 0xFFFFFFu;
    for (const Table& t : tables) {
        if (!t.pixels.empty() && t.color == color) return t.pixels.data();
    }
    Table& t = tables[next];
    next = (next + 1) % tables.size();
    t.color = color;
    t.pixels.resize(65536);
    for (uint32_t v = 0; v < 65536; ++v) {
        const float n = (static_cast<float>(v) / 65535.0f - 0.5f) * 7.0f;
        uint8_t bytes[4];
        for (int i = 0; i < 3; ++i) bytes[i] = sat_u8(channel_of(color, i) + n);
        bytes[3] = 255;
        std::memcpy(&t.pixels[v], bytes, 4);
    }
    return t.pixels.data();
}

// The low 16 bits of the mixed hash that chalk_hash divides by 65535.
inline uint32_t hash16(uint32_t row_term, uint32_t col, uint32_t seed) {
    uint32_t h = row_term ^ (col * 0x8DA6B343u) ^ seed;
    h ^= h >> 13;
    h *= 0x5BD1E995u;
    h ^= h >> 15;
    return h & 0xFFFFu;
}

}  // namespace

void fill_slate(Canvas& canvas, float x, float y, float w, float h, float radius, uint32_t color) {
    const float r = fmin_(fmin_(radius, w / 2.0f), h / 2.0f);
    const uint32_t* table = slate_pixels(color);
    for_each_rounded_rect_pixel(canvas, ceil_box(canvas, x, y, w, h), x, y, w, h, r,
                                [table](uint8_t* p, uint32_t row, uint32_t col) {
                                    std::memcpy(p, &table[hash16(row * 0xD8163841u, col, kSlateSeed)], 4);
                                });
}

void put_rounded_rect(Canvas& canvas, float x, float y, float w, float h, float radius, uint32_t raw_pixel) {
    const Box b = trunc_box(canvas, x, y, w, h);
    if (!(radius > 0.0f)) {
        // Square corners: every pixel of the box, row by row.
        if (b.empty()) return;
        uint8_t bytes[4];
        for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(raw_pixel >> (8 * i));
        for (uint32_t row = b.r0; row < b.r1; ++row) {
            uint8_t* p = pixel_at(canvas, b.c0, row);
            for (uint32_t col = b.c0; col < b.c1; ++col, p += 4) std::memcpy(p, bytes, 4);
        }
        return;
    }
    for_each_rounded_rect_pixel(canvas, b, x, y, w, h, radius, [raw_pixel](uint8_t* p, uint32_t, uint32_t) {
        for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(raw_pixel >> (8 * i));
    });
}

void tint_rounded_rect(Canvas& canvas, float x, float y, float w, float h, float radius, uint32_t color, float t) {
    for_each_rounded_rect_pixel(canvas, trunc_box(canvas, x, y, w, h), x, y, w, h, radius,
                                [color, t](uint8_t* p, uint32_t, uint32_t) {
                                    // Fully transparent pixels are left alone and alpha is not
                                    // touched, so the tint recolours existing content without
                                    // adding to its outline.
                                    if (p[3] != 0) lerp_rgb(p, color, t);
                                });
}

void shade_rect(Canvas& canvas, float x, float y, float w, float h, uint32_t color, float opacity) {
    const float a = clamp01(opacity);
    if (!(a > 0.0f)) return;
    const Box b = trunc_box(canvas, x, y, w, h);
    if (b.empty()) return;
    for (uint32_t row = b.r0; row < b.r1; ++row) {
        for (uint32_t col = b.c0; col < b.c1; ++col) blend_pixel(canvas, col, row, color, a);
    }
}

void fade_rect(Canvas& canvas, float x, float y, float w, float h, float e) {
    const Box b = trunc_box(canvas, x, y, w, h);
    if (b.empty()) return;
    for (uint32_t row = b.r0; row < b.r1; ++row) {
        for (uint32_t col = b.c0; col < b.c1; ++col) {
            uint8_t* p = pixel_at(canvas, col, row);
            // Only alpha is scaled; the colour stays as it was. The effect multiplies over calls:
            // two fades with e = 0.5 take 200 to 100 and then to 50.
            p[3] = round_channel(static_cast<float>(p[3]) * e);
        }
    }
}

void draw_glow(Canvas& canvas, float cx, float cy, float radius, uint32_t color, float strength) {
    const Box b{box_start(cx - radius), trunc_end(cx + radius, canvas.width), box_start(cy - radius),
                trunc_end(cy + radius, canvas.height)};
    if (b.empty()) return;
#if defined(__SSE2__)
    // Four distances at a time (lane by lane the same IEEE operations as below), then the lerp
    // of each pixel inside with its channels side by side. Columns convert to float exactly.
    if (b.c1 < (1u << 24)) {
        const __m128 colour = colour_x4(color);
        const __m128 vcx = _mm_set1_ps(cx);
        const __m128 vr = _mm_set1_ps(radius);
        const __m128 one = _mm_set1_ps(1.0f);
        const __m128 half = _mm_set1_ps(0.5f);
        const __m128 vs = _mm_set1_ps(strength);
        for (uint32_t row = b.r0; row < b.r1; ++row) {
            const float ddy = static_cast<float>(row) + 0.5f - cy;
            const __m128 ddy2 = _mm_set1_ps(ddy * ddy);
            uint8_t* line = pixel_at(canvas, 0, row);
            uint32_t col = b.c0;
            for (; col + 4 <= b.c1; col += 4) {
                const auto c = static_cast<int>(col);
                const __m128 colf = _mm_cvtepi32_ps(_mm_setr_epi32(c, c + 1, c + 2, c + 3));
                const __m128 ddx = _mm_sub_ps(_mm_add_ps(colf, half), vcx);
                const __m128 d = _mm_div_ps(_mm_sqrt_ps(_mm_add_ps(_mm_mul_ps(ddx, ddx), ddy2)), vr);
                const int inside = _mm_movemask_ps(_mm_cmplt_ps(d, one));
                if (inside == 0) continue;
                const __m128 w = _mm_sub_ps(one, d);
                alignas(16) float t[4];
                _mm_store_ps(t, _mm_mul_ps(_mm_mul_ps(w, w), vs));
                for (uint32_t k = 0; k < 4; ++k) {
                    if ((inside >> k) & 1) lerp_rgb_x4(line + (size_t{col} + k) * 4, colour, t[k]);
                }
            }
            for (; col < b.c1; ++col) {
                const float ddx = static_cast<float>(col) + 0.5f - cx;
                const float d = std::sqrt(ddx * ddx + ddy * ddy) / radius;
                if (!(d < 1.0f)) continue;
                lerp_rgb_x4(line + size_t{col} * 4, colour, (1.0f - d) * (1.0f - d) * strength);
            }
        }
        return;
    }
#endif
    for (uint32_t row = b.r0; row < b.r1; ++row) {
        const float ddy = static_cast<float>(row) + 0.5f - cy;
        for (uint32_t col = b.c0; col < b.c1; ++col) {
            const float ddx = static_cast<float>(col) + 0.5f - cx;
            const float d = std::sqrt(ddx * ddx + ddy * ddy) / radius;
            if (!(d < 1.0f)) continue;
            lerp_rgb(pixel_at(canvas, col, row), color, (1.0f - d) * (1.0f - d) * strength);
        }
    }
}

void fill_polygon(Canvas& canvas, std::span<const PointF> points, uint32_t color) {
    if (points.empty()) return;
    float min_x = points[0].x, max_x = points[0].x, min_y = points[0].y, max_y = points[0].y;
    for (const PointF& p : points) {
        min_x = fmin_(min_x, p.x);
        max_x = fmax_(max_x, p.x);
        min_y = fmin_(min_y, p.y);
        max_y = fmax_(max_y, p.y);
    }
    const Box b{floor_start(min_x), std::min(canvas.width, sat_u32(std::ceil(max_x))), floor_start(min_y),
                std::min(canvas.height, sat_u32(std::ceil(max_y)))};
    if (b.empty()) return;
    const uint32_t c_end = clip_end(canvas, b.c0, b.c1);
    static constexpr float kOffsets[4] = {0.125f, 0.375f, 0.625f, 0.875f};
    const size_t n_points = points.size();
    // Per edge its vector, and per sample row its first product: the cross product below is
    // ex × (sy − p.y) − ey × (sx − p.x) term for term, the first term reused along the row.
    struct Edge {
        float px, ey, row_term[4];
    };
    thread_local std::vector<Edge> edges;
    edges.resize(n_points);
    // Inside when every edge that decides puts the sample on the same side; a sample on an
    // edge's line leaves the decision to the others, so either winding works.
    auto inside = [&](float sx, int sample_row) {
        int sign = 0;
        for (const Edge& e : edges) {
            const float cross = e.row_term[sample_row] - e.ey * (sx - e.px);
            const int s = cross > 0.0f ? 1 : cross < 0.0f ? -1 : 0;
            if (s == 0) continue;
            if (sign == 0) {
                sign = s;
            } else if (s != sign) {
                return false;
            }
        }
        return true;
    };
    for (uint32_t row = b.r0; row < b.r1; ++row) {
        for (size_t i = 0; i < n_points; ++i) {
            const PointF& p = points[i];
            const PointF& q = points[(i + 1) % n_points];
            const float ex = q.x - p.x;
            edges[i].px = p.x;
            edges[i].ey = q.y - p.y;
            for (int k = 0; k < 4; ++k) edges[i].row_term[k] = ex * ((static_cast<float>(row) + kOffsets[k]) - p.y);
        }
        for (uint32_t col = b.c0; col < c_end; ++col) {
            uint32_t n = 0;
            for (int k = 0; k < 4; ++k) {
                for (float ox : kOffsets) {
                    if (inside(static_cast<float>(col) + ox, k)) ++n;
                }
            }
            if (n == 0) continue;
            const uint32_t a8 = (n * 255) >> 4;
            uint8_t* p = pixel_at(canvas, col, row);
            lerp_rgb(p, color, static_cast<float>(a8) / 255.0f);
            p[3] = std::max(p[3], static_cast<uint8_t>(a8));
        }
    }
}

void composite_canvas(Canvas& dest, const Canvas& source, int32_t x, int32_t y) {
    // Overlap of the moved source with the destination, in source coordinates.
    const int64_t sc0 = std::max<int64_t>(0, -int64_t{x});
    const int64_t sr0 = std::max<int64_t>(0, -int64_t{y});
    const int64_t sc1 = std::min<int64_t>(source.width, int64_t{dest.width} - x);
    const int64_t sr1 = std::min<int64_t>(source.height, int64_t{dest.height} - y);
    for (int64_t sr = sr0; sr < sr1; ++sr) {
        for (int64_t sc = sc0; sc < sc1; ++sc) {
            const uint8_t* s = &source.pixels[(static_cast<size_t>(sr) * source.width + static_cast<size_t>(sc)) * 4];
            if (s[3] == 0) continue;
            const auto dc = static_cast<uint32_t>(sc + x);
            if (clipped(dest, dc)) break;
            uint8_t* p = pixel_at(dest, dc, static_cast<uint32_t>(sr + y));
            if (s[3] == 255) {
                // A lerp by 1 lands on the source exactly.
                std::memcpy(p, s, 4);
                continue;
            }
            const uint32_t packed = pack_rgb(s[0], s[1], s[2]);
            lerp_rgb(p, packed, static_cast<float>(s[3]) / 255.0f);
            p[3] = std::max(p[3], s[3]);
        }
    }
}

void draw_chalk_line(Canvas& canvas, float x0, float y0, float x1, float y1, float r, uint32_t color, float opacity) {
    const Box b = segment_box(canvas, x0, y0, x1, y1, r);
    if (b.empty()) return;
    const uint32_t c_end = clip_end(canvas, b.c0, b.c1);
    const float dx = x1 - x0;
    const float dy = y1 - y0;
    const float len2 = dx * dx + dy * dy;
    const float r_norm = fmax_(r, 0.5f);
    for (uint32_t row = b.r0; row < b.r1; ++row) {
        const float py = static_cast<float>(row) + 0.5f;
        for (uint32_t col = b.c0; col < c_end; ++col) {
            const float px = static_cast<float>(col) + 0.5f;
            const float d = segment_distance(x0, y0, dx, dy, len2, px, py);
            const float coverage = clamp01(r - d + 0.5f);
            if (!(coverage > 0.0f)) continue;
            const float q = fmin_(d / r_norm, 1.0f);
            const float g = chalk_grain(as_i32(row), as_i32(col), kLineFineSeed, kLineCoarseSeed);
            const float texture = g < 0.16f ? 0.3f : 0.74f + 0.26f * g;
            blend_pixel(canvas, col, row, color, clamp01(coverage * (1.0f - 0.35f * (q * q)) * texture * opacity));
        }
    }
}

size_t Canvas::canvas_bytes(uint32_t w, uint32_t h) {
    const uint64_t pixels = uint64_t{w} * h;  // cannot wrap: both factors are below 2^32
    // Checked before the multiplication by 4, which could otherwise wrap and yield a size far too
    // small for the pixels.
    if (pixels > std::numeric_limits<size_t>::max() / 4) throw std::length_error("canvas too large");
    return static_cast<size_t>(pixels) * 4;
}

void draw_chalk_outline(Canvas& canvas, float x, float y, float w, float h, float radius, uint32_t color,
                        float half_width, uint32_t seed) {
    if (!std::isfinite(x) || !std::isfinite(y) || !(w >= 0.0f) || !(h >= 0.0f) || !std::isfinite(w) ||
        !std::isfinite(h))
        return;
    // The path has a point every 3 pixels: a box far past the canvas is cut to the canvas and a
    // margin wider than the stroke and its wobble, so its hidden sides cost nothing. Its corners
    // then lie in that margin, and so do their arcs, kept small enough to stay out of sight.
    const float margin = 16.0f + 4.0f * fmin_(std::fabs(half_width), 1.0e4f);
    const float left = fmax_(x, -margin);
    const float top = fmax_(y, -margin);
    const float right = fmin_(x + w, static_cast<float>(canvas.width) + margin);
    const float bottom = fmin_(y + h, static_cast<float>(canvas.height) + margin);
    if (right < left || bottom < top) return;
    const bool cut = left != x || top != y || right != x + w || bottom != y + h;
    x = left;
    y = top;
    w = right - left;
    h = bottom - top;
    // 0 up to half the box; NaN counts as 0.
    float r = std::isnan(radius) ? 0.0f : fmax_(fmin_(fmin_(radius, w / 2.0f), h / 2.0f), 0.0f);
    if (cut) r = fmin_(r, margin / 4.0f);

    struct PathPoint {
        float x, y, nx, ny, s;
    };
    std::vector<PathPoint> path;
    auto add = [&](float px, float py, float nx, float ny) {
        float s = 0.0f;
        if (!path.empty()) {
            const PathPoint& last = path.back();
            const float ddx = px - last.x;
            const float ddy = py - last.y;
            s = last.s + std::sqrt(ddx * ddx + ddy * ddy);
        }
        path.push_back({px, py, nx, ny, s});
    };

    // Clockwise from the top edge: top-right, bottom-right, bottom-left, top-left corner.
    const float centre_x[4] = {x + w - r, x + w - r, x + r, x + r};
    const float centre_y[4] = {y + r, y + h - r, y + h - r, y + r};
    const float start_deg[4] = {-90.0f, 0.0f, 90.0f, 180.0f};
    float cur_x = x + r;
    float cur_y = y;
    for (int i = 0; i < 4; ++i) {
        const float a0 = start_deg[i] * kDegToRad;
        const float nx = std::cos(a0);
        const float ny = std::sin(a0);
        const float end_x = centre_x[i] + r * nx;
        const float end_y = centre_y[i] + r * ny;
        const float side_x = end_x - cur_x;
        const float side_y = end_y - cur_y;
        const float length = std::sqrt(side_x * side_x + side_y * side_y);
        const uint32_t m = sat_u32(fmax_(std::ceil(length / 3.0f), 1.0f));
        for (uint32_t k = 0; k < m; ++k) {
            const float f = static_cast<float>(k) / static_cast<float>(m);
            add(cur_x + side_x * f, cur_y + side_y * f, nx, ny);
        }
        const uint32_t q = sat_u32(fmax_(std::ceil(std::numbers::pi_v<float> / 2.0f * r / 3.0f), 1.0f));
        for (uint32_t k = 0; k < q; ++k) {
            const float a = (start_deg[i] + 90.0f * static_cast<float>(k) / static_cast<float>(q)) * kDegToRad;
            const float ax = std::cos(a);
            const float ay = std::sin(a);
            add(centre_x[i] + r * ax, centre_y[i] + r * ay, ax, ay);
        }
        const float a1 = (start_deg[i] + 90.0f) * kDegToRad;
        cur_x = centre_x[i] + r * std::cos(a1);
        cur_y = centre_y[i] + r * std::sin(a1);
    }

    const size_t n = path.size();
    if (n < 2) return;
    const auto extra = static_cast<size_t>(std::min(std::ceil(0.02f * static_cast<float>(n)) + 2.0f, 7.0f));
    const size_t total = n + extra;
    const size_t count = sat_u32(std::round(static_cast<float>(total) * clamp01(canvas.reveal)));
    if (count == 0) return;

    // The same seed always gives the same hand: two sines of hashed frequency and phase.
    const uint32_t s_seed = seed * 0xD8163841u;
    const float f1 = 0.021f + 0.01f * mix_unit(s_seed ^ 0x37830116u);
    const float f2 = 0.057f + 0.02f * mix_unit(s_seed ^ 0xA168D4D3u);
    const float phi1 = 6.28f * mix_unit(s_seed ^ 0x12D1AB9Cu);
    const float phi2 = 6.28f * mix_unit(s_seed ^ 0x8CBF7F59u);
    const float amp = fmax_(0.55f * half_width, 0.6f);
    auto wobble = [&](float s) { return amp * (0.6f * std::sin(f1 * s + phi1) + 0.4f * std::sin(f2 * s + phi2)); };

    auto drawn = [&](size_t k) {
        const PathPoint& p = path[k % n];
        // Past the end the stroke runs over its start again, drifting outward so the join shows.
        const float off = k < n ? wobble(p.s) : wobble(p.s + 10000.0f) + 0.2f * static_cast<float>(k - n);
        return PointF{p.x + p.nx * off, p.y + p.ny * off};
    };
    PointF prev = drawn(0);
    for (size_t k = 1; k <= count; ++k) {
        const PointF next = drawn(k);
        draw_chalk_line(canvas, prev.x, prev.y, next.x, next.y, half_width, color, 1.0f);
        prev = next;
    }
}

namespace {

// The pixels fill_slate overwrites: its box, and within it the rounded shape.
struct SlateShape {
    Box b;
    float x = 0, y = 0, w = 0, h = 0, r = 0;
    bool contains(uint32_t col, uint32_t row) const {
        if (col < b.c0 || col >= b.c1 || row < b.r0 || row >= b.r1) return false;
        if (!(r > 0.0f)) return true;
        return corner_dist2(x, y, w, h, r, static_cast<float>(col) + 0.5f, static_cast<float>(row) + 0.5f) <= r * r;
    }
};

SlateShape slate_shape(const Canvas& cv, float x, float y, float w, float h, float radius) {
    return {ceil_box(cv, x, y, w, h), x, y, w, h, fmin_(fmin_(radius, w / 2.0f), h / 2.0f)};
}

// fill_wood_rect, leaving out the pixels of `hole` (a slate drawn next overwrites them). In a
// row the slate's pixels are one run of columns: its corner distance only falls and then rises
// along the row.
void wood_rect(Canvas& canvas, float x, float y, float w, float h, float radius, bool vertical,
               const SlateShape* hole) {
    const float r = fmin_(fmin_(radius, w / 2.0f), h / 2.0f);
    const Box b = ceil_box(canvas, x, y, w, h);
    if (b.empty()) return;
    const uint32_t c_end = clip_end(canvas, b.c0, b.c1);
    if (c_end <= b.c0) return;
    // The grain's inner waves depend on the position along the grain alone, and the offset
    // across it on the other coordinate alone: worked out once per column (the same values).
    auto along_wave = [](float along) { return std::sin(0.041f * along) + 2.5f * std::sin(0.013f * along); };
    thread_local std::vector<float> per_column;
    per_column.resize(c_end - b.c0);
    for (uint32_t col = b.c0; col < c_end; ++col) {
        const float px = static_cast<float>(col) + 0.5f;
        per_column[col - b.c0] = vertical ? 0.9f * (px - x) : along_wave(px);
    }
    for (uint32_t row = b.r0; row < b.r1; ++row) {
        const float py = static_cast<float>(row) + 0.5f;
        const float per_row = vertical ? along_wave(py) : 0.9f * (py - y);
        // Columns [skip_from, skip_to) are the hole's in this row.
        uint32_t skip_from = c_end;
        uint32_t skip_to = c_end;
        if (hole != nullptr && row >= hole->b.r0 && row < hole->b.r1) {
            uint32_t first = std::max(b.c0, hole->b.c0);
            const uint32_t limit = std::min(c_end, hole->b.c1);
            while (first < limit && !hole->contains(first, row)) ++first;
            if (first < limit) {
                uint32_t last = limit;
                while (last > first && !hole->contains(last - 1, row)) --last;
                skip_from = first;
                skip_to = last;
            }
        }
        for (uint32_t col = b.c0; col < c_end; ++col) {
            if (col == skip_from) {
                col = skip_to - 1;
                continue;
            }
            const float px = static_cast<float>(col) + 0.5f;
            const float coverage = corner_coverage(x, y, w, h, r, px, py);
            if (!(coverage > 0.0f)) continue;
            const float column_term = per_column[col - b.c0];
            const float grain = vertical ? std::sin(per_row + column_term) : std::sin(column_term + per_row);
            const float n = chalk_hash(as_i32(row), as_i32(col), kWoodSeed);
            float f = 0.9f + 0.1f * grain + 0.06f * (n - 0.5f);
            const float edge = fmin_(fmin_(px - x, (x + w) - px), fmin_(py - y, (y + h) - py));
            if (edge < 1.5f) f = 0.72f * f;
            const uint32_t wood = pack_rgb(sat_u8(139.0f * f), sat_u8(92.0f * f), sat_u8(46.0f * f));
            blend_pixel(canvas, col, row, wood, coverage);
        }
    }
}

}  // namespace

void fill_wood_rect(Canvas& canvas, float x, float y, float w, float h, float radius, bool vertical) {
    wood_rect(canvas, x, y, w, h, radius, vertical, nullptr);
}

void fill_wood_framed_slate(Canvas& canvas, float x, float y, float w, float h, float radius, bool vertical, float sx,
                            float sy, float sw, float sh, float slate_radius, uint32_t slate_color) {
    const SlateShape hole = slate_shape(canvas, sx, sy, sw, sh, slate_radius);
    wood_rect(canvas, x, y, w, h, radius, vertical, &hole);
    fill_slate(canvas, sx, sy, sw, sh, slate_radius, slate_color);
}

std::optional<DirtyRect> draw_ink_segment(Canvas& canvas, float x0, float y0, float x1, float y1, float r,
                                          uint32_t ink_value) {
    const Box b = segment_box(canvas, x0, y0, x1, y1, r);
    if (b.empty()) return std::nullopt;
    // Bit 0 selects the tool: set paints, clear erases. 0x33221101 paints with R 0x11, G 0x22, B
    // 0x33.
    const bool paint = (ink_value & 1u) != 0;
    const uint32_t color = ink_value >> 8;  // R, G, B move down into the packed-colour layout
    const float dx = x1 - x0;
    const float dy = y1 - y0;
    const float len2 = dx * dx + dy * dy;
    for (uint32_t row = b.r0; row < b.r1; ++row) {
        const float py = static_cast<float>(row) + 0.5f;
        for (uint32_t col = b.c0; col < b.c1; ++col) {
            const float px = static_cast<float>(col) + 0.5f;
            const float coverage = clamp01(r - segment_distance(x0, y0, dx, dy, len2, px, py) + 0.5f);
            if (!(coverage > 0.0f)) continue;
            if (paint) {
                blend_pixel(canvas, col, row, color, coverage);
            } else {
                uint8_t* p = pixel_at(canvas, col, row);
                // Erasing lowers alpha only, in proportion to coverage, so the eraser has the same
                // soft edge as the pen: 200 at coverage 0.5 becomes 100.
                p[3] = round_channel((1.0f - coverage) * static_cast<float>(p[3]));
            }
        }
    }
    // The whole box is reported, margin included, so it covers every changed pixel but may be
    // larger than the stroke.
    return DirtyRect{b.c0, b.r0, b.c1 - b.c0, b.r1 - b.r0};
}

std::optional<DirtyRect> changed_box(std::span<const uint8_t> a, std::span<const uint8_t> b, uint32_t width,
                                     uint32_t height) {
    const size_t row_bytes = size_t{4} * width;
    if (row_bytes == 0 || height == 0 || a.size() != row_bytes * height || b.size() != a.size()) return std::nullopt;
    auto row_differs = [&](uint32_t r) {
        return std::memcmp(a.data() + r * row_bytes, b.data() + r * row_bytes, row_bytes) != 0;
    };
    uint32_t top = 0;
    while (top < height && !row_differs(top)) ++top;
    if (top == height) return std::nullopt;
    uint32_t bottom = height;
    while (bottom > top + 1 && !row_differs(bottom - 1)) --bottom;
    // Columns: the first and last differing pixel over those rows, in whole pixels.
    uint32_t left = width;
    uint32_t right = 0;
    for (uint32_t r = top; r < bottom; ++r) {
        const uint8_t* pa = a.data() + r * row_bytes;
        const uint8_t* pb = b.data() + r * row_bytes;
        uint32_t c = 0;
        while (c < left && std::memcmp(pa + size_t{c} * 4, pb + size_t{c} * 4, 4) == 0) ++c;
        if (c == left && c == width) continue;  // this row agrees
        left = std::min(left, c);
        uint32_t e = width;
        while (e > right && std::memcmp(pa + size_t{e - 1} * 4, pb + size_t{e - 1} * 4, 4) == 0) --e;
        right = std::max(right, e);
    }
    if (left >= right) return std::nullopt;
    return DirtyRect{left, top, right - left, bottom - top};
}

std::vector<uint8_t> crop_canvas(std::span<const uint8_t> pixels, uint32_t canvas_width, DirtyRect rect) {
    if (canvas_width == 0) return {};
    const size_t stride = size_t{4} * canvas_width;
    const uint64_t rows = pixels.size() / stride;
    // Sums in 64 bits so that a large x plus width cannot wrap and pass. A rectangle that does not
    // fit entirely is refused with an empty result, not trimmed.
    if (uint64_t{rect.x} + rect.width > canvas_width || uint64_t{rect.y} + rect.height > rows) return {};
    const size_t row_bytes = size_t{4} * rect.width;
    if (row_bytes == 0 || rect.height == 0) return {};
    std::vector<uint8_t> out(row_bytes * rect.height);
    for (uint32_t i = 0; i < rect.height; ++i) {
        std::memcpy(out.data() + i * row_bytes, pixels.data() + (size_t{rect.y} + i) * stride + size_t{4} * rect.x,
                    row_bytes);
    }
    return out;
}

void blit_rows(Canvas& canvas, DirtyRect rect, std::span<const uint8_t> bytes) {
    const size_t stride = size_t{4} * canvas.width;
    if (stride == 0) return;
    // Trusts neither the height nor the buffer alone: the smaller row count limits the copy.
    const uint64_t rows = std::min<uint64_t>(canvas.height, canvas.pixels.size() / stride);
    if (uint64_t{rect.x} + rect.width > canvas.width || uint64_t{rect.y} + rect.height > rows) return;
    const size_t row_bytes = size_t{4} * rect.width;
    // The bytes must be exactly the rectangle's rows, tightly packed as crop_canvas returns them;
    // any other size leaves the canvas unchanged. The copy replaces pixels without blending, so a
    // crop can be put back exactly.
    if (bytes.size() != row_bytes * rect.height || bytes.empty()) return;
    for (uint32_t i = 0; i < rect.height; ++i) {
        std::memcpy(canvas.pixels.data() + (size_t{rect.y} + i) * stride + size_t{4} * rect.x,
                    bytes.data() + i * row_bytes, row_bytes);
    }
}

}  // namespace vorlana
