#pragma once
// What several benchmarks set up the same way: the interface fonts, and a real 1080p window with
// the board's renderer (run under Xvfb with LIBGL_ALWAYS_SOFTWARE=1).

#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "screen/fonts.hpp"
#include "screen/renderer.hpp"

namespace vorlana::bench {

// Loaded once; a font that cannot be loaded ends the benchmark program.
inline const UiFonts& fonts() {
    static const UiFonts f = [] {
        auto r = load_ui_fonts();
        if (!r) {
            std::fprintf(stderr, "%s", r.error().report().c_str());
            std::abort();
        }
        return std::move(*r);
    }();
    return f;
}

// A window of the given size with a renderer on it; `error` says why there is none.
struct RendererWindow {
    struct WindowDeleter {
        void operator()(SDL_Window* w) const { SDL_DestroyWindow(w); }
    };
    std::unique_ptr<SDL_Window, WindowDeleter> window;
    std::unique_ptr<Renderer> renderer;  // after window: released before it
    std::string error;

    explicit RendererWindow(int width = 1920, int height = 1080) {
        SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11");
        if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
            error = SDL_GetError();
            return;
        }
        prepare_renderer_window_attributes();
        window.reset(SDL_CreateWindow("Lumitra", 0, 0, width, height, SDL_WINDOW_SHOWN | renderer_window_flags()));
        if (!window) {
            error = SDL_GetError();
            return;
        }
        auto made = create_renderer(window.get());
        if (!made) {
            error = made.error().chain();
            return;
        }
        renderer = std::move(*made);
    }
};

}  // namespace vorlana::bench
