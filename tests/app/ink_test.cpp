// The ink layers: pen and eraser strokes, stroke groups as undo entries, undo restoring the
// layer pixel for pixel, the history's limits, and where a stroke may start.

#include "app/ink.hpp"

#include <random>

#include "support/board_app_fixture.hpp"

namespace vorlana::test {
namespace {

// Drives strokes, erasures, clears and undos on an app that is already mirroring with the pen
// selected, then compares the raw bytes of the ink layer and the entries of the undo history. A
// stroke goes through start_stroke, continue_stroke and a release, and only the release that ends
// the group adds an entry. Positions are given as fractions of the ink area, so the tests do not
// depend on its size in pixels.
class Ink : public BoardAppFixture {
protected:
    void SetUp() override {
        BoardAppFixture::SetUp();
        mirror(InkTool::Pen);
    }
    bool blank() const {
        return std::all_of(app->ink.pixels.begin(), app->ink.pixels.end(), [](uint8_t b) { return b == 0; });
    }
    // A point of the ink area away from the interface.
    std::pair<float, float> inside(float fx, float fy) const {
        const Rect a = app->ink_area;
        return {a.x + a.width * fx, a.y + a.height * fy};
    }
};

TEST_F(Ink, RandomStrokesAndErasuresUndoPixelForPixel) {
    // The fixed seed makes a failing sequence repeat on the next run.
    std::mt19937 rng(20261222);
    std::uniform_real_distribution<float> at(0.1f, 0.6f);
    std::vector<std::vector<uint8_t>> before;
    for (int group = 0; group < 12; ++group) {
        // before[g] is the layer just before group g, which is what undoing g must bring back.
        before.push_back(app->ink.pixels);
        // Groups 2, 5, 8 and 11 erase, so each erasure follows two pen groups that may have left
        // it something to remove.
        app->tools.tool = group % 3 == 2 ? InkTool::Eraser : InkTool::Pen;
        app->tools.pen_colour = static_cast<uint64_t>(group % 4);
        auto [x, y] = inside(at(rng), at(rng));
        ASSERT_TRUE(start_stroke(*app, kMousePointerId, x, y));
        for (int i = 0; i < 6; ++i) {
            auto [nx, ny] = inside(at(rng), at(rng));
            ASSERT_TRUE(continue_stroke(*app, kMousePointerId, nx, ny));
        }
        ASSERT_TRUE(mouse_up(*app));
        // An eraser group counts as an entry too. Twelve groups stay well below the limit of 40,
        // so none is dropped before its undo.
        ASSERT_EQ(app->undo.size(), size_t(group + 1));
    }
    EXPECT_FALSE(blank());
    // Newest first, since an entry holds only its own rectangle and fits the layer as it stood
    // right after that group.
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
    // That is about 5.9 px across, so the bound of 12 leaves room for the edge but fails if the
    // entry covers much more than the dot.
    EXPECT_LT(dot.rect.width, 12u);  // a pen of width 0.1 is 2.95 px in radius

    auto [x1, y1] = inside(0.2f, 0.2f);
    auto [x2, y2] = inside(0.5f, 0.5f);
    ASSERT_TRUE(start_stroke(*app, 1, x1, y1));
    ASSERT_TRUE(start_stroke(*app, 2, x2, y2));
    ASSERT_TRUE(continue_stroke(*app, 1, x1 + 40, y1));
    ASSERT_TRUE(continue_stroke(*app, 2, x2, y2 + 40));
    // Finger 2 is still down, so lifting finger 1 must not close the group.
    app->handle_window_event(loop, window_event::Touch{1, TouchPhase::Ended, x1 + 40, y1});
    EXPECT_EQ(app->undo.size(), 1u);  // the group is still open
    app->handle_window_event(loop, window_event::Touch{2, TouchPhase::Ended, x2, y2 + 40});
    ASSERT_EQ(app->undo.size(), 2u);
    const UndoEntry& both = app->undo.back();
    // The left bound comes from finger 1 and the bottom bound from finger 2, so one rectangle has
    // to cover both strokes.
    EXPECT_LE(both.rect.x, uint32_t(x1));
    EXPECT_GE(both.rect.y + both.rect.height, uint32_t(y2 + 40));
}

TEST_F(Ink, StrokesStartOnlyInTheInkAreaWithAnInkToolWhileMirroring) {
    auto [x, y] = inside(0.4f, 0.4f);
    app->tools.tool = InkTool::Touch;
    EXPECT_FALSE(start_stroke(*app, 1, x, y));
    // Back to the pen, so that the refusals below come from the position or the status and not
    // from the tool.
    app->tools.tool = InkTool::Pen;
    const Rect a = app->ink_area;
    EXPECT_FALSE(start_stroke(*app, 1, a.x + a.width + 1, y));
    ASSERT_FALSE(app->blockers.empty());  // the toolbar
    const Rect b = app->blockers.front();
    EXPECT_FALSE(start_stroke(*app, 1, b.x + 1, b.y + 1));
    app->status = ConnectionStatus::connected("Ayşe");
    EXPECT_FALSE(start_stroke(*app, 1, x, y));
    // No stroke was ever started for this id, so there is nothing to continue.
    EXPECT_FALSE(continue_stroke(*app, 1, x, y));
    EXPECT_TRUE(blank());
}

TEST_F(Ink, TheHistoryKeepsFortyEntriesAndAlwaysTheNewest) {
    // rect.x numbers the entries 0 to 40; after 41 pushes the front must be number 1.
    for (uint32_t i = 0; i < 41; ++i) push_ink_undo(*app, UndoEntry{DirtyRect{i, 0, 1, 1}, std::vector<uint8_t>(4, 1)});
    ASSERT_EQ(app->undo.size(), 40u);
    EXPECT_EQ(app->undo.front().rect.x, 1u);  // the first one went

    // 8192 × 8193 × 4 is 268,468,224 bytes, 32,768 more than 256 MiB, so this entry breaks the
    // size limit by itself.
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
    // One entry for the dot and one for the clear; the undo below takes back only the clear.
    ASSERT_EQ(app->undo.size(), 2u);
    perform_action(*app, UiAction{uint8_t(UiActionKind::UndoInk), 0, 0});
    EXPECT_EQ(app->ink.pixels, drawn);

    // A smaller layer (the window shrank): the remaining entry lies partly outside it.
    app->undo.push_back(UndoEntry{DirtyRect{790, 490, 20, 20}, std::vector<uint8_t>(20 * 20 * 4, 255)});
    const std::vector<uint8_t> kept = app->ink.pixels;
    perform_action(*app, UiAction{uint8_t(UiActionKind::UndoInk), 0, 0});
    // The entry's bytes are all 255, so even a partial copy into the layer would show here.
    EXPECT_EQ(app->ink.pixels, kept);
    // The entry that did not fit is gone, and the dot's own entry is still there to undo.
    EXPECT_EQ(app->undo.size(), 1u);
}

}  // namespace
}  // namespace vorlana::test
