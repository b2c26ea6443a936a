// Upload of one 1080p picture plus one frame, per iteration, in a real window. Run it under
// Xvfb with LIBGL_ALWAYS_SOFTWARE=1: the figures compare versions on the software rasteriser,
// they say nothing about a board's GPU.

#include <SDL.h>
#include <benchmark/benchmark.h>
#include <epoxy/gl.h>

#include <memory>

#include "screen/renderer.hpp"

namespace vorlana {
namespace {

struct WindowDeleter {
    void operator()(SDL_Window* w) const { SDL_DestroyWindow(w); }
};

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

void BM_UploadPictureAndFrame(benchmark::State& state) {
    SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11");
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        state.SkipWithError(SDL_GetError());
        return;
    }
    prepare_renderer_window_attributes();
    std::unique_ptr<SDL_Window, WindowDeleter> window(
        SDL_CreateWindow("Lumitra", 0, 0, 1920, 1080, SDL_WINDOW_SHOWN | renderer_window_flags()));
    if (!window) {
        state.SkipWithError(SDL_GetError());
        return;
    }
    auto renderer = create_renderer(window.get());
    if (!renderer) {
        state.SkipWithError(renderer.error().chain().c_str());
        return;
    }
    Renderer& r = **renderer;
    DecodedFrame picture = test_picture(1920, 1080);
    r.set_background(0.0f, 0.0f, 0.0f);
    r.set_video(0.0f, 0.0f, 1920.0f, 1080.0f, true);
    r.upload_video_frame(picture);  // the textures exist before timing starts
    for (auto _ : state) {
        r.upload_video_frame(picture);
        benchmark::DoNotOptimize(r.render_frame());
        glFinish();  // the frame is done, not only queued
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(picture.y.size() + picture.u.size() + picture.v.size()));
}
BENCHMARK(BM_UploadPictureAndFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace vorlana

BENCHMARK_MAIN();
