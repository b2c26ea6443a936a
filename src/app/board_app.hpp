#pragma once
// The main thread's application object: built once by start-up and lent to the event loop, it
// owns the main window, the renderer, the ink layers and every value the screen shows. No other
// thread touches it: workers change the board state and post a user event, and the main thread
// copies what it needs into here.

#include <chrono>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/board_state.hpp"
#include "app/main_loop.hpp"
#include "app/user_event.hpp"
#include "app/window_event.hpp"
#include "connection/hotspot.hpp"
#include "connection/pairing_panel.hpp"
#include "media/decoded_frame.hpp"
#include "platform/window.hpp"
#include "screen/canvas.hpp"
#include "screen/countdown_timer.hpp"
#include "screen/files_panel.hpp"
#include "screen/fonts.hpp"
#include "screen/hit_region.hpp"
#include "screen/painter.hpp"
#include "screen/renderer.hpp"
#include "screen/undo_entry.hpp"

namespace vorlana {

using AppClock = std::chrono::steady_clock;
using Instant = AppClock::time_point;

// One animated value of the interface: it moves linearly from `from` to its target over the
// slot's duration (scaled by the distance), then rests.
struct AnimationSlot {
    std::optional<Instant> start;  // none while at rest
    float from = 0.0f;
    float current = 0.0f;
    bool target = false;  // on = 1.0, off = 0.0

    void start_toward(bool on, Instant now) {
        start = now;
        from = current;
        target = on;
    }
    void rest_at(float value) {
        start.reset();
        from = current = value;
    }
    // Advances the slot to now; duration is for a full change from 0 to 1.
    void advance(Instant now, double duration_s, std::optional<bool> target_override = std::nullopt);
};

// The reaction to a kind of event that may come in bursts (a device offering file after file):
// the first one reacts at once, later ones at most once per interval, and the last reaction of
// a burst comes at the end of its interval, showing the newest state.
struct MergedReaction {
    std::optional<Instant> reacted_at;
    bool pending = false;

    // Whether to react now; a pending reaction waits for `next_at`.
    bool take(Instant now, std::chrono::nanoseconds interval) {
        if (!pending || (reacted_at && now < *reacted_at + interval)) return false;
        pending = false;
        reacted_at = now;
        return true;
    }
    std::optional<Instant> next_at(std::chrono::nanoseconds interval) const {
        if (!pending || !reacted_at) return std::nullopt;
        return *reacted_at + interval;
    }
};

// Full-change durations of the four slots.
inline constexpr double kToolbarSlotSeconds = 0.25;
inline constexpr double kFilesPanelSlotSeconds = 0.3;
inline constexpr double kWifiSwitchSlotSeconds = 0.22;
inline constexpr double kWaitingOverlaySlotSeconds = 0.3;

// The files panel's and the toolbar's easing: 4v³ below one half, 1 − (2 − 2v)³ / 2 above.
float ease(float v);

// What the current primary press is doing.
struct PointerPress {
    enum class Kind : uint8_t { None = 0, RemoteTouch = 1, Region = 2, Slider = 3, FilesList = 4 };
    Kind kind = Kind::None;
    size_t region = 0;     // Region: index into regions
    UiAction action;       // Region: what the pressed region held
    float press_y = 0.0f;  // FilesList
    float scroll_at_press = 0.0f;
    bool dragged = false;
};

struct SliderGeometry {
    uint32_t present = 0;
    Rect hit;
    float track_x = 0.0f;
    float track_length = 0.0f;
};

// What the application object is handed besides the board state; tests replace the clocks,
// the threads and the calls that reach the desktop.
struct BoardAppConfig {
    std::function<Instant()> clock = [] { return AppClock::now(); };
    // The local date and time (the clock minute and the PIN check).
    std::function<std::tm()> local_time;
    // The PIN file; none takes the board's own.
    std::optional<std::filesystem::path> pin_file;
    // Starts a short-lived thread with the body (unnamed, not joined).
    std::function<void(std::function<void()>)> spawn;
    std::function<Result<std::unique_ptr<Renderer>>(Window&)> make_renderer;
    std::function<void(uint8_t)> press_key;
    std::function<void(uint8_t)> delayed_key;  // the body of the delayed key's thread
    // The argument vector run when the shutdown countdown ends. Start-up gives the board's
    // own; left empty, nothing can be started and the run fails as a command that is missing.
    std::vector<std::string> shutdown_command;
    std::optional<IconImage> icon;  // the window icon; none draws the program's own
};

struct BoardAppInit {
    std::shared_ptr<BoardState> state;
    EventProxy proxy;
    HotspotHandle hotspot;
    std::string board_name;
    std::vector<std::string> addresses;
    uint64_t paired_count = 0;
    bool pin_set = false;
    DecoderStatus decoder_status;
};

class BoardApp final : public LoopHandler {
public:
    BoardApp(BoardAppInit init, UiFonts fonts, BoardAppConfig config = {});
    ~BoardApp() override;
    BoardApp(const BoardApp&) = delete;
    BoardApp& operator=(const BoardApp&) = delete;

    // The event loop's calls.
    void handle_resumed(LoopControl& loop) override;
    void handle_window_event(LoopControl& loop, const WindowEvent& event) override;
    void handle_user_event(LoopControl& loop, UserEvent event) override;
    std::optional<Instant> handle_about_to_wait(LoopControl& loop) override;

