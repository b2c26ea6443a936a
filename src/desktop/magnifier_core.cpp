#include "desktop/magnifier_core.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "common/log.hpp"

namespace vorlana {
namespace {

constexpr std::string_view kLog = "vorlana::buyutec::imp";
constexpr std::string_view kZoomedIn = "Ekran yakınlaştırıldı";
constexpr std::string_view kZoomClosed = "Ekran yakınlaştırması kapandı";
constexpr std::string_view kCannotShow =
    "Ekran büyütülemiyor: ekranın görüntüsü alınamıyor ve X sunucusu ekran dönüşümü yapmıyor";

constexpr float kMinZoom = 1.0f;
constexpr float kMaxZoom = 4.0f;
constexpr float kShowZoom = 1.01f;
constexpr float kCloseZoom = 1.02f;
constexpr float kReleaseResetZoom = 1.05f;
constexpr float kEase = 0.3f;
constexpr float kWheelStep = 1.25f;
constexpr float kPenRadius = 5.0f;  // screen pixels at any zoom
constexpr auto kStatusInterval = std::chrono::milliseconds(100);
constexpr auto kRaiseInterval = std::chrono::milliseconds(500);
// How often the magnifier's own view takes the desktop again while it shows it.
constexpr auto kCaptureInterval = std::chrono::milliseconds(250);

constexpr uint32_t kPenColours[4] = {
    ink_paint(220, 38, 38),
    ink_paint(37, 99, 235),
    ink_paint(250, 204, 21),
    ink_paint(17, 17, 17),
};

float clampf(float v, float lo, float hi) {
    return v < lo ? lo : (v > hi ? hi : v);
}
float clamp_zoom(float z) {
    return std::min(std::max(z, kMinZoom), kMaxZoom);
}

DirtyRect rect_union(DirtyRect a, DirtyRect b) {
    const uint32_t x = std::min(a.x, b.x);
    const uint32_t y = std::min(a.y, b.y);
    const uint32_t right = std::max(a.x + a.width, b.x + b.width);
    const uint32_t bottom = std::max(a.y + a.height, b.y + b.height);
    return {x, y, right - x, bottom - y};
}

void grow(std::optional<DirtyRect>& r, DirtyRect s) {
    r = r ? rect_union(*r, s) : s;
}

// The negated test sends NaN to 0 as well, because casting NaN to an integer is undefined.
uint16_t zoom_percent(float zoom) {
    const float p = std::round(zoom * 100.0f);
    if (!(p > 0.0f)) return 0;
    if (p > 65535.0f) return 65535;
    return static_cast<uint16_t>(p);
}

}  // namespace

// The desktop point under the focus is fx / zoom + offset, and the new offset is that point minus
// fx / z. On a screen 1920 wide, going from 1 to 2 at fx 960 gives 960 - 480 = 480, within the
// limit of 1920 - 960 = 960.
MagnifierView zoom_about_point(MagnifierView view, float new_zoom, float fx, float fy, float w, float h) {
    const float z = clamp_zoom(new_zoom);
    const float ox = clampf(fx / view.zoom + view.offset_x - fx / z, 0.0f, w - w / z);
    const float oy = clampf(fy / view.zoom + view.offset_y - fy / z, 0.0f, h - h / z);
    return {z, ox, oy};
}

void compose_view(std::span<const uint8_t> desktop, const Canvas& ink, const MagnifierView& view, DirtyRect r,
                  std::span<uint8_t> out) {
    const uint32_t w = ink.width;
    const uint32_t h = ink.height;
    const size_t bytes = size_t{4} * w * h;
    if (w == 0 || h == 0 || desktop.size() < bytes || out.size() < bytes || ink.pixels.size() < bytes) return;
    if (r.x >= w || r.y >= h) return;
    r.width = std::min(r.width, w - r.x);
    r.height = std::min(r.height, h - r.y);
    const double inv = 1.0 / static_cast<double>(view.zoom);
    auto source = [inv](uint32_t screen, float offset, uint32_t limit) {
        const double s = std::floor((static_cast<double>(screen) + 0.5) * inv + static_cast<double>(offset));
        return static_cast<uint32_t>(std::clamp(s, 0.0, static_cast<double>(limit - 1)));
    };
    std::vector<uint32_t> column(r.width);  // byte offset of each screen column's source pixel
    for (uint32_t i = 0; i < r.width; ++i) column[i] = 4 * source(r.x + i, view.offset_x, w);
    const size_t stride = size_t{4} * w;
    for (uint32_t row = r.y; row < r.y + r.height; ++row) {
        const size_t from = size_t{source(row, view.offset_y, h)} * stride;
        const uint8_t* desk = desktop.data() + from;
        const uint8_t* pen = ink.pixels.data() + from;
        uint8_t* o = out.data() + size_t{row} * stride + size_t{4} * r.x;
        for (uint32_t i = 0; i < r.width; ++i, o += 4) {
            const uint8_t* p = pen + column[i];
            const unsigned a = p[3];
            if (a == 0) {
                uint32_t px;
                std::memcpy(&px, desk + column[i], 4);
                px |= 0xFF000000u;
                std::memcpy(o, &px, 4);
                continue;
            }
            const uint8_t* d = desk + column[i];
            const unsigned na = 255 - a;
            o[0] = static_cast<uint8_t>((p[2] * a + d[0] * na + 127) / 255);
            o[1] = static_cast<uint8_t>((p[1] * a + d[1] * na + 127) / 255);
            o[2] = static_cast<uint8_t>((p[0] * a + d[2] * na + 127) / 255);
            o[3] = 255;
        }
    }
}

DirtyRect view_rect_on_screen(DirtyRect r, const MagnifierView& v, uint32_t w, uint32_t h) {
    auto span = [&](uint32_t from, uint32_t size, float offset, uint32_t limit) {
        const double lo = std::floor((static_cast<double>(from) - offset) * v.zoom) - 1.0;
        const double hi = std::ceil((static_cast<double>(from) + size - offset) * v.zoom) + 1.0;
        const auto a = static_cast<uint32_t>(std::clamp(lo, 0.0, static_cast<double>(limit)));
        const auto b = static_cast<uint32_t>(std::clamp(hi, 0.0, static_cast<double>(limit)));
        return std::pair{a, b - a};
    };
    const auto [x, width] = span(r.x, r.width, v.offset_x, w);
    const auto [y, height] = span(r.y, r.height, v.offset_y, h);
    return {x, y, width, height};
}

int32_t round_to_i32(float v) {
    if (std::isnan(v)) return 0;
    // A double holds both 32-bit limits exactly; a float would round the upper one to 2147483648.
    const double r = std::round(static_cast<double>(v));
    if (r <= static_cast<double>(std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
    if (r >= static_cast<double>(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(r);
}

// The whole window starts dirty because the zero-filled buffer is not yet what refresh writes for
// undrawn pixels.
MagnifierCore::MagnifierCore(uint32_t width, uint32_t height, MagnifierSurface& surface, Clock clock, StatusOut status)
    : window_(surface),
      clock_(std::move(clock)),
      status_out_(std::move(status)),
      w_(static_cast<float>(width)),
      h_(static_cast<float>(height)),
      ink_(width, height),
      bgra_(size_t{4} * width * height, 0),
      last_status_at_(clock_()),
      last_topmost_at_(last_status_at_),
      window_dirty_(DirtyRect{0, 0, width, height}) {}

// Ink is kept in desktop coordinates, so it stays on its spot while the view moves: screen x 960
// at zoom 2 and offset 480 is canvas x 960.
PointF MagnifierCore::canvas_point(float x, float y) const {
    return {x / current_.zoom + current_.offset_x, y / current_.zoom + current_.offset_y};
}

void MagnifierCore::handle_command(const MagnifierCommand& c) {
    using K = MagnifierCommand::Kind;
    switch (c.kind) {
        case K::StatusRequest:
            // Forgetting the last report makes the forced send below go out even when nothing
            // changed.
            last_status_.reset();
            break;
        case K::ZoomBy:
            target_ = zoom_about_point(target_, c.factor * target_.zoom, c.x * w_, c.y * h_, w_, h_);
            break;
        case K::PanBy: {
            const float z = clamp_zoom(target_.zoom);
            // Dividing by the zoom makes the fraction relative to what is visible: dx 0.5 at zoom
            // 2 on a width of 1920 moves 480 desktop pixels, half of the visible 960.
            const float ox = target_.offset_x + c.dx * w_ / target_.zoom;
            const float oy = target_.offset_y + c.dy * h_ / target_.zoom;
            target_ = {z, clampf(ox, 0.0f, w_ - w_ / z), clampf(oy, 0.0f, h_ - h_ / z)};
            break;
        }
        case K::Reset:
            target_ = MagnifierView{};
            break;
        case K::SetPen:
            pen_on_ = c.on;
            break;
        case K::SetColour:
            pen_colour_ = std::min<uint8_t>(c.index, 3);
            // Choosing a colour also switches the pen on.
            pen_on_ = true;
            break;
        case K::Undo:
            undo();
            break;
        case K::Clear:
            clear_ink(true);
            break;
    }
    // Commands can only open the window; closing is left to tick, once the easing has run out.
    show_if_zoomed();
    send_status(true);
}

void MagnifierCore::show_if_zoomed() {
    if (!(target_.zoom >= kShowZoom) || shown_) return;
    // Taken while the window is still unmapped, so the picture is the desktop's alone.
    have_desktop_ = window_.capture(desktop_);
    last_capture_at_ = clock_();
    if (!have_desktop_) {
        // Nothing can show the way there: the transform goes to the target at once.
        if (transform_refused_ || !apply_transform(target_)) {
            transform_refused_ = true;
            cannot_show();
            return;
        }
        current_ = transform_view_ = target_;
        transformed_ = true;
    }
    compose_all_ = true;
    shown_ = true;
    window_.show();
    last_topmost_at_ = clock_();
    window_.raise();
    log::info(kLog, "{}", kZoomedIn);
}

// Neither a picture nor a transform: the window would take the screen's input and show
// nothing, so it stays hidden and the report says the desktop is not enlarged.
void MagnifierCore::cannot_show() {
    current_ = target_ = MagnifierView{};
    if (cannot_show_logged_) return;
    cannot_show_logged_ = true;
    log::warn(kLog, "{}", kCannotShow);
}

bool MagnifierCore::apply_transform(const MagnifierView& v) {
    return window_.set_transform(v.zoom, round_to_i32(v.offset_x), round_to_i32(v.offset_y));
}

// The own view is drawn at once: until then the window shows only ink over a desktop that is
// no longer enlarged.
void MagnifierCore::drop_transform() {
    // The transform showed the live desktop; the picture from before it may be long out of date.
    if (window_.live_capture() && window_.capture(scratch_)) desktop_.swap(scratch_);
    last_capture_at_ = clock_();
    window_.set_transform(1.0f, 0, 0);
    transformed_ = false;
    compose_all_ = true;
    refresh();
}

// The transform only for a view at rest; a moving view is drawn by the window from the capture.
void MagnifierCore::settle_presentation() {
    const bool settled = !gesture_ && current_ == target_;
    if (!settled || current_.zoom < kShowZoom) {
        if (transformed_ && have_desktop_) drop_transform();
        return;
    }
    if (transform_refused_ || (transformed_ && transform_view_ == current_)) return;
    if (apply_transform(current_)) {
        const bool was_own_view = !transformed_;
        transformed_ = true;
        transform_view_ = current_;
        if (was_own_view) {  // at once: the transform enlarges the window's enlarged picture too
            compose_all_ = true;
            refresh();
        }
        return;
    }
    transform_refused_ = true;
    transformed_ = false;
    compose_all_ = true;
    if (!have_desktop_) {
        close();
        cannot_show();
        send_status(true);
    }
}

void MagnifierCore::refresh_capture() {
    if (!own_view() || !window_.live_capture()) return;
    const auto now = clock_();
    if (now - last_capture_at_ < kCaptureInterval) return;
    last_capture_at_ = now;
    if (!window_.capture(scratch_) || scratch_ == desktop_) return;
    desktop_.swap(scratch_);
    compose_all_ = true;
}

void MagnifierCore::tick() {
    if (!shown_) return;
    if (!gesture_ && current_ != target_ && !have_desktop_) {
        current_ = target_;  // only the transform shows the view, and it is set for a settled one
    } else if (!gesture_ && current_ != target_) {
        float z = current_.zoom + (target_.zoom - current_.zoom) * kEase;
        float x = current_.offset_x + (target_.offset_x - current_.offset_x) * kEase;
        float y = current_.offset_y + (target_.offset_y - current_.offset_y) * kEase;
        if (std::fabs(z - target_.zoom) < 0.002f && std::fabs(x - target_.offset_x) < 0.5f &&
            std::fabs(y - target_.offset_y) < 0.5f) {
            z = target_.zoom;
            x = target_.offset_x;
            y = target_.offset_y;
        }
        z = clampf(z, kMinZoom, kMaxZoom);
        x = clampf(x, 0.0f, w_ - w_ / z);
        y = clampf(y, 0.0f, h_ - h_ / z);
        current_ = {z, x, y};
    }
    if (target_.zoom < kShowZoom && current_.zoom < kCloseZoom && touches_.empty()) {
        close();
        return;
    }
    settle_presentation();
    if (!shown_) return;
    const auto now = clock_();
    if (now - last_topmost_at_ > kRaiseInterval) {
        last_topmost_at_ = now;
        window_.raise();
    }
    refresh_capture();
    refresh();
    send_status(false);
}

void MagnifierCore::close() {
    shown_ = false;
    current_ = target_ = MagnifierView{};
    stroke_.reset();
    gesture_.reset();
    clear_ink(false);
    undo_.clear();
    window_.set_transform(1.0f, 0, 0);
    transformed_ = false;
    have_desktop_ = false;
    std::vector<uint8_t>().swap(desktop_);  // the pictures are kept only while zoomed
    std::vector<uint8_t>().swap(scratch_);
    compose_all_ = true;
    window_.hide();
    refresh();
    log::info(kLog, "{}", kZoomClosed);
    send_status(true);
}

void MagnifierCore::wheel_zoom(float steps, float x, float y) {
    target_ = zoom_about_point(target_, std::pow(kWheelStep, steps) * target_.zoom, x, y, w_, h_);
    send_status(true);
}

// An unchanged status is never repeated, even when forced. A change held back by the 100 ms
// interval is not lost: last_status_ keeps the older value, so a later tick finds the difference
// again.
void MagnifierCore::send_status(bool forced) {
    MagnifierStatus s;
    s.active = true;
    s.zoom_percent = zoom_percent(target_.zoom);
    s.pen_on = pen_on_;
    s.pen_colour = pen_colour_;
    s.undo_available = !undo_.empty();
    if (last_status_ && *last_status_ == s) return;
    const auto now = clock_();
    if (!forced && now - last_status_at_ < kStatusInterval) return;
    if (status_out_) status_out_(s);
    last_status_ = s;
    last_status_at_ = now;
}

void MagnifierCore::grow_window_dirty(DirtyRect r) {
    grow(window_dirty_, r);
}

void MagnifierCore::refresh() {
    const DirtyRect whole{0, 0, ink_.width, ink_.height};
    if (own_view()) {
        DirtyRect r = whole;
        if (!compose_all_ && composed_view_ == current_) {
            if (!window_dirty_) return;
            r = view_rect_on_screen(*window_dirty_, current_, ink_.width, ink_.height);
        }
        window_dirty_.reset();
        compose_all_ = false;
        composed_view_ = current_;
        if (r.width == 0 || r.height == 0) return;
        compose_view(desktop_, ink_, current_, r, bgra_);
        window_.present(bgra_, ink_.width, r, true);
        return;
    }
    if (compose_all_) {
        grow(window_dirty_, whole);
        compose_all_ = false;
    }
    if (!window_dirty_) return;
    const DirtyRect r = *window_dirty_;
    window_dirty_.reset();
    const size_t stride = size_t{4} * ink_.width;
    for (uint32_t row = r.y; row < r.y + r.height; ++row) {
        const uint8_t* src = ink_.pixels.data() + row * stride + size_t{4} * r.x;
        uint8_t* dst = bgra_.data() + row * stride + size_t{4} * r.x;
        for (uint32_t i = 0; i < r.width; ++i, src += 4, dst += 4) {
            uint32_t rgba;
            std::memcpy(&rgba, src, 4);
            if (rgba == 0) {  // most of the screen: nothing drawn there
                dst[0] = dst[1] = dst[2] = 0;
                dst[3] = 1;
                continue;
            }
            const unsigned a = std::max<unsigned>(src[3], 1);
            dst[0] = static_cast<uint8_t>(src[2] * a / 255);
            dst[1] = static_cast<uint8_t>(src[1] * a / 255);
            dst[2] = static_cast<uint8_t>(src[0] * a / 255);
            dst[3] = static_cast<uint8_t>(a);
        }
    }
    window_.present(bgra_, ink_.width, r, false);
}

// ---- gestures and pen ----

MagnifierCore::Gesture MagnifierCore::gesture_base() const {
    // Needs at least one touch, because the centroid divides by the count. Sorting by position
    // makes the measured pair independent of pointer ids; with three or more fingers it is the two
    // leftmost.
    std::vector<PointF> points;
    points.reserve(touches_.size());
    for (const auto& [id, p] : touches_) points.push_back(p);
    std::sort(points.begin(), points.end(),
              [](const PointF& a, const PointF& b) { return a.x < b.x || (a.x == b.x && a.y < b.y); });
    Gesture g;
    float sx = 0.0f;
    float sy = 0.0f;
    for (const auto& p : points) {
        sx += p.x;
        sy += p.y;
    }
    const float n = static_cast<float>(points.size());
    g.centroid = {sx / n, sy / n};
    g.two_plus = points.size() >= 2;
    // With one point there is no distance to measure; a pinch needs two.
    if (g.two_plus) {
        const float dx = points[0].x - points[1].x;
        const float dy = points[0].y - points[1].y;
        // The floor of 1 keeps pointer_move from dividing by zero when two fingers meet.
        g.distance = std::max(std::sqrt(dx * dx + dy * dy), 1.0f);
    }
    return g;
}

// The first finger draws if the pen is on. A second one takes the stroke back and starts a
// gesture, and further fingers only renew the baseline so that the shifted centroid does not move
// the view.
void MagnifierCore::pointer_down(uint32_t id, float x, float y) {
    touches_[id] = {x, y};
    if (!gesture_) {
        if (touches_.size() == 1 && pen_on_) {
            const PointF p = canvas_point(x, y);
            // Keeps a full copy of the ink, from which cancelling or the undo entry later takes
            // just the touched rectangle. The segment from p to itself leaves a dot for a plain
            // tap.
            stroke_ = ActiveStroke{ink_.pixels, p, std::nullopt, id};
            draw_stroke_segment(p);
            return;
        }
        cancel_stroke();
    }
    gesture_ = gesture_base();
    // Drops any easing still pending, so the view does not drift once the fingers lift.
    target_ = current_;
}

void MagnifierCore::cancel_stroke() {
    if (!stroke_) return;
    if (stroke_->dirty) {
        const DirtyRect r = *stroke_->dirty;
        blit_rows(ink_, r, crop_canvas(stroke_->before, ink_.width, r));
        grow_window_dirty(r);
    }
    stroke_.reset();
}

void MagnifierCore::pointer_move(uint32_t id, float x, float y) {
    auto it = touches_.find(id);
    if (it == touches_.end()) return;
    it->second = {x, y};
    if (stroke_ && stroke_->owner == id) {
        draw_stroke_segment(canvas_point(x, y));
        return;
    }
    if (!gesture_) return;
    const Gesture old = *gesture_;
    const Gesture now = gesture_base();
    float z = (old.two_plus && now.two_plus) ? now.distance / old.distance * current_.zoom : current_.zoom;
    z = clampf(z, kMinZoom, kMaxZoom);
    const float ox = old.centroid.x / current_.zoom + current_.offset_x - now.centroid.x / z;
    const float oy = old.centroid.y / current_.zoom + current_.offset_y - now.centroid.y / z;
    current_ = target_ = {z, clampf(ox, 0.0f, w_ - w_ / z), clampf(oy, 0.0f, h_ - h_ / z)};
    gesture_ = now;
    settle_presentation();  // a transform in force gives way to the window's own moving view
}

void MagnifierCore::pointer_up(uint32_t id, std::optional<PointF> point) {
    touches_.erase(id);
    if (stroke_ && stroke_->owner == id) {
        if (point) draw_stroke_segment(canvas_point(point->x, point->y));
        ActiveStroke done = std::move(*stroke_);
        stroke_.reset();
        // A stroke that changed nothing leaves no undo entry.
        if (done.dirty) push_undo(*done.dirty, crop_canvas(done.before, ink_.width, *done.dirty));
        send_status(true);
    }
    if (!gesture_) return;
    if (!touches_.empty()) {
        // The remaining fingers get a fresh baseline, or the next move would jump by the change of
        // centroid.
        gesture_ = gesture_base();
        target_ = current_;
        return;
    }
    gesture_.reset();
    if (current_.zoom < kReleaseResetZoom) target_ = MagnifierView{};
}

void MagnifierCore::draw_stroke_segment(PointF p) {
    if (!stroke_) return;
    // Dividing by the zoom keeps the width on screen constant: at zoom 4 the canvas radius is
    // 1.25.
    const float radius = kPenRadius / current_.zoom;
    const auto box = draw_ink_segment(ink_, stroke_->last.x, stroke_->last.y, p.x, p.y, radius,
                                      kPenColours[std::min<uint8_t>(pen_colour_, 3)]);
    // Without a box the last point stays put, so the next segment starts from there and leaves no
    // gap.
    if (!box) return;
    grow(stroke_->dirty, *box);
    stroke_->last = p;
    grow_window_dirty(*box);
}

void MagnifierCore::push_undo(DirtyRect rect, std::vector<uint8_t> pixels) {
    undo_.push_back(UndoEntry{rect, std::move(pixels)});
    if (undo_.size() > kMagnifierUndoLimit) undo_.pop_front();
}

void MagnifierCore::clear_ink(bool undoable) {
    const DirtyRect all{0, 0, ink_.width, ink_.height};
    if (undoable) {
        bool drawn = false;
        // Looks at alpha bytes only and stops at the first one set. Clearing an empty canvas thus
        // uses up none of the 30 undo slots.
        for (size_t i = 3; i < ink_.pixels.size() && !drawn; i += 4) drawn = ink_.pixels[i] != 0;
        if (drawn) push_undo(all, ink_.pixels);
    }
    ink_ = Canvas(ink_.width, ink_.height);
    grow_window_dirty(all);
}

// Entries must be restored newest first, since each holds the pixels from just before its own
// change and rectangles may overlap.
void MagnifierCore::undo() {
    if (undo_.empty()) return;
    UndoEntry e = std::move(undo_.back());
    undo_.pop_back();
    blit_rows(ink_, e.rect, e.pixels);
    grow_window_dirty(e.rect);
}

}  // namespace vorlana
