#pragma once
// The teacher's countdown shown on the board, with its end popup.

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "screen/canvas.hpp"
#include "screen/fonts.hpp"
#include "screen/hit_region.hpp"

namespace vorlana {

struct CountdownTimer {
    using Clock = std::chrono::steady_clock;

    // None: no timer. Paused: the time left; running: the value it started from.
    std::optional<Clock::duration> remaining;
    std::optional<Clock::time_point> deadline;    // while running: when the time is up
    std::optional<Clock::time_point> expired_at;  // once the time is up
    Clock::duration total{0};                     // the full duration, for the progress bar
    uint64_t last_shown_secs = 0;
    uint8_t last_state = 2;  // 0 running, 1 paused or ended, 2 nothing shown
    bool last_expired = false;
};

struct TimerTick {
    bool redraw = false;
    bool ended = false;
};

void start_timer(CountdownTimer& timer, uint32_t total_ms, uint32_t remaining_ms, bool running,
                 CountdownTimer::Clock::time_point now);
void clear_timer(CountdownTimer& timer);
TimerTick tick_timer(CountdownTimer& timer, CountdownTimer::Clock::time_point now);
std::optional<CountdownTimer::Clock::time_point> timer_next_wake(const CountdownTimer& timer,
                                                                 CountdownTimer::Clock::time_point now);

// Draws the card or the end popup inside `area` and adds its region and blocker.
void draw_timer(Canvas& canvas, std::vector<HitRegion>& regions, std::vector<Rect>& blockers, const UiFonts& fonts,
                const CountdownTimer& timer, Rect area, float s, CountdownTimer::Clock::time_point now);

}  // namespace vorlana