    // Marks the screen for the loop turn's paint: however many reactions of one turn repaint,
    // the interface is painted once, before the loop waits.
    void repaint() { repaint_marked = true; }
    // Paints the interface now, hands it to the renderer and requests a redraw when anything
    // on the screen changed or an animation is under way.
    void paint();
    // The turn's paint: paints when the screen was marked.
    void paint_marked();
    // An animation is under way: a slot moves, the animate-until time lies ahead, or the screen
    // shows something that moves by itself (the busy Wi-Fi switch, the reconnecting spinner).
    bool animating(Instant t) const;
    // Takes the newest due picture from the frame queue and shows or keeps it.
    void poll_video_frames();
    // Uploads a picture and makes it current.
    void show_video_frame(DecodedFrame frame);
    // Re-reads the hotspot state and the own addresses and rebuilds the QR invitation.
    void refresh_network_state();
    // Shows a notice for 3 s.
    void show_notice(std::string text);
    // Copies the incoming-files list and updates the new-file and completed-file highlights.
    void apply_files_change();
    // animate_until := the later of it and now + d.
    void extend_animation(std::chrono::duration<double> d);
    void build_pairing_qr();
    void request_redraw();
    // Un-minimises the window and gives it the keyboard focus.
    void restore_and_focus();
    double scale() const { return window ? window->scale_factor() : 1.0; }
    Instant now() const { return config_.clock(); }
    void spawn(std::function<void()> body) const;
    const BoardAppConfig& config() const { return config_; }

    // window
    std::shared_ptr<Window> window;
    std::unique_ptr<Renderer> renderer;  // after window: released before it
    // The interface layer the renderer holds, so that a repaint that paints the same pixels
    // with the same picture placement uploads and draws nothing.
    std::vector<uint8_t> shown_overlay;
    uint32_t shown_overlay_width = 0;
    UiFonts fonts;
    std::shared_ptr<BoardState> state;
    EventProxy proxy;
    HotspotHandle hotspot;

    // status
    ConnectionStatus status;
    uint64_t last_session_counter = 0;
    Instant time_base;
    Instant status_changed_at;

    // pairing panel
    PairingPanelInfo pairing;

    // layout of the last repaint
    std::vector<HitRegion> regions;
    std::vector<Rect> blockers;
    std::optional<FilesListLayout> files_list;
    Rect picture_rect;
    Rect ink_area;
    SliderGeometry slider;
    float files_scroll = 0.0f;

    // ink
    Canvas ink{1, 1};
    Canvas saved_ink{1, 1};
    std::vector<UndoEntry> undo;
    std::vector<UndoEntry> saved_undo;
    std::optional<std::vector<uint8_t>> stroke_snapshot;
    std::optional<DirtyRect> pending_dirty;
    ToolSettings tools;
    InkTool previous_tool = InkTool::Touch;
    std::optional<Instant> tool_changed_at;
    PictureMode picture_mode = PictureMode::Live;
    InkTool tool_before_whiteboard = InkTool::Touch;

    // video
    std::optional<DecodedFrame> current_frame;
    std::optional<DecodedFrame> pending_frame;
    std::optional<std::pair<uint32_t, uint32_t>> video_size;
    std::optional<Instant> next_frame_due;
    // Pictures of the current mirroring: arrived in the frame queue since it began (the queue's
    // count then), and presented on screen (a frame presented after a new picture went up).
    uint64_t pictures_arrived_before = 0;
    uint64_t pictures_presented = 0;
    bool picture_unpresented = false;

    // pointers
    std::optional<uint64_t> active_touch;
    PointerPress press;
    std::map<uint64_t, PointF> stroke_pointers;
    std::map<uint64_t, uint8_t> remote_pointers;
    bool mouse_pressed = false;
    std::pair<double, double> cursor{0.0, 0.0};
    std::optional<Instant> last_touch;
    std::optional<Rect> held_region;
    Rect released_region;
    std::optional<Instant> released_at;

    // files
    std::vector<uint32_t> known_file_ids;
    std::map<uint32_t, Instant> completed_glow;
    std::optional<Instant> new_file_at;
    // Offers and file changes refresh the list (and raise the board) at most every 100 ms.
    MergedReaction file_incoming_reaction;
    MergedReaction files_changed_reaction;

    // notices
    std::optional<std::string> notice;
    Instant notice_shown_at;
    bool notice_held = false;
    std::optional<uint32_t> shutdown_seconds;
    int32_t clock_minute = 0;
    // The next repaint of a shown short code: it is redrawn every 250 ms, not at frame rate.
    std::optional<Instant> short_code_repaint_at;

    // animation
    bool repaint_marked = false;
    // Interface paints so far (the tests and the benchmarks read it).
    uint64_t paints = 0;
    // A paint since the last frame was drawn: the frame shows it rather than paint again.
    bool painted_since_frame = false;
    std::optional<Instant> animate_until;
    AnimationSlot files_panel;
    AnimationSlot wifi_switch;
    AnimationSlot waiting_overlay;
    AnimationSlot toolbar;  // its target is tools.toolbar_open

    // timer
    CountdownTimer timer;

private:
    void on_connection_changed();
    void on_file_incoming();
    void react_to_file_events(Instant now);
    void on_presentation_key(uint8_t code);
    void on_phone_state_changed();
    void on_timer_start(const TimerValues& t);
    // "Sayaç bitti", the bell and the end's animation: once per end.
    void on_timer_ended();
    void on_redraw();
    void on_resized(uint32_t width, uint32_t height);
    void on_mouse_wheel(double dy, bool in_lines);
    void on_mouse_button(bool pressed);
    void on_touch(const window_event::Touch& t);
    bool switch_busy() const;
    bool touch_recent() const;
    ScreenAnimations animations(Instant now) const;

    BoardAppConfig config_;
};

// The local date and time from the system clock.
std::tm system_local_time();

}  // namespace vorlana
