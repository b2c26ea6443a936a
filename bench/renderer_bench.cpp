// Upload of one 1080p picture plus one frame, per iteration, in a real window. Run it under
// Xvfb with LIBGL_ALWAYS_SOFTWARE=1: the figures compare versions on the software rasteriser,
// they say nothing about a board's GPU.
//
// The argument says what the ink and interface layers hold: 0 the 1 × 1 layers of a new
// renderer, 1 window-sized layers with nothing in them (mirroring without ink or interface),
// 2 an empty ink layer and an interface layer with a 96-pixel bar at the bottom (the mirroring
// toolbar), 3 both layers window-sized with a few strokes of ink and the bar.

#include <SDL.h>
#include <benchmark/benchmark.h>
#include <epoxy/gl.h>

#include <memory>
#include <vector>

#include "bench_support.hpp"
#include "screen/renderer.hpp"

namespace vorlana {
namespace {

DecodedFrame test_picture(uint32_t w, uint32_t h) {
    DecodedFrame f;
    f.width = w;
    f.height = h;
    f.y.resize(size_t{w} * h);
    for (size_t i = 0; i < f.y.size(); ++i) f.y[i] = static_cast<uint8_t>(16 + i % 220);
    size_t chroma = size_t{(w + 1) / 2} * ((h + 1) / 2);
    f.u.assign(chroma, 100);
    f.v.assign(chroma, 150);
    return f;
}

// How the window is drawn each iteration: with the picture uploaded and the frame presented,
// or the draw alone (the shader's cost, without the copies in and out).
enum class Step { UploadAndPresent, DrawOnly };

void run_frames(benchmark::State& state, Step step) {
    bench::RendererWindow gl;
    if (!gl.renderer) {
        state.SkipWithError(gl.error.c_str());
        return;
    }
    Renderer& r = *gl.renderer;
    DecodedFrame picture = test_picture(1920, 1080);
    r.set_background(0.0f, 0.0f, 0.0f);
    r.set_video(0.0f, 0.0f, 1920.0f, 1080.0f, true);
    r.upload_video_frame(picture);  // the textures exist before timing starts
    const int layers = static_cast<int>(state.range(0));
    if (layers > 0) {
        std::vector<uint8_t> ink(size_t{4} * 1920 * 1080, 0);
        std::vector<uint8_t> overlay(ink.size(), 0);
        if (layers >= 2) {
            for (size_t row = 1080 - 96; row < 1080; ++row)
                for (size_t col = 0; col < 1920; ++col) overlay[(row * 1920 + col) * 4 + 3] = 220;
        }
        if (layers >= 3) {
            for (size_t row = 300; row < 310; ++row)
                for (size_t col = 200; col < 1700; ++col) ink[(row * 1920 + col) * 4 + 3] = 255;
        }
        r.upload_ink(ink, 1920, 1080);
        r.upload_overlay(overlay, 1920, 1080);
    }
    for (auto _ : state) {
        if (step == Step::UploadAndPresent) {
            r.upload_video_frame(picture);
            benchmark::DoNotOptimize(r.render_frame());
        } else {
            benchmark::DoNotOptimize(r.draw_frame());
        }
        glFinish();  // the frame is done, not only queued
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(picture.y.size() + picture.u.size() + picture.v.size()));
}
void BM_UploadPictureAndFrame(benchmark::State& state) {
    run_frames(state, Step::UploadAndPresent);
}
void BM_DrawOnly(benchmark::State& state) {
    run_frames(state, Step::DrawOnly);
}
BENCHMARK(BM_DrawOnly)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_UploadPictureAndFrame)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace vorlana

BENCHMARK_MAIN();
