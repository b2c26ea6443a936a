/*
 * Runs a countdown held in a plain struct and paints it as a card or, once time is up, as a popup.
 * start_timer sets it, tick_timer takes it from running to expired to gone, timer_next_wake says
 * when the next tick is due, and draw_timer only reads it. An empty `remaining` means no timer;
 * ticking, waking and drawing test it first, so a leftover deadline or expired_at then has no
 * effect. Expiry happens only in tick_timer: drawn without a tick, a finished countdown stays on
 * the card at 00:00.
 */
#include "screen/countdown_timer.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "screen/elements.hpp"
#include "screen/palette.hpp"
#include "screen/text.hpp"

namespace vorlana {
namespace {

using Clock = CountdownTimer::Clock;
using namespace std::chrono_literals;

// Both tick_timer and timer_next_wake use this limit; the bar in draw_popup divides by a literal
// 5, so the two have to change together.
constexpr auto kPopupTime = 5s;

// Rounds up, so 4.2 s left reads 5 and zero appears only when nothing is left. Adding one
// nanosecond less than a second before dividing keeps exactly 4 s at 4.
uint64_t whole_seconds_up(Clock::duration d) {
    if (d <= Clock::duration::zero()) return 0;
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
    return static_cast<uint64_t>((ns + 999'999'999) / 1'000'000'000);
}

// The time left: to the deadline while running, else the paused value.
Clock::duration time_left(const CountdownTimer& timer, Clock::time_point now) {
    if (timer.deadline) return std::max(*timer.deadline - now, Clock::duration::zero());
    return timer.remaining.value_or(Clock::duration::zero());
}

float seconds(Clock::duration d) {
    return std::chrono::duration<float>(d).count();
}

void draw_card(Canvas& canvas, std::vector<HitRegion>& regions, std::vector<Rect>& blockers, const UiFonts& fonts,
               const CountdownTimer& timer, Rect area, float s, Clock::time_point now) {
    const float cx0 = area.x + 16 * s;
    const float cy0 = area.y + 16 * s;
    fill_wood_framed_slate(canvas, cx0, cy0, 260 * s, 118 * s, 18 * s, false, cx0 + 7 * s, cy0 + 7 * s, 246 * s,
                           104 * s, std::max(18 * s - 0.7f * 7 * s, 0.0f), palette::kSlate);

    const bool running = timer.deadline.has_value();
    const Clock::duration left = time_left(timer, now);
    const uint64_t secs = whole_seconds_up(left);
    draw_text(canvas, fonts.regular, running ? "Sayaç" : "Sayaç · duraklatıldı", cx0 + 20 * s, cy0 + 32 * s, 18 * s,
              palette::kSecondary, 1.0f);

    // A paused timer gets secondary-coloured digits and keeps the gold bar even under ten seconds;
    // red needs a running timer whose rounded-up count is 10 or less.
    uint32_t digits = palette::kChalkWhite;
    uint32_t bar = palette::kGold;
    if (!running) {
        digits = palette::kSecondary;
    } else if (secs <= 10) {
        digits = bar = palette::kRed;
    }
    // Minutes do not roll over into hours: 6000 s prints as 100:00.
    draw_text(canvas, fonts.bold, fmt::format("{:02}:{:02}", secs / 60, secs % 60), cx0 + 18 * s, cy0 + 86 * s, 56 * s,
              digits, 1.0f);

    const float track_y = cy0 + 101 * s;
    draw_chalk_line(canvas, cx0 + 20 * s, track_y, cx0 + 240 * s, track_y, 1.6f * s, palette::kSecondary, 0.45f);
    // The test keeps a zero total out of the division. With 30 s left of 120, q is 0.25 and the
    // bar covers 55 of the track's 220 units.
    if (timer.total != Clock::duration::zero()) {
        const float q = seconds(left) / seconds(timer.total);
        if (q > 0)
            draw_chalk_line(canvas, cx0 + 20 * s, track_y, cx0 + 20 * s + 220 * s * q, track_y, 2.8f * s, bar, 1.0f);
    }

    const float bx = cx0 + 260 * s - 34 * s - 10 * s;
    const float by = cy0 + 10 * s;
    const float mx = bx + 17 * s;
    const float my = by + 17 * s;
    fill_chalk_rounded_rect(canvas, bx, by, 34 * s, 34 * s, 17 * s, palette::kChalkWhite, 0.12f);
    draw_chalk_outline(canvas, bx, by, 34 * s, 34 * s, 17 * s, palette::kChalkWhite, 1.4f * s, 77);
    const float k = 6.12f * s;
    draw_chalk_line(canvas, mx - k, my - k, mx + k, my + k, 1.9f * s, palette::kChalkWhite, 1.0f);
    draw_chalk_line(canvas, mx - k, my + k, mx + k, my - k, 1.9f * s, palette::kChalkWhite, 1.0f);

    // The press area reaches 8 units past the 34-unit button on each side, hence 50 by 50.
    regions.push_back(
        HitRegion::of(UiActionKind::TimerControl, Rect{bx - 8 * s, by - 8 * s, 50 * s, 50 * s}, kTimerCommandClose));
    blockers.push_back(Rect{cx0, cy0, 260 * s, 118 * s});
}

void draw_popup(Canvas& canvas, std::vector<Rect>& blockers, const UiFonts& fonts, Clock::time_point expired_at,
                Rect area, float s, Clock::time_point now) {
    const float t = seconds(std::max(now - expired_at, Clock::duration::zero()));
    // Cubic ease-out over 0.3 s: at t = 0.15, p is 0.5 and the shade is (1 - 0.125) / 2 = 0.4375,
    // settling at 0.5.
    const float p = 1 - std::min(t / 0.3f, 1.0f);
    shade_rect(canvas, area.x, area.y, area.width, area.height, palette::kBlack, (1 - p * p * p) / 2);

    const float px = area.x + area.width / 2 - 280 * s;
    const float py = area.y + area.height / 2 - 100 * s;
    fill_wood_framed_slate(canvas, px, py, 560 * s, 200 * s, 26 * s, false, px + 12 * s, py + 12 * s, 536 * s, 176 * s,
                           std::max(26 * s - 0.7f * 12 * s, 0.0f), palette::kSlate);
    draw_text_centered(canvas, fonts.bold, "Süre doldu!", area.x + area.width / 2, py + 122 * s, 80 * s,
                       palette::kGold);

    const float track_y = py + 162 * s;
    draw_chalk_line(canvas, px + 40 * s, track_y, px + 520 * s, track_y, 2 * s, palette::kSecondary, 0.4f);
    // Shrinks from full to nothing over the popup's life: at t = 2, q is 0.6 and the bar is 288
    // units long.
    const float q = 1 - t / 5;
    if (q > 0)
        draw_chalk_line(canvas, px + 40 * s, track_y, px + 40 * s + 480 * s * std::min(q, 1.0f), track_y, 4 * s,
                        palette::kGold, 1.0f);
    blockers.push_back(Rect{px, py, 560 * s, 200 * s});
}

}  // namespace

void start_timer(CountdownTimer& timer, uint32_t total_ms, uint32_t remaining_ms, bool running, Clock::time_point now) {
    // A zero total removes the timer. last_state stays as it was, so the next tick still reports
    // one redraw if something was on show.
    if (total_ms == 0) {
        timer.remaining.reset();
        return;
    }
    // The time left never exceeds the total, which keeps the progress bar within its track: 90 s
    // left of 60 becomes 60.
    const auto rem = std::chrono::milliseconds(std::min(remaining_ms, total_ms));
    timer.total = std::chrono::milliseconds(total_ms);
    timer.remaining = rem;
    timer.deadline = running ? std::optional<Clock::time_point>(now + rem) : std::nullopt;
    timer.expired_at.reset();
}

void clear_timer(CountdownTimer& timer) {
    timer.remaining.reset();
    // With the state already at "nothing shown", the next tick reports no redraw for this removal.
    timer.last_state = 2;
}

TimerTick tick_timer(CountdownTimer& timer, Clock::time_point now) {
    TimerTick tick;
    // Asks for one last frame when something was on show, so that it can be painted over, and for
    // none on later ticks.
    auto nothing_shown = [&] {
        tick.redraw = timer.last_state != 2;
        timer.last_state = 2;
        return tick;
    };
    if (!timer.remaining) return nothing_shown();
    if (timer.expired_at && now - *timer.expired_at >= kPopupTime) {
        timer.remaining.reset();
        return nothing_shown();
    }
    if (timer.deadline && now >= *timer.deadline) {
        // Counted from this tick and not from the deadline, so a late tick still gives the popup
        // its full time. Dropping the deadline makes `ended` true for one tick only.
        timer.expired_at = now;
        timer.deadline.reset();
        timer.remaining = Clock::duration::zero();
        tick.ended = true;
    }
    // Paused and ended share state 1; the separate expired flag tells them apart in the comparison
    // below.
    const uint8_t state = timer.deadline ? 0 : 1;
    const uint64_t secs = whole_seconds_up(time_left(timer, now));
    const bool expired = timer.expired_at.has_value();
    const bool changed = timer.last_state == 2 || state != timer.last_state || secs != timer.last_shown_secs ||
                         expired != timer.last_expired;
    // The end popup animates, so it asks for a frame at every tick.
    tick.redraw = changed || expired;
    timer.last_shown_secs = secs;
    timer.last_state = state;
    timer.last_expired = expired;
    return tick;
}

std::optional<Clock::time_point> timer_next_wake(const CountdownTimer& timer, Clock::time_point now) {
    if (!timer.remaining) return std::nullopt;
    if (timer.expired_at) return std::min(now + 33ms, *timer.expired_at + kPopupTime);
    if (!timer.deadline) return std::nullopt;
    const auto left = std::max(*timer.deadline - now, Clock::duration::zero());
    // Wakes just after the displayed second changes: with 4.2 s left the card shows 5, and 205 ms
    // later 3.995 s are left and it shows 4. The extra 5 ms also puts the last wake past the
    // deadline, so that tick expires the timer.
    return now + left % std::chrono::seconds(1) + 5ms;
}

void draw_timer(Canvas& canvas, std::vector<HitRegion>& regions, std::vector<Rect>& blockers, const UiFonts& fonts,
                const CountdownTimer& timer, Rect area, float s, Clock::time_point now) {
    if (!timer.remaining) return;
    if (timer.expired_at) {
        draw_popup(canvas, blockers, fonts, *timer.expired_at, area, s, now);
    } else {
        draw_card(canvas, regions, blockers, fonts, timer, area, s, now);
    }
}

}  // namespace vorlana
