// The ink path at 1080p: one pen segment drawn into the live layer and uploaded through its
// changed rectangle (beside the upload of the whole layer it replaces), and the undo of a
// 40-entry history. Run under Xvfb with LIBGL_ALWAYS_SOFTWARE=1 for the uploads.

#include <SDL.h>
#include <benchmark/benchmark.h>

#include <memory>
#include <random>

#include "app/board_app.hpp"
#include "app/ink.hpp"
#include "app/ui_actions.hpp"
#include "bench_support.hpp"
#include "screen/renderer.hpp"

namespace vorlana {
namespace {

constexpr uint32_t kW = 1920, kH = 1080;

// An application object on a 1080p ink layer, mirroring with the pen.
std::unique_ptr<BoardApp> mirroring_app() {
    BoardAppInit init;
    init.state = std::make_shared<BoardState>();
    auto app = std::make_unique<BoardApp>(std::move(init), bench::fonts());
    app->status = ConnectionStatus::mirroring("Ayşe");
    app->ink = Canvas(kW, kH);
    app->ink_area = Rect{0, 0, float(kW), float(kH)};
    app->tools.tool = InkTool::Pen;
    return app;
}

// A window whose renderer already holds a blank 1080p ink layer.
std::unique_ptr<bench::RendererWindow> ink_window() {
    auto gl = std::make_unique<bench::RendererWindow>(kW, kH);
    if (gl->renderer) gl->renderer->upload_ink(std::vector<uint8_t>(size_t{4} * kW * kH, 0), kW, kH);
    return gl;
}

void BM_PenSegmentThroughItsRectangle(benchmark::State& state) {
    auto gl = ink_window();
    if (!gl->renderer) return state.SkipWithError(gl->error.c_str());
    auto app = mirroring_app();
    app->renderer = std::move(gl->renderer);
    app->tools.pen_width = 0.5f;
    float x = 200;
    for (auto _ : state) {
        apply_ink_segment(*app, x, 500, x + 12, 506);
        x = x > 1700 ? 200 : x + 12;
    }
    app->renderer.reset();
}
BENCHMARK(BM_PenSegmentThroughItsRectangle)->Unit(benchmark::kMicrosecond);

// What the rectangle saves: the whole layer uploaded for every segment.
void BM_WholeLayerUpload(benchmark::State& state) {
    auto gl = ink_window();
    if (!gl->renderer) return state.SkipWithError(gl->error.c_str());
    std::vector<uint8_t> layer(size_t{4} * kW * kH, 0);
    for (auto _ : state) gl->renderer->upload_ink(layer, kW, kH);
}
BENCHMARK(BM_WholeLayerUpload)->Unit(benchmark::kMicrosecond);

void BM_UndoFortyEntries(benchmark::State& state) {
    auto app = mirroring_app();
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> at(100, 1800);
    for (auto _ : state) {
        state.PauseTiming();
        app->undo.clear();
        for (int i = 0; i < 40; ++i) {
            const float x = at(rng), y = at(rng) * 0.5f;
            start_stroke(*app, 1, x, y);
            for (int k = 1; k <= 20; ++k) continue_stroke(*app, 1, x + 8 * k, y + 3 * k);
            app->stroke_pointers.clear();
            commit_ink(*app);
        }
        state.ResumeTiming();
        for (int i = 0; i < 40; ++i) perform_action(*app, UiAction{uint8_t(UiActionKind::UndoInk), 0, 0});
    }
}
BENCHMARK(BM_UndoFortyEntries)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace vorlana

BENCHMARK_MAIN();
