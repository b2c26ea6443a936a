// The incoming-files panel: list geometry of both forms, regions, scrolling and its
// scrollbar, the glow, progress, the band label and the empty list. Rectangles were worked
// out by hand from the insets (full 10/14/14/26, compact 8 all round).

#include "screen/files_panel.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <limits>
#include <string>

#include "screen/fonts.hpp"
#include "support/ui_fonts.hpp"

namespace vorlana {
namespace {

using test::expect_rect;

constexpr float kTol = 1e-3f;

using Px = std::array<uint8_t, 4>;
Px px(const Canvas& cv, float x, float y) {
    const uint8_t* p = &cv.pixels[(static_cast<size_t>(y) * cv.width + static_cast<size_t>(x)) * 4];
    return {p[0], p[1], p[2], p[3]};
}

std::vector<FileRow> rows(size_t n, bool complete = true) {
    std::vector<FileRow> out(n);
    for (size_t i = 0; i < n; ++i) {
        out[i].id = static_cast<uint32_t>(100 + i);
        out[i].name = "dosya-" + std::to_string(i) + ".pdf";
        out[i].size = 2048;
        out[i].received = complete ? 2048 : 0;
        out[i].complete = complete;
    }
    return out;
}

struct Painted {
    Canvas canvas;
    std::vector<HitRegion> regions;
    FilesListLayout layout;
};

// A full-form panel 420 × 504 at the canvas origin: its list is (16, 94, 384, 300).
Painted paint(const FilesView& view, const std::map<uint32_t, float>& glow = {}, bool compact = false,
              Rect panel = Rect{0, 0, 420, 504}, float s = 1.0f) {
    Painted p{
        Canvas(static_cast<uint32_t>(panel.x + panel.width), static_cast<uint32_t>(panel.y + panel.height)), {}, {}};
    p.layout =
        draw_files_panel(p.canvas, p.regions, test::test_fonts(), panel, compact ? 18 * s : 0, view, glow, s, compact);
    return p;
}

TEST(FilesPanelTest, ListGeometryOfBothForms) {
    struct Case {
        Rect panel;
        float s;
        bool compact;
        size_t rows;
        Rect list;
        float max_scroll;
    };
    const Case cases[] = {
        // Full form along the right edge of a 1920 × 1080 window.
        {{1500, 0, 420, 1080}, 1, false, 0, {1516, 94, 384, 876}, 0},
        {{1500, 0, 420, 1080}, 1, false, 12, {1516, 94, 384, 876}, 12 * 74 - 876},
        // Compact form while mirroring (panel (bw, 16s, P − 16s, H − 112s) with P = 422.4).
        {{1497.6f, 16, 406.4f, 968}, 1, true, 3, {1511.6f, 104, 378.4f, 788}, 0},
        {{1497.6f, 16, 406.4f, 968}, 1, true, 11, {1511.6f, 104, 378.4f, 788}, 11 * 74 - 788},
        {{0, 0, 420, 504}, 1, false, 10, {16, 94, 384, 300}, 440},
        {{100, 50, 840, 1008}, 2, false, 10, {132, 238, 768, 600}, 880},
        // Too small a panel still leaves a list of one pixel.
        {{0, 0, 300, 100}, 1, false, 1, {16, 94, 264, 1}, 73},
    };
    for (const Case& c : cases) {
        const std::string what = std::to_string(c.panel.x) + "," + std::to_string(c.panel.height) +
                                 (c.compact ? " compact" : " full") + " rows " + std::to_string(c.rows);
        const FilesListLayout l = files_list_layout(c.panel, c.rows, c.s, c.compact);
        expect_rect(l.list_rect, c.list.x, c.list.y, c.list.width, c.list.height, what);
        EXPECT_NEAR(l.row_height, 74 * c.s, kTol) << what;
        EXPECT_NEAR(l.max_scroll, c.max_scroll, kTol) << what;
    }

    // draw_files_panel reports the same geometry with every id, newest first.
    FilesView view;
    view.rows = rows(4);
    const Painted p = paint(view);
    EXPECT_EQ(p.layout.ids, (std::vector<uint32_t>{103, 102, 101, 100}));
    expect_rect(p.layout.list_rect, 16, 94, 384, 300, "painted");
}

TEST(FilesPanelTest, RegionsOfBothForms) {
    FilesView view;
    view.rows = rows(2);
    const Painted full = paint(view);
    ASSERT_EQ(full.regions.size(), 1u);
    EXPECT_EQ(full.regions[0].kind, static_cast<uint8_t>(UiActionKind::OpenFilesFolder));
    expect_rect(full.regions[0].rect, 28, 408, 360, 52, "folder button");  // (sx + 18, sy + sh − 70)

    const Painted compact = paint(view, {}, true, Rect{1497.6f, 16, 406.4f, 968});
    ASSERT_EQ(compact.regions.size(), 2u);
    EXPECT_EQ(compact.regions[0].kind, static_cast<uint8_t>(UiActionKind::ToggleFilesPanel));
    expect_rect(compact.regions[0].rect, 1505.6f + 390.4f - 50.8f, 36, 40, 40, "close");
    EXPECT_EQ(compact.regions[1].kind, static_cast<uint8_t>(UiActionKind::OpenFilesFolder));
    expect_rect(compact.regions[1].rect, 1523.6f, 906, 354.4f, 52, "compact folder button");
}

TEST(FilesPanelTest, ScrollbarAndScrollClamp) {
    // 10 rows in a 300-pixel list: max scroll 440, thumb max(300² / 740, 30) = 121.6 high.
    const Px thumb{184, 202, 188, 255};
    const float column = 16 + 384 - 3;  // the thumb's middle column, in canvas pixels
    FilesView view;
    view.rows = rows(10);
    const Painted top = paint(view);
    EXPECT_NEAR(top.layout.max_scroll, 440, kTol);
    EXPECT_EQ(px(top.canvas, column, 94 + 60), thumb);
    EXPECT_EQ(px(top.canvas, column, 94 + 119), thumb);
    EXPECT_NE(px(top.canvas, column, 94 + 124), thumb);

    view.scroll = 440;  // the thumb at the bottom: 178.4 .. 300
    const Painted bottom = paint(view);
    EXPECT_NE(px(bottom.canvas, column, 94 + 176), thumb);
    EXPECT_EQ(px(bottom.canvas, column, 94 + 181), thumb);
    EXPECT_EQ(px(bottom.canvas, column, 94 + 290), thumb);

    // Beyond the end is drawn as the end; below zero as the top.
    view.scroll = 1e9f;
    EXPECT_EQ(paint(view).canvas.pixels, bottom.canvas.pixels);
    view.scroll = -50;
    EXPECT_EQ(paint(view).canvas.pixels, top.canvas.pixels);
    view.scroll = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(paint(view).canvas.pixels, top.canvas.pixels);

    // Scrolled rows never paint outside the list: the strip above it is the same at any offset.
    view.scroll = 37;
    const Painted mid = paint(view);
    for (float y = 84; y < 94; ++y) {
        for (float x = 16; x < 400; ++x) ASSERT_EQ(px(mid.canvas, x, y), px(top.canvas, x, y)) << x << "," << y;
    }

    // Few rows: no scrollbar.
    view.rows = rows(4);
    view.scroll = 0;
    EXPECT_NE(px(paint(view).canvas, column, 94 + 60), thumb);
}

TEST(FilesPanelTest, GlowTintsTheRowTowardsGold) {
    // A point of the glow rectangle clear of the page, the texts and the separator.
    const float x = 16 + 384 - 12;
    const float y = 94 + 6;
    FilesView view;
    view.rows = rows(1);
    const std::pair<float, Px> cases[] = {
        {1.0f, {102, 113, 72, 255}},  // (40 + 62.4, 66 + 46.8, 51 + 20.7), rounded
        {0.5f, {71, 89, 61, 255}},
        {0.0f, {40, 66, 51, 255}},  // no glow: the list's slate
    };
    for (const auto& [g, want] : cases) {
        EXPECT_EQ(px(paint(view, {{100, g}}).canvas, x, y), want) << g;
    }
    EXPECT_EQ(px(paint(view, {{999, 1.0f}}).canvas, x, y), (Px{40, 66, 51, 255}));  // another row's glow

    const auto t0 = std::chrono::steady_clock::time_point{} + std::chrono::seconds(100);
    const auto glow = file_glow_alphas({{1, t0},
                                        {2, t0 - std::chrono::milliseconds(800)},
                                        {3, t0 - std::chrono::seconds(2)},
                                        {4, t0 + std::chrono::seconds(1)}},
                                       t0);
    EXPECT_FLOAT_EQ(glow.at(1), 1.0f);
    EXPECT_NEAR(glow.at(2), 0.5f, 1e-6f);
    EXPECT_FLOAT_EQ(glow.at(3), 0.0f);
    EXPECT_FLOAT_EQ(glow.at(4), 1.0f);  // a completion instant ahead counts as now
}

TEST(FilesPanelTest, ProgressBarOfArrivingFiles) {
    // Row 0's bar: from list x 66 over max(384 − 122, 10) = 262 at list y 50.
    auto goldish = [](Px p) { return p[0] > 200 && p[1] > 170 && p[2] < 170; };
    auto any_gold = [&](const Canvas& cv, float x0, float x1) {
        for (float y = 94 + 47; y < 94 + 54; ++y) {
            for (float x = x0; x < x1; ++x) {
                if (goldish(px(cv, x, y))) return true;
            }
        }
        return false;
    };
    struct Case {
        uint64_t received, size;
        bool gold_start, gold_end;
    };
    const Case cases[] = {
        {0, 2048, false, false},
        {1024, 2048, true, false},
        {0, 0, true, true},  // an empty file is complete in full
        {4096, 2048, true, true},
    };
    for (const Case& c : cases) {
        FilesView view;
        view.rows = rows(1, false);
        view.rows[0].received = c.received;
        view.rows[0].size = c.size;
        const Canvas cv = paint(view).canvas;
        const float bar_x = 16 + 66;
        EXPECT_EQ(any_gold(cv, bar_x + 5, bar_x + 25), c.gold_start) << c.received << "/" << c.size;
        EXPECT_EQ(any_gold(cv, bar_x + 262 - 25, bar_x + 262 - 5), c.gold_end) << c.received << "/" << c.size;
    }
}

TEST(FilesPanelTest, PercentAndBandLabel) {
    struct Pct {
        uint64_t received, size;
        uint32_t want;
    };
    const Pct pcts[] = {
        {0, 2048, 0},
        {29, 100, 29},
        {1, 3, 33},
        {2, 3, 66},
        {999, 1000, 99},
        {0, 0, 100},
        {7, 0, 100},
        {150, 100, 150},
        {std::numeric_limits<uint64_t>::max(), 1, std::numeric_limits<uint32_t>::max()},
        {std::numeric_limits<uint64_t>::max(), std::numeric_limits<uint64_t>::max(), 100},
    };
    for (const Pct& p : pcts) EXPECT_EQ(file_percent(p.received, p.size), p.want) << p.received << "/" << p.size;

    const std::pair<const char*, const char*> labels[] = {
        {"rapor.final.PDF", "PDF"},
        {"arsiv.tar.gz", "GZ"},
        {".bashrc", ""},
        {"README", ""},
        {"notlar.", ""},
        {"foto.jpeg", "JPEG"},
        {"kayit.abcdef", "ABCD"},
        {"çizim.şema", "ŞEMA"},
        {"x.Mp4", "MP4"},
        {"a.ı", "I"},
        {"bad.\xff\xfe", "\xEF\xBF\xBD\xEF\xBF\xBD"},
    };
    for (const auto& [name, want] : labels) EXPECT_EQ(file_type_label(name), want) << name;
}

TEST(FilesPanelTest, EmptyListShowsThePageIcon) {
    const Painted p = paint(FilesView{});
    // The page (48 × 58) centred at (lw/2, 0.42·lh − 51) = (192, 75) in the list, below its fold.
    EXPECT_EQ(px(p.canvas, 16 + 185, 94 + 85), (Px{241, 245, 249, 255}));
    EXPECT_EQ(p.layout.max_scroll, 0.0f);
    EXPECT_TRUE(p.layout.ids.empty());
    // No scrollbar and no rows: the list right of the page is plain slate.
    EXPECT_EQ(px(p.canvas, 16 + 380, 94 + 100), (Px{40, 66, 51, 255}));
}

TEST(FilesPanelTest, ALongCountStaysInsideTheSlateOfTheNarrowestPanels) {
    struct Case {
        bool compact;
        float width;  // the narrowest each form gets
        size_t count;
    } cases[] = {{false, 280, 1234}, {true, 264, 1234}, {false, 280, 99'999}, {true, 264, 99'999}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.compact ? "compact " : "full ") << c.count);
        const Rect panel{0, 0, c.width, 504};
        const float left = c.compact ? 8 : 10, top = c.compact ? 8 : 14;
        // The text keeps the margin of 18 that it has on the left.
        const float room_end = left + (c.width - left - top) - 18;
        FilesView many;
        many.rows = rows(c.count);
        FilesView one;
        one.rows = rows(1);
        const Painted long_count = paint(many, {}, c.compact, panel);
        const Painted short_count = paint(one, {}, c.compact, panel);
        // Right of the text's room, the line's band is what a short count leaves there.
        size_t differ = 0;
        for (float y = top + 46; y < top + 72; ++y)
            for (float x = room_end + 1; x < c.width; ++x)
                differ += px(long_count.canvas, x, y) != px(short_count.canvas, x, y);
        EXPECT_EQ(differ, 0u);
        // And the line is there: its start differs from the short count's.
        size_t drawn = 0;
        for (float y = top + 50; y < top + 70; ++y)
            for (float x = left + 18; x < left + 40; ++x)
                drawn += px(long_count.canvas, x, y) != px(short_count.canvas, x, y);
        EXPECT_GT(drawn, 0u);
    }
}

}  // namespace
}  // namespace vorlana
