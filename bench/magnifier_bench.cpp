// The magnifier thread's own work per event on a 1920 × 1080 screen: one pen move with the
// next tick's conversion of its dirty rectangle, a whole-screen conversion (start and close),
// a stroke's start (the copy of the whole ink), and an easing tick.

#include <benchmark/benchmark.h>

#include "desktop/magnifier_core.hpp"

namespace {

using namespace vorlana;

struct NullSurface : MagnifierSurface {
    void show() override {}
    void hide() override {}
    void raise() override {}
    bool set_transform(float, int32_t, int32_t) override { return true; }
    bool capture(std::vector<uint8_t>&) override { return false; }
    bool live_capture() const override { return false; }
    void present(std::span<const uint8_t> bgra, uint32_t, DirtyRect, bool) override {
        benchmark::DoNotOptimize(bgra.data());
    }
};

std::chrono::steady_clock::time_point fixed_now() {
    return std::chrono::steady_clock::time_point{};
}

void BM_PenMoveAndTick(benchmark::State& state) {
    NullSurface s;
    MagnifierCore core(1920, 1080, s, fixed_now, nullptr);
    core.handle_command(MagnifierCommand::zoom_by(2, 0.5f, 0.5f));
    core.refresh();
    core.pointer_down(kMousePointerId, 100, 100);
    float x = 100;
    for (auto _ : state) {
        x = x > 1800 ? 100 : x + 8;
        core.pointer_move(kMousePointerId, x, 300);
        core.tick();
    }
}
BENCHMARK(BM_PenMoveAndTick);

void BM_WholeScreenConversion(benchmark::State& state) {
    NullSurface s;
    MagnifierCore core(1920, 1080, s, fixed_now, nullptr);
    for (auto _ : state) {
        core.handle_command(MagnifierCommand::clear());  // dirties the whole screen
        core.refresh();
    }
}
BENCHMARK(BM_WholeScreenConversion);

void BM_StrokeStartAndEnd(benchmark::State& state) {
    NullSurface s;
    MagnifierCore core(1920, 1080, s, fixed_now, nullptr);
    core.handle_command(MagnifierCommand::zoom_by(2, 0.5f, 0.5f));
    for (auto _ : state) {
        core.pointer_down(kMousePointerId, 500, 500);
        core.pointer_up(kMousePointerId, PointF{500, 500});
    }
}
BENCHMARK(BM_StrokeStartAndEnd);

void BM_EasingTick(benchmark::State& state) {
    NullSurface s;
    MagnifierCore core(1920, 1080, s, fixed_now, nullptr);
    core.handle_command(MagnifierCommand::zoom_by(2, 0.5f, 0.5f));
    core.refresh();
    bool in = false;
    for (auto _ : state) {
        if (core.current() == core.target()) {  // eases between 2 and 4, never closing
            in = !in;
            core.handle_command(MagnifierCommand::zoom_by(in ? 2.0f : 0.5f, 0.3f, 0.7f));
        }
        core.tick();
    }
}
BENCHMARK(BM_EasingTick);

}  // namespace

BENCHMARK_MAIN();
