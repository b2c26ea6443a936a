#include "screen/mirroring_screen.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "screen/dialogs.hpp"
#include "screen/elements.hpp"
#include "screen/files_panel.hpp"
#include "screen/palette.hpp"
#include "screen/text.hpp"
#include "screen/toolbar.hpp"

namespace vorlana {

namespace {

using namespace palette;

constexpr std::string_view kSuspendedTitle = "Bağlantı koptu";
constexpr std::string_view kSuspendedLine1 = "Öğretmen cihazı yeniden bağlanıyor…";
constexpr std::string_view kSuspendedLine2 = "Dosyalar korunuyor.";
constexpr std::string_view kAsleepTitle = "Telefon uyku modunda";
constexpr std::string_view kAsleepLine1 = "Telefonun kilidi açılınca görüntü";
constexpr std::string_view kAsleepLine2 = "kaldığı yerden devam eder.";

constexpr uint32_t kPinnedFrame = pack_rgba(148, 163, 184, 255);
constexpr uint32_t kCloseDisc = pack_rgba(214, 84, 84, 255);
constexpr uint32_t kGraphite = pack_rgb(30, 41, 59);

// 1/√5 of each side of the window holds the pinned picture.
constexpr float kPinnedFraction = 0.4472136f;

}  // namespace

// Both picture rectangles divide by these sides, so a zero side has to become "no size" here
// first.
std::optional<VideoSize> usable_video_size(std::optional<VideoSize> size) {
    if (!size || size->first == 0 || size->second == 0) return std::nullopt;
    return size;
}

std::optional<VideoSize> displayed_video_size(std::optional<VideoSize> decoded, uint8_t rotation) {
    auto size = usable_video_size(decoded);
    // Only the low bit matters: rotation 1 or 3 turns 1920 × 1080 into 1080 × 1920, while 0 and 2
    // keep it. ScreenInput::video_size is already swapped and must not pass through here again.
    if (size && (rotation & 1) != 0) std::swap(size->first, size->second);
    return size;
}

float mirroring_board_width(float W, float P, float f) {
    return W - P * f;
}

Rect live_picture_rect(std::optional<VideoSize> size, float bw, float H) {
    size = usable_video_size(size);
    if (!size) return Rect{0.0f, 0.0f, bw, H};
    const float vw = static_cast<float>(size->first);
    const float vh = static_cast<float>(size->second);
    // The tighter side sets the scale. A 1080 × 1920 picture in a 1920 × 1080 area gets k =
    // min(1.78, 0.5625), so it is 607.5 wide, 1080 high and starts at x = 656.25.
    const float k = std::min(bw / vw, H / vh);
    const float w = vw * k;
    const float h = vh * k;
    return Rect{(bw - w) / 2.0f, (H - h) / 2.0f, w, h};
}

// The corner is fixed at 16s, 16s. The frame bars and the close button repeat that offset instead
// of reading the picture's x and y, so a change here must be made there too.
Rect pinned_picture_rect(std::optional<VideoSize> size, float W, float H, float s) {
    const float max_w = kPinnedFraction * W;
    const float max_h = kPinnedFraction * H;
    size = usable_video_size(size);
    if (!size) return Rect{16.0f * s, 16.0f * s, max_w, max_h};
    const float vw = static_cast<float>(size->first);
    const float vh = static_cast<float>(size->second);
    const float k = std::min(max_w / vw, max_h / vh);
    return Rect{16.0f * s, 16.0f * s, vw * k, vh * k};
}

// The bars lie outside the picture, between 13s and 16s at the top left. Top and bottom are 6s
// wider than the picture and so cover the corners; the side bars span only its height, and no two
// bars overlap.
std::array<Rect, 4> pinned_frame_bars(Rect picture, float s) {
    const float w = picture.width;
    const float h = picture.height;
    return {Rect{13.0f * s, 13.0f * s, w + 6.0f * s, 3.0f * s}, Rect{13.0f * s, 16.0f * s + h, w + 6.0f * s, 3.0f * s},
            Rect{13.0f * s, 16.0f * s, 3.0f * s, h}, Rect{16.0f * s + w, 16.0f * s, 3.0f * s, h}};
}

// Centred 12s below the picture: at s = 1 a 400 × 300 picture puts the button at x = 194, y = 328.
Rect pinned_close_button(Rect picture, float s) {
    return Rect{16.0f * s + picture.width / 2.0f - 22.0f * s, 16.0f * s + picture.height + 12.0f * s, 44.0f * s,
                44.0f * s};
}

std::vector<std::string_view> mirroring_status_chips(bool live, bool remote_input_off, bool document_camera,
                                                     uint8_t tool, uint8_t privacy) {
    std::vector<std::string_view> chips;
    if (!live) return chips;
    // The remote-control chip applies only to the Touch tool (0), and it comes first, so a privacy
    // chip moves down to second place.
    if (remote_input_off && !document_camera && tool == 0) chips.push_back(kChipRemoteOff);
    if (privacy == 2) {
        chips.push_back(kChipStopped);
    } else if (privacy == 1) {
        chips.push_back(document_camera ? kChipFrozen : kChipPaused);
    }
    return chips;
}

// The stack has a pitch of 54s: tops at 16s, 70s, 124s.
float mirroring_chip_top(size_t index, float s) {
    return 16.0f * s + 54.0f * s * static_cast<float>(index);
}

Rect toolbar_toggle_square(float W, float H, float s) {
    return Rect{W - 80.0f * s, H - 80.0f * s, 64.0f * s, 64.0f * s};
}

// The sine is zero at both ends of the movement, so the disc rests at 64s whether the toolbar is
// closed or open and swells to 69.12s halfway.
float toolbar_toggle_diameter(float a, float s) {
    return (1.0f + 0.08f * std::sin(std::numbers::pi_v<float> * a)) * 64.0f * s;
}

PencilIcon toggle_pencil(float cx, float cy, float d, float a) {
    const float L = 0.56f * d;
    const float b = 0.075f * d;
    const float deg = std::numbers::pi_v<float> / 180.0f;
    // Tilted by −45° at rest, with the tip at the lower left, and by −59° halfway through the
    // toolbar's movement.
    const float theta = (-45.0f - 14.0f * std::sin(std::numbers::pi_v<float> * a)) * deg;
    const float ux = std::cos(theta);
    const float uy = std::sin(theta);
    // t runs along the axis (negative towards the tip), w across it.
    auto at = [&](float t, float w) { return PointF{cx + t * ux - w * uy, cy + t * uy + w * ux}; };
    const PointF tip = at(-0.5f * L, 0.0f);
    PencilIcon p;
    p.cone = {tip, at(-0.28f * L, b), at(-0.28f * L, -b)};
    // At 0.42L the cone is about 0.36b wide on either side of the axis, so the graphite's edges
    // follow the cone's. Change one and the other has to follow.
    p.graphite = {tip, at(-0.42f * L, 0.36f * b), at(-0.42f * L, -0.36f * b)};
    p.body = {at(-0.2625f * L, -b), at(0.305f * L, -b), at(0.305f * L, b), at(-0.2625f * L, b)};
    p.cap = {at(0.34f * L, -b), at(0.5f * L, -b), at(0.5f * L, b), at(0.34f * L, b)};
    return p;
}

// 230s and 75s are half the card's 460s × 150s. It starts 16s below the centre at eased = 0 and
// rises to it at 1.
PointF waiting_card_origin(Rect area, float eased, float s) {
    return PointF{area.x + area.width / 2.0f - 230.0f * s,
                  area.y + area.height / 2.0f + (1.0f - eased) * 16.0f * s - 75.0f * s};
}

}  // namespace vorlana

