// The canvas primitives. Pixel values marked "script" were worked out independently by
// tests/screen/expected_pixels.py (float32 arithmetic emulated in Python); the others by hand in
// the comments beside them. Primitives built on sin/cos (outline, wood) get property tests.

#include "screen/canvas.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <stdexcept>
#include <string>

namespace vorlana {
namespace {

using Rgba = std::array<uint8_t, 4>;

Rgba px(const Canvas& cv, uint32_t c, uint32_t r) {
    const uint8_t* p = &cv.pixels[(size_t{r} * cv.width + c) * 4];
    return {p[0], p[1], p[2], p[3]};
}

size_t painted(const Canvas& cv) {
    size_t n = 0;
    for (size_t i = 3; i < cv.pixels.size(); i += 4) n += cv.pixels[i] != 0;
    return n;
}

Canvas opaque(uint32_t w, uint32_t h, uint32_t raw) {
    Canvas cv(w, h);
    put_rounded_rect(cv, 0, 0, static_cast<float>(w), static_cast<float>(h), 0, raw);
    return cv;
}

TEST(CanvasTest, NewCanvasIsTransparentWithoutClipAndFullReveal) {
    const Canvas cv(7, 3);
    EXPECT_EQ(cv.pixels.size(), 7u * 3u * 4u);
    EXPECT_EQ(painted(cv), 0u);
    EXPECT_FALSE(cv.clip_enabled);
    EXPECT_EQ(cv.clip_x, 0.0f);
    EXPECT_EQ(cv.reveal, 1.0f);
}

TEST(CanvasTest, ChalkHashAndGrainMatchTheScript) {
    struct Case {
        int32_t row, col;
        uint32_t seed;
        float hash, grain;  // grain with coarse seed 0xAB048382
    };
    // Negative rows and columns take their coarse cell toward minus infinity (-3 >> 1 = -2,
    // -45 >> 1 = -23); row and column products wrap in 32 bits.
    const Case cases[] = {
        {0, 0, 0x00000000u, 0x0.0p+0f, 0x1.ed2fee0000000p-2f},
        {5, 7, 0x23F04C17u, 0x1.e37fe40000000p-1f, 0x1.dd3edc0000000p-1f},
        {-3, 11, 0x6150195Du, 0x1.dbe7dc0000000p-1f, 0x1.3e703e0000000p-1f},
        {123, -45, 0xCB1AB31Fu, 0x1.a7dda80000000p-1f, 0x1.f635f60000000p-2f},
        {2147483647, -2147483647 - 1, 0x8DBAE5D9u, 0x1.6f8d700000000p-1f, 0x1.de59e00000000p-2f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.row << "," << c.col);
        EXPECT_EQ(chalk_hash(c.row, c.col, c.seed), c.hash);
        EXPECT_EQ(chalk_grain(c.row, c.col, c.seed, 0xAB048382u), c.grain);
    }
}

// Scenarios of expected_pixels.py, built the same way here.
const std::map<std::string, std::function<Canvas()>>& scenarios() {
    static const std::map<std::string, std::function<Canvas()>> m = {
        {"chalk_rect",
         [] {
             Canvas cv(24, 16);
             fill_chalk_rounded_rect(cv, 3.3f, 2.6f, 10.4f, 8.2f, 3.0f, pack_rgb(200, 180, 90), 0.9f);
             return cv;
         }},
        {"chalk_pill",
         [] {
             Canvas cv = opaque(24, 16, pack_rgba(30, 60, 40, 255));
             fill_chalk_rounded_rect(cv, 2.0f, 1.0f, 12.0f, 9.0f, 20.0f, pack_rgb(240, 240, 230), 0.7f);
             return cv;
         }},
        {"slate",
         [] {
             Canvas cv(24, 16);
             fill_slate(cv, 1.0f, 1.0f, 20.0f, 12.0f, 4.0f, pack_rgb(40, 52, 46));
             return cv;
         }},
        {"slate_clamp",
         [] {
             Canvas cv(24, 16);
             fill_slate(cv, 0, 0, 24, 16, 0, pack_rgb(2, 128, 254));
             return cv;
         }},
        {"chalk_line",
         [] {
             Canvas cv = opaque(24, 16, pack_rgba(20, 30, 25, 255));
             draw_chalk_line(cv, 3.5f, 4.0f, 18.25f, 11.0f, 2.5f, pack_rgb(250, 245, 235), 0.95f);
             return cv;
         }},
        {"chalk_dot",
         [] {
             Canvas cv(24, 16);
             draw_chalk_line(cv, 8.0f, 8.0f, 8.0f, 8.0f, 3.0f, pack_rgb(255, 255, 255), 1.0f);
             return cv;
         }},
        {"ink_paint",
         [] {
             Canvas cv(24, 16);
             draw_ink_segment(cv, 2.0f, 3.0f, 14.0f, 9.0f, 3.0f, ink_paint(220, 40, 60));
             return cv;
         }},
        {"ink_over",
         [] {
             Canvas cv = opaque(24, 16, pack_rgba(10, 200, 30, 100));
             draw_ink_segment(cv, 6.0f, 6.0f, 6.0f, 6.0f, 2.2f, ink_paint(250, 250, 10));
             return cv;
         }},
        {"ink_erase",
         [] {
             Canvas cv = opaque(24, 16, pack_rgba(90, 80, 70, 200));
             draw_ink_segment(cv, 5.5f, 5.5f, 5.5f, 5.5f, 3.0f, kInkErase);
             return cv;
         }},
        {"shade",
         [] {
             Canvas cv(5, 4);
             put_rounded_rect(cv, 0, 0, 1, 1, 0, pack_rgba(10, 20, 30, 128));
             put_rounded_rect(cv, 1, 0, 1, 1, 0, pack_rgba(255, 255, 255, 255));
             put_rounded_rect(cv, 2, 0, 1, 1, 0, pack_rgba(100, 101, 102, 1));
             put_rounded_rect(cv, 4, 0, 1, 1, 0, pack_rgba(7, 46, 138, 9));
             shade_rect(cv, 0, 0, 5, 1, pack_rgb(255, 0, 0), 0.3f);
             return cv;
         }},
        {"glow",
         [] {
             Canvas cv = opaque(24, 16, pack_rgba(0, 0, 0, 77));
             draw_glow(cv, 10.0f, 8.0f, 6.0f, pack_rgb(255, 200, 100), 0.8f);
             return cv;
         }},
        {"polygon",
         [] {
             Canvas cv(24, 16);
             const PointF tri[] = {{2, 2}, {12, 2}, {2, 12}};
             fill_polygon(cv, tri, pack_rgb(200, 100, 50));
             return cv;
         }},
    };
    return m;
}

struct PixelCase {
    const char* scenario;
    uint32_t c, r;
    Rgba expected;
};

// script: tests/screen/expected_pixels.py
const PixelCase kPixelCases[] = {
    // Row 2 lies in the box but its centre (2.5) is above y = 2.6: no coverage. Column 13 is the
    // ceil-end column with edge coverage 0.2; column 14 is outside.
    {"chalk_rect", 3, 2, {0, 0, 0, 0}},
    {"chalk_rect", 3, 6, {200, 180, 90, 28}},
    {"chalk_rect", 8, 6, {200, 180, 90, 203}},
    {"chalk_rect", 9, 7, {200, 180, 90, 216}},
    {"chalk_rect", 13, 6, {200, 180, 90, 28}},
    {"chalk_rect", 13, 10, {0, 0, 0, 0}},
    {"chalk_rect", 4, 3, {200, 180, 90, 140}},
    {"chalk_rect", 12, 9, {200, 180, 90, 170}},
    {"chalk_rect", 14, 6, {0, 0, 0, 0}},
    // Radius 20 is limited to h / 2 = 4.5: a pill.
    {"chalk_pill", 2, 5, {93, 114, 97, 255}},
    {"chalk_pill", 3, 5, {158, 170, 156, 255}},
    {"chalk_pill", 7, 1, {95, 115, 98, 255}},
    {"chalk_pill", 7, 5, {160, 171, 158, 255}},
    {"chalk_pill", 8, 4, {152, 164, 150, 255}},
    {"chalk_pill", 13, 5, {97, 118, 101, 255}},
    {"chalk_pill", 2, 1, {30, 60, 40, 255}},
    {"slate", 1, 1, {0, 0, 0, 0}},
    {"slate", 2, 2, {41, 53, 47, 255}},
    {"slate", 10, 6, {39, 51, 45, 255}},
    {"slate", 11, 6, {37, 49, 43, 255}},
    {"slate", 20, 12, {0, 0, 0, 0}},
    {"slate", 5, 1, {38, 50, 44, 255}},
    {"slate_clamp", 0, 0, {3, 129, 255, 255}},
    {"slate_clamp", 1, 0, {2, 128, 254, 255}},
    {"slate_clamp", 7, 9, {3, 129, 255, 255}},
    {"slate_clamp", 23, 15, {4, 130, 255, 255}},
    {"chalk_line", 3, 4, {192, 191, 182, 255}},
    {"chalk_line", 4, 4, {86, 91, 85, 255}},
    {"chalk_line", 10, 7, {192, 190, 182, 255}},
    {"chalk_line", 11, 8, {207, 205, 196, 255}},
    {"chalk_line", 18, 11, {210, 208, 198, 255}},
    {"chalk_line", 20, 12, {56, 64, 58, 255}},
    {"chalk_line", 7, 8, {97, 102, 95, 255}},
    {"chalk_line", 1, 4, {161, 162, 154, 255}},
    {"chalk_dot", 8, 8, {255, 255, 255, 222}},
    {"chalk_dot", 7, 7, {255, 255, 255, 233}},
    {"chalk_dot", 10, 8, {255, 255, 255, 152}},
    {"chalk_dot", 11, 8, {0, 0, 0, 0}},
    {"chalk_dot", 5, 8, {255, 255, 255, 164}},
    {"ink_paint", 2, 3, {220, 40, 60, 255}},
    {"ink_paint", 8, 3, {220, 40, 60, 255}},
    {"ink_paint", 16, 10, {220, 40, 60, 149}},
    {"ink_paint", 5, 0, {0, 0, 0, 0}},
    {"ink_over", 6, 6, {250, 250, 10, 255}},
    {"ink_over", 4, 6, {250, 250, 10, 255}},
    {"ink_over", 3, 6, {85, 216, 24, 123}},
    {"ink_over", 8, 6, {85, 216, 24, 123}},
    // Erasing keeps R, G, B; the pixels at distance exactly 3 are half covered: 200 → 100.
    {"ink_erase", 5, 5, {90, 80, 70, 0}},
    {"ink_erase", 5, 2, {90, 80, 70, 100}},
    {"ink_erase", 5, 8, {90, 80, 70, 100}},
    {"ink_erase", 8, 5, {90, 80, 70, 100}},
    {"ink_erase", 2, 5, {90, 80, 70, 100}},
    {"ink_erase", 7, 7, {90, 80, 70, 66}},
    {"ink_erase", 9, 5, {90, 80, 70, 200}},
    // Over opaque white, green is 255 × 0.7 = 178.5 in float32, rounded away from zero to 179;
    // over nothing, alpha is round(0.3 × 255 = 76.5) = 77.
    {"shade", 0, 0, {123, 11, 16, 166}},
    {"shade", 1, 0, {255, 179, 179, 255}},
    {"shade", 2, 0, {254, 1, 1, 77}},
    {"shade", 3, 0, {255, 0, 0, 77}},
    // Products are formed left to right, dst × d × (1 − a): 46 → 3 and 138 → 10 here, where
    // dst × (d × (1 − a)) would round to 4 and 11.
    {"shade", 4, 0, {236, 3, 10, 83}},
    {"glow", 9, 7, {159, 125, 62, 77}},
    {"glow", 10, 8, {159, 125, 62, 77}},
    {"glow", 12, 9, {54, 42, 21, 77}},
    {"glow", 15, 8, {1, 1, 1, 77}},
    {"glow", 4, 8, {1, 1, 1, 77}},
    // Pixel (2, 11) of the triangle: 6 samples inside and 4 on the hypotenuse, which does not
    // decide, so 10 of 16: a8 = 2550 >> 4 = 159, lerp by 159 / 255.
    {"polygon", 3, 3, {200, 100, 50, 255}},
    {"polygon", 2, 11, {125, 62, 31, 159}},
    {"polygon", 11, 2, {125, 62, 31, 159}},
    {"polygon", 9, 9, {0, 0, 0, 0}},
};

TEST(CanvasTest, PixelsMatchTheIndependentlyComputedValues) {
    std::map<std::string, Canvas> built;
    for (const PixelCase& c : kPixelCases) {
        auto it = built.find(c.scenario);
        if (it == built.end()) it = built.emplace(c.scenario, scenarios().at(c.scenario)()).first;
        SCOPED_TRACE(testing::Message() << c.scenario << " (" << c.c << ", " << c.r << ")");
        EXPECT_EQ(px(it->second, c.c, c.r), c.expected);
    }
}

TEST(CanvasTest, SoftShapesEndAtTheCeilingHardShapesAtTheTruncation) {
    // A rectangle 10.4 wide at x = 3.3 ends at 13.7.
    Canvas soft(20, 4), hard(20, 4), slate(20, 4), wood(20, 4);
    fill_chalk_rounded_rect(soft, 3.3f, 0, 10.4f, 4, 0, pack_rgb(255, 255, 255), 1.0f);
    put_rounded_rect(hard, 3.3f, 0, 10.4f, 4, 0, pack_rgba(1, 2, 3, 255));
    fill_slate(slate, 3.3f, 0, 10.4f, 4, 0, pack_rgb(50, 50, 50));
    fill_wood_rect(wood, 3.3f, 0, 10.4f, 4, 0, false);
    for (uint32_t c = 0; c < 20; ++c) {
        SCOPED_TRACE(c);
        EXPECT_EQ(px(soft, c, 1)[3] != 0, c >= 3 && c <= 13);
        EXPECT_EQ(px(hard, c, 1)[3] != 0, c >= 3 && c <= 12);
        EXPECT_EQ(px(slate, c, 1)[3] != 0, c >= 3 && c <= 13);
        EXPECT_EQ(px(wood, c, 1)[3] != 0, c >= 3 && c <= 13);
    }
    // Column 3's centre is 0.2 inside the left edge, column 13's 0.2 inside the right edge:
    // both partial, and lighter than a whole column of the same rectangle.
    EXPECT_LT(px(soft, 13, 1)[3], px(soft, 8, 1)[3] / 2);
    EXPECT_LT(px(soft, 3, 1)[3], px(soft, 8, 1)[3] / 2);
    EXPECT_EQ(px(hard, 12, 1), (Rgba{1, 2, 3, 255}));
}

TEST(CanvasTest, RadiusIsLimitedOnlyForTheSoftShapes) {
    // 20 × 8 with radius 10: the chalk fill limits it to 4 (a pill whose end holds pixel (0, 4)),
    // put_rounded_rect uses 10 as given: pixel (0, 4) is 9.5 and 6.5 beyond the inner
    // rectangle (x + r = 10, y + h − r = −2), 132.5 > 100, so it is left; pixel (10, 4) is 0.5
    // and 6.5 beyond, 42.5 ≤ 100, drawn; pixel (5, 0): 4.5 and 9.5, 110.5 > 100, left.
    Canvas chalk(20, 8), put(20, 8), tint = opaque(20, 8, pack_rgba(0, 0, 0, 255));
    fill_chalk_rounded_rect(chalk, 0, 0, 20, 8, 10, pack_rgb(255, 255, 255), 1.0f);
    put_rounded_rect(put, 0, 0, 20, 8, 10, pack_rgba(9, 9, 9, 255));
    tint_rounded_rect(tint, 0, 0, 20, 8, 10, pack_rgb(200, 100, 0), 0.5f);
    EXPECT_NE(px(chalk, 0, 4)[3], 0);
    EXPECT_EQ(px(put, 0, 4)[3], 0);
    EXPECT_EQ(px(put, 10, 4)[3], 255);
    EXPECT_EQ(px(put, 10, 0)[3], 255);
    EXPECT_EQ(px(put, 5, 0)[3], 0);
    EXPECT_EQ(px(tint, 0, 4), (Rgba{0, 0, 0, 255}));
    EXPECT_EQ(px(tint, 10, 4), (Rgba{100, 50, 0, 255}));  // round(200 × 0.5), round(100 × 0.5)
    EXPECT_EQ(px(tint, 5, 0), (Rgba{0, 0, 0, 255}));
}

TEST(CanvasTest, TintLeavesTransparentPixelsAndKeepsAlpha) {
    Canvas cv(3, 1);
    put_rounded_rect(cv, 1, 0, 1, 1, 0, pack_rgba(100, 100, 100, 60));
    put_rounded_rect(cv, 2, 0, 1, 1, 0, pack_rgba(0, 0, 0, 1));
    tint_rounded_rect(cv, 0, 0, 3, 1, 0, pack_rgb(255, 0, 51), 0.25f);
    EXPECT_EQ(px(cv, 0, 0), (Rgba{0, 0, 0, 0}));
    // (255 − 100) × 0.25 + 100 = 138.75 → 139; (0 − 100) × 0.25 + 100 = 75;
    // (51 − 100) × 0.25 + 100 = 87.75 → 88; 51 × 0.25 = 12.75 → 13.
    EXPECT_EQ(px(cv, 1, 0), (Rgba{139, 75, 88, 60}));
    EXPECT_EQ(px(cv, 2, 0), (Rgba{64, 0, 13, 1}));
}

TEST(CanvasTest, ChalkRectGrainFollowsTheRectangleLineAndSlateGrainTheCanvas) {
    Canvas a(64, 32), b(64, 32);
    fill_chalk_rounded_rect(a, 4, 3, 20, 12, 3, pack_rgb(255, 255, 255), 1.0f);
    fill_chalk_rounded_rect(b, 31, 14, 20, 12, 3, pack_rgb(255, 255, 255), 1.0f);
    for (uint32_t r = 0; r < 12; ++r) {
        for (uint32_t c = 0; c < 20; ++c) ASSERT_EQ(px(a, 4 + c, 3 + r), px(b, 31 + c, 14 + r)) << c << "," << r;
    }

    // Lines and slate are anchored to the canvas: moved by one pixel, the pattern changes.
    Canvas la(64, 32), lb(64, 32);
    draw_chalk_line(la, 5, 10, 40, 10, 3, pack_rgb(255, 255, 255), 1.0f);
    draw_chalk_line(lb, 6, 10, 41, 10, 3, pack_rgb(255, 255, 255), 1.0f);
    Canvas sa(64, 32), sb(64, 32);
    fill_slate(sa, 0, 0, 30, 20, 0, pack_rgb(60, 60, 60));
    fill_slate(sb, 1, 0, 30, 20, 0, pack_rgb(60, 60, 60));
    int line_diff = 0, slate_diff = 0;
    for (uint32_t c = 10; c < 30; ++c) {
        line_diff += px(la, c, 10) != px(lb, c + 1, 10);
        slate_diff += px(sa, c, 5) != px(sb, c + 1, 5);
        // Unmoved, the slate pattern is the canvas's own: same pixels where both cover.
        EXPECT_EQ(px(sa, c, 5), px(sb, c, 5));
    }
    EXPECT_GT(line_diff, 5);
    EXPECT_GT(slate_diff, 5);
}

TEST(CanvasTest, ChalkRectLeftOfTheCanvasAnchorsItsGrainAtColumnZero) {
    // Both rectangles end at 17 and start at or left of column 0; from column 1 on both have
    // full edge coverage, and both count grain columns from column 0.
    Canvas a(24, 8), b(24, 8);
    fill_chalk_rounded_rect(a, -3, 0, 20, 8, 0, pack_rgb(255, 255, 255), 1.0f);
    fill_chalk_rounded_rect(b, 0, 0, 17, 8, 0, pack_rgb(255, 255, 255), 1.0f);
    for (uint32_t r = 0; r < 8; ++r) {
        for (uint32_t c = 1; c < 17; ++c) ASSERT_EQ(px(a, c, r), px(b, c, r)) << c << "," << r;
    }
}

TEST(CanvasTest, ClipColumnCutsAtClipXForEveryClipAwarePrimitive) {
    const uint32_t white = pack_rgb(255, 255, 255);
    using Draw = std::function<void(Canvas&)>;
    Canvas source = opaque(200, 20, pack_rgba(200, 10, 10, 255));
    const std::pair<const char*, Draw> clip_aware[] = {
        {"chalk rect", [&](Canvas& cv) { fill_chalk_rounded_rect(cv, 90, 2, 20, 16, 0, white, 1.0f); }},
        {"wood", [](Canvas& cv) { fill_wood_rect(cv, 90, 2, 20, 16, 0, false); }},
        {"polygon",
         [&](Canvas& cv) {
             const PointF quad[] = {{90, 2}, {110, 2}, {110, 18}, {90, 18}};
             fill_polygon(cv, quad, white);
         }},
        {"chalk line", [&](Canvas& cv) { draw_chalk_line(cv, 90, 10, 110, 10, 4, white, 1.0f); }},
        {"outline", [&](Canvas& cv) { draw_chalk_outline(cv, 80, 3, 40, 14, 4, white, 3, 7); }},
        {"composite", [&](Canvas& cv) { composite_canvas(cv, source, 0, 0); }},
    };
    for (const auto& [name, draw] : clip_aware) {
        SCOPED_TRACE(name);
        Canvas cv(200, 20);
        cv.clip_enabled = true;
        cv.clip_x = 100.0f;
        draw(cv);
        bool col99 = false, right = false;
        for (uint32_t r = 0; r < 20; ++r) {
            col99 = col99 || px(cv, 99, r)[3] != 0;
            for (uint32_t c = 100; c < 200; ++c) right = right || px(cv, c, r)[3] != 0;
        }
        EXPECT_TRUE(col99);
        EXPECT_FALSE(right);
        // No column compares as c >= NaN, so a NaN clip_x cuts nothing.
        Canvas nan_clip(200, 20), unclipped(200, 20);
        nan_clip.clip_enabled = true;
        nan_clip.clip_x = std::numeric_limits<float>::quiet_NaN();
        draw(nan_clip);
        draw(unclipped);
        EXPECT_GT(painted(unclipped), 0u);
        EXPECT_TRUE(nan_clip.pixels == unclipped.pixels);
    }
    const std::pair<const char*, Draw> clip_blind[] = {
        {"slate", [](Canvas& cv) { fill_slate(cv, 90, 2, 20, 16, 0, pack_rgb(40, 40, 40)); }},
        {"shade", [&](Canvas& cv) { shade_rect(cv, 90, 2, 20, 16, white, 0.5f); }},
        {"ink", [](Canvas& cv) { draw_ink_segment(cv, 90, 10, 110, 10, 4, ink_paint(1, 2, 3)); }},
    };
    for (const auto& [name, draw] : clip_blind) {
        SCOPED_TRACE(name);
        Canvas cv(200, 20);
        cv.clip_enabled = true;
        cv.clip_x = 100.0f;
        draw(cv);
        EXPECT_NE(px(cv, 105, 10)[3], 0);
    }
}

TEST(CanvasTest, EraseNeverChangesColourAndKeepsTransparentPixelsTransparent) {
    Canvas cv(16, 16);
    put_rounded_rect(cv, 8, 0, 8, 16, 0, pack_rgba(11, 22, 33, 255));
    const Canvas before = cv;
    const auto box = draw_ink_segment(cv, 2, 8, 14, 8, 4, kInkErase);
    ASSERT_TRUE(box.has_value());
    for (uint32_t r = 0; r < 16; ++r) {
        for (uint32_t c = 0; c < 16; ++c) {
            const Rgba now = px(cv, c, r), then = px(before, c, r);
            ASSERT_EQ((Rgba{now[0], now[1], now[2], 0}), (Rgba{then[0], then[1], then[2], 0}));
            ASSERT_LE(now[3], then[3]);
            if (c < 8) {
                ASSERT_EQ(now[3], 0);
            }
        }
    }
    EXPECT_EQ(px(cv, 10, 8)[3], 0);
    EXPECT_EQ(px(cv, 10, 15)[3], 255);
}

TEST(CanvasTest, InkSegmentReportsItsClippedBox) {
    Canvas cv(100, 50);
    // Box: floor(10 − 4) .. ceil(30 + 4), floor(20 − 4) .. ceil(25 + 4).
    EXPECT_EQ(draw_ink_segment(cv, 10, 20, 30, 25, 3, ink_paint(1, 1, 1)), (DirtyRect{6, 16, 28, 13}));
    // Partly outside: clipped to the canvas.
    EXPECT_EQ(draw_ink_segment(cv, -5, 45, 5, 60, 2, ink_paint(1, 1, 1)), (DirtyRect{0, 42, 8, 8}));
    EXPECT_EQ(draw_ink_segment(cv, 95.5f, -3, 99, 2, 1.5f, ink_paint(1, 1, 1)), (DirtyRect{93, 0, 7, 5}));
    // Wholly outside: none, and nothing drawn.
    Canvas blank(100, 50);
    EXPECT_EQ(draw_ink_segment(blank, -30, -30, -10, -20, 3, ink_paint(1, 1, 1)), std::nullopt);
    EXPECT_EQ(draw_ink_segment(blank, 110, 10, 150, 10, 3, ink_paint(1, 1, 1)), std::nullopt);
    EXPECT_EQ(painted(blank), 0u);
    // Erasing a transparent layer changes nothing but still reports the box.
    EXPECT_EQ(draw_ink_segment(blank, 50, 25, 50, 25, 5, kInkErase), (DirtyRect{44, 19, 12, 12}));
    EXPECT_EQ(painted(blank), 0u);
}

TEST(CanvasTest, InkDotIsRound) {
    Canvas cv(40, 40);
    draw_ink_segment(cv, 20, 20, 20, 20, 8, ink_paint(255, 255, 255));
    for (uint32_t r = 0; r < 40; ++r) {
        for (uint32_t c = 0; c < 40; ++c) {
            // Symmetric about the centre in both axes and on the diagonal.
            ASSERT_EQ(px(cv, c, r), px(cv, 39 - c, r));
            ASSERT_EQ(px(cv, c, r), px(cv, r, c));
        }
    }
    EXPECT_EQ(px(cv, 20, 20)[3], 255);
    EXPECT_EQ(px(cv, 20, 29)[3], 0);  // centre √90.5 ≈ 9.51 away: coverage 8 − 9.51 + 0.5 < 0
}

TEST(CanvasTest, PolygonCoverageIgnoresWinding) {
    const PointF cw[] = {{3.2f, 1.7f}, {28.9f, 9.3f}, {7.4f, 21.1f}};
    const PointF ccw[] = {{3.2f, 1.7f}, {7.4f, 21.1f}, {28.9f, 9.3f}};
    Canvas a(32, 24), b(32, 24);
    fill_polygon(a, cw, pack_rgb(10, 200, 90));
    fill_polygon(b, ccw, pack_rgb(10, 200, 90));
    EXPECT_EQ(a.pixels, b.pixels);
    EXPECT_GT(painted(a), 100u);

    // A vertical edge through the middle of column 10: 2 of 4 sample columns, 8 of 16 samples,
    // a8 = (8 × 255) >> 4 = 127 on a transparent canvas; lerp by 127 / 255 of 255 → 127.
    const PointF half[] = {{0, 0}, {10.5f, 0}, {10.5f, 4}, {0, 4}};
    Canvas cv(16, 4);
    fill_polygon(cv, half, pack_rgb(255, 255, 255));
    EXPECT_EQ(px(cv, 9, 1), (Rgba{255, 255, 255, 255}));
    EXPECT_EQ(px(cv, 10, 1), (Rgba{127, 127, 127, 127}));
    EXPECT_EQ(px(cv, 11, 1), (Rgba{0, 0, 0, 0}));

    Canvas none(4, 4);
    fill_polygon(none, std::span<const PointF>{}, pack_rgb(255, 255, 255));
    EXPECT_EQ(painted(none), 0u);
}

TEST(CanvasTest, CompositeLerpsBySourceAlphaAndKeepsTheHigherAlpha) {
    Canvas src(2, 2);
    put_rounded_rect(src, 0, 0, 2, 2, 0, pack_rgba(200, 100, 0, 128));
    put_rounded_rect(src, 1, 1, 1, 1, 0, pack_rgba(5, 5, 5, 0));  // transparent: skipped
    Canvas dst(4, 3);
    put_rounded_rect(dst, 0, 0, 2, 3, 0, pack_rgba(0, 0, 100, 255));
    composite_canvas(dst, src, 1, 1);
    // t = 128 / 255: 200t = 100.39 → 100, 100t = 50.2 → 50, (0 − 100)t + 100 = 49.8 → 50.
    EXPECT_EQ(px(dst, 1, 1), (Rgba{100, 50, 50, 255}));
    EXPECT_EQ(px(dst, 2, 1), (Rgba{100, 50, 0, 128}));
    EXPECT_EQ(px(dst, 2, 2), (Rgba{0, 0, 0, 0}));
    EXPECT_EQ(px(dst, 0, 0), (Rgba{0, 0, 100, 255}));

    // Moved partly off every side: only the overlap is drawn, nothing outside is touched.
    Canvas big = opaque(10, 10, pack_rgba(255, 255, 255, 255));
    Canvas small(3, 3);
    composite_canvas(small, big, -4, -6);
    EXPECT_EQ(painted(small), 9u);
    Canvas off(3, 3);
    composite_canvas(off, big, 3, 0);
    composite_canvas(off, big, -10, 0);
    composite_canvas(off, big, 0, 2147483647);
    EXPECT_EQ(painted(off), 0u);
}

TEST(CanvasTest, CropAndBlitRoundTripAndRefuseRectanglesOutsideTheCanvas) {
    Canvas cv(6, 5);
    for (size_t i = 0; i < cv.pixels.size(); ++i) cv.pixels[i] = static_cast<uint8_t>(i * 7);
    const DirtyRect rect{2, 1, 3, 2};
    const auto bytes = crop_canvas(cv.pixels, cv.width, rect);
    ASSERT_EQ(bytes.size(), 3u * 2u * 4u);
    EXPECT_EQ(bytes[0], cv.pixels[(1 * 6 + 2) * 4]);
    EXPECT_EQ(bytes[12], cv.pixels[(2 * 6 + 2) * 4]);

    Canvas copy(6, 5);
    blit_rows(copy, rect, bytes);
    for (uint32_t r = 0; r < 5; ++r) {
        for (uint32_t c = 0; c < 6; ++c) {
            const bool inside = c >= 2 && c < 5 && r >= 1 && r < 3;
            EXPECT_EQ(px(copy, c, r), inside ? px(cv, c, r) : (Rgba{0, 0, 0, 0}));
        }
    }

    // Rectangles that do not fit give nothing and change nothing.
    const DirtyRect outside[] = {
        {4, 0, 3, 1}, {0, 4, 1, 2}, {6, 0, 1, 1}, {0xFFFFFFFFu, 0, 2, 1}, {0, 0xFFFFFFFFu, 1, 2}};
    for (const DirtyRect& r : outside) {
        EXPECT_TRUE(crop_canvas(cv.pixels, cv.width, r).empty());
        const Canvas before = copy;
        blit_rows(copy, r, std::vector<uint8_t>(size_t{4} * r.width * r.height, 9));
        EXPECT_EQ(copy.pixels, before.pixels);
    }
    EXPECT_TRUE(crop_canvas(cv.pixels, 0, rect).empty());
    // A slice of the wrong length changes nothing.
    const Canvas before = copy;
    blit_rows(copy, rect, std::vector<uint8_t>(bytes.size() - 1, 9));
    blit_rows(copy, rect, std::vector<uint8_t>(bytes.size() + 4, 9));
    EXPECT_EQ(copy.pixels, before.pixels);
    // An empty rectangle is a valid no-op.
    EXPECT_TRUE(crop_canvas(cv.pixels, cv.width, DirtyRect{1, 1, 0, 3}).empty());
}

TEST(CanvasTest, NanAndHugeArgumentsDrawNothingOrStayInTheCanvas) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    Canvas cv(8, 8);
    fill_chalk_rounded_rect(cv, nan, 0, 4, 4, 1, pack_rgb(255, 255, 255), 1.0f);
    fill_chalk_rounded_rect(cv, 0, 0, 4, 4, 1, pack_rgb(255, 255, 255), nan);
    shade_rect(cv, 0, 0, 8, 8, pack_rgb(255, 255, 255), nan);
    draw_glow(cv, 4, 4, 0, pack_rgb(255, 255, 255), 1.0f);
    draw_chalk_line(cv, nan, nan, 3, 3, 2, pack_rgb(255, 255, 255), 1.0f);
    EXPECT_EQ(painted(cv), 0u);
    // Infinite extents clip to the canvas.
    put_rounded_rect(cv, -inf, -inf, inf, inf, 0, pack_rgba(1, 1, 1, 1));
    EXPECT_EQ(painted(cv), 0u);  // x + w = NaN: an empty box
    put_rounded_rect(cv, -1e30f, -1e30f, 2e30f, 2e30f, 0, pack_rgba(1, 1, 1, 1));
    EXPECT_EQ(painted(cv), 64u);
    fill_chalk_rounded_rect(cv, 0, 0, inf, inf, 0, pack_rgb(255, 255, 255), 1.0f);
    EXPECT_EQ(draw_ink_segment(cv, 0, 0, inf, inf, 1e30f, ink_paint(1, 1, 1)), (DirtyRect{0, 0, 8, 8}));
}

// The outline and the wood grain go through sin and cos: properties, not pixel values.

Canvas outline(float reveal, uint32_t seed = 11) {
    Canvas cv(120, 80);
    cv.reveal = reveal;
    draw_chalk_outline(cv, 10, 10, 100, 60, 12, pack_rgb(255, 255, 255), 2.0f, seed);
    return cv;
}

TEST(CanvasTest, OutlineIsDeterministicAndStaysNearItsRectangle) {
    const Canvas a = outline(1.0f), b = outline(1.0f);
    EXPECT_EQ(a.pixels, b.pixels);
    EXPECT_NE(a.pixels, outline(1.0f, 12).pixels);
    // Wobble amplitude max(0.55 × 2, 0.6) = 1.1, the closing overlap drifts at most 7 × 0.2
    // outward, the stroke is 2 + 0.5 wide: nothing further than 5 pixels from the rectangle's
    // edge, and the inside away from the edge is empty.
    for (uint32_t r = 0; r < 80; ++r) {
        for (uint32_t c = 0; c < 120; ++c) {
            if (px(a, c, r)[3] == 0) continue;
            const bool near_box = c >= 5 && c < 115 && r >= 5 && r < 75;
            const bool inner = c >= 16 && c < 104 && r >= 16 && r < 64;
            ASSERT_TRUE(near_box && !inner) << c << "," << r;
        }
    }
    // Every side is drawn: mid-points of all four edges have chalk.
    EXPECT_NE(px(a, 60, 10)[3] | px(a, 60, 9)[3] | px(a, 60, 11)[3], 0);
    EXPECT_NE(px(a, 60, 70)[3] | px(a, 60, 69)[3] | px(a, 60, 71)[3], 0);
    EXPECT_NE(px(a, 10, 40)[3] | px(a, 9, 40)[3] | px(a, 11, 40)[3], 0);
    EXPECT_NE(px(a, 110, 40)[3] | px(a, 109, 40)[3] | px(a, 111, 40)[3], 0);
}

TEST(CanvasTest, OutlineRevealDrawsClockwiseFromTheTopLeft) {
    EXPECT_EQ(painted(outline(0.0f)), 0u);
    EXPECT_EQ(painted(outline(-3.0f)), 0u);
    size_t last = 0;
    for (float reveal : {0.1f, 0.25f, 0.5f, 0.75f, 1.0f}) {
        const size_t n = painted(outline(reveal));
        EXPECT_GT(n, last) << reveal;
        last = n;
    }
    EXPECT_EQ(outline(7.0f).pixels, outline(1.0f).pixels);  // clamped to 1

    auto column_has_chalk = [](const Canvas& cv, uint32_t c, uint32_t r0, uint32_t r1) {
        for (uint32_t r = r0; r < r1; ++r) {
            if (px(cv, c, r)[3] != 0) return true;
        }
        return false;
    };
    // 104 path points (26 on the top side) and 5 extra: at 0.2, 22 segments reach x ≈ 86 on the
    // top side; at 0.5, 55 segments end early on the bottom side, so the right side is drawn and
    // the left side (last in order) is not.
    const Canvas quarter = outline(0.2f);
    EXPECT_TRUE(column_has_chalk(quarter, 30, 5, 16));
    EXPECT_FALSE(column_has_chalk(quarter, 100, 5, 16));
    const Canvas half = outline(0.5f);
    EXPECT_TRUE(column_has_chalk(half, 110, 30, 50));
    EXPECT_FALSE(column_has_chalk(half, 10, 30, 50));
    EXPECT_TRUE(column_has_chalk(outline(1.0f), 10, 30, 50));
}

TEST(CanvasTest, OutlineOfAPointDrawsOnlyADotAndTinyShapesStayInTheCanvas) {
    Canvas cv(20, 20);
    draw_chalk_outline(cv, 10, 10, 0, 0, 0, pack_rgb(255, 255, 255), 1.0f, 3);
    for (uint32_t r = 0; r < 20; ++r) {
        for (uint32_t c = 0; c < 20; ++c) {
            if (px(cv, c, r)[3] != 0) {
                ASSERT_TRUE(c >= 6 && c < 14 && r >= 6 && r < 14) << c << "," << r;
            }
        }
    }
}

TEST(CanvasTest, OutlineRadiusIsTakenAsZeroToHalfTheBox) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    auto drawn = [](float radius) {
        Canvas cv(70, 50);
        draw_chalk_outline(cv, 10, 10, 50, 30, radius, pack_rgb(255, 255, 255), 1.5f, 5);
        return cv.pixels;
    };
    const auto square = drawn(0.0f), round = drawn(15.0f);
    ASSERT_NE(square, round);
    struct Case {
        float radius;
        const std::vector<uint8_t>& same_as;
    } cases[] = {{-1.0f, square}, {-1e6f, square}, {-inf, square}, {nan, square},
                 {15.0f, round},  {1e6f, round},   {inf, round}};
    for (const auto& c : cases) EXPECT_EQ(drawn(c.radius), c.same_as) << c.radius;
}

