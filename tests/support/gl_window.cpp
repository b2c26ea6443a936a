#include "support/gl_window.hpp"

#include <SDL.h>
#include <epoxy/gl.h>

#include <cstring>

namespace vorlana::test {

Result<std::unique_ptr<GlWindow>> GlWindow::open(int width, int height, void (*prepare)(), uint32_t flags) {
    // Only a real X server counts: no fallback to an off-screen or dummy driver. The video
    // subsystem stays up for the whole test program: shutting it down unloads the GL driver,
    // and leak reports from an unloaded library could no longer be told apart.
    if (SDL_WasInit(SDL_INIT_VIDEO) == 0) {
        SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11");
        if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
            return std::unexpected(Error("SDL video could not start (is DISPLAY set?)", {SDL_GetError()}));
        }
    }
    std::unique_ptr<GlWindow> w(new GlWindow());
    if (prepare != nullptr) prepare();
    w->window_ = SDL_CreateWindow("Lumitra", 0, 0, width, height, SDL_WINDOW_SHOWN | flags);
    if (w->window_ == nullptr) return std::unexpected(Error("window could not be created", {SDL_GetError()}));
    return w;
}

GlWindow::~GlWindow() {
    if (window_ != nullptr) SDL_DestroyWindow(window_);
}

Image GlWindow::read_back() const {
    int w = 0;
    int h = 0;
    SDL_GL_GetDrawableSize(window_, &w, &h);
    Image bottom_up(static_cast<uint32_t>(w), static_cast<uint32_t>(h));
    glReadBuffer(GL_BACK);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, bottom_up.rgba.data());
    Image image(bottom_up.width, bottom_up.height);
    size_t row = size_t{4} * image.width;
    for (uint32_t y = 0; y < image.height; ++y) {
        std::memcpy(&image.rgba[y * row], &bottom_up.rgba[(image.height - 1 - y) * row], row);
    }
    return image;
}

}  // namespace vorlana::test
