#include "platform/window.hpp"

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "common/log.hpp"

namespace vorlana {
namespace {

constexpr std::string_view kLog = "vorlana";

// The header carries the connection as void*, so its users need no Xlib header.
Display* as_display(void* d) {
    return static_cast<Display*>(d);
}

int log_x_error(Display* display, XErrorEvent* e) {
    // Only the error database is consulted here: an error handler must not talk to the server.
    char text[256] = {};
    XGetErrorText(display, e->error_code, text, sizeof text);
    log::warn(kLog, "X hatası: {} (istek {}.{}, kaynak {:#x})", text, static_cast<int>(e->request_code),
              static_cast<int>(e->minor_code), static_cast<unsigned long>(e->resourceid));
    // Returning lets the program go on, where Xlib's default handler would exit; Xlib ignores the
    // value.
    return 0;
}

// The connection to the X server is gone: nothing of the window layer works any more, and Xlib
// ends the process once this returns. It ends as a failed event loop does, with a line of ours.
int on_x_connection_lost(Display* display) {
    const int err = errno;
    const char* name = display ? DisplayString(display) : "";
    const Error e(std::string("X connection to ") + (name ? name : "") + " broken: " + errno_text(err));
    std::fputs(e.report().c_str(), stderr);
    std::fflush(stderr);
    // Other threads still run: no destructors under them.
    std::_Exit(1);
}

}  // namespace

Result<std::shared_ptr<SdlWindow>> SdlWindow::create(const WindowAttributes& a) {
    // Created hidden: its size in pixels is known only once the scale can be read.
    SDL_Window* w =
        SDL_CreateWindow(a.title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, static_cast<int>(a.width),
                         static_cast<int>(a.height), SDL_WINDOW_HIDDEN | SDL_WINDOW_RESIZABLE | a.extra_flags);
    if (!w) return fail(SDL_GetError());
    std::shared_ptr<SdlWindow> window(new SdlWindow());
    window->window_ = w;
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (SDL_GetWindowWMInfo(w, &info) && info.subsystem == SDL_SYSWM_X11) {
        window->display_ = info.info.x11.display;
        window->x_window_ = info.info.x11.window;
        window->scale_ = x_scale_factor(window->display_);
    }
    const int pw = static_cast<int>(std::lround(a.width * window->scale_));
    const int ph = static_cast<int>(std::lround(a.height * window->scale_));
    SDL_SetWindowSize(w, std::max(pw, 1), std::max(ph, 1));
    SDL_SetWindowPosition(w, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED);
    if (a.icon && a.icon->width && a.icon->height &&
        a.icon->rgba.size() >= size_t{4} * a.icon->width * a.icon->height) {
        SDL_Surface* s = SDL_CreateRGBSurfaceWithFormatFrom(
            const_cast<uint8_t*>(a.icon->rgba.data()), static_cast<int>(a.icon->width),
            static_cast<int>(a.icon->height), 32, static_cast<int>(4 * a.icon->width), SDL_PIXELFORMAT_RGBA32);
        if (s) {
            SDL_SetWindowIcon(w, s);
            SDL_FreeSurface(s);
        }
    }
    SDL_ShowWindow(w);
    return window;
}

SdlWindow::~SdlWindow() {
    if (window_) SDL_DestroyWindow(window_);
}

PixelSize SdlWindow::inner_size() const {
    // A minimised window keeps its size in SDL; it has no client area to draw into.
    if (is_minimized()) return {};
    int w = 0, h = 0;
    SDL_GetWindowSizeInPixels(window_, &w, &h);
    if (display_ && x_window_) {
        // The X server's answer, not the layer's: asked for full screen, SDL takes the
        // monitor's size at once, whether or not anything ever resizes the window.
        ::Window root = 0;
        int x = 0, y = 0;
        unsigned int xw = 0, xh = 0, border = 0, depth = 0;
        if (XGetGeometry(as_display(display_), x_window_, &root, &x, &y, &xw, &xh, &border, &depth)) {
            w = static_cast<int>(xw);
            h = static_cast<int>(xh);
        }
    }
    return {static_cast<uint32_t>(std::max(w, 0)), static_cast<uint32_t>(std::max(h, 0))};
}

PixelSize SdlWindow::layer_size() const {
    int w = 0, h = 0;
    SDL_GetWindowSize(window_, &w, &h);
    return {static_cast<uint32_t>(std::max(w, 0)), static_cast<uint32_t>(std::max(h, 0))};
}

void SdlWindow::set_minimized(bool minimized) {
    if (minimized) {
        SDL_MinimizeWindow(window_);
    } else if (is_minimized()) {
        // Restoring a window that is not minimised would un-maximise it.
        SDL_RestoreWindow(window_);
    }
}

bool SdlWindow::is_minimized() const {
    return (SDL_GetWindowFlags(window_) & SDL_WINDOW_MINIMIZED) != 0;
}

void SdlWindow::set_fullscreen(bool fullscreen) {
    Display* d = as_display(display_);
    if (fullscreen) {
        if (full_screen_ != FullScreen::Off) return;
        if (!d || !x_window_ || x_manager_does_full_screen(d)) {
            SDL_SetWindowFullscreen(window_, SDL_WINDOW_FULLSCREEN_DESKTOP);
            full_screen_ = FullScreen::ByManager;
            return;
        }
        // Nobody manages the window (a kiosk session started with just the board): it has no
        // frame to lose, and it may place itself, so it covers its monitor on its own.
        SDL_Rect bounds{};
        const int index = SDL_GetWindowDisplayIndex(window_);
        if (SDL_GetDisplayBounds(index < 0 ? 0 : index, &bounds) != 0 || bounds.w <= 0 || bounds.h <= 0) {
            SDL_SetWindowFullscreen(window_, SDL_WINDOW_FULLSCREEN_DESKTOP);
            full_screen_ = FullScreen::ByManager;
            return;
        }
        SDL_GetWindowPosition(window_, &normal_x_, &normal_y_);
        SDL_GetWindowSize(window_, &normal_w_, &normal_h_);
        XMoveResizeWindow(d, x_window_, bounds.x, bounds.y, static_cast<unsigned>(bounds.w),
                          static_cast<unsigned>(bounds.h));
        XRaiseWindow(d, x_window_);
        XFlush(d);
        full_screen_ = FullScreen::CoveringMonitor;
        return;
    }
    switch (full_screen_) {
        case FullScreen::Off:
        case FullScreen::ByManager:
            SDL_SetWindowFullscreen(window_, 0);
            break;
        case FullScreen::CoveringMonitor:
            XMoveResizeWindow(d, x_window_, normal_x_, normal_y_, static_cast<unsigned>(std::max(normal_w_, 1)),
                              static_cast<unsigned>(std::max(normal_h_, 1)));
            XFlush(d);
            break;
    }
    full_screen_ = FullScreen::Off;
}

void SdlWindow::focus() {
    SDL_RaiseWindow(window_);
    SDL_SetWindowInputFocus(window_);
}

bool SdlWindow::has_focus() const {
    return (SDL_GetWindowFlags(window_) & SDL_WINDOW_INPUT_FOCUS) != 0;
}

uint32_t SdlWindow::id() const {
    return SDL_GetWindowID(window_);
}

int SdlWindow::x_connection_fd() const {
    return display_ ? ConnectionNumber(as_display(display_)) : -1;
}

// Exact comparison is enough: an unchanged resource text parses to the same double.
bool SdlWindow::refresh_scale() {
    if (!display_) return false;
    const double s = x_scale_factor(display_);
    if (s == scale_) return false;
    scale_ = s;
    return true;
}

double touch_position_in_pixels(float fraction, uint32_t extent) {
    if (extent <= 1) return 0.0;
    return static_cast<double>(fraction) * static_cast<double>(extent - 1);
}

namespace {

std::optional<::Window> window_property(Display* d, ::Window w, Atom name) {
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    std::optional<::Window> out;
    if (XGetWindowProperty(d, w, name, 0, 1, False, XA_WINDOW, &type, &format, &items, &after, &data) == Success &&
        data) {
        if (type == XA_WINDOW && format == 32 && items == 1) out = *reinterpret_cast<::Window*>(data);
        XFree(data);
    }
    return out;
}

}  // namespace

bool x_manager_does_full_screen(void* display) {
    Display* d = as_display(display);
    if (!d) return false;
    const ::Window root = DefaultRootWindow(d);
    const Atom check = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False);
    // A manager that went away leaves its property behind, naming a window that is gone (the
    // read fails) or that no longer names itself.
    const auto child = window_property(d, root, check);
    if (!child) return false;
    if (window_property(d, *child, check) != child) return false;