TEST(CanvasTest, AnOutlineFarLargerThanTheCanvasDrawsOnlyWhatIsNearIt) {
    // Sides of 2·10^9 pixels: only the two edges that cross the canvas are drawn.
    Canvas cv(200, 100);
    draw_chalk_outline(cv, -1e9f, 20, 2e9f + 100, 1e9f, 1e8f, pack_rgb(255, 255, 255), 2.0f, 9);
    EXPECT_NE(px(cv, 100, 20)[3] | px(cv, 100, 19)[3] | px(cv, 100, 21)[3], 0);
    for (uint32_t r = 0; r < 100; ++r) {
        for (uint32_t c = 0; c < 200; ++c) {
            if (px(cv, c, r)[3] != 0) {
                ASSERT_TRUE(r >= 14 && r < 27) << c << "," << r;
            }
        }
    }
    // A box of non-finite size draws nothing.
    Canvas none(50, 50);
    draw_chalk_outline(none, 0, 0, std::numeric_limits<float>::infinity(), 10, 2, pack_rgb(255, 255, 255), 1.0f, 1);
    EXPECT_EQ(painted(none), 0u);
}

TEST(CanvasTest, AByteSizeThatWouldWrapIsRefused) {
    EXPECT_THROW(Canvas(0x80000000u, 0x80000000u), std::length_error);  // 4·w·h = 2^64
    EXPECT_THROW(Canvas(0xFFFFFFFFu, 0xFFFFFFFFu), std::length_error);
    EXPECT_EQ(Canvas(3, 5).pixels.size(), 60u);
}

