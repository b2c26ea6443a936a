#include "app/ink.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

namespace vorlana {
namespace {

void put_f32(uint8_t* out, float v) {
    uint32_t bits = 0;
    std::memcpy(&bits, &v, sizeof bits);
    for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(bits >> (8 * i));
}

void end_press_if_no_remote(BoardApp& app) {
    app.press.kind = app.remote_pointers.empty() ? PointerPress::Kind::None : PointerPress::Kind::RemoteTouch;
}

}  // namespace

void pointer_down(BoardApp&, double, double, uint64_t) {}
void pointer_move(BoardApp&, double, double, uint64_t) {}
void pointer_up(BoardApp&, double, double, bool, uint64_t) {}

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
        const uint8_t remote = it->second;
        app.remote_pointers.erase(it);
        send_pointer_event(app, cancelled ? 3 : 2, remote, x, y);
    }
    end_press_if_no_remote(app);
}

void reset_remote_pointers(BoardApp& app) {
    for (const auto& [id, remote] : app.remote_pointers) send_pointer_event(app, 3, remote, 0.0, 0.0);
    app.remote_pointers.clear();
    if (app.press.kind == PointerPress::Kind::RemoteTouch) app.press.kind = PointerPress::Kind::None;
}

bool start_stroke(BoardApp&, uint64_t, double, double) {
    return false;
}
bool continue_stroke(BoardApp&, uint64_t, double, double) {
    return false;
}
bool mouse_up(BoardApp&) {
    return false;
}

void commit_ink(BoardApp& app) {
    app.stroke_snapshot.reset();
    app.pending_dirty.reset();
}

void update_pointer_markers(BoardApp& app) {
    std::vector<EraserRing> rings;
    if (app.tools.tool == InkTool::Eraser) {
        const float radius = (app.tools.eraser_size * 70.0f + 10.0f) * static_cast<float>(app.scale());
        for (const auto& [id, point] : app.stroke_pointers) {
            if (rings.size() == 4) break;
            rings.push_back({point.x, point.y, radius});
        }
    }
    if (app.renderer) app.renderer->set_eraser_rings(rings);
    app.request_redraw();
}

void clear_ink_canvas(BoardApp& app) {
    app.stroke_pointers.clear();
    app.stroke_snapshot.reset();
    update_pointer_markers(app);
    app.ink = Canvas(app.ink.width, app.ink.height);
    if (app.renderer) app.renderer->upload_ink(app.ink.pixels, app.ink.width, app.ink.height);
}

void swap_ink_layer(BoardApp& app) {
    commit_ink(app);
    std::swap(app.ink, app.saved_ink);
    std::swap(app.undo, app.saved_undo);
    app.press = {};
    app.stroke_pointers.clear();
    update_pointer_markers(app);
    if (app.window) {
        const PixelSize size = app.window->inner_size();
        if (size.width != app.ink.width || size.height != app.ink.height)
            app.ink = Canvas(std::max(size.width, 1u), std::max(size.height, 1u));
        if (app.renderer) app.renderer->upload_ink(app.ink.pixels, app.ink.width, app.ink.height);
    }
}

void send_pointer_event(BoardApp& app, uint8_t kind, uint8_t remote_id, double x, double y) {
    const Rect r = app.picture_rect;
    if (!(r.width > 0.0f) || !(r.height > 0.0f)) return;
    const float nx = std::clamp((static_cast<float>(x) - r.x) / r.width, 0.0f, 1.0f);
    const float ny = std::clamp((static_cast<float>(y) - r.y) / r.height, 0.0f, 1.0f);
    const auto since = app.now() - app.time_base;
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since);
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since - secs).count();
    const uint32_t t =
        static_cast<uint32_t>(static_cast<uint64_t>(secs.count()) * 1000u + static_cast<uint64_t>(nanos) / 1'000'000u);
    std::array<uint8_t, 14> payload{};
    payload[0] = kind;
    payload[1] = remote_id;
    put_f32(&payload[2], nx);
    put_f32(&payload[6], ny);
    for (int i = 0; i < 4; ++i) payload[10 + i] = static_cast<uint8_t>(t >> (8 * i));
    send_to_teacher(*app.state, kPointerEventKind, payload);
}

}  // namespace vorlana
