#pragma once
// The board's interface, painted anew at every repaint: draw_screen takes a snapshot of what
// the interface shows and returns the painted canvas with everything pointer routing needs.
// It keeps no state between calls but the per-thread chalkboard cache.

#include <chrono>
#include <cstdint>
#include <ctime>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "connection/connection_status.hpp"
#include "connection/pairing_panel.hpp"
#include "screen/canvas.hpp"
#include "screen/countdown_timer.hpp"
#include "screen/files_panel.hpp"
#include "screen/fonts.hpp"
#include "screen/hit_region.hpp"

namespace vorlana {

enum class InkTool : uint8_t { Touch = 0, Pen = 1, Eraser = 2 };
enum class PictureMode : uint8_t { Hidden = 0, Pinned = 1, Live = 2 };

struct ToolSettings {
    uint64_t pen_colour = 0;  // 0..3
    float pen_width = 0.1f;   // 0..1
    float eraser_size = 0.25f;
    InkTool tool = InkTool::Touch;
    bool toolbar_open = false;
};

// Per-paint animation values, all computed by the repaint before the paint starts.
struct ScreenAnimations {
    bool pressed = false;
    Rect pressed_rect;
    float pressed_alpha = 0.0f;
    uint8_t previous_tool = 255;  // 255: none
    float tool_change = 0.0f;
    std::map<uint32_t, float> file_glow;
    float intro = 1.0f;  // min(t / 1.6, 1) since the status last changed
    float notice_fade = 0.0f;
    float switch_knob = 0.0f;
    float anim_clock = 0.0f;  // monotonic seconds: spinners and the busy bar
    float badge_pulse = 1.0f;
    float overlay_fade = 0.0f;
    bool switch_on = false;  // target of the Direct Wi-Fi switch
    bool phone_waiting = false;
    bool suspended = false;
};

// Privacy indicator from the frame queue's flags.
enum class PrivacyState : uint8_t { None = 0, Paused = 1, Stopped = 2 };

// Everything one paint shows.
struct ScreenInput {
    ConnectionStatus status;
    // The decoded picture's size, already swapped for odd quarter turns.
    std::optional<std::pair<uint32_t, uint32_t>> video_size;
    ToolSettings tools;
    std::optional<PictureMode> picture_mode;  // none while the picture is live
    float toolbar = 0.0f;                     // eased toolbar value 0..1
    bool remote_input_off = false;
    uint8_t privacy = 0;  // a PrivacyState
    bool document_camera = false;
    std::optional<std::string> notice;
    FilesView files;
    ScreenAnimations anim;
    uint32_t width = 0;  // W, window pixels
    uint32_t height = 0;
    float scale = 1.0f;  // s
    PairingPanelInfo pairing;
    CountdownTimer timer;
    std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now();
    // The local date and time the clock shows; read from the system when absent.
    std::optional<std::tm> local_time;
};

struct ScreenLayout {
    Canvas canvas;
    std::vector<HitRegion> regions;  // in painting order; the first that contains a point wins
    std::vector<Rect> blockers;      // rectangles that swallow pointer input
    std::optional<FilesListLayout> files_list;
    PointF picture_origin;  // where the renderer draws the picture; zero when none
    PointF picture_size;
    Rect ink_area;  // where ink strokes may start; zero unless mirroring
    uint32_t slider_present = 0;
    Rect slider_hit;
    float slider_track_x = 0.0f;
    float slider_track_length = 0.0f;
};

ScreenLayout draw_screen(const ScreenInput& input, const UiFonts& fonts);

// Gives a canvas's pixel buffer that is no longer needed back to this thread's painter: the next
// paint of the same size clears it and paints into it instead of a newly allocated buffer.
void recycle_screen_pixels(std::vector<uint8_t> pixels);

// What each screen's painting function works with: the input, the fonts, the layout being built
// (its canvas is the one painted) and the frame's quantities.
struct PaintContext {
    const ScreenInput& in;
    const UiFonts& fonts;
    ScreenLayout& layout;
    float W = 0.0f;
    float H = 0.0f;
    float s = 1.0f;
    float P = 0.0f;   // files-panel width
    std::tm local{};  // the local date and time the clock shows
    Canvas& canvas() { return layout.canvas; }
    const std::tm& local_time() const { return local; }
};

// Files-panel width: min(clamp(0.22·W, 280s, 440s), 0.5·W).
float files_panel_width(float W, float s);

}  // namespace vorlana