TEST(CanvasTest, WoodIsDeterministicBrownAndDarkerAtItsRim) {
    auto wood = [](bool vertical) {
        Canvas cv(80, 40);
        fill_wood_rect(cv, 5, 5, 70, 30, 6, vertical);
        return cv;
    };
    const Canvas h = wood(false), v = wood(true);
    EXPECT_EQ(h.pixels, wood(false).pixels);
    EXPECT_NE(h.pixels, v.pixels);
    double rim = 0, inner = 0;
    int rim_n = 0, inner_n = 0;
    for (uint32_t r = 0; r < 40; ++r) {
        for (uint32_t c = 0; c < 80; ++c) {
            const Rgba p = px(h, c, r);
            if (c < 5 || c >= 75 || r < 5 || r >= 35) {
                ASSERT_EQ(p[3], 0) << c << "," << r;
                continue;
            }
            if (p[3] != 255) continue;  // anti-aliased corner
            // f lies in 0.72 × 0.77 .. 1.03: red 77..143, and the wood hue R > G > B.
            ASSERT_GE(p[0], 77);
            ASSERT_LE(p[0], 143);
            ASSERT_GT(p[0], p[1]);
            ASSERT_GT(p[1], p[2]);
            const bool at_rim = c == 5 || c == 74 || r == 5 || r == 34;
            (at_rim ? rim : inner) += p[0];
            (at_rim ? rim_n : inner_n) += 1;
        }
    }
    ASSERT_GT(rim_n, 0);
    EXPECT_LT(rim / rim_n, 0.8 * inner / inner_n);
}

}  // namespace
}  // namespace vorlana

