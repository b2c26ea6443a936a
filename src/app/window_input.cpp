// The main window: its creation when the loop first resumes, and the reactions to its events
// (size, close, Escape, mouse, wheel, touch and redraw with the animation update).

#include <algorithm>

#include "app/board_app.hpp"
#include "app/ink.hpp"
#include "app/ui_actions.hpp"
#include "common/log.hpp"

namespace vorlana {
namespace {

using namespace std::chrono_literals;
using Kind = ConnectionStatus::Kind;

constexpr std::string_view kLog = "vorlana";
constexpr const char* kWindowTitle = "Lumitra";
constexpr uint32_t kWindowWidth = 960;  // logical pixels
constexpr uint32_t kWindowHeight = 640;
constexpr auto kTouchShadow = 500ms;  // mouse events this soon after a touch come from it
constexpr double kWindowCreatedAnimation = 1.65;
// Pixels per wheel line before scaling: at a scale() of 1.5 one line moves the list by 90 physical
// pixels.
constexpr double kWheelLine = 60.0;

// Merges several lambdas into one callable, so that std::visit picks the branch by the event's
// type. An event type without a branch fails to compile.
template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

// The program's icon: a chalkboard in its wooden frame.
IconImage program_icon() {
    constexpr uint32_t kSide = 64;
    Canvas c(kSide, kSide);
    put_rounded_rect(c, 0, 0, kSide, kSide, 12, pack_rgba(150, 104, 62, 255));
    fill_slate(c, 6, 6, kSide - 12, kSide - 12, 8, pack_rgb(46, 74, 58));
    fill_chalk_rounded_rect(c, 14, 20, 36, 4, 2, pack_rgb(240, 240, 232), 1.0f);
    fill_chalk_rounded_rect(c, 14, 30, 26, 4, 2, pack_rgb(240, 240, 232), 1.0f);
    fill_chalk_rounded_rect(c, 14, 40, 30, 4, 2, pack_rgb(248, 222, 120), 1.0f);
    return IconImage{kSide, kSide, std::move(c.pixels)};
}

}  // namespace

// A later resume finds window set and returns at once. window and renderer are assigned only after
// both were created, so a failure leaves the two members as they were and ends the loop.
void BoardApp::handle_resumed(LoopControl& loop) {
    if (window) return;
    WindowAttributes attributes{kWindowTitle, kWindowWidth, kWindowHeight, config_.icon, 0};
    if (!attributes.icon) attributes.icon = program_icon();
    const bool real_renderer = !config_.make_renderer;
    if (real_renderer) {
        // This comes before create_window because the flags are part of the window's attributes. A
        // renderer from config_.make_renderer gets a window with extra_flags left at 0.
        prepare_renderer_window_attributes();
        attributes.extra_flags = renderer_window_flags();
    }
    auto created = loop.create_window(attributes);
    if (!created) {
        log::error(kLog, "Pencere açılamadı: {}", created.error().message());
        loop.exit();
        return;
    }
    auto made = real_renderer ? create_renderer((*created)->sdl_window()) : config_.make_renderer(**created);
    if (!made) {
        log::error(kLog, "Grafik başlatılamadı: {}", made.error().chain());
        loop.exit();
        return;  // the window goes with `created`
    }
    window = std::move(*created);
    renderer = std::move(*made);
    shown_overlay.clear();  // a new renderer holds no interface layer yet
    shown_overlay_width = 0;
    status_changed_at = now();
    extend_animation(std::chrono::duration<double>(kWindowCreatedAnimation));
    request_redraw();
    repaint();
}

// on_touch stamps last_touch for every phase, so the 500 ms run from the last contact, not the
// first. Until they pass, mouse presses and drags are ignored; at exactly 500 ms the mouse counts
// again.
bool BoardApp::touch_recent() const {
    return last_touch && now() - *last_touch < kTouchShadow;
}

// Busy means that the hotspot is starting, that it is still active though the switch's target is
// false, or that wifi_busy_until is set. on_redraw keeps repainting on this while the status is
// Idle.
bool BoardApp::switch_busy() const {
    const HotspotState& h = pairing.hotspot_state;
    return h.is_starting() || (!wifi_switch.target && h.active()) || pairing.wifi_busy_until.has_value();
}

void BoardApp::handle_window_event(LoopControl& loop, const WindowEvent& event) {
    using namespace window_event;
    std::visit(Overloaded{
                   [&](const Resized& e) { on_resized(e.width, e.height); },
                   [&](const CloseRequested&) { loop.exit(); },
                   [&](const KeyPressed& e) {
                       // Escape acts only while mirroring: it ends the mirroring over a live
                       // picture and closes the whiteboard in any other picture mode.
                       if (!e.escape || status.kind != Kind::Mirroring) return;
                       const auto action = picture_mode == PictureMode::Live ? UiActionKind::EndMirroring
                                                                             : UiActionKind::CloseWhiteboard;
                       perform_action(*this, UiAction{static_cast<uint8_t>(action), 0, 0});
                   },
                   [&](const CursorMoved& e) {
                       // Stored even when the move itself is ignored: button and wheel events
                       // carry no position, so their handlers read it from here.
                       cursor = {e.x, e.y};
                       if (!mouse_pressed || active_touch || touch_recent()) return;
                       // The stroke gets the move first; pointer_move sees it only when
                       // continue_stroke declines, so one move never does both.
                       if (!continue_stroke(*this, kMousePointerId, e.x, e.y))
                           pointer_move(*this, e.x, e.y, kMousePointerId);
                   },
                   [&](const MouseWheel& e) { on_mouse_wheel(e.dy, e.in_lines); },
                   [&](const MouseButton& e) { on_mouse_button(e.pressed); },
                   [&](const Touch& e) { on_touch(e); },
                   [&](const RedrawRequested&) { on_redraw(); },
                   [&](const ScaleChanged&) { repaint(); },
               },
               event);
}

void BoardApp::on_resized(uint32_t width, uint32_t height) {
    // A minimised window reports a zero dimension: the surface keeps its size.
    if (renderer && width != 0 && height != 0) renderer->resize_renderer(width, height);
    repaint();
}

void BoardApp::on_mouse_wheel(double dy, bool in_lines) {
    if (!files_list) return;
    if (!files_list->list_rect.contains(static_cast<float>(cursor.first), static_cast<float>(cursor.second))) return;
    // Turning the wheel away from the user scrolls towards the top: at scale 1, one line gives
    // -60, so a files_scroll of 50 would become -10 and is clamped to 0.
    const double delta = in_lines ? dy * -kWheelLine * scale() : -dy;
    // std::clamp needs its upper bound to be no less than the lower one, hence the inner max for a
    // negative max_scroll.
    const float scrolled =
        std::clamp(files_scroll + static_cast<float>(delta), 0.0f, std::max(files_list->max_scroll, 0.0f));
    if (scrolled == files_scroll) return;
    files_scroll = scrolled;
    repaint();
}

void BoardApp::on_mouse_button(bool pressed) {
    const double x = cursor.first;
    const double y = cursor.second;
    if (pressed) {
        // Returning before mouse_pressed is set also silences the drag and the release that belong
        // to this ignored press.
        if (active_touch || touch_recent()) return;
        mouse_pressed = true;
        if (!start_stroke(*this, kMousePointerId, x, y)) pointer_down(*this, x, y, kMousePointerId);
        return;
    }
    // A release is honoured whenever the button is held, even right after a touch: otherwise a
    // stroke or a press would stay stuck to the cursor.
    if (!mouse_pressed) return;
    mouse_pressed = false;
    if (!mouse_up(*this)) pointer_up(*this, x, y, false, kMousePointerId);
}

// A finger that starts a stroke never becomes active_touch. The first other finger does, and
// drives the pointer functions. A further finger is accepted only while the active press is a
// RemoteTouch and only inside the picture. Moves and lifts look for their finger in the same
// order: stroke, active touch, remote touch.
void BoardApp::on_touch(const window_event::Touch& e) {
    last_touch = now();
    switch (e.phase) {
        case TouchPhase::Started:
            if (start_stroke(*this, e.id, e.x, e.y)) return;
            if (!active_touch) {
                active_touch = e.id;
                pointer_down(*this, e.x, e.y, e.id);
            } else if (*active_touch != e.id && press.kind == PointerPress::Kind::RemoteTouch &&
                       picture_rect.contains(static_cast<float>(e.x), static_cast<float>(e.y))) {
                start_remote_touch(*this, e.id, e.x, e.y);
            }
            return;
        case TouchPhase::Moved:
            if (continue_stroke(*this, e.id, e.x, e.y)) return;
            if (active_touch == e.id) {
                pointer_move(*this, e.x, e.y, e.id);
            } else {
                move_remote_touch(*this, e.id, e.x, e.y);
            }
            return;
        case TouchPhase::Ended:
        case TouchPhase::Cancelled: {
            const bool cancelled = e.phase == TouchPhase::Cancelled;
            // The ink is committed when the last pointer leaves stroke_pointers, so strokes drawn
            // by several fingers at once share one commit. A cancelled touch commits its ink just
            // as a lifted one does.
            if (auto it = stroke_pointers.find(e.id); it != stroke_pointers.end()) {
                stroke_pointers.erase(it);
                if (stroke_pointers.empty()) commit_ink(*this);
                update_pointer_markers(*this);
            } else if (active_touch == e.id) {
                // Frees the place for the next finger that starts; remote fingers still down are
                // not promoted to it.
                active_touch.reset();
                pointer_up(*this, e.x, e.y, cancelled, e.id);
            } else if (remote_pointers.contains(e.id)) {
                // end_remote_pointer removes it and sends its up; the device must see the finger lift.
                end_remote_pointer(*this, e.id, e.x, e.y, cancelled);
            }
            return;
        }
    }
}

void BoardApp::on_redraw() {
    if (!window) return;
    const PixelSize size = window->inner_size();
    if (size.width == 0 || size.height == 0) return;
    const Instant t = now();
    // Whether anything moves, judged before the slots advance: a slot's last step is painted too.
    const bool moving = animating(t);
    toolbar.advance(t, kToolbarSlotSeconds, tools.toolbar_open);
    files_panel.advance(t, kFilesPanelSlotSeconds);
    wifi_switch.advance(t, kWifiSwitchSlotSeconds);
    waiting_overlay.advance(t, kWaitingOverlaySlotSeconds);
    if (!(animate_until && *animate_until > t)) animate_until.reset();
    if (moving) {
        // One paint per loop turn: when the turn has painted already, this step shows in the
        // next turn's paint.
        if (painted_since_frame) {
            repaint();
        } else {
            paint();
        }
        // A repaint that painted the same pixels asks for no frame, but the animation goes on: a
        // notice holds still at full strength before it fades out.
        request_redraw();
    }
    painted_since_frame = false;
    const bool whole = window->take_whole_redraw_request();
    if (!renderer) return;
    if (whole) renderer->damage_whole();
    if (!renderer->render_frame()) {
        request_redraw();
    } else if (picture_unpresented) {
        picture_unpresented = false;
        ++pictures_presented;
    }
}

}  // namespace vorlana
