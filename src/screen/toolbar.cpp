/*
 * Lays out the bar at the bottom of the window, paints it and registers where it can be pressed.
 * toolbar_geometry works out the rectangles from the window size, the scale and how far the bar
 * has opened; draw_toolbar hands that one result both to paint_toolbar and to the hit regions, so
 * what is seen and what is pressed coincide. Painting goes through paint_memo under a key of the
 * state it depends on, while regions and blockers are added on each call. The live layout has the
 * touch tool, whiteboard and navigation buttons that the whiteboard layout lacks.
 */
#include "screen/toolbar.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <span>

#include "screen/canvas.hpp"
#include "screen/elements.hpp"
#include "screen/paint_memo.hpp"
#include "screen/palette.hpp"
#include "screen/text.hpp"

namespace vorlana {

namespace {

using namespace palette;

// Indexed by the tool's number, so the order must follow the values of InkTool.
constexpr std::string_view kToolLabels[] = {"Dokunma", "Kalem", "Silgi"};
constexpr std::string_view kClearLabel = "Temizle";
constexpr std::string_view kStopLabel = "Durdur";
constexpr std::string_view kExitLabel = "Çıkış";
constexpr std::string_view kPenWidthLabel = "Kalem kalınlığı";
constexpr std::string_view kEraserSizeLabel = "Silgi boyutu";

constexpr uint32_t kPenColours[] = {pack_rgb(220, 38, 38), pack_rgb(37, 99, 235), pack_rgb(250, 204, 21),
                                    pack_rgb(17, 17, 17)};
constexpr uint32_t kBadgeColour = pack_rgb(236, 112, 112);

// Slot advances and widths of the items, in design units.
constexpr float kMargin = 12.0f;
constexpr float kGroupGap = 14.0f;
constexpr float kToolWidth = 96.0f;
// A slot is the item's width plus the space after it: 96 + 8 here, and 200 + 22 for the track.
// kGroupGap comes on top between groups.
constexpr float kToolSlot = 104.0f;
constexpr float kSwatch = 44.0f;
constexpr float kSwatchSlot = 52.0f;
constexpr float kPreview = 56.0f;
constexpr float kPreviewSlot = 64.0f;
constexpr float kTrack = 200.0f;
constexpr float kTrackSlot = 222.0f;
constexpr float kIconButton = 72.0f;
constexpr float kIconSlot = 80.0f;
constexpr float kBarHeight = 80.0f;
constexpr float kButtonHeight = 56.0f;

}  // namespace

ToolbarGeometry toolbar_geometry(float W, float H, float s, float a, bool live) {
    ToolbarGeometry g;
    g.design_width = live ? kToolbarLiveWidth : kToolbarWhiteboardWidth;
    const float available = W - 48.0f * s - 64.0f * s;
    // The bar keeps the screen's scale until it is too wide, then shrinks as a whole. With s = 1,
    // a design width of 1200 in 900 available pixels gives k = 0.75, so the bar is 60 pixels high
    // instead of 80.
    const float k = std::min(s, available / g.design_width);
    g.k = k;
    // Centred in what is left after 16s on the left and 96s on the right, so the bar sits left of
    // the window's middle.
    const float x = (available - g.design_width * k) / 2.0f + 16.0f * s;
    // The bar slides up as it opens: 40s too low at a = 0, 20s at a = 0.5, and 16s above the
    // window's bottom edge at a = 1.
    const float y = H - 16.0f * s - kBarHeight * k + (1.0f - a) * 40.0f * s;
    g.bar = Rect{x, y, g.design_width * k, kBarHeight * k};
    g.button_top = y + 12.0f * k;
    g.button_height = kButtonHeight * k;
    g.icon = 0.42f * g.button_height;
    const float yb = g.button_top;

    // Offsets are summed in design units, where they are whole numbers, and scaled once.
    float at = kMargin;
    // Places an item at the running offset, then moves the offset on, so the order of the calls
    // below is the order on screen. The advance is separate from the width so that it can include
    // a group gap.
    auto button = [&](float width, float advance) {
        Rect r{x + at * k, yb, width * k, g.button_height};
        at += advance;
        return r;
    };
    for (int i = 0; i < (live ? 3 : 2); ++i) g.tools.push_back(button(kToolWidth, kToolSlot));
    at += kGroupGap;
    for (Rect& sw : g.swatches) {
        sw = Rect{x + at * k, yb + 6.0f * k, kSwatch * k, kSwatch * k};
        at += kSwatchSlot;
    }
    at += kGroupGap;
    g.preview = button(kPreview, kPreviewSlot);
    g.track_x = x + at * k;
    g.track_length = kTrack * k;
    g.track_y = yb + 0.66f * g.button_height;
    // Reaches 12 units past both ends of the track (12 + 200 + 12 = 224), the knob's radius, so
    // the knob can be grabbed whole at 0 and at 1.
    g.slider_hit = Rect{g.track_x - 12.0f * k, y, 224.0f * k, kBarHeight * k};
    at += kTrackSlot;
    g.clear = button(kToolWidth, kToolSlot);
    g.undo = button(kIconButton, kIconSlot);
    g.snapshot = button(kIconButton, kIconSlot + kGroupGap);
    g.files = button(kIconButton, kIconSlot + kGroupGap);
    // The whiteboard layout leaves these two lists empty, and the loops that paint and register
    // them then do nothing.
    if (live) {
        g.whiteboard.push_back(button(kIconButton, kIconSlot + kGroupGap));
        for (int i = 0; i < 3; ++i) g.nav.push_back(button(kIconButton, kIconSlot));
        at += kGroupGap;
    }
    // Nothing compares the final offset with g.design_width, so a changed slot or gap needs the
    // matching width constant changed too, or the bar's right margin is off.
    g.last = button(kToolWidth, kToolWidth + kMargin);
    return g;
}

namespace {

uint8_t channel(float v) {
    return static_cast<uint8_t>(std::clamp(std::round(v), 0.0f, 255.0f));
}

uint32_t pen_colour(uint64_t index) {
    return kPenColours[std::min<uint64_t>(index, 3)];
}

PointF centre_of(const Rect& r) {
    return PointF{r.x + r.width / 2.0f, r.y + r.height / 2.0f};
}

// Joins the points as an open line; fewer than two points draw nothing.
void chalk_path(Canvas& cv, std::span<const PointF> points, float half_width, uint32_t colour) {
    for (size_t i = 1; i < points.size(); ++i) {
        draw_chalk_line(cv, points[i - 1].x, points[i - 1].y, points[i].x, points[i].y, half_width, colour, 1.0f);
    }
}

void chalk_disc(Canvas& cv, float cx, float cy, float r, uint32_t colour, float opacity) {
    fill_chalk_rounded_rect(cv, cx - r, cy - r, 2.0f * r, 2.0f * r, r, colour, opacity);
}

void undo_icon(Canvas& cv, PointF c, float G, float k) {
    const float deg = std::numbers::pi_v<float> / 180.0f;
    const PointF o{c.x + 0.05f * G, c.y + 0.12f * G};
    const float r = 0.38f * G;
    PointF arc[15];
    for (int i = 0; i <= 14; ++i) {
        // Fifteen points from -170° to 60° in steps of about 16.4°. As y grows downwards, the arc
        // runs clockwise from the left over the top to the lower right; the arrowhead sits on its
        // first point.
        const float a = (-170.0f + 230.0f / 14.0f * static_cast<float>(i)) * deg;
        arc[i] = PointF{o.x + r * std::cos(a), o.y + r * std::sin(a)};
    }
    chalk_path(cv, arc, 2.4f * k, kChalkWhite);
    const PointF p = arc[0];
    const float h = 0.26f * G;
    draw_chalk_line(cv, p.x, p.y, p.x - 0.75f * h, p.y - 0.7f * h, 2.4f * k, kChalkWhite, 1.0f);
    draw_chalk_line(cv, p.x, p.y, p.x + 0.85f * h, p.y - 0.5f * h, 2.4f * k, kChalkWhite, 1.0f);
}

void snapshot_icon(Canvas& cv, PointF c, float G, float k) {
    const float w = 2.4f * k;
    draw_chalk_line(cv, c.x, c.y - 0.45f * G, c.x, c.y + 0.12f * G, w, kChalkWhite, 1.0f);
    draw_chalk_line(cv, c.x - 0.24f * G, c.y - 0.1f * G, c.x, c.y + 0.14f * G, w, kChalkWhite, 1.0f);
    draw_chalk_line(cv, c.x + 0.24f * G, c.y - 0.1f * G, c.x, c.y + 0.14f * G, w, kChalkWhite, 1.0f);
    const PointF tray[] = {{c.x - 0.42f * G, c.y + 0.05f * G},
                           {c.x - 0.42f * G, c.y + 0.4f * G},
                           {c.x + 0.42f * G, c.y + 0.4f * G},
                           {c.x + 0.42f * G, c.y + 0.05f * G}};
    chalk_path(cv, tray, w, kChalkWhite);
}

void easel_icon(Canvas& cv, PointF c, float k) {
    const float w = 31.36f * k;
    const float h = 21.28f * k;
    const float bx = c.x - 15.68f * k;
    // The extra 2.8 units lift the board above the centre to make room for the legs, which reach
    // 9.52 units below it.
    const float by = c.y - 10.64f * k - 2.8f * k;
    draw_chalk_outline(cv, bx, by, w, h, 3.0f * k, kChalkWhite, 1.5f * k, 41);
    const PointF p0{bx + 0.18f * w, by + 0.55f * h};
    const PointF zig[] = {p0,
                          {p0.x + 0.16f * w, p0.y - 0.22f * h},
                          {p0.x + 0.32f * w, p0.y + 0.12f * h},
                          {p0.x + 0.48f * w, p0.y - 0.18f * h},
                          {p0.x + 0.64f * w, p0.y + 0.1f * h}};
    chalk_path(cv, zig, 1.6f * k, kGold);
    const float bottom = by + h;
    draw_chalk_line(cv, c.x - 0.22f * w, bottom, c.x - 0.34f * w, bottom + 9.52f * k, 1.8f * k, kChalkWhite, 1.0f);
    draw_chalk_line(cv, c.x + 0.22f * w, bottom, c.x + 0.34f * w, bottom + 9.52f * k, 1.8f * k, kChalkWhite, 1.0f);
}

void nav_icon(Canvas& cv, int key, PointF c, float G, float k) {
    if (key == kNavBack) {
        const PointF chevron[] = {
            {c.x + 0.2f * G, c.y - 0.45f * G}, {c.x - 0.25f * G, c.y}, {c.x + 0.2f * G, c.y + 0.45f * G}};
        chalk_path(cv, chevron, 2.6f * k, kChalkWhite);
    } else if (key == kNavHome) {
        draw_chalk_outline(cv, c.x - G / 2.0f, c.y - G / 2.0f, G, G, G / 2.0f, kChalkWhite, 2.08f * k, 42);
    } else {
        for (const float dx : {-0.34f * G, 0.0f, 0.34f * G}) {
            draw_chalk_line(cv, c.x + dx, c.y - 0.45f * G, c.x + dx, c.y + 0.45f * G, 2.21f * k, kChalkWhite, 1.0f);
        }
    }
}

// Draws the button with an empty label; the caller paints the icon afterwards, or the button would
// cover it.
void icon_button(PaintContext& ctx, const Rect& r, uint32_t colour) {
    draw_button(ctx.canvas(), ctx.fonts, r.x, r.y, r.width, r.height, "", colour, ctx.s);
}

}  // namespace

namespace {

// Paints from back to front: the slate first, then the items, and the fade over all of it last.
// State newly read here also has to go into the key in draw_toolbar.
void paint_toolbar(PaintContext& ctx, const ToolbarGeometry& g, bool live) {
    const ScreenInput& in = ctx.in;
    const float s = ctx.s;
    const float a = in.toolbar;
    Canvas& cv = ctx.canvas();
    const float k = g.k;
    const float G = g.icon;
    const float yb = g.button_top;
    const Rect& bar = g.bar;

    fill_wood_framed_slate(cv, bar.x, bar.y, bar.width, bar.height, 18.0f * k, false, bar.x + 6.0f * k,
                           bar.y + 6.0f * k, bar.width - 12.0f * k, 68.0f * k, 13.8f * k, kSlate);

    // Tools: the current one in gold, easing over from the previous one.
    const auto current = static_cast<uint8_t>(in.tools.tool);
    const float eased = ease_in_out_cubic(in.anim.tool_change);
    const uint8_t first_tool = live ? 0 : 1;
    for (size_t i = 0; i < g.tools.size(); ++i) {
        const auto tool = static_cast<uint8_t>(first_tool + i);
        const float h = tool_highlight(tool, current, in.anim.previous_tool, eased);
        // Blends from chalk (238, 238, 228) at h = 0 to gold (248, 222, 120) at h = 1; halfway it
        // is (243, 230, 174).
        const uint32_t colour =
            pack_rgb(channel(238.0f + 10.0f * h), channel(238.0f - 16.0f * h), channel(228.0f - 108.0f * h));
        const Rect& r = g.tools[i];
        draw_button(cv, ctx.fonts, r.x, r.y, r.width, r.height, kToolLabels[tool], colour, s);
    }

    // Swatches: the chosen colour ringed in gold (whatever the tool); the black one outlined so
    // that it shows on the slate.
    for (size_t i = 0; i < g.swatches.size(); ++i) {
        const Rect& r = g.swatches[i];
        const uint32_t colour = kPenColours[i];
        fill_chalk_rounded_rect(cv, r.x, r.y, r.width, r.height, 8.0f * k, colour, 0.95f);
        // Tests the three low bytes alike, so their channel order does not matter; of the pen
        // colours only (17, 17, 17) passes.
        const bool dark = (colour & 0xFF) < 60 && ((colour >> 8) & 0xFF) < 60 && ((colour >> 16) & 0xFF) < 60;
        // The ring is 5 units outside the 44-unit swatch on each side, hence 54. It takes the
        // place of the thin outline when the dark swatch is the chosen one.
        if (in.tools.pen_colour == i) {
            draw_chalk_outline(cv, r.x - 5.0f * k, yb + 1.0f * k, 54.0f * k, 54.0f * k, 12.0f * k, kGold, 2.0f * k,
                               static_cast<uint32_t>(50 + i));
        } else if (dark) {
            draw_chalk_outline(cv, r.x, r.y, r.width, r.height, 8.0f * k, kSecondary, 1.0f * k, 60);
        }
    }

    // Size preview and slider: the eraser's size with the eraser, else the pen's width (the
    // touch tool shows what the pen would draw).
    const bool eraser = in.tools.tool == InkTool::Eraser;
    const PointF pc = centre_of(g.preview);
    if (eraser) {
        // Capped at half the 56-unit preview so that it stays in its slot. With k = s the eraser
        // reaches the cap at a size of 18 / 70, about 0.26, and looks the same from there up.
        const float r = std::min((in.tools.eraser_size * 70.0f + 10.0f) * s, 28.0f * k);
        draw_chalk_outline(cv, pc.x - r, pc.y - r, 2.0f * r, 2.0f * r, r, kChalkWhite, 1.4f * k, 61);
    } else {
        const float r = std::min((in.tools.pen_width * 14.5f + 1.5f) * s, 28.0f * k);
        chalk_disc(cv, pc.x, pc.y, r, pen_colour(in.tools.pen_colour), 0.95f);
    }
    const float xL = g.track_x;
    draw_text(cv, ctx.fonts.regular, eraser ? kEraserSizeLabel : kPenWidthLabel, xL, yb + 17.0f * k, 16.0f * k,
              kSecondary, 1.0f);
    const float v = eraser ? in.tools.eraser_size : in.tools.pen_width;
    draw_chalk_line(cv, xL, g.track_y, xL + g.track_length, g.track_y, 2.0f * k, kSecondary, 0.5f);
    if (v > 0.0f) draw_chalk_line(cv, xL, g.track_y, xL + g.track_length * v, g.track_y, 3.2f * k, kGold, 1.0f);
    // The knob's centre lies at the fraction v of the track: 0.25 puts it 50 units along the 200.
    fill_chalk_rounded_rect(cv, xL + g.track_length * v - 12.0f * k, g.track_y - 12.0f * k, 24.0f * k, 24.0f * k,
                            12.0f * k, kChalkWhite, 0.95f);

    draw_button(cv, ctx.fonts, g.clear.x, g.clear.y, g.clear.width, g.clear.height, kClearLabel, kButton, s);
    icon_button(ctx, g.undo, kButton);
    undo_icon(cv, centre_of(g.undo), G, k);
    icon_button(ctx, g.snapshot, kButton);
    snapshot_icon(cv, centre_of(g.snapshot), G, k);

    icon_button(ctx, g.files, in.files.open > 0.5f ? kGold : kButton);
    const PointF fc = centre_of(g.files);
    draw_folder_icon(cv, fc.x - G / 2.0f, fc.y - G / 2.0f, G, G, k, true);
    const std::string badge = files_badge_text(in.files.rows.size());
    if (!badge.empty()) {
        const float bx = g.files.x + 65.4f * k;
        const float by = yb + 5.5f * k;
        // The sine is 0 at both ends of the pulse, so the badge starts and ends at 22 units and
        // swells to 1.45 × 22 = 31.9 in the middle. The digits keep their size.
        const float d = (1.0f + 0.45f * std::sin(std::numbers::pi_v<float> * in.anim.badge_pulse)) * 22.0f * k;
        chalk_disc(cv, bx, by, d / 2.0f, kBadgeColour, 0.95f);
        draw_text_centered(cv, ctx.fonts.bold, badge, bx, by + 0.33f * 15.0f * k, 15.0f * k, kWhite);
    }

    for (const Rect& r : g.whiteboard) {
        icon_button(ctx, r, kButton);
        easel_icon(cv, centre_of(r), k);
    }
    for (size_t i = 0; i < g.nav.size(); ++i) {
        icon_button(ctx, g.nav[i], kButton);
        // Counts up from kNavBack, as the hit regions do, so the key constants must be consecutive
        // and in the order of the buttons.
        nav_icon(cv, static_cast<int>(kNavBack + i), centre_of(g.nav[i]), G, k);
    }
    draw_button(cv, ctx.fonts, g.last.x, g.last.y, g.last.width, g.last.height, live ? kStopLabel : kExitLabel,
                live ? kRed : kGold, s);

    // Has to come last, so that the slate and everything on it fade together.
    if (a < 1.0f) fade_rect(cv, bar.x, bar.y, bar.width, bar.height, a);
}

}  // namespace

void draw_toolbar(PaintContext& ctx, bool live) {
    const ScreenInput& in = ctx.in;
    const float s = ctx.s;
    const float a = in.toolbar;
    Canvas& cv = ctx.canvas();
    const ToolbarGeometry g = toolbar_geometry(ctx.W, ctx.H, s, a, live);
    const Rect& bar = g.bar;
    const uint8_t first_tool = live ? 0 : 1;

    // Holds the state that changes the bar's look. A value the painting uses but the key lacks
    // could leave an outdated bar on screen.
    MemoKey key;
    key.add_canvas(cv).add(ctx.W).add(ctx.H).add(s).add(a).add(uint64_t{live});
    key.add(uint64_t{static_cast<uint8_t>(in.tools.tool)}).add(in.tools.pen_colour).add(in.tools.pen_width);
    key.add(in.tools.eraser_size).add(uint64_t{in.anim.previous_tool}).add(in.anim.tool_change);
    // The panel's opening goes in only as the yes or no that colours the button, so its animation
    // changes the key once and not on every frame.
    key.add(in.anim.badge_pulse).add(uint64_t{in.files.open > 0.5f}).add(uint64_t{in.files.rows.size()});
    // Everything the toolbar draws lies in its rectangle, from its top row on (the files panel
    // ends right above it); the margin is for the outlines' wobble.
    const Rect area{bar.x - 24.0f, bar.y, bar.width + 48.0f, bar.height + 24.0f};
    paint_memo(cv, MemoSlot::Toolbar, key, area, [&] { paint_toolbar(ctx, g, live); });

    // A moving toolbar cannot be pressed; while it opens it already keeps the pointer from
    // reaching the picture below.
    ScreenLayout& out = ctx.layout;
    if (a >= 1.0f) {
        // Each region carries the tool's number, not the button's position: the first button sends
        // 0 in the live layout and 1 on the whiteboard.
        for (size_t i = 0; i < g.tools.size(); ++i) {
            out.regions.push_back(
                HitRegion::of(UiActionKind::SelectTool, g.tools[i], static_cast<uint8_t>(first_tool + i)));
        }
        out.regions.push_back(HitRegion::of(UiActionKind::ClearInk, g.clear));
        out.regions.push_back(HitRegion::of(UiActionKind::UndoInk, g.undo));
        out.regions.push_back(HitRegion::of(UiActionKind::TakeSnapshot, g.snapshot));
        out.regions.push_back(HitRegion::of(UiActionKind::ToggleFilesPanel, g.files));
        for (const Rect& r : g.whiteboard) out.regions.push_back(HitRegion::of(UiActionKind::OpenWhiteboard, r));
        for (size_t i = 0; i < g.nav.size(); ++i) {
            out.regions.push_back(
                HitRegion::of(UiActionKind::PhoneNavKey, g.nav[i], static_cast<uint8_t>(kNavBack + i)));
        }
        out.regions.push_back(HitRegion::of(live ? UiActionKind::EndMirroring : UiActionKind::CloseWhiteboard, g.last));
        for (size_t i = 0; i < g.swatches.size(); ++i) {
            // The colour's index travels in the last argument; the one before it, which tools and
            // navigation keys use, stays 0.
            out.regions.push_back(HitRegion::of(UiActionKind::SelectColour, g.swatches[i], 0, i));
        }
        out.slider_present = 1;
        out.slider_hit = g.slider_hit;
        out.slider_track_x = g.track_x;
        out.slider_track_length = g.track_length;
    }
    // Depends on toolbar_open and not on a, so a bar that is still sliding away with the flag
    // cleared no longer blocks the pointer.
    if (in.tools.toolbar_open) out.blockers.push_back(bar);
}

// The two tools of a change share one highlight: at eased = 0.25 the new one has 0.25 and the old
// one 0.75. A previous_tool of 255 means there is none to ease from, so the current tool is fully
// lit at once. The current tool is tested first, which settles the case where both are the same.
float tool_highlight(uint8_t tool, uint8_t current_tool, uint8_t previous_tool, float eased) {
    if (tool == current_tool) return previous_tool == 255 ? 1.0f : eased;
    if (tool == previous_tool) return 1.0f - eased;
    return 0.0f;
}

std::string files_badge_text(size_t rows) {
    if (rows == 0) return {};
    // Keeps the badge to two characters, and the digit arithmetic below holds only for 1 to 9.
    if (rows >= 10) return "9+";
    return std::string(1, static_cast<char>('0' + rows));
}

}  // namespace vorlana
