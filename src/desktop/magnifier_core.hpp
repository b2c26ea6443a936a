#pragma once
// The magnifier's logic on its own thread: the view and its easing, the teacher's commands, the
// status report, the gestures and the pen. It drives the window only through MagnifierSurface,
// so tests run it on a recording surface and a manual clock.
//
// The enlarged desktop is shown one of two ways. Where the server has a whole-screen zoom
// transform, it is set only for a settled view (setting one is a mode set, a black flash on many
// drivers); while the view eases or fingers move it, and where there is no transform at all, the
// window itself shows the view: a capture of the desktop scaled by the view with the ink over it.

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <vector>

#include "desktop/magnifier.hpp"
#include "screen/canvas.hpp"
#include "screen/undo_entry.hpp"

namespace vorlana {

// The magnified desktop shows the screen rectangle at (offset_x, offset_y) of screen size ÷ zoom.
struct MagnifierView {
    float zoom = 1.0f;
    float offset_x = 0.0f;
    float offset_y = 0.0f;
    friend bool operator==(const MagnifierView&, const MagnifierView&) = default;
};

inline constexpr uint32_t kMousePointerId = 0xFFFFFFFFu;
inline constexpr size_t kMagnifierUndoLimit = 30;

// Zoom clamped to 1..4 so that the desktop point under (fx, fy) stays there, offsets clamped to
// the screen.
MagnifierView zoom_about_point(MagnifierView view, float new_zoom, float fx, float fy, float w, float h);

// Rounded halves away from zero; NaN gives 0 and values beyond the 32-bit range saturate.
int32_t round_to_i32(float v);

// The magnifier's own picture of `view` inside the screen rectangle r: each screen pixel shows
// the desktop pixel under its centre (nearest, so a whole zoom enlarges exactly), with the ink
// (straight R, G, B, A in desktop coordinates) over it. desktop: B, G, R, x rows of the ink's
// size; out: B, G, R, 255 rows of the same size.
void compose_view(std::span<const uint8_t> desktop, const Canvas& ink, const MagnifierView& view, DirtyRect r,
                  std::span<uint8_t> out);

// The screen pixels that show the desktop rectangle r under `view`, within w × h.
DirtyRect view_rect_on_screen(DirtyRect r, const MagnifierView& view, uint32_t w, uint32_t h);

// What the logic needs of the window layer.
class MagnifierSurface {
public:
    virtual ~MagnifierSurface() = default;
    // Shown without taking the focus, with the 16 ms tick running.
    virtual void show() = 0;
    // The tick stopped and the window hidden.
    virtual void hide() = 0;
    virtual void raise() = 0;
    // Sets the whole-screen zoom transform; (1, 0, 0) puts the desktop's own back. False when
    // the server cannot show it.
    virtual bool set_transform(float zoom, int32_t offset_x, int32_t offset_y) = 0;
    // A picture of the desktop without the magnifier's windows into bgra (B, G, R, x rows of the
    // screen's size); false when none can be taken. Called before show() and, where
    // live_capture(), while shown.
    virtual bool capture(std::vector<uint8_t>& bgra) = 0;
    virtual bool live_capture() const = 0;
    // bgra: the whole screen-sized surface, premultiplied B, G, R, A; rect: the part that changed.
    // opaque: the surface is the magnifier's own view and covers the screen; otherwise only
    // its ink is meant to show.
    virtual void present(std::span<const uint8_t> bgra, uint32_t width, DirtyRect rect, bool opaque) = 0;
};

class MagnifierCore {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    using StatusOut = std::function<void(const MagnifierStatus&)>;

    MagnifierCore(uint32_t width, uint32_t height, MagnifierSurface& surface, Clock clock, StatusOut status);

    void handle_command(const MagnifierCommand& command);
    void tick();
    void wheel_zoom(float steps, float x, float y);
    void pointer_down(uint32_t id, float x, float y);
    void pointer_move(uint32_t id, float x, float y);
    void pointer_up(uint32_t id, std::optional<PointF> point);
    // Converts the changed part of the ink into the surface and presents it.
    void refresh();

    const MagnifierView& current() const { return current_; }
    const MagnifierView& target() const { return target_; }
    bool shown() const { return shown_; }
    // The screen shows current() through the server's transform (else through the window).
    bool transformed() const { return transformed_; }
    bool pen_on() const { return pen_on_; }
    uint8_t pen_colour() const { return pen_colour_; }
    const Canvas& ink() const { return ink_; }
    size_t undo_count() const { return undo_.size(); }
    bool stroke_active() const { return stroke_.has_value(); }
    std::span<const uint8_t> surface_pixels() const { return bgra_; }

private:
    struct Gesture {
        bool two_plus = false;
        float distance = 1.0f;
        PointF centroid;
    };
    struct ActiveStroke {
        std::vector<uint8_t> before;
        PointF last;
        std::optional<DirtyRect> dirty;
        uint32_t owner = 0;
    };

    PointF canvas_point(float x, float y) const;
    Gesture gesture_base() const;
    void draw_stroke_segment(PointF p);
    void cancel_stroke();
    void clear_ink(bool undoable);
    void push_undo(DirtyRect rect, std::vector<uint8_t> pixels);
    void undo();
    void show_if_zoomed();
    void close();
    bool own_view() const { return shown_ && !transformed_ && have_desktop_; }
    void cannot_show();
    void settle_presentation();
    void drop_transform();
    // The server's zoom transform for the view; whether the server took it.
    bool apply_transform(const MagnifierView& v);
    void refresh_capture();
    void send_status(bool forced);
    void grow_window_dirty(DirtyRect r);

    MagnifierSurface& window_;
    Clock clock_;
    StatusOut status_out_;
    float w_;
    float h_;
    Canvas ink_;
    std::vector<uint8_t> bgra_;
    std::deque<UndoEntry> undo_;
    std::optional<ActiveStroke> stroke_;
    std::optional<Gesture> gesture_;
    std::map<uint32_t, PointF> touches_;
    std::chrono::steady_clock::time_point last_status_at_;
    std::chrono::steady_clock::time_point last_topmost_at_;
    std::optional<DirtyRect> window_dirty_;
    MagnifierView current_;
    MagnifierView target_;
    std::optional<MagnifierStatus> last_status_;
    // The desktop as captured (B, G, R, x), the view it was last composed with, and whether the
    // whole picture must be composed again.
    std::vector<uint8_t> desktop_;
    std::vector<uint8_t> scratch_;
    bool have_desktop_ = false;
    MagnifierView composed_view_;
    bool compose_all_ = true;
    std::chrono::steady_clock::time_point last_capture_at_;
    bool transform_refused_ = false;
    bool transformed_ = false;
    MagnifierView transform_view_;
    bool cannot_show_logged_ = false;
    bool shown_ = false;
    bool pen_on_ = true;
    uint8_t pen_colour_ = 0;
};

}  // namespace vorlana
