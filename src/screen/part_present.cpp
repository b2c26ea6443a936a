/*
 * Copies one rectangle of the GLX back buffer to the window. for_window asks SDL for the X11
 * display, takes the drawable of the current GLX context and yields a presenter only if every test
 * passes; present then reuses those two handles.
 */
#include "screen/part_present.hpp"

#include <SDL.h>
#include <SDL_syswm.h>
#include <epoxy/glx.h>

namespace vorlana {

std::optional<PartPresenter> PartPresenter::for_window(SDL_Window* window) {
    SDL_SysWMinfo info;
    // SDL reads this version to learn the struct's layout, so it is filled in before the query.
    SDL_VERSION(&info.version);
    if (window == nullptr || SDL_GetWindowWMInfo(window, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11)
        return std::nullopt;
    Display* display = info.info.x11.display;
    // SDL may run OpenGL over EGL on X11; the GLX calls would then see no context of theirs.
    if (display == nullptr || !epoxy_has_glx(display) || glXGetCurrentContext() == nullptr) return std::nullopt;
    const GLXDrawable drawable = glXGetCurrentDrawable();
    if (drawable == 0) return std::nullopt;
    if (!epoxy_has_glx_extension(display, DefaultScreen(display), "GLX_MESA_copy_sub_buffer")) return std::nullopt;
    PartPresenter p;
    p.display_ = display;
    p.drawable_ = drawable;
    return p;
}

void PartPresenter::present(int x, int y, int width, int height) const {
    glXCopySubBufferMESA(static_cast<Display*>(display_), drawable_, x, y, width, height);
}

}  // namespace vorlana
