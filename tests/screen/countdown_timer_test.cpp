// The countdown on an injected clock: its clamps, pause, end popup, wake-ups and redraws, and
// the card's colours, region and blockers.

#include "screen/countdown_timer.hpp"

#include <gtest/gtest.h>

namespace vorlana {
namespace {

using namespace std::chrono_literals;
using Clock = CountdownTimer::Clock;

// Origin of the instants in these tests: each call is handed t0 or an offset from it, so no test
// sleeps or reads the real clock.
const Clock::time_point t0 = Clock::time_point{} + 1000h;

// The arguments are total and remaining in milliseconds, running, and now. A remaining time above
// the total is cut to it: 90 s out of 60 s starts at 60 s.
TEST(CountdownTimer, StartClampsAndAZeroTotalRemovesTheTimer) {
    CountdownTimer timer;
    start_timer(timer, 60'000, 90'000, true, t0);
    EXPECT_EQ(timer.remaining, Clock::duration(60s));
    EXPECT_EQ(timer.deadline, t0 + 60s);
    EXPECT_TRUE(tick_timer(timer, t0).redraw);
    EXPECT_EQ(timer.last_shown_secs, 60u);  // 01:00

    // The shown state from the earlier tick survives this call, which is how the first tick can
    // see that the card must go and the second sees no difference.
    start_timer(timer, 0, 5'000, true, t0);
    EXPECT_FALSE(timer.remaining);
    EXPECT_EQ(tick_timer(timer, t0).redraw, true);  // the card goes away once
    EXPECT_EQ(tick_timer(timer, t0).redraw, false);
}

TEST(CountdownTimer, ShownSecondsRoundUpAndOnlyTheirChangeAsksForARedraw) {
    struct Case {
        Clock::duration at;
        uint64_t secs;
        bool redraw;
    };
    CountdownTimer timer;
    start_timer(timer, 10'000, 4'200, true, t0);
    // The cases share one timer, so their order matters: redraw compares with what the case before
    // left behind. At 199 ms 4.001 s are left and show as 5; at 200 ms exactly 4 s are left and
    // show as 4.
    const std::vector<Case> cases = {
        {0ms, 5, true},    {100ms, 5, false}, {199ms, 5, false}, {200ms, 4, true},
        {205ms, 4, false}, {1200ms, 3, true}, {4199ms, 1, true}, {4199ms, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.at.count());
        const TimerTick tick = tick_timer(timer, t0 + c.at);
        EXPECT_EQ(timer.last_shown_secs, c.secs);
        EXPECT_EQ(tick.redraw, c.redraw);
        EXPECT_FALSE(tick.ended);
    }
}

TEST(CountdownTimer, NextWakeIsJustAfterTheShownSecondsChangeAndNeverWhilePaused) {
    CountdownTimer timer;
    EXPECT_EQ(timer_next_wake(timer, t0), std::nullopt);
    start_timer(timer, 10'000, 4'200, true, t0);
    // 4.2 s shows as 5 and turns to 4 after 200 ms; the wake comes 5 ms later, so the tick lands
    // past the change. From 205 ms the next change is 995 ms off, and the same 5 ms make 1000.
    EXPECT_EQ(timer_next_wake(timer, t0), t0 + 205ms);
    EXPECT_EQ(timer_next_wake(timer, t0 + 205ms), t0 + 205ms + 1000ms);

    start_timer(timer, 200'000, 125'500, false, t0);
    tick_timer(timer, t0);
    EXPECT_EQ(timer.last_shown_secs, 126u);  // 02:06, paused
    EXPECT_EQ(timer.last_state, 1);
    EXPECT_EQ(timer_next_wake(timer, t0 + 1h), std::nullopt);
    EXPECT_FALSE(tick_timer(timer, t0 + 1h).redraw);
}

TEST(CountdownTimer, TheEndIsReportedOnceThePopupAnimatesForFiveSecondsThenGoes) {
    CountdownTimer timer;
    start_timer(timer, 3'000, 3'000, true, t0);
    tick_timer(timer, t0);
    const auto end = t0 + 3s;
    TimerTick tick = tick_timer(timer, end);
    EXPECT_TRUE(tick.ended);
    EXPECT_TRUE(tick.redraw);
    EXPECT_EQ(timer.expired_at, end);
    EXPECT_EQ(timer_next_wake(timer, end), end + 33ms);
    // The popup wakes in steps of 33 ms, cut at its closing instant: from 4990 ms a full step
    // would reach 5023 ms.
    EXPECT_EQ(timer_next_wake(timer, end + 4990ms), end + 5s);

    tick = tick_timer(timer, end + 33ms);
    EXPECT_FALSE(tick.ended);
    EXPECT_TRUE(tick.redraw);  // the popup's bar moves
    EXPECT_TRUE(tick_timer(timer, end + 4999ms).redraw);
    // The timer still counts as present while the popup is up; the tick at 5 s removes it.
    EXPECT_TRUE(timer.remaining);

    tick = tick_timer(timer, end + 5s);
    EXPECT_FALSE(timer.remaining);
    EXPECT_TRUE(tick.redraw);
    EXPECT_FALSE(tick.ended);
    EXPECT_FALSE(tick_timer(timer, end + 6s).redraw);
    EXPECT_EQ(timer_next_wake(timer, end + 6s), std::nullopt);
}

TEST(CountdownTimer, ANewStartReplacesAnEndedTimerAndClearingShowsNothing) {
    CountdownTimer timer;
    start_timer(timer, 1'000, 1'000, true, t0);
    tick_timer(timer, t0 + 1s);
    ASSERT_TRUE(timer.expired_at);
    start_timer(timer, 90'000, 45'000, false, t0 + 2s);
    EXPECT_FALSE(timer.expired_at);
    EXPECT_FALSE(timer.deadline);
    EXPECT_TRUE(tick_timer(timer, t0 + 2s).redraw);
    EXPECT_EQ(timer.last_shown_secs, 45u);

    // Clearing also forgets what was last shown, so the next tick finds no difference, unlike the
    // tick after a start with a zero total.
    clear_timer(timer);
    EXPECT_FALSE(timer.remaining);
    EXPECT_FALSE(tick_timer(timer, t0 + 3s).redraw);  // clearing asks for no redraw of its own
}

class TimerDrawing : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        auto loaded = load_ui_fonts();
        ASSERT_TRUE(loaded.has_value());
        fonts_ = new UiFonts(std::move(*loaded));
    }
    static UiFonts* fonts_;

