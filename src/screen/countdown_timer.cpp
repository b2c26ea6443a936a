#include "screen/countdown_timer.hpp"

namespace vorlana {

// The countdown's behaviour arrives with the timer work; until then no timer is ever shown.
void start_timer(CountdownTimer&, uint32_t, uint32_t, bool, CountdownTimer::Clock::time_point) {}

void clear_timer(CountdownTimer& timer) {
    timer.remaining.reset();
    timer.last_state = 2;
}

TimerTick tick_timer(CountdownTimer&, CountdownTimer::Clock::time_point) {
    return {};
}

std::optional<CountdownTimer::Clock::time_point> timer_next_wake(const CountdownTimer&,
                                                                 CountdownTimer::Clock::time_point) {
    return std::nullopt;
}

void draw_timer(Canvas&, std::vector<HitRegion>&, std::vector<Rect>&, const UiFonts&, const CountdownTimer&, Rect,
                float, CountdownTimer::Clock::time_point) {}

}  // namespace vorlana
