#pragma once
// The main window on the window layer (SDL2 over X11). The application object sees it only
// through `Window`, so tests drive it with a window of their own.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"

struct SDL_Window;

namespace vorlana {

struct PixelSize {
    uint32_t width = 0;
    uint32_t height = 0;
    bool operator==(const PixelSize&) const = default;
};

class Window {
public:
    virtual ~Window() = default;

    // The client area in physical pixels; a minimised window may report a zero dimension.
    virtual PixelSize inner_size() const = 0;
    // What every design size is multiplied by.
    virtual double scale_factor() const = 0;
    virtual void set_minimized(bool minimized) = 0;
    virtual bool is_minimized() const = 0;
    // Borderless full screen on the monitor the window is on, or back to a normal window.
    virtual void set_fullscreen(bool fullscreen) = 0;
    // Raises the window and gives it the keyboard focus.
    virtual void focus() = 0;
    // Focused and the active window.
    virtual bool has_focus() const = 0;
    // The layer's window for the renderer; none for windows without one.
    virtual SDL_Window* sdl_window() const { return nullptr; }

    // The loop hands a requested redraw to the application once it has handled the pending
    // events; several requests before that are one redraw.
    void request_redraw() { redraw_requested_ = true; }
    // A redraw of every pixel, whatever changed: the window system lost what was shown.
    void request_whole_redraw() {
        redraw_requested_ = true;
        whole_requested_ = true;
    }
    bool take_whole_redraw_request() {
        bool r = whole_requested_;
        whole_requested_ = false;
        return r;
    }
    bool redraw_requested() const { return redraw_requested_; }
    bool take_redraw_request() {
        bool r = redraw_requested_;
        redraw_requested_ = false;
        return r;
    }

private:
    bool redraw_requested_ = false;
    bool whole_requested_ = false;
};

// RGBA8, top row first.
struct IconImage {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> rgba;
};

struct WindowAttributes {
    std::string title;
    uint32_t width = 0;  // logical pixels: multiplied by the scale factor
    uint32_t height = 0;
    std::optional<IconImage> icon;
    uint32_t extra_flags = 0;  // SDL window flags the renderer needs
};

class SdlWindow final : public Window {
public:
    // Needs the video subsystem up. Fails with the layer's text.
    static Result<std::shared_ptr<SdlWindow>> create(const WindowAttributes& attributes);
    ~SdlWindow() override;
    SdlWindow(const SdlWindow&) = delete;
    SdlWindow& operator=(const SdlWindow&) = delete;

    PixelSize inner_size() const override;
    double scale_factor() const override { return scale_; }
    void set_minimized(bool minimized) override;
    bool is_minimized() const override;
    void set_fullscreen(bool fullscreen) override;
    void focus() override;
    bool has_focus() const override;
    SDL_Window* sdl_window() const override { return window_; }

    uint32_t id() const;
    // The size the window layer itself believes the window has; its touch positions are
    // fractions of it.
    PixelSize layer_size() const;
    // The X connection the layer reads this window's events from (as `Display*`), and its
    // descriptor; null and -1 off X11.
    void* x_display() const { return display_; }
    unsigned long x_window() const { return x_window_; }  // as `Window`; 0 off X11
    int x_connection_fd() const;
    // Reads the scale again (the window moved to another monitor); true when it changed.
    bool refresh_scale();

private:
    // How the window is full screen: the window manager was asked, or, with no manager that
    // does it, the window itself covers its monitor.
    enum class FullScreen : uint8_t { Off, ByManager, CoveringMonitor };

    SdlWindow() = default;
    SDL_Window* window_ = nullptr;
    void* display_ = nullptr;
    unsigned long x_window_ = 0;
    double scale_ = 1.0;
    FullScreen full_screen_ = FullScreen::Off;
    int normal_x_ = 0, normal_y_ = 0, normal_w_ = 0, normal_h_ = 0;  // the normal window's place
};

// A touch position of the window layer (a fraction of its window size, normalised there by
// size − 1 so that the last pixel is 1.0) in pixels of that size.
double touch_position_in_pixels(float fraction, uint32_t extent);

// Whether the X session has a window manager that makes windows full screen when asked
// (EWMH: a live _NET_SUPPORTING_WM_CHECK window and _NET_WM_STATE_FULLSCREEN supported).
// `display` is a `Display*`.
bool x_manager_does_full_screen(void* display);

// The value of "Xft.dpi" in an X resource string; none when it is missing or not a positive
// number.
std::optional<double> parse_xft_dpi(std::string_view resources);

// Xft.dpi ÷ 96 as desktop toolkits read it, 1 when it is not set. Reads the root window's
// resource property afresh, so a changed setting is seen. `display` is a `Display*`.
double x_scale_factor(void* display);

// True when the X connection holds events that were read but not yet handled.
bool x_events_queued(void* display);

// Logs X protocol errors instead of letting Xlib end the process. Install before the window
// layer starts, which keeps the handler it finds and hands errors on to it. A lost connection
// to the X server ends the program as a failed event loop does: "Error: " and the layer's text
// on standard error, exit code 1.
void install_x_error_handler();

}  // namespace vorlana