namespace vorlana {
namespace {

// The stored channel of every blend: half away from zero, clamped, exactly as std::round would
// give it, at the halves and just beside them, at the ends of the range and past them.
TEST(CanvasTest, StoredChannelRoundsHalfAwayFromZeroAndClamps) {
    auto reference = [](float v) -> int {
        const float r = std::round(v);
        if (!(r > 0.0f)) return 0;
        return r >= 255.0f ? 255 : static_cast<int>(r);
    };
    const float specials[] = {0.0f,
                              -0.0f,
                              0.5f,
                              std::nextafter(0.5f, 0.0f),
                              254.5f,
                              std::nextafter(254.5f, 0.0f),
                              255.0f,
                              255.49f,
                              -0.5f,
                              -1.5f,
                              1.0e10f,
                              -1.0e10f,
                              std::numeric_limits<float>::infinity(),
                              -std::numeric_limits<float>::infinity(),
                              std::numeric_limits<float>::quiet_NaN(),
                              std::numeric_limits<float>::denorm_min()};
    for (const float v : specials) EXPECT_EQ(pixel::round_channel(v), reference(v)) << v;
    // Every half and its two neighbours, then a dense sweep of the whole range.
    for (int k = -2; k <= 260; ++k) {
        const float half = static_cast<float>(k) + 0.5f;
        for (const float v : {std::nextafter(half, -1e9f), half, std::nextafter(half, 1e9f)}) {
            ASSERT_EQ(pixel::round_channel(v), reference(v)) << v;
        }
    }
    for (float v = -3.0f; v < 259.0f; v += 0.0009765625f / 7.0f) ASSERT_EQ(pixel::round_channel(v), reference(v)) << v;
}

}  // namespace
}  // namespace vorlana

