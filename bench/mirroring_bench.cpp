// Time of one whole interface paint of the mirroring screen at 1920 × 1080: the bare picture
// (the toggle only), the open toolbar, the toolbar sliding (with its fade), the waiting card,
// and the open files panel with 40 rows; and the frames of a slide, each at another point of
// it (the toolbar sliding up, the compact files panel sliding in), as the board paints them.
// The references, in the same run: a memcpy of one frame, and one frame time at 30 fps
// (33.3 ms). Run it in a release build.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "screen/fonts.hpp"
#include "screen/painter.hpp"

namespace {

using namespace vorlana;

using bench::fonts;

ScreenInput mirroring() {
    ScreenInput in;
    in.status = ConnectionStatus::mirroring("Ayşe Öğretmen");
    in.video_size = std::pair<uint32_t, uint32_t>{1280, 720};
    in.width = 1920;
    in.height = 1080;
    return in;
}

void paint(benchmark::State& state, const ScreenInput& in) {
    for (auto _ : state) {
        ScreenLayout out = draw_screen(in, fonts());
        benchmark::DoNotOptimize(out.canvas.pixels.data());
    }
}

void BM_PictureOnly(benchmark::State& state) {
    paint(state, mirroring());
}

void BM_ToolbarOpen(benchmark::State& state) {
    ScreenInput in = mirroring();
    in.toolbar = 1.0f;
    in.tools.toolbar_open = true;
    paint(state, in);
}

void BM_ToolbarSliding(benchmark::State& state) {
    ScreenInput in = mirroring();
    in.toolbar = 0.5f;
    in.tools.toolbar_open = true;
    paint(state, in);
}

void BM_WaitingCard(benchmark::State& state) {
    ScreenInput in = mirroring();
    in.anim.overlay_fade = 0.5f;
    in.anim.suspended = true;
    paint(state, in);
}

void BM_FilesPanelOpen(benchmark::State& state) {
    ScreenInput in = mirroring();
    in.toolbar = 1.0f;
    in.tools.toolbar_open = true;
    in.files.open = 1.0f;
    for (uint32_t i = 0; i < 40; ++i) {
        FileRow row;
        row.id = i;
        row.name = "ödev-" + std::to_string(i) + ".pdf";
        row.size = 100'000;
        row.received = i % 3 == 0 ? 40'000 : 100'000;
        row.complete = row.received == row.size;
        in.files.rows.push_back(row);
    }
    paint(state, in);
}

// 30 frames of a slide, over and over: every paint at another point.
void slide(benchmark::State& state, ScreenInput in, bool files) {
    int frame = 0;
    for (auto _ : state) {
        const float v = static_cast<float>(frame % 30 + 1) / 31.0f;
        if (files) {
            in.files.open = v;
        } else {
            in.toolbar = v;
        }
        ++frame;
        ScreenLayout out = draw_screen(in, fonts());
        benchmark::DoNotOptimize(out.canvas.pixels.data());
        recycle_screen_pixels(std::move(out.canvas.pixels));
    }
}

void BM_ToolbarSlideFrames(benchmark::State& state) {
    ScreenInput in = mirroring();
    in.tools.toolbar_open = true;
    slide(state, in, false);
}

void BM_FilesPanelSlideFrames(benchmark::State& state) {
    ScreenInput in = mirroring();
    in.toolbar = 1.0f;
    in.tools.toolbar_open = true;
    for (uint32_t i = 0; i < 40; ++i) {
        FileRow row;
        row.id = i;
        row.name = "ödev-" + std::to_string(i) + ".pdf";
        row.size = 100'000;
        row.received = i % 3 == 0 ? 40'000 : 100'000;
        row.complete = row.received == row.size;
        in.files.rows.push_back(row);
    }
    slide(state, in, true);
}

void BM_FrameMemcpy(benchmark::State& state) {
    std::vector<uint8_t> from(size_t{1920} * 1080 * 4, 7), to(from.size());
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), from.size());
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
}

BENCHMARK(BM_PictureOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ToolbarSlideFrames)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FilesPanelSlideFrames)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FrameMemcpy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ToolbarOpen)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ToolbarSliding)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WaitingCard)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FilesPanelOpen)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