    // Whether any pixel of the box is reddish: red chalk over slate has R well above G, white
    // chalk never does.
    static bool reddish(const Canvas& c, Rect box) {
        // The box has to lie inside the canvas at non-negative coordinates, since its edges are
        // cut to whole pixels and used directly as indices.
        for (uint32_t y = uint32_t(box.y); y < uint32_t(box.y + box.height); ++y)
            for (uint32_t x = uint32_t(box.x); x < uint32_t(box.x + box.width); ++x) {
                const uint8_t* p = &c.pixels[(size_t{y} * c.width + x) * 4];
                if (p[3] > 0 && int(p[0]) - int(p[1]) > 40) return true;
            }
        return false;
    }
};
UiFonts* TimerDrawing::fonts_ = nullptr;

TEST_F(TimerDrawing, TheLastTenSecondsAreRedAndTheCloseButtonReachesBeyondItsCircle) {
    const float s = 1.5f;
    const Rect area{14 * s, 14 * s, 1200, 700};
    for (uint32_t remaining : {10'001u, 10'000u}) {
        SCOPED_TRACE(remaining);
        CountdownTimer timer;
        start_timer(timer, 60'000, remaining, true, t0);
        Canvas canvas(1280, 800);
        std::vector<HitRegion> regions;
        std::vector<Rect> blockers;
        draw_timer(canvas, regions, blockers, *fonts_, timer, area, s, t0);
        const float cx0 = area.x + 16 * s, cy0 = area.y + 16 * s;
        // The digits only, above the progress track.
        EXPECT_EQ(reddish(canvas, Rect{cx0 + 18 * s, cy0 + 40 * s, 160 * s, 52 * s}), remaining <= 10'000);
        // With s = 1.5 the card starts at (45, 45) and the circle's box at (369, 60). The region
        // grows 8s = 12 px on each side, to (357, 48) and 75 px square.
        const float bx = cx0 + 260 * s - 44 * s, by = cy0 + 10 * s;
        ASSERT_EQ(regions.size(), 1u);
        EXPECT_EQ(regions[0],
                  HitRegion::of(UiActionKind::TimerControl, Rect{bx - 8 * s, by - 8 * s, 50 * s, 50 * s}, 1));
        EXPECT_EQ(blockers, (std::vector<Rect>{Rect{cx0, cy0, 260 * s, 118 * s}}));
    }
}

TEST_F(TimerDrawing, ThePopupBlocksButCannotBeClosedAndNothingIsDrawnWithoutATimer) {
    const Rect area{0, 0, 1000, 600};
    Canvas canvas(1000, 600);
    std::vector<HitRegion> regions;
    std::vector<Rect> blockers;
    CountdownTimer timer;
    draw_timer(canvas, regions, blockers, *fonts_, timer, area, 1.0f, t0);
    EXPECT_TRUE(std::all_of(canvas.pixels.begin(), canvas.pixels.end(), [](uint8_t b) { return b == 0; }));
    EXPECT_TRUE(regions.empty() && blockers.empty());

    start_timer(timer, 1'000, 1'000, true, t0);
    // This tick at the deadline sets expired_at, which turns the card into the popup. Its 560 ×
    // 200 card is centred in the area: ((1000 − 560) / 2, (600 − 200) / 2) = (220, 200).
    tick_timer(timer, t0 + 1s);
    draw_timer(canvas, regions, blockers, *fonts_, timer, area, 1.0f, t0 + 2s);
    EXPECT_TRUE(regions.empty());
    EXPECT_EQ(blockers, (std::vector<Rect>{Rect{220, 200, 560, 200}}));
    // Dimmed to half outside the card once 0.3 s have passed.
    EXPECT_EQ(canvas.pixels[3], 128);
}

}  // namespace
}  // namespace vorlana
