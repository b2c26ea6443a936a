/*
 * Opens an X11 window through SDL and turns what was drawn in it into images that tests can check
 * pixel by pixel. The two readers look at different ends of the same path: read_back asks OpenGL
 * for the back buffer, so it must run before the buffers are swapped, while read_screen asks the X
 * server for what has reached the window. No OpenGL context is made here, so the caller must have
 * one current before using either.
 */
#include "support/gl_window.hpp"

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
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
    // Owned from here on, so an early return after a failed SDL_CreateWindow still frees the
    // object, and the destructor skips the null handle.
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
    // Rows must be packed without gaps to match Image. With an alignment of 8, a 3-pixel row of 12
    // bytes would be padded to 16 and overrun the buffer.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, bottom_up.rgba.data());
    Image image(bottom_up.width, bottom_up.height);
    size_t row = size_t{4} * image.width;
    for (uint32_t y = 0; y < image.height; ++y) {
        // OpenGL counts rows from the bottom, so at height 500 the top row y = 0 comes from row
        // 499.
        std::memcpy(&image.rgba[y * row], &bottom_up.rgba[(image.height - 1 - y) * row], row);
    }
    return image;
}

Image GlWindow::read_screen() const {
    glFinish();
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (SDL_GetWindowWMInfo(window_, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11) return {};
    Display* d = info.info.x11.display;
    // glFinish completes the drawing and XSync makes the server handle this connection's pending
    // requests, so the image isn't fetched too early.
    XSync(d, False);
    XWindowAttributes attributes;
    if (XGetWindowAttributes(d, info.info.x11.window, &attributes) == 0) return {};
    XImage* x = XGetImage(d, info.info.x11.window, 0, 0, static_cast<unsigned>(attributes.width),
                          static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
    if (x == nullptr) return {};
    Image image(static_cast<uint32_t>(attributes.width), static_cast<uint32_t>(attributes.height));
    for (uint32_t y = 0; y < image.height; ++y) {
        for (uint32_t col = 0; col < image.width; ++col) {
            const unsigned long v = XGetPixel(x, static_cast<int>(col), static_cast<int>(y));
            uint8_t* p = &image.rgba[(size_t{y} * image.width + col) * 4];
            // The server's masks give each channel's place: with red_mask 0xff0000 the shift is
            // 16, and v = 0x123456 gives red 0x12.
            p[0] = static_cast<uint8_t>((v & x->red_mask) >> __builtin_ctzl(x->red_mask));
            p[1] = static_cast<uint8_t>((v & x->green_mask) >> __builtin_ctzl(x->green_mask));
            p[2] = static_cast<uint8_t>((v & x->blue_mask) >> __builtin_ctzl(x->blue_mask));
            p[3] = 255;
        }
    }
    XDestroyImage(x);
    return image;
}

}  // namespace vorlana::test
