#pragma once
// The X11 side of the desktop magnifier: its own display connection, an override-redirect
// 32-bit ARGB window over the primary monitor that shows the pen ink or the magnifier's own
// enlarged view, an input-only window above it that catches every touch, pen and mouse press,
// the zoom as a RandR CRTC transform where the server has one, captures of the desktop, and a
// poll loop that wakes on X events, on an eventfd and on the 16 ms tick.
//
// Without a compositing manager the ARGB window's alpha is not blended, so while it shows only
// ink its shape is cut down to the ink; the input window still covers the whole monitor.
//
// Captures: the monitor's part of the root window while the windows are unmapped. While they
// are shown, where the server has Composite, the other top-level windows are redirected
// (automatically: the server still draws them), so their contents can be read whatever covers
// them and laid over the first capture; elsewhere no capture can leave the magnifier out.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/error.hpp"

namespace vorlana {

// What the loop reports; called on the loop's thread. Positions are physical screen pixels
// relative to the monitor's top-left corner.
class MagnifierOverlayEvents {
public:
    virtual ~MagnifierOverlayEvents() = default;
    virtual void overlay_pointer_down(uint32_t id, float x, float y) = 0;
    virtual void overlay_pointer_move(uint32_t id, float x, float y) = 0;
    // has_point false: the pointer was taken away (a grab by another client).
    virtual void overlay_pointer_up(uint32_t id, bool has_point, float x, float y) = 0;
    virtual void overlay_wheel(float steps, float x, float y) = 0;
    virtual void overlay_tick() = 0;
    virtual void overlay_wake() = 0;
};

// The CRTC transform in force: the monitor shows the desktop rectangle at (x, y) of its size
// divided by zoom.
struct OverlayTransform {
    float zoom = 1.0f;
    int32_t x = 0;
    int32_t y = 0;
    friend bool operator==(const OverlayTransform&, const OverlayTransform&) = default;
};

// X reports positions in desktop (framebuffer) space; under a zoom transform the physical
// pixel under a desktop point p is (p - offset) × zoom.
struct OverlayPoint {
    float x = 0.0f;
    float y = 0.0f;
};
OverlayPoint overlay_to_screen(OverlayPoint desktop, const OverlayTransform& applied);

class X11MagnifierOverlay {
public:
    // display: an X display name, or empty for $DISPLAY. The windows are created unmapped.
    static Result<std::unique_ptr<X11MagnifierOverlay>> open(const std::string& display = {});
    ~X11MagnifierOverlay();
    X11MagnifierOverlay(const X11MagnifierOverlay&) = delete;
    X11MagnifierOverlay& operator=(const X11MagnifierOverlay&) = delete;

    uint32_t width() const;
    uint32_t height() const;
    uint32_t ink_window() const;
    uint32_t input_window() const;
    bool composited() const;

    // bgra: the whole width × height surface, premultiplied; rect: the part to bring up to date.
    // opaque: the surface covers the monitor (the magnifier's own view), not only its ink.
    void present(std::span<const uint8_t> bgra, uint32_t x, uint32_t y, uint32_t w, uint32_t h, bool opaque = false);
    // The desktop without the magnifier's windows, B, G, R, x rows of width × height; false
    // when it cannot be taken (a pixel format other than 32-bit words, or shown without Composite).
    bool capture(std::vector<uint8_t>& bgra);
    // Whether capture() works while the windows are shown.
    bool live_capture() const;
    void show();  // maps both windows on top and starts the 16 ms tick
    void hide();  // stops the tick and unmaps them
    void raise();
    // Sets the zoom transform; false where the server cannot (logged once). (1, 0, 0) puts the
    // original back.
    bool set_transform(float zoom, int32_t x, int32_t y);
    // The transform last asked for and the one the server actually shows.
    OverlayTransform requested_transform() const;
    OverlayTransform applied_transform() const;
    // Puts the CRTC's transform from before the first zoom back.
    void restore_transform();

    // Runs until stop() or until the X connection breaks (then returns an error).
    Result<void> run(MagnifierOverlayEvents& events);
    // Any thread.
    void wake();
    void stop();
    // Asks the loop to restore the transform and waits at most `timeout` for it; any thread.
    bool restore_from_other_thread(std::chrono::milliseconds timeout);

    struct Impl;

private:
    friend void install_overlay_crash_restore(X11MagnifierOverlay& overlay);
    explicit X11MagnifierOverlay(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// Restores the transform from a fatal signal on another thread (async-signal-safe: flags, a
// write to an eventfd and a bounded sleep), so a crash does not leave the desktop zoomed.
// Called once, on the thread that runs the overlay's loop.
void install_overlay_crash_restore(X11MagnifierOverlay& overlay);

}  // namespace vorlana
