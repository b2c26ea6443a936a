// Time per call of the costliest canvas work: a full 1920 × 1080 chalkboard, a screen's worth
// of chalk text, and one pen segment of an ink stroke.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench_support.hpp"
#include "screen/canvas.hpp"
#include "screen/fonts.hpp"
#include "screen/text.hpp"

namespace {

using namespace vorlana;

constexpr uint32_t kW = 1920;
constexpr uint32_t kH = 1080;

using bench::fonts;

// The chalkboard background the screens start from (slate, shadows, chalk dust, ghost
// writing, wooden frame and tray), at scale 1.
void chalkboard(Canvas& cv) {
    const float w = kW, h = kH, m = kW;
    fill_slate(cv, 0, 0, w, h, 0, pack_rgb(46, 74, 58));
    for (const auto& [x, y] : {std::pair{0.0f, 0.0f}, {w, 0.0f}, {0.0f, h}, {w, h}}) {
        draw_glow(cv, x, y, 0.45f * m, pack_rgb(26, 44, 34), 0.45f);
    }
    const uint32_t dust = pack_rgb(190, 210, 196);
    draw_glow(cv, 0.3f * w, 0.35f * h, 0.28f * m, dust, 0.07f);
    draw_glow(cv, 0.72f * w, 0.6f * h, 0.32f * m, dust, 0.06f);
    draw_glow(cv, 0.55f * w, 0.2f * h, 0.18f * m, dust, 0.05f);
    draw_glow(cv, 0.18f * w, 0.78f * h, 0.2f * m, dust, 0.05f);
    const uint32_t white = pack_rgb(236, 236, 228);
    draw_text(cv, fonts().regular, "a² + b² = c²", 0.07f * w, 0.3f * h, 34, white, 0.05f);
    draw_text(cv, fonts().regular, "2x + 5 = 13", 0.7f * w, 0.86f * h, 30, white, 0.05f);
    draw_text(cv, fonts().regular, "Ödev: sayfa 42", 0.76f * w, 0.22f * h, 26, white, 0.05f);
    draw_text(cv, fonts().regular, "√16 = 4", 0.12f * w, 0.62f * h, 30, white, 0.05f);
    fill_wood_rect(cv, 0, 0, w, 14, 0, false);
    fill_wood_rect(cv, 0, h - 26, w, 26, 0, false);
    fill_wood_rect(cv, 0, 0, 14, h, 0, true);
    fill_wood_rect(cv, w - 14, 0, 14, h, 0, true);
    shade_rect(cv, 14, 14, w - 28, 3, 0, 0.25f);
    shade_rect(cv, 14, 14, 3, h - 40, 0, 0.18f);
}

// Lines of Turkish interface text filling the screen at 24 px, 1.4 × size apart.
void screen_of_text(Canvas& cv) {
    static const std::string line =
        "Öğretmen cihazı bağlandı. Ekran yansıtma, dosya gönderme ve geri sayım hazır; ğüşıöç ĞÜŞİÖÇ "
        "kodu girin: 482 913, Bağlantı bekleniyor…";
    const float size = 24.0f;
    for (float y = 30.0f; y < static_cast<float>(kH); y += 1.4f * size) {
        draw_text(cv, fonts().regular, line, 20.0f, y, size, pack_rgb(236, 236, 228), 1.0f);
    }
}

void BM_Slate1080p(benchmark::State& state) {
    Canvas cv(kW, kH);
    for (auto _ : state) {
        fill_slate(cv, 0, 0, kW, kH, 0, pack_rgb(46, 74, 58));
        benchmark::DoNotOptimize(cv.pixels.data());
    }
}
BENCHMARK(BM_Slate1080p)->Unit(benchmark::kMillisecond);

void BM_Chalkboard1080p(benchmark::State& state) {
    Canvas cv(kW, kH);
    for (auto _ : state) {
        chalkboard(cv);
        benchmark::DoNotOptimize(cv.pixels.data());
    }
}
BENCHMARK(BM_Chalkboard1080p)->Unit(benchmark::kMillisecond);

void BM_ScreenOfText1080p(benchmark::State& state) {
    Canvas cv(kW, kH);
    fonts();
    for (auto _ : state) {
        screen_of_text(cv);
        benchmark::DoNotOptimize(cv.pixels.data());
    }
}
BENCHMARK(BM_ScreenOfText1080p)->Unit(benchmark::kMillisecond);

void BM_SlateAndText1080p(benchmark::State& state) {
    fonts();
    for (auto _ : state) {
        Canvas cv(kW, kH);  // a repaint starts from a fresh canvas
        fill_slate(cv, 0, 0, kW, kH, 0, pack_rgb(46, 74, 58));
        screen_of_text(cv);
        benchmark::DoNotOptimize(cv.pixels.data());
    }
}
BENCHMARK(BM_SlateAndText1080p)->Unit(benchmark::kMillisecond);

void BM_MeasureLine(benchmark::State& state) {
    const std::string line = "Öğretmen cihazı bağlandı. Ekran yansıtma, dosya gönderme ve geri sayım hazır";
    fonts();
    for (auto _ : state) benchmark::DoNotOptimize(measure_text(fonts().regular, line, 24.0f));
}
BENCHMARK(BM_MeasureLine);

// One pointer move of a pen stroke: a short segment of radius 3 on a window-sized ink layer.
void BM_InkSegment(benchmark::State& state) {
    Canvas ink(kW, kH);
    float x = 400.0f;
    for (auto _ : state) {
        auto box = draw_ink_segment(ink, x, 500.0f, x + 9.0f, 504.0f, 3.0f, ink_paint(230, 60, 50));
        benchmark::DoNotOptimize(box);
        x = x > 1500.0f ? 400.0f : x + 9.0f;
    }
}
BENCHMARK(BM_InkSegment);

}  // namespace

BENCHMARK_MAIN();