namespace vorlana {

namespace {

// Fast at first, slow at the end: 0.5 gives 0.875. Above 1 the result would overshoot 1, so the
// caller caps its input.
float ease_out_cubic(float n) {
    const float r = 1.0f - n;
    return 1.0f - r * r * r;
}

// An absent mode means live, so a false result guarantees that picture_mode holds a value.
bool is_live(const ScreenInput& in) {
    return !in.picture_mode || *in.picture_mode == PictureMode::Live;
}

void draw_pinned_picture(PaintContext& ctx, const Rect& picture) {
    Canvas& cv = ctx.canvas();
    const float s = ctx.s;
    for (const Rect& bar : pinned_frame_bars(picture, s)) {
        put_rounded_rect(cv, bar.x, bar.y, bar.width, bar.height, 0.0f, kPinnedFrame);
    }
    const Rect close = pinned_close_button(picture, s);
    put_rounded_rect(cv, close.x, close.y, close.width, close.height, 22.0f * s, kCloseDisc);
    const float cx = close.x + 22.0f * s;
    const float cy = close.y + 22.0f * s;
    const float e = 8.8f * s;
    const uint32_t white = ink_paint(255, 255, 255);
    draw_ink_segment(cv, cx - e, cy - e, cx + e, cy + e, 2.5f * s, white);
    draw_ink_segment(cv, cx - e, cy + e, cx + e, cy - e, 2.5f * s, white);
    ctx.layout.regions.push_back(HitRegion::of(UiActionKind::HidePicture, close));
    ctx.layout.blockers.push_back(close);
}

// The card over a sleeping phone's or a dropped link's picture; the picture shows through
// darkened.
void draw_waiting_overlay(PaintContext& ctx, const Rect& area) {
    const ScreenInput& in = ctx.in;
    Canvas& cv = ctx.canvas();
    const float s = ctx.s;
    const float e = ease_out_cubic(std::min(in.anim.overlay_fade, 1.0f));
    const auto alpha = static_cast<uint8_t>(std::min(std::max(150.0f * e, 0.0f), 255.0f));
    put_rounded_rect(cv, area.x, area.y, area.width, area.height, 0.0f, pack_rgba(0, 0, 0, alpha));

    const PointF o = waiting_card_origin(area, e, s);
    fill_wood_framed_slate(cv, o.x, o.y, 460.0f * s, 150.0f * s, 22.0f * s, false, o.x + 8.0f * s, o.y + 8.0f * s,
                           444.0f * s, 134.0f * s, 16.4f * s, kSlate);
    const float ix = o.x + 56.0f * s;
    const float iy = o.y + 75.0f * s;
    if (in.anim.suspended) {
        draw_spinner(cv, ix, iy, 24.0f * s, in.anim.anim_clock, s);
    } else {
        const float r = 24.0f * s;
        fill_chalk_rounded_rect(cv, ix - r, iy - r, 2.0f * r, 2.0f * r, r, kGold, 0.95f);
        const float m = 20.4f * s;
        const float mx = ix + 10.8f * s;
        const float my = iy - 8.4f * s;
        put_rounded_rect(cv, mx - m, my - m, 2.0f * m, 2.0f * m, m, pack_rgba(40, 66, 51, 255));
    }
    const bool suspended = in.anim.suspended;
    const float tx = o.x + 100.0f * s;
    draw_text(cv, ctx.fonts.bold, suspended ? kSuspendedTitle : kAsleepTitle, tx, o.y + 62.0f * s, 24.0f * s,
              kChalkWhite, 1.0f);
    draw_text(cv, ctx.fonts.regular, suspended ? kSuspendedLine1 : kAsleepLine1, tx, o.y + 94.0f * s, 16.0f * s,
              kSecondary, 1.0f);
    draw_text(cv, ctx.fonts.regular, suspended ? kSuspendedLine2 : kAsleepLine2, tx, o.y + 116.0f * s, 16.0f * s,
              kSecondary, 1.0f);
    if (e < 1.0f) fade_rect(cv, o.x, o.y, 460.0f * s, 150.0f * s, e);
}

void draw_compact_files_panel(PaintContext& ctx, float bw) {
    const ScreenInput& in = ctx.in;
    const float s = ctx.s;
    // Fully open, the panel ends 16s from the right edge. Its bottom is at H − 96s, 16s above the
    // toolbar toggle, which starts at H − 80s.
    const Rect panel{bw, 16.0f * s, ctx.P - 16.0f * s, ctx.H - 48.0f * s - 64.0f * s};
    const FilesListLayout list = draw_files_panel(ctx.canvas(), ctx.layout.regions, ctx.fonts, panel, 18.0f * s,
                                                  in.files, in.anim.file_glow, s, true);
    ctx.layout.blockers.push_back(panel);
    // The list geometry is published only for a panel at rest; until then files_list stays empty,
    // though the blocker above already covers the panel.
    if (in.files.open >= 1.0f) {
        ctx.layout.files_list = list;
        return;
    }
    // Nothing in a moving panel can be pressed.
    std::erase_if(ctx.layout.regions, [&](const HitRegion& r) {
        // A region belongs to the panel if its top-left corner lies inside. The toggle and the
        // toolbar are drawn after this and keep their regions.
        return r.rect.x >= panel.x && r.rect.x < panel.x + panel.width && r.rect.y >= panel.y &&
               r.rect.y < panel.y + panel.height;
    });
}

void draw_toolbar_toggle(PaintContext& ctx) {
    Canvas& cv = ctx.canvas();
    const float s = ctx.s;
    const float a = ctx.in.toolbar;
    const Rect square = toolbar_toggle_square(ctx.W, ctx.H, s);
    const float cx = square.x + 32.0f * s;
    const float cy = square.y + 32.0f * s;
    const float d = toolbar_toggle_diameter(a, s);
    const float inner = d - 10.0f * s;
    const float radius = std::max(d / 2.0f - 3.5f * s, 0.0f);
    fill_wood_framed_slate(cv, cx - d / 2.0f, cy - d / 2.0f, d, d, d / 2.0f, false, cx - d / 2.0f + 5.0f * s,
                           cy - d / 2.0f + 5.0f * s, inner, inner, radius, kSlate);
    if (a > 0.0f) {
        fill_chalk_rounded_rect(cv, cx - d / 2.0f + 5.0f * s, cy - d / 2.0f + 5.0f * s, inner, inner, radius, kGold,
                                0.3f * a);
    }
    const PencilIcon pencil = toggle_pencil(cx, cy, d, a);
    const uint32_t white = pack_rgb(255, 255, 255);
    fill_polygon(cv, pencil.cone, white);
    fill_polygon(cv, pencil.graphite, kGraphite);
    fill_polygon(cv, pencil.body, white);
    fill_polygon(cv, pencil.cap, white);
    ctx.layout.regions.push_back(HitRegion::of(UiActionKind::ToggleToolbar, square));
    ctx.layout.blockers.push_back(square);
}

}  // namespace

float mirroring_board_width(const PaintContext& ctx) {
    return mirroring_board_width(ctx.W, ctx.P, ctx.in.files.open);
}

// Repeats the chip selection of draw_mirroring_screen, so both must pass the same arguments or
// this position drifts from the notice's.
float mirroring_next_chip_top(const PaintContext& ctx) {
    const ScreenInput& in = ctx.in;
    const size_t chips = mirroring_status_chips(is_live(in), in.remote_input_off, in.document_camera,
                                                static_cast<uint8_t>(in.tools.tool), in.privacy)
                             .size();
    return mirroring_chip_top(chips, ctx.s);
}

void draw_mirroring_screen(PaintContext& ctx) {
    const ScreenInput& in = ctx.in;
    ScreenLayout& out = ctx.layout;
    const float s = ctx.s;
    const float bw = mirroring_board_width(ctx);
    const bool live = is_live(in);
    const auto size = usable_video_size(in.video_size);
    out.ink_area = Rect{0.0f, 0.0f, bw, ctx.H};

    // Stays zero for a hidden picture, which leaves the published origin and size zero as well.
    Rect picture{};
    if (live) {
        picture = live_picture_rect(size, bw, ctx.H);
    } else if (*in.picture_mode == PictureMode::Pinned) {
        picture = pinned_picture_rect(size, ctx.W, ctx.H, s);
        draw_pinned_picture(ctx, picture);
    }
    out.picture_origin = PointF{picture.x, picture.y};
    out.picture_size = PointF{picture.width, picture.height};

    if (live && in.anim.overlay_fade > 0.0f) draw_waiting_overlay(ctx, picture);

    const auto chips = mirroring_status_chips(live, in.remote_input_off, in.document_camera,
                                              static_cast<uint8_t>(in.tools.tool), in.privacy);
    for (size_t i = 0; i < chips.size(); ++i)
        draw_chip(ctx.canvas(), ctx.fonts, mirroring_chip_top(i, s), chips[i], bw, s);
    // Uses the slot after the last chip: 16s with none, 124s with two.
    if (in.notice) {
        draw_notice_chip(ctx.canvas(), ctx.fonts, *in.notice, in.anim.notice_fade, mirroring_chip_top(chips.size(), s),
                         bw, s);
    }

    if (in.files.open > 0.0f) draw_compact_files_panel(ctx, bw);
    draw_toolbar_toggle(ctx);
    if (in.toolbar > 0.0f) draw_toolbar(ctx, live);
}

}  // namespace vorlana