    const Atom supported = XInternAtom(d, "_NET_SUPPORTED", False);
    const Atom full_screen = XInternAtom(d, "_NET_WM_STATE_FULLSCREEN", False);
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    bool found = false;
    if (XGetWindowProperty(d, root, supported, 0, 4096, False, XA_ATOM, &type, &format, &items, &after, &data) ==
            Success &&
        data) {
        if (type == XA_ATOM && format == 32) {
            const auto* atoms = reinterpret_cast<const Atom*>(data);
            found = std::find(atoms, atoms + items, full_screen) != atoms + items;
        }
        XFree(data);
    }
    return found;
}

// The first line with the exact key decides, even when its value is bad. "Xft.dpi:\t144" gives
// 144, while "Xft.dpiX: 2" passes the prefix test but is skipped for want of a colon.
std::optional<double> parse_xft_dpi(std::string_view resources) {
    constexpr std::string_view kName = "Xft.dpi";
    while (!resources.empty()) {
        const size_t end = resources.find('\n');
        std::string_view line = resources.substr(0, end);
        resources = end == std::string_view::npos ? std::string_view{} : resources.substr(end + 1);
        if (!line.starts_with(kName)) continue;
        line.remove_prefix(kName.size());
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
        if (line.empty() || line.front() != ':') continue;
        line.remove_prefix(1);
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
        double v = 0.0;
        auto [ptr, ec] = std::from_chars(line.data(), line.data() + line.size(), v);
        if (ec != std::errc{} || !std::isfinite(v) || v <= 0.0) return std::nullopt;
        return v;
    }
    return std::nullopt;
}

double x_scale_factor(void* display) {
    Display* d = as_display(display);
    if (!d) return 1.0;
    std::optional<double> dpi;
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    // The property is read afresh: Xlib's copy is the one from when the connection opened.
    if (XGetWindowProperty(d, DefaultRootWindow(d), XA_RESOURCE_MANAGER, 0, 1 << 20, False, XA_STRING, &type, &format,
                           &items, &after, &data) == Success &&
        data) {
        // Format 8 makes `items` a byte count, which is the length the parser needs.
        if (type == XA_STRING && format == 8) dpi = parse_xft_dpi({reinterpret_cast<char*>(data), items});
        XFree(data);
    }
    // 144 dpi gives 1.5, and a missing or unusable value gives 1.
    return dpi ? *dpi / 96.0 : 1.0;
}

// QueuedAfterFlush also sends pending requests and reads what the socket already holds, without
// blocking.
bool x_events_queued(void* display) {
    Display* d = as_display(display);
    return d && XEventsQueued(d, QueuedAfterFlush) > 0;
}

void install_x_error_handler() {
    XSetErrorHandler(log_x_error);
    XSetIOErrorHandler(on_x_connection_lost);
}

}  // namespace vorlana