namespace vorlana {
namespace {

// A wood-framed slate draws what the wood and then the slate over it draw, for frames whose
// slate is inset, rounded more or less than the wood, cut by the canvas edge or the clip, or
// wider than the wood itself.
TEST(CanvasTest, WoodFramedSlateEqualsTheWoodThenTheSlate) {
    struct Case {
        float x, y, w, h, radius;
        bool vertical;
        float sx, sy, sw, sh, slate_radius;
        float clip;  // < 0: no clip
    };
    const Case cases[] = {
        {10.3f, 7.6f, 120.0f, 46.0f, 23.0f, false, 14.3f, 11.6f, 112.0f, 38.0f, 20.2f, -1},
        {-20.5f, 5.0f, 90.0f, 60.0f, 18.0f, true, -12.5f, 13.0f, 74.0f, 44.0f, 4.0f, -1},
        {30.0f, -8.25f, 64.0f, 64.0f, 32.0f, false, 35.0f, -3.25f, 54.0f, 54.0f, 28.5f, 60.5f},
        {5.0f, 5.0f, 150.0f, 90.0f, 0.0f, false, 17.0f, 17.0f, 126.0f, 66.0f, 0.0f, -1},
        {100.7f, 60.2f, 80.0f, 70.0f, 10.0f, true, 90.0f, 50.0f, 110.0f, 20.0f, 9.0f, 150.0f},
    };
    for (const Case& c : cases) {
        Canvas background(170, 110);
        fill_chalk_rounded_rect(background, 0, 0, 170, 110, 0, pack_rgb(90, 40, 200), 0.6f);
        if (c.clip >= 0) {
            background.clip_enabled = true;
            background.clip_x = c.clip;
        }
        Canvas both = background;
        fill_wood_rect(both, c.x, c.y, c.w, c.h, c.radius, c.vertical);
        fill_slate(both, c.sx, c.sy, c.sw, c.sh, c.slate_radius, pack_rgb(40, 66, 51));
        Canvas framed = background;
        fill_wood_framed_slate(framed, c.x, c.y, c.w, c.h, c.radius, c.vertical, c.sx, c.sy, c.sw, c.sh, c.slate_radius,
                               pack_rgb(40, 66, 51));
        EXPECT_TRUE(framed.pixels == both.pixels) << c.x << "," << c.y;
    }
}

}  // namespace
}  // namespace vorlana

