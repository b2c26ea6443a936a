#pragma once
// Presenting one rectangle of the back buffer without a swap, where the OpenGL context is a GLX
// one with GLX_MESA_copy_sub_buffer (Mesa's drivers, its software rasteriser on any X server
// among them). A copy leaves the back buffer as it was, so the next frame may redraw only what
// changed. Kept apart from the renderer because the GLX headers bring Xlib's macros.

#include <cstdint>
#include <optional>

struct SDL_Window;

namespace vorlana {

class PartPresenter {
public:
    // For the window's context, current on this thread; none when the window is not on X11, the
    // context is not GLX or the copy is missing.
    static std::optional<PartPresenter> for_window(SDL_Window* window);

    // x, y: the rectangle's lower left corner, from the drawable's lower left.
    void present(int x, int y, int width, int height) const;

private:
    void* display_ = nullptr;  // Display*
    unsigned long drawable_ = 0;
};

}  // namespace vorlana
