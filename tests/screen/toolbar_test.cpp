// The mirroring toolbar: its placement and scale at the design widths, the item positions
// from the layout table (live offsets 12, 116, 220, 338, ... 1566 design units; whiteboard
// 12, 116, 234, ... 1114), the slider geometry, the files badge and the tool highlight.

#include "screen/toolbar.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <string>
#include <vector>

#include "screen/fonts.hpp"
#include "screen/painter.hpp"
#include "support/ui_fonts.hpp"

namespace vorlana {
namespace {

using test::expect_rect;

constexpr float kTol = 1e-3f;

TEST(ToolbarTest, ScaleAndPlacementAtTheDesignWidths) {
    struct Case {
        float W, H, s;
        bool live;
        float k, x, y;  // open toolbar (a = 1); worked out by hand from the geometry table
    };
    const Case cases[] = {
        {1920, 1080, 1, true, 1.0f, 83.0f, 984.0f},    // 1808 available ≥ 1674: unscaled
        {1920, 1080, 1, false, 1.0f, 309.0f, 984.0f},  // (1808 − 1222)/2 + 16
        {1280, 800, 1, true, 1168.0f / 1674.0f, 16.0f, 728.1816f},
        {1280, 800, 1, false, 1168.0f / 1222.0f, 16.0f, 707.5352f},
        {3840, 2160, 2, true, 2.0f, 166.0f, 1968.0f},  // never above s on a wide window
        {5000, 1000, 1, true, 1.0f, 1623.0f, 904.0f},
        {1366, 768, 1.25f, true, 1226.0f / 1674.0f, 20.0f, 689.4098f},
    };
    for (const Case& c : cases) {
        const std::string what = std::to_string(c.W) + "x" + std::to_string(c.H) + " s " + std::to_string(c.s) +
                                 (c.live ? " live" : " whiteboard");
        const ToolbarGeometry g = toolbar_geometry(c.W, c.H, c.s, 1.0f, c.live);
        EXPECT_NEAR(g.k, c.k, 1e-6f) << what;
        EXPECT_LE(g.k, c.s) << what;
        const float D = c.live ? 1674.0f : 1222.0f;
        expect_rect(g.bar, c.x, c.y, D * c.k, 80.0f * c.k, what);
        EXPECT_NEAR(g.button_top, c.y + 12.0f * c.k, kTol) << what;
        EXPECT_NEAR(g.button_height, 56.0f * c.k, kTol) << what;
        EXPECT_NEAR(g.icon, 23.52f * c.k, kTol) << what;
    }
}

TEST(ToolbarTest, ItemsStandAtTheTableOffsets) {
    struct Item {
        const char* name;
        float offset, width;
    };
    const std::vector<Item> live = {
        {"Dokunma", 12, 96},   {"Kalem", 116, 96},       {"Silgi", 220, 96},    {"colour 0", 338, 44},
        {"colour 1", 390, 44}, {"colour 2", 442, 44},    {"colour 3", 494, 44}, {"preview", 560, 56},
        {"track", 624, 200},   {"Temizle", 846, 96},     {"undo", 950, 72},     {"snapshot", 1030, 72},
        {"files", 1124, 72},   {"whiteboard", 1218, 72}, {"back", 1312, 72},    {"home", 1392, 72},
        {"recent", 1472, 72},  {"Durdur", 1566, 96},
    };
    const std::vector<Item> board = {
        {"Kalem", 12, 96},     {"Silgi", 116, 96},    {"colour 0", 234, 44}, {"colour 1", 286, 44},
        {"colour 2", 338, 44}, {"colour 3", 390, 44}, {"preview", 456, 56},  {"track", 520, 200},
        {"Temizle", 742, 96},  {"undo", 846, 72},     {"snapshot", 926, 72}, {"files", 1020, 72},
        {"Çıkış", 1114, 96},
    };
    struct Window {
        float W, H, s;
    };
    for (const Window w : {Window{1920, 1080, 1}, Window{1280, 800, 1}, Window{2560, 1440, 1.5f}}) {
        for (const bool is_live : {true, false}) {
            const ToolbarGeometry g = toolbar_geometry(w.W, w.H, w.s, 1.0f, is_live);
            std::vector<std::pair<float, float>> got;  // x and width of every item, left to right
            for (const Rect& r : g.tools) got.emplace_back(r.x, r.width);
            for (const Rect& r : g.swatches) got.emplace_back(r.x, r.width);
            got.emplace_back(g.preview.x, g.preview.width);
            got.emplace_back(g.track_x, g.track_length);
            for (const Rect* r : {&g.clear, &g.undo, &g.snapshot, &g.files}) got.emplace_back(r->x, r->width);
            for (const Rect& r : g.whiteboard) got.emplace_back(r.x, r.width);
            for (const Rect& r : g.nav) got.emplace_back(r.x, r.width);
            got.emplace_back(g.last.x, g.last.width);

            const auto& want = is_live ? live : board;
            ASSERT_EQ(got.size(), want.size());
            for (size_t i = 0; i < want.size(); ++i) {
                const std::string what = std::string(want[i].name) + " at W " + std::to_string(w.W);
                EXPECT_NEAR(got[i].first, g.bar.x + want[i].offset * g.k, kTol) << what;
                EXPECT_NEAR(got[i].second, want[i].width * g.k, kTol) << what;
            }
            // The last button ends 12 design units before the toolbar's right end.
            EXPECT_NEAR(g.last.x + g.last.width + 12.0f * g.k, g.bar.x + g.bar.width, kTol);
        }
    }
}

TEST(ToolbarTest, ButtonRowSwatchesAndSlider) {
    const ToolbarGeometry g = toolbar_geometry(1920, 1080, 1, 1.0f, true);
    // Buttons fill the 56k row 12k below the top; swatches are 44k squares 6k into it.
    for (const Rect& r : g.tools) expect_rect(r, r.x, 996, 96, 56, "tool");
    expect_rect(g.nav[1], 1475, 996, 72, 56, "home");
    expect_rect(g.last, 1649, 996, 96, 56, "Durdur");
    expect_rect(g.swatches[0], 421, 1002, 44, 44, "swatch 0");
    expect_rect(g.swatches[3], 577, 1002, 44, 44, "swatch 3");
    expect_rect(g.preview, 643, 996, 56, 56, "preview");
    EXPECT_NEAR(g.track_x, 707, kTol);
    EXPECT_NEAR(g.track_length, 200, kTol);
    EXPECT_NEAR(g.track_y, 996 + 36.96f, kTol);
    expect_rect(g.slider_hit, 695, 984, 224, 80, "slider hit");

    // At 1280 × 800 everything scales by k around the toolbar's own origin.
    const ToolbarGeometry h = toolbar_geometry(1280, 800, 1, 1.0f, true);
    const float k = 1168.0f / 1674.0f;
    expect_rect(h.slider_hit, 16 + 612 * k, h.bar.y, 224 * k, 80 * k, "slider hit 1280");
    EXPECT_NEAR(h.track_length, 200 * k, kTol);
}

TEST(ToolbarTest, SlidesUpAsItOpens) {
    // Closed it stands 40s lower; half-way 20s; the horizontal layout does not move.
    for (const float s : {1.0f, 2.0f}) {
        const ToolbarGeometry open = toolbar_geometry(1920 * s, 1080 * s, s, 1.0f, true);
        const ToolbarGeometry half = toolbar_geometry(1920 * s, 1080 * s, s, 0.5f, true);
        const ToolbarGeometry closed = toolbar_geometry(1920 * s, 1080 * s, s, 0.0f, true);
        EXPECT_NEAR(half.bar.y - open.bar.y, 20 * s, kTol);
        EXPECT_NEAR(closed.bar.y - open.bar.y, 40 * s, kTol);
        EXPECT_NEAR(half.button_top - open.button_top, 20 * s, kTol);
        EXPECT_NEAR(half.slider_hit.y - open.slider_hit.y, 20 * s, kTol);
        EXPECT_EQ(half.bar.x, open.bar.x);
        EXPECT_EQ(half.tools[1].x, open.tools[1].x);
    }
}

TEST(ToolbarTest, FilesBadgeText) {
    const std::pair<size_t, const char*> cases[] = {{0, ""}, {1, "1"}, {9, "9"}, {10, "9+"}, {4000000000u, "9+"}};
    for (const auto& [rows, text] : cases) EXPECT_EQ(files_badge_text(rows), text) << rows;
}

TEST(ToolbarTest, ToolHighlight) {
    struct Case {
        uint8_t tool, current, previous;
        float eased, want;
    };
    const Case cases[] = {
        {1, 1, 255, 0.0f, 1.0f},  // a first selection is highlighted at once
        {0, 1, 255, 0.0f, 0.0f},  //
        {1, 1, 0, 0.25f, 0.25f},  // the new tool brightens ...
        {0, 1, 0, 0.25f, 0.75f},  // ... while the old one fades
        {2, 1, 0, 0.25f, 0.0f},   // a third tool stays plain
        {2, 2, 1, 1.0f, 1.0f},    //
        {1, 2, 1, 1.0f, 0.0f},    //
    };
    for (const Case& c : cases) {
        EXPECT_FLOAT_EQ(tool_highlight(c.tool, c.current, c.previous, c.eased), c.want)
            << int(c.tool) << " " << int(c.current) << " " << int(c.previous);
    }
}

// ---- The painted toolbar ----

ScreenInput open_toolbar() {
    ScreenInput in;
    in.status = ConnectionStatus::mirroring("Ayşe Öğretmen");
    in.video_size = std::pair<uint32_t, uint32_t>{1280, 720};
    in.width = 1920;
    in.height = 1080;
    in.toolbar = 1.0f;
    in.tools.toolbar_open = true;
    return in;
}

using Px = std::array<uint8_t, 4>;

Px px(const Canvas& cv, float x, float y) {
    const uint8_t* p = &cv.pixels[(static_cast<size_t>(y) * cv.width + static_cast<size_t>(x)) * 4];
    return {p[0], p[1], p[2], p[3]};
}

template <typename Pred>
bool any_pixel(const Canvas& cv, Rect r, Pred pred) {
    for (float y = r.y; y < r.y + r.height; ++y) {
        for (float x = r.x; x < r.x + r.width; ++x) {
            if (pred(px(cv, x, y))) return true;
        }
    }
    return false;
}

bool goldish(Px p) {
    return p[0] > 200 && p[1] > 170 && p[2] < 170;
}
bool whiteish(Px p) {
    return p[0] > 200 && p[1] > 200 && p[2] > 160;
}  // gold has blue 120

// At 1920 × 1080, s 1 (k 1, toolbar x 83, y 984): the preview centre is (671, 1024), the track
// runs from 707 to 907 at y 1032.96, the files button starts at 1207.
TEST(ToolbarTest, FadesWithTheAnimationValue) {
    ScreenInput in = open_toolbar();
    const Px open = px(draw_screen(in, test::test_fonts()).canvas, 413, 991);  // slate between the tools and swatches
    EXPECT_EQ(open[3], 255);
    in.toolbar = 0.5f;  // 20 px lower and half transparent
    const Canvas half = draw_screen(in, test::test_fonts()).canvas;
    EXPECT_EQ(px(half, 413, 991)[3], 0);
    EXPECT_EQ(px(half, 413, 1011)[3], 128);  // round(255 · 0.5)
    in.toolbar = 0.0f;
    EXPECT_EQ(px(draw_screen(in, test::test_fonts()).canvas, 413, 1031)[3], 0);
}

TEST(ToolbarTest, PreviewAndSliderFollowTheTool) {
    struct Case {
        InkTool tool;
        float pen, eraser;
        bool filled_preview;  // a disc in the pen colour, else an empty eraser circle
        float knob_x;
    };
    const Case cases[] = {
        {InkTool::Pen, 0.5f, 0.25f, true, 807},
        {InkTool::Touch, 0.5f, 0.25f, true, 807},  // the touch tool shows the pen
        {InkTool::Eraser, 0.5f, 0.25f, false, 757},
        {InkTool::Pen, 0.0f, 1.0f, true, 707},      // width 0: knob at the left end, no gold
        {InkTool::Eraser, 0.9f, 1.0f, false, 907},  // full eraser: knob at the right end
    };
    for (const Case& c : cases) {
        ScreenInput in = open_toolbar();
        in.tools.tool = c.tool;
        in.tools.pen_width = c.pen;
        in.tools.eraser_size = c.eraser;
        in.tools.pen_colour = 1;  // blue (37, 99, 235)
        const Canvas cv = draw_screen(in, test::test_fonts()).canvas;
        const std::string what = "tool " + std::to_string(int(c.tool)) + " pen " + std::to_string(c.pen);
        const Px centre = px(cv, 671, 1024);
        if (c.filled_preview) {
            EXPECT_GT(centre[2], 180) << what;
            EXPECT_LT(centre[0], 90) << what;
        } else {
            EXPECT_LT(centre[0], 70) << what;  // the slate inside the circle
            EXPECT_LT(centre[2], 80) << what;
        }
        // The knob's centre, then the track beside it; the gold fill runs up to the knob only.
        EXPECT_TRUE(any_pixel(cv, Rect{c.knob_x - 3, 1030, 6, 6}, whiteish)) << what;
        if (c.knob_x < 900) {  // beyond the track's end stands "Temizle"
            EXPECT_FALSE(any_pixel(cv, Rect{c.knob_x + 16, 1030, 10, 6}, whiteish)) << what;
            EXPECT_FALSE(any_pixel(cv, Rect{c.knob_x + 16, 1030, 10, 6}, goldish)) << what;
        }
        if (c.knob_x > 740) {
            EXPECT_TRUE(any_pixel(cv, Rect{c.knob_x - 30, 1030, 10, 6}, goldish)) << what;
        } else {
            EXPECT_FALSE(any_pixel(cv, Rect{707, 1026, 300, 14}, goldish)) << what;
        }
    }
}

TEST(ToolbarTest, SelectedSwatchAndToolAreRingedInGold) {
    // Any gold pixel inside a rectangle.
    auto has_gold = [](const Canvas& cv, Rect r) { return any_pixel(cv, r, goldish); };
    const ToolbarGeometry g = toolbar_geometry(1920, 1080, 1, 1, true);
    for (uint64_t colour = 0; colour < 4; ++colour) {
        ScreenInput in = open_toolbar();
        in.tools.pen_colour = colour;
        in.tools.tool = InkTool::Eraser;  // the ring follows the colour whatever the tool
        const Canvas cv = draw_screen(in, test::test_fonts()).canvas;
        for (size_t i = 0; i < 4; ++i) {
            // The ring lies in the 5k margin around the swatch.
            const Rect& sw = g.swatches[i];
            const Rect ring_top{sw.x, sw.y - 5, sw.width, 4};
            EXPECT_EQ(has_gold(cv, ring_top), i == colour) << "colour " << colour << " swatch " << i;
        }
        for (size_t t = 0; t < 3; ++t) {
            EXPECT_EQ(has_gold(cv, g.tools[t]), t == 2) << "tool " << t;
        }
    }
    // Half-way through a change from Touch to Pen both buttons are partly gold.
    ScreenInput in = open_toolbar();
    in.tools.tool = InkTool::Pen;
    in.anim.previous_tool = 0;
    in.anim.tool_change = 0.0f;
    const Canvas start = draw_screen(in, test::test_fonts()).canvas;
    EXPECT_TRUE(has_gold(start, g.tools[0]));
    EXPECT_FALSE(has_gold(start, g.tools[1]));
}

TEST(ToolbarTest, FilesBadgeAndButton) {
    // Left of the "9+" on the badge disc at (1272.4, 1001.5), radius 11.
    auto reddish = [](Px p) { return p[0] > 150 && p[0] - p[1] > 60 && p[0] - p[2] > 60; };
    for (const size_t rows : {0u, 1u, 12u}) {
        ScreenInput in = open_toolbar();
        in.files.rows.resize(rows);
        const Canvas cv = draw_screen(in, test::test_fonts()).canvas;
        EXPECT_EQ(reddish(px(cv, 1266, 1002)), rows > 0) << rows;
    }
}

}  // namespace
}  // namespace vorlana