namespace vorlana {
namespace {

// The box of what changed between two interface canvases: nothing for equal ones, one pixel,
// the span of pixels far apart (a change in any byte, alpha too), and none for buffers that
// do not fit the size.
TEST(CanvasTest, ChangedBoxHoldsEveryDifferingPixel) {
    struct Change {
        uint32_t x, y;
        int byte;
    };
    struct Case {
        std::vector<Change> changes;
        std::optional<DirtyRect> box;
    };
    const Case cases[] = {
        {{}, std::nullopt},
        {{{0, 0, 0}}, DirtyRect{0, 0, 1, 1}},
        {{{39, 29, 3}}, DirtyRect{39, 29, 1, 1}},
        {{{30, 2, 1}, {4, 20, 3}}, DirtyRect{4, 2, 27, 19}},
        {{{5, 7, 2}, {6, 7, 0}, {20, 9, 1}, {12, 8, 3}}, DirtyRect{5, 7, 16, 3}},
    };
    Canvas a(40, 30);
    fill_chalk_rounded_rect(a, 0, 0, 40, 30, 4, pack_rgb(10, 200, 30), 0.8f);
    for (const Case& c : cases) {
        Canvas b = a;
        for (const Change& ch : c.changes) b.pixels[(size_t{ch.y} * 40 + ch.x) * 4 + ch.byte] ^= 0x10;
        EXPECT_EQ(changed_box(a.pixels, b.pixels, 40, 30), c.box) << c.changes.size();
        EXPECT_EQ(changed_box(b.pixels, a.pixels, 40, 30), c.box) << c.changes.size();
    }
    Canvas other(40, 31);
    EXPECT_EQ(changed_box(a.pixels, other.pixels, 40, 30), std::nullopt);
    EXPECT_EQ(changed_box(a.pixels, a.pixels, 41, 30), std::nullopt);
}

}  // namespace
}  // namespace vorlana
