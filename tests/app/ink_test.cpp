// The ink layers: pen and eraser strokes, stroke groups as undo entries, undo restoring the
// layer pixel for pixel, the history's limits, and where a stroke may start.

#include "app/ink.hpp"

#include <algorithm>
#include <array>
#include <random>

#include "support/board_app_fixture.hpp"

namespace vorlana::test {
namespace {

// Each test begins in the state strokes need, set by mirror with the pen. A test that wants
// another tool, scale or status sets it itself and relies on nothing left by an earlier test.
class Ink : public BoardAppFixture {
protected:
    void SetUp() override {
        // This override replaces the base's set-up, so the base has to be called by hand, before
        // mirror.
        BoardAppFixture::SetUp();
        mirror(InkTool::Pen);
    }
    bool blank() const {
        // Every byte counts, colour as well as alpha, so a transparent pixel that still holds
        // colour does not pass as blank.
        return std::all_of(app->ink.pixels.begin(), app->ink.pixels.end(), [](uint8_t b) { return b == 0; });
    }
    // A point of the ink area away from the interface.
    std::pair<float, float> inside(float fx, float fy) const {
        // fx and fy are fractions of the area, so the points follow the layout and need no fixed
        // window size.
        const Rect a = app->ink_area;
        return {a.x + a.width * fx, a.y + a.height * fy};
    }
};

// Keeps a copy of the whole layer before each group, then undoes the groups newest first and
// compares with the copies. Comparing whole layers also catches a change outside the rectangle
// that an entry stores.
TEST_F(Ink, RandomStrokesAndErasuresUndoPixelForPixel) {
    // A fixed seed repeats the same strokes on each run, so a failure can be reproduced.
    std::mt19937 rng(20261222);
    std::uniform_real_distribution<float> at(0.1f, 0.6f);
    std::vector<std::vector<uint8_t>> before;
    for (int group = 0; group < 12; ++group) {
        before.push_back(app->ink.pixels);
        // Groups 2, 5, 8 and 11 erase and the others draw. Group 0 draws, so the first eraser
        // already finds ink on the layer.
        app->tools.tool = group % 3 == 2 ? InkTool::Eraser : InkTool::Pen;
        app->tools.pen_colour = static_cast<uint64_t>(group % 4);
        auto [x, y] = inside(at(rng), at(rng));
        ASSERT_TRUE(start_stroke(*app, kMousePointerId, x, y));
        for (int i = 0; i < 6; ++i) {
            auto [nx, ny] = inside(at(rng), at(rng));
            ASSERT_TRUE(continue_stroke(*app, kMousePointerId, nx, ny));
        }
        ASSERT_TRUE(mouse_up(*app));
        // Lifting the only pointer closes the group: seven points, one entry. Twelve groups stay
        // below the history's limit of forty, so each can still be undone.
        ASSERT_EQ(app->undo.size(), size_t(group + 1));
    }
    // Without this the comparisons below could pass on a layer that was never drawn on.
    EXPECT_FALSE(blank());
    for (int group = 11; group >= 0; --group) {
        perform_action(*app, UiAction{uint8_t(UiActionKind::UndoInk), 0, 0});
        ASSERT_EQ(app->ink.pixels, before[size_t(group)]) << "after undoing group " << group;
    }
    EXPECT_TRUE(blank());
}

TEST_F(Ink, ATapIsADotAndFingersDownTogetherAreOneEntry) {
    auto [x, y] = inside(0.3f, 0.3f);
    ASSERT_TRUE(start_stroke(*app, kMousePointerId, x, y));
    ASSERT_TRUE(mouse_up(*app));
    ASSERT_EQ(app->undo.size(), 1u);
    const UndoEntry& dot = app->undo.back();
    EXPECT_GT(dot.rect.width, 0u);
    // The dot is about 5.9 px across plus its soft edge, so 12 leaves room for rounding outwards
    // but not for a rectangle much larger than the dot.
    EXPECT_LT(dot.rect.width, 12u);  // a pen of width 0.1 is 2.95 px in radius

    auto [x1, y1] = inside(0.2f, 0.2f);
    auto [x2, y2] = inside(0.5f, 0.5f);
    ASSERT_TRUE(start_stroke(*app, 1, x1, y1));
    ASSERT_TRUE(start_stroke(*app, 2, x2, y2));
    ASSERT_TRUE(continue_stroke(*app, 1, x1 + 40, y1));
    ASSERT_TRUE(continue_stroke(*app, 2, x2, y2 + 40));
    // One finger lifts while the other is still down; only the last one to lift closes the group.
    app->handle_window_event(loop, window_event::Touch{1, TouchPhase::Ended, x1 + 40, y1});
    EXPECT_EQ(app->undo.size(), 1u);  // the group is still open
    app->handle_window_event(loop, window_event::Touch{2, TouchPhase::Ended, x2, y2 + 40});
    ASSERT_EQ(app->undo.size(), 2u);
    const UndoEntry& both = app->undo.back();
    // The one rectangle has to reach from the first finger's start to the second finger's end, 40
    // px below where it began.
    EXPECT_LE(both.rect.x, uint32_t(x1));
    EXPECT_GE(both.rect.y + both.rect.height, uint32_t(y2 + 40));
}

TEST_F(Ink, StrokesStartOnlyInTheInkAreaWithAnInkToolWhileMirroring) {
    auto [x, y] = inside(0.4f, 0.4f);
    app->tools.tool = InkTool::Touch;
    EXPECT_FALSE(start_stroke(*app, 1, x, y));
    // The pen is back in hand, so the next two refusals can only come from the place.
    app->tools.tool = InkTool::Pen;
    const Rect a = app->ink_area;
    EXPECT_FALSE(start_stroke(*app, 1, a.x + a.width + 1, y));
    // Calling front() on an empty list is undefined, so the test stops here if the layout made no
    // blockers.
    ASSERT_FALSE(app->blockers.empty());  // the toolbar
    const Rect b = app->blockers.front();
    EXPECT_FALSE(start_stroke(*app, 1, b.x + 1, b.y + 1));
    // Connected but not mirroring: the same point and tool are now refused because of the status
    // alone.
    app->status = ConnectionStatus::connected("Ayşe");
    EXPECT_FALSE(start_stroke(*app, 1, x, y));
    EXPECT_FALSE(continue_stroke(*app, 1, x, y));
    EXPECT_TRUE(blank());
}

TEST_F(Ink, TheHistoryKeepsFortyEntriesAndAlwaysTheNewest) {
    // Each entry is one pixel of four bytes, and its x is its number. After 41 pushes number 0 has
    // gone and number 1 is in front.
    for (uint32_t i = 0; i < 41; ++i) push_ink_undo(*app, UndoEntry{DirtyRect{i, 0, 1, 1}, std::vector<uint8_t>(4, 1)});
    ASSERT_EQ(app->undo.size(), 40u);
    EXPECT_EQ(app->undo.front().rect.x, 1u);  // the first one went

    // 8192 × 8193 × 4 is 268,468,224 bytes, one row of 32,768 bytes more than 256 MiB. The byte
    // limit pushes out all forty older entries but not the new one.
    push_ink_undo(*app, UndoEntry{DirtyRect{0, 0, 8192, 8193}, std::vector<uint8_t>(size_t{8192} * 8193 * 4)});
    ASSERT_EQ(app->undo.size(), 1u);  // over 256 MiB: kept alone
    EXPECT_EQ(app->undo.front().rect.height, 8193u);
}

TEST_F(Ink, ClearKeepsAnUndoAndAnEntryThatNoLongerFitsIsDropped) {
    perform_action(*app, UiAction{uint8_t(UiActionKind::ClearInk), 0, 0});
    EXPECT_TRUE(app->undo.empty());  // nothing to clear, nothing to undo

    auto [x, y] = inside(0.5f, 0.5f);
    ASSERT_TRUE(start_stroke(*app, kMousePointerId, x, y));
    ASSERT_TRUE(mouse_up(*app));
    const std::vector<uint8_t> drawn = app->ink.pixels;
    perform_action(*app, UiAction{uint8_t(UiActionKind::ClearInk), 0, 0});
    EXPECT_TRUE(blank());
    // One entry is the dot and one is the clear. Undoing the clear brings the dot back and leaves
    // the dot's own entry.
    ASSERT_EQ(app->undo.size(), 2u);
    perform_action(*app, UiAction{uint8_t(UiActionKind::UndoInk), 0, 0});
    EXPECT_EQ(app->ink.pixels, drawn);

    // A smaller layer (the window shrank): the remaining entry lies partly outside it.
    app->undo.push_back(UndoEntry{DirtyRect{790, 490, 20, 20}, std::vector<uint8_t>(20 * 20 * 4, 255)});
    // The pushed entry is all 255, so even a part of it copied onto the layer would show against
    // this copy.
    const std::vector<uint8_t> kept = app->ink.pixels;
    perform_action(*app, UiAction{uint8_t(UiActionKind::UndoInk), 0, 0});
    EXPECT_EQ(app->ink.pixels, kept);
    // The entry is used up although it restored nothing, so it cannot block the dot's entry
    // beneath it.
    EXPECT_EQ(app->undo.size(), 1u);
}

// The radius a dot left on the live layer, read from its coverage along the row through its
// centre (a pixel centre): each pixel holds min(r − d + 0.5, 1) of ink at distance d.
double dot_radius(const Canvas& ink, uint32_t cx, uint32_t cy, bool erased) {
    // With r = 2.95 the pixels at d = 0, 1 and 2 count 1 each and the one at d = 3 counts 0.45.
    // The sum is 3.45, and taking off 0.5 gives 2.95. The sum runs to the right edge, so the row
    // may hold nothing but the dot.
    double covered = 0.0;
    for (uint32_t x = cx; x < ink.width; ++x) {
        const double alpha = ink.pixels[(size_t{cy} * ink.width + x) * 4 + 3] / 255.0;
        // An erased dot is measured on a layer that was opaque before, where the missing alpha is
        // the coverage.
        covered += erased ? 1.0 - alpha : alpha;
    }
    return covered - 0.5;
}

TEST_F(Ink, PenAndEraserRadiiFollowTheirSliderValueAndTheScale) {
    // The expected radii are linear in the value and multiplied by the scale: (1.5 + 14.5 · value)
    // for the pen and (10 + 70 · value) for the eraser. A pen at 0.5 and scale 2 gives 8.75 · 2 =
    // 17.5.
    struct Case {
        InkTool tool;
        float value;  // the pen's width or the eraser's size, 0..1
        double scale;
        double radius;
    } cases[] = {
        {InkTool::Pen, 0.1f, 1.0, 2.95},    {InkTool::Pen, 1.0f, 1.0, 16.0},     {InkTool::Pen, 0.0f, 1.0, 1.5},
        {InkTool::Pen, 0.5f, 2.0, 17.5},    {InkTool::Eraser, 0.25f, 1.0, 27.5}, {InkTool::Eraser, 0.0f, 1.0, 10.0},
        {InkTool::Eraser, 0.5f, 1.5, 67.5}, {InkTool::Eraser, 1.0f, 1.0, 80.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.tool == InkTool::Pen ? "pen " : "eraser ") << c.value << " at "
                                        << c.scale);
        // A fresh layer for each case, since an earlier dot on the same row would add to the sum.
        app->ink = Canvas(app->ink.width, app->ink.height);
        if (c.tool == InkTool::Eraser) std::fill(app->ink.pixels.begin(), app->ink.pixels.end(), uint8_t{255});
        window->scale = c.scale;
        app->tools.tool = c.tool;
        (c.tool == InkTool::Pen ? app->tools.pen_width : app->tools.eraser_size) = c.value;
        const uint32_t cx = 300, cy = 200;
        ASSERT_TRUE(app->ink_area.contains(cx, cy));
        // Half a pixel is added because pixel 300 has its centre at 300.5, and dot_radius counts
        // distances from a pixel centre.
        ASSERT_TRUE(start_stroke(*app, kMousePointerId, cx + 0.5, cy + 0.5));
        ASSERT_TRUE(mouse_up(*app));
        // Only pixels at the dot's edge are partly covered, and their alpha is rounded to steps of
        // 1/255, far finer than this tolerance.
        EXPECT_NEAR(dot_radius(app->ink, cx, cy, c.tool == InkTool::Eraser), c.radius, 0.02);
    }
}

TEST_F(Ink, EachPenColourIsItsOwnInk) {
    const std::array<uint8_t, 4> colours[] = {
        {220, 38, 38, 255}, {37, 99, 235, 255}, {250, 204, 21, 255}, {17, 17, 17, 255}};
    for (uint64_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        perform_action(*app, UiAction{uint8_t(UiActionKind::SelectColour), 0, i});
        // The dots stand 40 px apart, at x = 200, 240, 280 and 320, so no colour mixes with its
        // neighbour. The centre pixel is fully covered and shows the plain ink.
        const uint32_t cx = 200 + 40 * static_cast<uint32_t>(i), cy = 150;
        ASSERT_TRUE(start_stroke(*app, kMousePointerId, cx + 0.5, cy + 0.5));
        ASSERT_TRUE(mouse_up(*app));
        const uint8_t* p = &app->ink.pixels[(size_t{cy} * app->ink.width + cx) * 4];
        EXPECT_EQ((std::array<uint8_t, 4>{p[0], p[1], p[2], p[3]}), colours[i]);
    }
}

TEST_F(Ink, TheEraserRingsFollowUpToFourFingersWithItsRadius) {
    // With the eraser there is one ring for each finger up to four, so five fingers still give
    // four. The pen gives none, and its radius is never compared.
    struct Case {
        InkTool tool;
        float size;
        double scale;
        size_t fingers;
        size_t rings;
        float radius;
    } cases[] = {
        {InkTool::Eraser, 0.25f, 1.0, 3, 3, 27.5f},
        {InkTool::Eraser, 0.25f, 1.0, 5, 4, 27.5f},
        {InkTool::Eraser, 1.0f, 2.0, 4, 4, 160.0f},
        {InkTool::Pen, 0.25f, 1.0, 3, 0, 0.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.fingers << " fingers, size " << c.size << " at " << c.scale);
        perform_action(*app, UiAction{uint8_t(UiActionKind::SelectTool), static_cast<uint8_t>(c.tool), 0});
        window->scale = c.scale;
        app->tools.eraser_size = c.size;
        for (uint64_t id = 1; id <= c.fingers; ++id) {
            auto [x, y] = inside(0.1f * static_cast<float>(id), 0.3f);
            ASSERT_TRUE(start_stroke(*app, id, x, y));
        }
        const auto rings = pointer_markers(*app);
        ASSERT_EQ(rings.size(), c.rings);
        for (const EraserRing& r : rings) {
            EXPECT_FLOAT_EQ(r.radius, c.radius);
            // A ring has to lie exactly on a finger that is down, not merely near it.
            EXPECT_TRUE(std::any_of(app->stroke_pointers.begin(), app->stroke_pointers.end(),
                                    [&](const auto& p) { return p.second.x == r.x && p.second.y == r.y; }));
        }
        // All fingers lift, the one without a ring too, so the next case starts with none down.
        for (uint64_t id = 1; id <= c.fingers; ++id)
            app->handle_window_event(loop, window_event::Touch{id, TouchPhase::Ended, 0, 0});
        EXPECT_TRUE(pointer_markers(*app).empty());
    }
}

// The slider sets the size of the tool in hand: the eraser's while erasing, else the pen's.
TEST_F(Ink, TheSliderSetsTheValueOfTheToolInHand) {
    // The order of the cases matters, as the values carry over: the pen's case expects the eraser
    // still at 0.75, and the last case expects the pen still at 0.25.
    struct Case {
        InkTool tool;
        float at;  // along the track
        float pen_width, eraser_size;
    } cases[] = {
        {InkTool::Eraser, 0.75f, 0.1f, 0.75f},
        {InkTool::Pen, 0.25f, 0.25f, 0.75f},
        {InkTool::Eraser, 0.5f, 0.25f, 0.5f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.at);
        perform_action(*app, UiAction{uint8_t(UiActionKind::SelectTool), static_cast<uint8_t>(c.tool), 0});
        ASSERT_TRUE(app->slider.present);
        // The point is taken from the slider as laid out for the tool just selected. A press and
        // release there, with no move between, is enough to set the value.
        const float x = app->slider.track_x + app->slider.track_length * c.at;
        const float y = app->slider.hit.y + app->slider.hit.height / 2;
        pointer_down(*app, x, y, kMousePointerId);
        pointer_up(*app, x, y, false, kMousePointerId);
        EXPECT_NEAR(app->tools.pen_width, c.pen_width, 1e-5);
        EXPECT_NEAR(app->tools.eraser_size, c.eraser_size, 1e-5);
    }
}

// Choosing the tool already in hand changes nothing to see, but the stroke group so far
// becomes its undo entry and the drawing fingers are let go, as with any tool change.
TEST_F(Ink, ChoosingTheCurrentToolAgainCommitsWithoutAHighlight) {
    for (const InkTool tool : {InkTool::Pen, InkTool::Eraser}) {
        SCOPED_TRACE(static_cast<int>(tool));
        perform_action(*app, UiAction{uint8_t(UiActionKind::SelectTool), static_cast<uint8_t>(tool), 0});
        // Time moves on so that a highlight started again would get a different time; at the same
        // instant it would go unnoticed.
        clock.advance(std::chrono::seconds(1));
        const auto highlighted = app->tool_changed_at;
        const InkTool previous = app->previous_tool;
        const size_t entries = app->undo.size();
        auto [x, y] = inside(0.3f, 0.3f);
        ASSERT_TRUE(start_stroke(*app, 1, x, y));
        // Finger 1 is still down here, so the group is closed by the choice of tool and not by a
        // lift.
        perform_action(*app, UiAction{uint8_t(UiActionKind::SelectTool), static_cast<uint8_t>(tool), 0});
        EXPECT_EQ(app->tools.tool, tool);
        EXPECT_EQ(app->tool_changed_at, highlighted);
        EXPECT_EQ(app->previous_tool, previous);
        EXPECT_EQ(app->undo.size(), entries + 1);
        EXPECT_TRUE(app->stroke_pointers.empty());
        // The finger's later moves are ignored: it was let go and would have to start a new
        // stroke.
        EXPECT_FALSE(continue_stroke(*app, 1, x + 20, y));
    }
}

}  // namespace
}  // namespace vorlana::test
