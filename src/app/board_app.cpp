#include "app/board_app.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <thread>
#include <unordered_set>

#include "app/short_tasks.hpp"
#include "common/thread.hpp"
#include "connection/addresses.hpp"
#include "connection/hotspot_worker.hpp"
#include "connection/invitation.hpp"
#include "desktop/presentation_keys.hpp"
#include "media/frame_queue.hpp"
#include "screen/mirroring_screen.hpp"

namespace vorlana {
namespace {

using namespace std::chrono_literals;

double seconds_between(Instant from, Instant to) {
    return std::chrono::duration<double>(to - from).count();
}

}  // namespace

// Moves current in a straight line from the starting value to the target, in a time proportional
// to the distance: from 0.4 to 1 with a duration of 0.2 s takes 0.12 s, so a reversed slide keeps
// its speed. An empty start means at rest.
void AnimationSlot::advance(Instant now, double duration_s, std::optional<bool> target_override) {
    if (!start) return;
    const float to = target_override.value_or(target) ? 1.0f : 0.0f;
    const double t = std::max(seconds_between(*start, now), 0.0);
    // The lower bound avoids a division by zero when the slot already stands at its target.
    const double span = std::max(std::abs(static_cast<double>(to - from)), 0.01);
    const double p = std::min(t / (span * duration_s), 1.0);
    current = from + (to - from) * static_cast<float>(p);
    if (p >= 1.0) start.reset();
}

// Cubic ease-in and ease-out for 0 to 1: 0.25 gives 0.0625 and 0.75 gives 0.9375. The halves meet
// at 0.5, so there is no jump.
float ease(float v) {
    if (v < 0.5f) return 4.0f * v * v * v;
    const float u = 2.0f - 2.0f * v;
    return 1.0f - u * u * u / 2.0f;
}

std::tm system_local_time() {
    const std::time_t t = std::time(nullptr);
    std::tm out{};
    // localtime_r fills the caller's struct, where localtime would use a buffer shared by all
    // threads.
    localtime_r(&t, &out);
    return out;
}

BoardApp::BoardApp(BoardAppInit init, UiFonts ui_fonts, BoardAppConfig config)
    : fonts(std::move(ui_fonts)),
      state(std::move(init.state)),
      proxy(std::move(init.proxy)),
      hotspot(std::move(init.hotspot)),
      config_(std::move(config)) {
    if (!config_.local_time) config_.local_time = system_local_time;
    if (!config_.spawn) {
        config_.spawn = [](std::function<void()> body) {
            try {
                spawn_detached(std::move(body));
            } catch (const std::system_error& e) {
                // A state a sound run never reaches; the main thread, and so the program, stops.
                std::fprintf(stderr, "failed to spawn thread: %s\n", e.what());
                std::fflush(stderr);
                std::_Exit(101);
            }
        };
    }
    if (!config_.press_key) config_.press_key = [](uint8_t code) { press_presentation_key(code); };
    if (!config_.delayed_key) config_.delayed_key = delayed_presentation_key;
    time_base = now();
    status_changed_at = now();
    pairing.board_name = std::move(init.board_name);
    pairing.addresses = std::move(init.addresses);
    pairing.paired_count = init.paired_count;
    pairing.pin_set = init.pin_set;
    pairing.decoder_status = std::move(init.decoder_status);
}

BoardApp::~BoardApp() = default;

void BoardApp::spawn(std::function<void()> body) const {
    config_.spawn(std::move(body));
}

void BoardApp::request_redraw() {
    if (window) window->request_redraw();
}

void BoardApp::restore_and_focus() {
    if (!window) return;
    window->set_minimized(false);
    window->focus();
}

void BoardApp::extend_animation(std::chrono::duration<double> d) {
    const Instant until = now() + std::chrono::duration_cast<AppClock::duration>(d);
    // Only ever moves the end later: a 0.5 s request during an animation with 1.65 s left changes
    // nothing.
    if (!animate_until || *animate_until < until) animate_until = until;
}

void BoardApp::build_pairing_qr() {
    if (config_.pin_file) {
        // The qualifier is needed: inside the class the bare name finds this member, not the free
        // function.
        vorlana::build_pairing_qr(*state, pairing, config_.pin_file);
    } else {
        vorlana::build_pairing_qr(*state, pairing);
    }
}

// Works out the fractions from t and stored start instants, so a late frame still shows the right
// stage. The switch and overlay values are read from their slots as last advanced.
ScreenAnimations BoardApp::animations(Instant t) const {
    ScreenAnimations a;
    if (held_region) {
        a.pressed = true;
        a.pressed_rect = *held_region;
        a.pressed_alpha = 1.0f;
    } else if (released_at) {
        a.pressed = true;
        a.pressed_rect = released_region;
        // A released press fades out within 0.25 s: 0.1 s after the release the alpha is 0.6.
        a.pressed_alpha = 1.0f - static_cast<float>(std::min(4.0 * seconds_between(*released_at, t), 1.0));
    }
    if (tool_changed_at) {
        a.previous_tool = static_cast<uint8_t>(previous_tool);
        a.tool_change = static_cast<float>(std::min(seconds_between(*tool_changed_at, t) / 0.2, 1.0));
    } else {
        a.previous_tool = 255;
        a.tool_change = 0.0f;
    }
    a.file_glow = file_glow_alphas(completed_glow, t);
    a.intro = static_cast<float>(std::min(seconds_between(status_changed_at, t) / 1.6, 1.0));
    if (notice) {
        const double since = seconds_between(notice_shown_at, t);
        const double fade_in = std::min(4.0 * since, 1.0);
        // Fades out over the last 0.35 s of the three-second lifetime, so 2.825 s gives 0.5; a
        // held notice stays at full strength. The smaller of the two fades is used.
        const double fade_out = notice_held ? 1.0 : std::clamp((3.0 - since) / 0.35, 0.0, 1.0);
        a.notice_fade = static_cast<float>(std::min(fade_out, fade_in));
    } else {
        a.notice_fade = 0.0f;
    }
    a.switch_knob = wifi_switch.current;
    a.switch_on = wifi_switch.target;
    a.anim_clock = static_cast<float>(seconds_between(time_base, t));
    a.badge_pulse = new_file_at ? static_cast<float>(std::min(seconds_between(*new_file_at, t) / 0.45, 1.0)) : 1.0f;
    a.overlay_fade = waiting_overlay.current;
    a.phone_waiting = waiting_overlay.target;
    a.suspended = state->session_suspended.load();
    return a;
}

bool BoardApp::animating(Instant t) const {
    if (toolbar.start || files_panel.start || wifi_switch.start || waiting_overlay.start) return true;
    if (animate_until && *animate_until > t) return true;
    if (status.kind == ConnectionStatus::Kind::Idle && switch_busy()) return true;
    return state->session_suspended.load();
}

void BoardApp::paint_marked() {
    if (repaint_marked) paint();
}

void BoardApp::paint() {
    repaint_marked = false;
    painted_since_frame = true;
    if (!window) return;
    const PixelSize size = window->inner_size();
    if (size.width == 0 || size.height == 0) return;
    ++paints;
    std::vector<FileRow> rows = state->incoming_files.lock()->rows;
    const Instant t = now();

    ScreenInput in;
    in.status = status;
    const uint8_t rotation = state->rotation.load();
    in.video_size = video_size;
    if (in.video_size && (rotation & 1)) std::swap(in.video_size->first, in.video_size->second);
    in.tools = tools;
    if (picture_mode != PictureMode::Live) in.picture_mode = picture_mode;
    in.toolbar = ease(toolbar.current);
    in.remote_input_off = state->remote_input_off.load();
    in.privacy = privacy_indicator(*state->frames.lock());
    in.document_camera = state->document_camera.load();
    in.notice = notice;
    in.files = FilesView{std::move(rows), ease(files_panel.current), files_scroll};
    in.anim = animations(t);
    in.width = size.width;
    in.height = size.height;
    in.scale = static_cast<float>(scale());
    in.pairing = pairing;
    in.timer = timer;
    in.now = t;
    in.local_time = config_.local_time();

    ScreenLayout layout = draw_screen(in, fonts);
    regions = std::move(layout.regions);
    blockers = std::move(layout.blockers);
    picture_rect = Rect{layout.picture_origin.x, layout.picture_origin.y, layout.picture_size.x, layout.picture_size.y};
    ink_area = layout.ink_area;
    slider =
        SliderGeometry{layout.slider_present, layout.slider_hit, layout.slider_track_x, layout.slider_track_length};
    files_list = std::move(layout.files_list);
    if (files_list) files_scroll = std::clamp(files_scroll, 0.0f, std::max(files_list->max_scroll, 0.0f));

    if (ink.width != size.width || ink.height != size.height) {
        ink = Canvas(size.width, size.height);
        stroke_pointers.clear();
        undo.clear();
        stroke_snapshot.reset();
        if (renderer) renderer->upload_ink(ink.pixels, ink.width, ink.height);
    }

    bool changed = true;
    if (renderer) {
        // Nothing changed on the screen, nothing to draw: events that repaint (flags, privacy,
        // the clock) may come much more often than the interface changes.
        const Params before = renderer->params();
        const Canvas& c = layout.canvas;
        // Only the rectangle in which the new interface differs from the one on screen goes up.
        const bool same_size = c.width == shown_overlay_width && c.pixels.size() == shown_overlay.size();
        const std::optional<DirtyRect> rect =
            same_size ? changed_box(c.pixels, shown_overlay, c.width, c.height) : std::nullopt;
        const bool overlay_changed = !same_size || rect.has_value();
        if (!overlay_changed) {
            recycle_screen_pixels(std::move(layout.canvas.pixels));
        } else {
            if (rect) {
                renderer->upload_overlay_rect(c.pixels, c.width, c.height, rect->x, rect->y, rect->width, rect->height);
            } else {
                renderer->upload_overlay(c.pixels, c.width, c.height);
            }
            recycle_screen_pixels(std::move(shown_overlay));
            shown_overlay = std::move(layout.canvas.pixels);
            shown_overlay_width = layout.canvas.width;
        }
        if (picture_mode == PictureMode::Live) {
            renderer->set_background(0.0f, 0.0f, 0.0f);
        } else {
            renderer->set_background(1.0f, 1.0f, 1.0f);
        }
        renderer->set_rotation(rotation & 3);
        const bool shown = status.kind == ConnectionStatus::Kind::Mirroring && video_size.has_value() &&
                           picture_mode != PictureMode::Hidden;
        renderer->set_video(picture_rect.x, picture_rect.y, picture_rect.width, picture_rect.height, shown);
        changed = overlay_changed || std::memcmp(&before, &renderer->params(), sizeof(Params)) != 0;
    }
    // A slot that starts from rest paints the same pixels at first (a fade at 0); the frames
    // that move it on are asked for all the same.
    if (changed || animating(t)) request_redraw();
}

void BoardApp::poll_video_frames() {
    DueFrame due;
    {
        auto frames = state->frames.lock();
        due = take_due(*frames, now());
    }
    // Stored even when no frame is due, because handle_about_to_wait() takes its wake time from
    // it.
    next_frame_due = due.next_due;
    if (!due.frame) return;
    if (picture_mode == PictureMode::Live) {
        show_video_frame(std::move(*due.frame));
    } else {
        // Outside Live mode only the newest frame is kept, and it replaces the one waiting before
        // it.
        pending_frame = std::move(due.frame);
    }
}

void BoardApp::show_video_frame(DecodedFrame frame) {
    if (!renderer) return;
    renderer->upload_video_frame(frame);
    picture_unpresented = true;
    // A picture without pixels counts as none: laid out and routed as before the first one.
    const auto size = usable_video_size(std::pair<uint32_t, uint32_t>{frame.width, frame.height});
    current_frame = std::move(frame);
    if (video_size == size) {
        request_redraw();
    } else {
        video_size = size;
        repaint();
    }
}

void BoardApp::refresh_network_state() {
    HotspotState fresh = hotspot_state(hotspot);
    // Compared with the previous state, so it must be worked out before pairing.hotspot_state is
    // overwritten below.
    const bool became_active = fresh.active() && !pairing.hotspot_state.active();
    if (fresh.failed() && wifi_switch.target) wifi_switch.start_toward(false, now());
    pairing.hotspot_state = fresh;
    pairing.addresses = local_ipv4_addresses();
    build_pairing_qr();
    if (fresh.is_off() || fresh.failed()) {
        pairing.wifi_busy_until.reset();
    } else if (fresh.active() && became_active) {
        // Set only on the change to active, so that further network events do not prolong the busy
        // time; handle_about_to_wait() ends it.
        pairing.wifi_busy_until = now() + std::chrono::milliseconds(6500);
        spawn([p = proxy] { network_refresh_ticker(p); });
    }
    repaint();
}

void BoardApp::show_notice(std::string text) {
    const Instant t = now();
    // A replacing notice is shown at full strength at once.
    notice_shown_at = notice ? t - 250ms : t;
    notice = std::move(text);
    extend_animation(std::chrono::duration<double>(3.05));
    request_redraw();
    repaint();
}

void BoardApp::apply_files_change() {
    std::vector<FileRow> rows = state->incoming_files.lock()->rows;
    std::vector<uint32_t> ids;
    ids.reserve(rows.size());
    for (const FileRow& r : rows) ids.push_back(r.id);
    const Instant t = now();
    if (rows.size() > known_file_ids.size()) {
        new_file_at = t;
        extend_animation(std::chrono::duration<double>(0.5));
        request_redraw();
    }
    for (const FileRow& r : rows) {
        if (!r.complete || completed_glow.contains(r.id)) continue;
        completed_glow.emplace(r.id, t);
        extend_animation(std::chrono::duration<double>(1.65));
        request_redraw();
    }
    const std::unordered_set<uint32_t> listed(ids.begin(), ids.end());
    std::erase_if(completed_glow, [&](const auto& entry) { return !listed.contains(entry.first); });
    known_file_ids = std::move(ids);
}

}  // namespace vorlana
