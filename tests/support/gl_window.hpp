#pragma once
// A real SDL2 window on the X server of the test run (Xvfb with Mesa's software OpenGL), and
// read-back of what was drawn into its back buffer before it is presented. A missing display or
// OpenGL context is an error for the caller to fail on, never a reason to skip.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/error.hpp"

struct SDL_Window;

namespace vorlana::test {

// RGBA8 pixels, top row first.
struct Image {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> rgba;

    Image() = default;
    Image(uint32_t w, uint32_t h) : width(w), height(h), rgba(size_t{4} * w * h, 0) {}
    std::array<uint8_t, 3> rgb(uint32_t x, uint32_t y) const {
        const uint8_t* p = &rgba[(size_t{y} * width + x) * 4];
        return {p[0], p[1], p[2]};
    }
};

class GlWindow {
public:
    // Opens a shown window of the given client size on the X11 video driver. `prepare` runs
    // after the video subsystem is up and before the window exists (OpenGL attributes);
    // `flags` are added to SDL_WINDOW_SHOWN.
    static Result<std::unique_ptr<GlWindow>> open(int width, int height, void (*prepare)() = nullptr,
                                                  uint32_t flags = 0);
    ~GlWindow();
    GlWindow(const GlWindow&) = delete;
    GlWindow& operator=(const GlWindow&) = delete;

    SDL_Window* get() const { return window_; }

    // The back buffer of the OpenGL context current on this thread, at the window's drawable
    // size.
    Image read_back() const;
    // What the X server shows in the window now (alpha 255); the window must be unobscured.
    Image read_screen() const;

private:
    GlWindow() = default;
    SDL_Window* window_ = nullptr;
};

}  // namespace vorlana::test
