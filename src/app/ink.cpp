/*
 * Turns pointer input into button presses, slider changes, file list scrolling, touches sent to
 * the teacher device, and ink on a canvas over the picture. A press is classified once on the way
 * down and kept in app.press, which decides how later moves and the release are treated. Ink
 * strokes run beside that path, keyed by pointer id in app.stroke_pointers: the first pointer
 * takes a snapshot of the canvas, segments draw and widen a dirty rectangle, and commit_ink turns
 * both into one undo entry. Remote touches map each pointer id to a small slot number and leave
 * through post_to_teacher.
 */
#include "app/ink.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "app/ui_actions.hpp"
#include "common/log.hpp"
#include "common/text.hpp"
#include "connection/frames.hpp"
#include "connection/incoming_files.hpp"
#include "platform/open_path.hpp"

namespace vorlana {
namespace {

constexpr std::string_view kLog = "vorlana";
constexpr std::string_view kOpening = "Dosya açılıyor: {}";
constexpr std::string_view kNotOpened = "Dosya açılmadı, bir program olabilir: {}";
// The key of the mouse in stroke_pointers. mouse_up erases this key alone, so a mouse stroke has
// to be started and continued under it.
constexpr uint64_t kMouseId = ~uint64_t{0};
constexpr size_t kMaxUndoEntries = 40;
constexpr size_t kMaxUndoBytes = 268'435'456;
constexpr size_t kMaxEraserRings = 4;

constexpr std::array<std::array<uint8_t, 3>, 4> kPenColours = {{
    {220, 38, 38},
    {37, 99, 235},
    {250, 204, 21},
    {17, 17, 17},
}};

float pen_radius(const BoardApp& app) {
    return (app.tools.pen_width * 14.5f + 1.5f) * static_cast<float>(app.scale());
}

float eraser_radius(const BoardApp& app) {
    return (app.tools.eraser_size * 70.0f + 10.0f) * static_cast<float>(app.scale());
}

// The slider's value under x, stored into the tool it belongs to; whether it changed.
bool set_slider(BoardApp& app, double x) {
    // A track without length yields 0 instead of a division by zero, and an x beyond either end is
    // clamped. With track_x 100 and track_length 200, x = 150 gives 0.25. Any tool but the eraser
    // changes the pen width.
    const SliderGeometry& s = app.slider;
    const float v =
        s.track_length > 0.0f ? std::clamp((static_cast<float>(x) - s.track_x) / s.track_length, 0.0f, 1.0f) : 0.0f;
    float& target = app.tools.tool == InkTool::Eraser ? app.tools.eraser_size : app.tools.pen_width;
    if (target == v) return false;
    target = v;
    return true;
}

bool in_any(const std::vector<Rect>& rects, float x, float y) {
    return std::any_of(rects.begin(), rects.end(), [&](const Rect& r) { return r.contains(x, y); });
}

// The complete file at a row of the list, opened in its program.
void open_listed_file(BoardApp& app, double y) {
    // Dereferenced unchecked: the caller must have made sure that files_list is set.
    const FilesListLayout& list = *app.files_list;
    if (!(list.row_height > 0.0f)) return;
    // Scrolling moves rows up, so it is added back before dividing. With the list at y 100, scroll
    // 50 and rows 40 high, y = 130 gives floor(80 / 40) = row 2. A tap below the last row falls
    // out at the range check.
    const double row = std::floor((y - list.list_rect.y + app.files_scroll) / list.row_height);
    if (row < 0 || row >= static_cast<double>(list.ids.size())) return;
    const uint32_t id = list.ids[static_cast<size_t>(row)];
    std::optional<std::filesystem::path> path;
    {
        // The row is found by id, not by position, since the shared rows can change after the
        // layout was built. The path is copied out so that the lock is released before the file is
        // judged and opened; an incomplete file leaves it empty and the tap does nothing.
        auto files = app.state->incoming_files.lock();
        for (const FileRow& r : files->rows)
            if (r.id == id) {
                if (r.complete) path = r.path;
                break;
            }
    }
    if (!path) return;
    // Judged again here: the file on disk is what the desktop will look at.
    if (!may_open_incoming_file(*path)) {
        log::warn(kLog, kNotOpened, log_text(path->string()));
        return;
    }
    log::info(kLog, kOpening, log_text(path->string()));
    platform::open_path(*path);
    if (app.window) app.window->set_minimized(true);
}

// pointer_up has already cleared app.press when this runs. With two fingers on the picture,
// lifting one must bring RemoteTouch back, or pointer_move would ignore the finger that is still
// down.
void end_press_if_no_remote(BoardApp& app) {
    app.press.kind = app.remote_pointers.empty() ? PointerPress::Kind::None : PointerPress::Kind::RemoteTouch;
}

}  // namespace

// Tests run from the top layer down and the first match takes the press: buttons, slider, file
// list, blockers, then the picture. A blocker swallows the press, so nothing under it reaches the
// teacher device.
void pointer_down(BoardApp& app, double x, double y, uint64_t id) {
    const float fx = static_cast<float>(x), fy = static_cast<float>(y);
    for (size_t i = 0; i < app.regions.size(); ++i) {
        if (!app.regions[i].rect.contains(fx, fy)) continue;
        app.press = PointerPress{};
        app.press.kind = PointerPress::Kind::Region;
        app.press.region = i;
        // The action is stored beside the index because repaints rebuild the regions; pointer_up
        // compares actions.
        app.press.action = app.regions[i].action();
        app.held_region = app.regions[i].rect;
        app.released_at.reset();
        app.repaint();
        return;
    }
    if (app.slider.present && app.slider.hit.contains(fx, fy)) {
        app.press = PointerPress{};
        app.press.kind = PointerPress::Kind::Slider;
        if (set_slider(app, x)) app.repaint();
        return;
    }
    if (app.files_list && app.files_list->list_rect.contains(fx, fy)) {
        app.press = PointerPress{};
        app.press.kind = PointerPress::Kind::FilesList;
        app.press.press_y = fy;
        app.press.scroll_at_press = app.files_scroll;
        return;
    }
    if (in_any(app.blockers, fx, fy)) return;
    const BoardState& s = *app.state;
    if (app.status.kind == ConnectionStatus::Kind::Mirroring && app.picture_mode == PictureMode::Live &&
        app.video_size && !s.phone_asleep.load() && !s.session_suspended.load() && !s.document_camera.load() &&
        app.picture_rect.contains(fx, fy))
        start_remote_touch(app, id, x, y);
}

void pointer_move(BoardApp& app, double x, double y, uint64_t id) {
    switch (app.press.kind) {
        case PointerPress::Kind::RemoteTouch:
            move_remote_touch(app, id, x, y);
            break;
        case PointerPress::Kind::Slider:
            if (app.slider.present && set_slider(app, x)) app.repaint();
            break;
        case PointerPress::Kind::FilesList: {
            const float dy = static_cast<float>(y) - app.press.press_y;
            if (!app.press.dragged) {
                // Up to 12 pixels of travel, times the scale, still counts as a tap. Once dragged
                // is set it stays set, so a finger that returns to its starting point does not
                // open a file on release.
                const float threshold = 12.0f * static_cast<float>(app.scale());
                if (std::abs(dy) <= threshold) break;
                app.press.dragged = true;
            }
            if (!app.files_list) break;
            // Computed from the scroll at the press, not from the last move, so clamping at an end
            // adds no drift. Pressed at scroll 100 and moved up by 50, dy is -50 and the scroll
            // becomes 150, if max_scroll allows it.
            const float scroll = std::clamp(app.press.scroll_at_press - dy, 0.0f, app.files_list->max_scroll);
            if (scroll != app.files_scroll) {
                app.files_scroll = scroll;
                app.repaint();
            }
            break;
        }
        default:
            break;
    }
}

void pointer_up(BoardApp& app, double x, double y, bool cancelled, uint64_t id) {
    if (app.held_region) {
        app.released_region = *app.held_region;
        app.released_at = app.now();
        app.held_region.reset();
        app.extend_animation(std::chrono::milliseconds(300));
        app.request_redraw();
    }
    // Cleared before any action runs, so the action finds no press in progress. The slider needs
    // no case below: its value was stored during the press and moves.
    const PointerPress press = std::exchange(app.press, PointerPress{});
    const float fx = static_cast<float>(x), fy = static_cast<float>(y);
    switch (press.kind) {
        case PointerPress::Kind::RemoteTouch:
            end_remote_pointer(app, id, x, y, cancelled);
            break;
        case PointerPress::Kind::Region: {
            if (cancelled) break;
            // The regions were rebuilt by every repaint since the press: only the same action
            // under the finger counts, never whatever button now has the pressed index.
            auto hit = std::find_if(app.regions.begin(), app.regions.end(),
                                    [&](const HitRegion& r) { return r.rect.contains(fx, fy); });
            if (hit != app.regions.end() && hit->action() == press.action) perform_action(app, press.action);
            break;
        }
        case PointerPress::Kind::FilesList:
            if (!cancelled && !press.dragged && app.files_list) open_listed_file(app, y);
            break;
        default:
            break;
    }
}

// Gives the pointer the lowest free slot, so a slot is reused after its finger lifts. When all
// kMaxRemotePointers slots are taken the finger gets no entry, and its later moves and release
// send nothing.
void start_remote_touch(BoardApp& app, uint64_t id, double x, double y) {
    if (app.remote_pointers.contains(id)) return;
    for (uint8_t remote = 0; remote < kMaxRemotePointers; ++remote) {
        const bool used = std::any_of(app.remote_pointers.begin(), app.remote_pointers.end(),
                                      [&](const auto& p) { return p.second == remote; });
        if (used) continue;
        app.remote_pointers[id] = remote;
        app.press.kind = PointerPress::Kind::RemoteTouch;
        send_pointer_event(app, 0, remote, x, y);
        return;
    }
}

void move_remote_touch(BoardApp& app, uint64_t id, double x, double y) {
    auto it = app.remote_pointers.find(id);
    if (it != app.remote_pointers.end()) send_pointer_event(app, 1, it->second, x, y);
}

void end_remote_pointer(BoardApp& app, uint64_t id, double x, double y, bool cancelled) {
    auto it = app.remote_pointers.find(id);
    if (it != app.remote_pointers.end()) {
        // Copied first, since erasing invalidates the iterator. The event kinds used here are 0
        // for a press, 1 for a move, 2 for a release and 3 for a cancelled touch.
        const uint8_t remote = it->second;
        app.remote_pointers.erase(it);
        send_pointer_event(app, cancelled ? 3 : 2, remote, x, y);
    }
    end_press_if_no_remote(app);
}

// Cancels every finger still down on the device, then forgets them. Later moves and releases of
// those fingers find no entry and send nothing; a press on a button, slider or list is left alone.
void reset_remote_pointers(BoardApp& app) {
    for (const auto& [id, remote] : app.remote_pointers) send_pointer_event(app, 3, remote, 0.0, 0.0);
    app.remote_pointers.clear();
    if (app.press.kind == PointerPress::Kind::RemoteTouch) app.press.kind = PointerPress::Kind::None;
}

// False means the pointer was not taken as ink and no state has changed.
bool start_stroke(BoardApp& app, uint64_t id, double x, double y) {
    if (app.tools.tool == InkTool::Touch || app.status.kind != ConnectionStatus::Kind::Mirroring) return false;
    const float fx = static_cast<float>(x), fy = static_cast<float>(y);
    if (!app.ink_area.contains(fx, fy) || in_any(app.blockers, fx, fy)) return false;
    // One snapshot serves all pointers that draw at the same time, so their strokes become a
    // single undo entry. Taking it again for a second finger would lose the pixels from before the
    // first.
    if (app.stroke_pointers.empty()) {
        app.stroke_snapshot = app.ink.pixels;
        app.pending_dirty.reset();
    }
    app.stroke_pointers[id] = PointF{fx, fy};
    // A segment of no length, so that a tap without any move leaves a dot.
    apply_ink_segment(app, fx, fy, fx, fy);
    update_pointer_markers(app);
    return true;
}

bool continue_stroke(BoardApp& app, uint64_t id, double x, double y) {
    auto it = app.stroke_pointers.find(id);
    if (it == app.stroke_pointers.end()) return false;
    const PointF last = it->second;
    it->second = PointF{static_cast<float>(x), static_cast<float>(y)};
    apply_ink_segment(app, last.x, last.y, it->second.x, it->second.y);
    update_pointer_markers(app);
    return true;
}

bool mouse_up(BoardApp& app) {
    if (app.stroke_pointers.erase(kMouseId) == 0) return false;
    // Another pointer may still be drawing; the last one to lift commits for all.
    if (app.stroke_pointers.empty()) commit_ink(app);
    update_pointer_markers(app);
    return true;
}

void apply_ink_segment(BoardApp& app, float x0, float y0, float x1, float y1) {
    uint32_t value = kInkErase;
    float radius = eraser_radius(app);
    if (app.tools.tool != InkTool::Eraser) {
        // An index past the table falls back to the last colour: pen_colour 9 becomes 3.
        const auto& c = kPenColours[std::min<uint64_t>(app.tools.pen_colour, kPenColours.size() - 1)];
        value = ink_paint(c[0], c[1], c[2]);
        radius = pen_radius(app);
    }
    const auto r = draw_ink_segment(app.ink, x0, y0, x1, y1, radius, value);
    if (!r) return;
    // Grows to cover every segment since the snapshot, while the renderer is sent just the
    // rectangle of this segment.
    app.pending_dirty = app.pending_dirty ? unite(*app.pending_dirty, *r) : *r;
    if (app.renderer)
        app.renderer->upload_ink_rect(crop_canvas(app.ink.pixels, app.ink.width, *r), r->x, r->y, r->width, r->height);
    app.request_redraw();
}

void commit_ink(BoardApp& app) {
    // Both are taken out at once, so a second call finds nothing and adds no duplicate entry. The
    // entry holds the old pixels, cut from the snapshot, not the ones just drawn.
    auto snapshot = std::exchange(app.stroke_snapshot, std::nullopt);
    auto dirty = std::exchange(app.pending_dirty, std::nullopt);
    if (!snapshot || !dirty) return;
    // A snapshot of a layer of another size (the window changed meanwhile) crops to nothing.
    std::vector<uint8_t> pixels = crop_canvas(*snapshot, app.ink.width, *dirty);
    if (pixels.empty()) return;
    push_ink_undo(app, UndoEntry{*dirty, std::move(pixels)});
}

void push_ink_undo(BoardApp& app, UndoEntry entry) {
    app.undo.push_back(std::move(entry));
    size_t total = 0;
    for (const UndoEntry& e : app.undo) total += e.pixels.size();
    size_t drop = 0;
    // Drops the oldest entries until both limits hold, but the byte limit spares the newest one
    // even if it is too large alone. Three entries of 100,000,000 bytes exceed the limit, so one
    // goes and 200,000,000 remain.
    while (app.undo.size() - drop > kMaxUndoEntries || (total > kMaxUndoBytes && app.undo.size() - drop > 1)) {
        total -= app.undo[drop].pixels.size();
        ++drop;
    }
    app.undo.erase(app.undo.begin(), app.undo.begin() + static_cast<std::ptrdiff_t>(drop));
}

std::vector<EraserRing> pointer_markers(const BoardApp& app) {
    std::vector<EraserRing> rings;
    // The empty list matters: update_pointer_markers passes it on, which removes rings left from
    // the eraser.
    if (app.tools.tool != InkTool::Eraser) return rings;
    const float radius = eraser_radius(app);
    for (const auto& [id, point] : app.stroke_pointers) {
        if (rings.size() == kMaxEraserRings) break;
        rings.push_back({point.x, point.y, radius});
    }
    return rings;
}

void update_pointer_markers(BoardApp& app) {
    if (app.renderer) app.renderer->set_eraser_rings(pointer_markers(app));
    app.request_redraw();
}

void clear_ink_canvas(BoardApp& app) {
    app.stroke_pointers.clear();
    // Without a snapshot commit_ink adds nothing, so a stroke cut off here leaves no undo entry.
    // pending_dirty may stay set, as the next first pointer resets it.
    app.stroke_snapshot.reset();
    update_pointer_markers(app);
    app.ink = Canvas(app.ink.width, app.ink.height);
    if (app.renderer) app.renderer->upload_ink(app.ink.pixels, app.ink.width, app.ink.height);
}

void swap_ink_layer(BoardApp& app) {
    // Must come before the swaps: an unfinished stroke belongs in the undo list of the layer it
    // was drawn on.
    commit_ink(app);
    std::swap(app.ink, app.saved_ink);
    std::swap(app.undo, app.saved_undo);
    app.press = {};
    app.stroke_pointers.clear();
    update_pointer_markers(app);
    if (app.window) {
        const PixelSize size = app.window->inner_size();
        // The saved layer may date from another window size. It is then replaced by a new canvas,
        // with sides of at least 1, before the upload.
        if (size.width != app.ink.width || size.height != app.ink.height)
            app.ink = Canvas(std::max(size.width, 1u), std::max(size.height, 1u));
        if (app.renderer) app.renderer->upload_ink(app.ink.pixels, app.ink.width, app.ink.height);
    }
}

void send_pointer_event(BoardApp& app, uint8_t kind, uint8_t remote_id, double x, double y) {
    const Rect r = app.picture_rect;
    if (!(r.width > 0.0f) || !(r.height > 0.0f)) return;
    // Positions are sent as fractions of the picture: with r.x 100 and width 400, x = 300 becomes
    // 0.5. A finger that slides off the picture is held at its edge.
    const float nx = std::clamp((static_cast<float>(x) - r.x) / r.width, 0.0f, 1.0f);
    const float ny = std::clamp((static_cast<float>(y) - r.y) / r.height, 0.0f, 1.0f);
    const auto since = app.now() - app.time_base;
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since);
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since - secs).count();
    // Milliseconds since time_base: 2.5 s gives 2 * 1000 + 500 = 2500. The cast to 32 bits wraps
    // after about 49.7 days.
    const uint32_t t =
        static_cast<uint32_t>(static_cast<uint64_t>(secs.count()) * 1000u + static_cast<uint64_t>(nanos) / 1'000'000u);
    // Queued: the main thread never waits for the device. Only the latest of a pointer's moves
    // counts; its press and release always go.
    post_to_teacher(app.state, kind_byte(MessageKind::PointerEvent),
                    encode_pointer_event(PointerEventFields{kind, remote_id, nx, ny, t}),
                    kind == 1 ? Delivery::Latest : Delivery::Keep, remote_id);
}

}  // namespace vorlana
