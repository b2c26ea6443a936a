// What the main window's size costs to ask for, on the X server of $DISPLAY: the size the
// layout is given (a round trip to the server, which knows the window's real size) against the
// size the window layer keeps (no round trip). The layout asks once per repaint and redraw.
//
//   DISPLAY=:99 build/release/bench/window_bench

#include <SDL.h>
#include <benchmark/benchmark.h>

#include <memory>

#include "platform/window.hpp"

namespace vorlana {
namespace {

class WindowOnDisplay {
public:
    WindowOnDisplay() {
        SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11");
        if (SDL_Init(SDL_INIT_VIDEO) != 0) return;
        auto made = SdlWindow::create({"Lumitra", 960, 640, std::nullopt, 0});
        if (made) window = std::move(*made);
    }
    ~WindowOnDisplay() {
        window.reset();
        SDL_Quit();
    }
    std::shared_ptr<SdlWindow> window;
};

WindowOnDisplay& shared_window() {
    static WindowOnDisplay w;
    return w;
}

void BM_InnerSizeFromTheServer(benchmark::State& state) {
    auto& w = shared_window();
    if (!w.window) {
        state.SkipWithError("no window on $DISPLAY");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(w.window->inner_size());
}
BENCHMARK(BM_InnerSizeFromTheServer);

void BM_SizeTheLayerKeeps(benchmark::State& state) {
    auto& w = shared_window();
    if (!w.window) {
        state.SkipWithError("no window on $DISPLAY");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(w.window->layer_size());
}
BENCHMARK(BM_SizeTheLayerKeeps);

}  // namespace
}  // namespace vorlana

BENCHMARK_MAIN();
