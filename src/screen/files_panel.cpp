#include "screen/files_panel.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "common/text.hpp"
#include "screen/elements.hpp"
#include "screen/paint_memo.hpp"
#include "screen/palette.hpp"
#include "screen/text.hpp"

namespace vorlana {

namespace {

using namespace palette;

constexpr std::string_view kTitle = "Gelen dosyalar";
// Formatted through fmt::runtime, so a wrong placeholder is not caught at build time but throws
// when the panel is drawn. It must take exactly one number.
constexpr std::string_view kCountLine = "{} dosya · bağlantı bitince silinir";
constexpr std::string_view kNoFilesLine = "Bağlantı bitince silinir";
constexpr std::string_view kOpenFolder = "Klasörü aç";
constexpr std::string_view kEmptyLine1 = "Öğretmenin gönderdiği";
constexpr std::string_view kEmptyLine2 = "dosyalar burada görünür";

// Colour of the band across the page icon, and the word shown before the size of a complete file.
// draw_row indexes the table without a bounds check, so it needs an entry for every FileKind.
struct KindStyle {
    uint32_t band;
    std::string_view label;
};
// By FileKind value.
constexpr KindStyle kKinds[] = {
    {pack_rgba(234, 88, 12, 255), "Sunum"},        {pack_rgba(220, 38, 38, 255), "PDF belgesi"},
    {pack_rgba(37, 99, 235, 255), "Word belgesi"}, {pack_rgba(22, 163, 74, 255), "Tablo"},
    {pack_rgba(147, 51, 234, 255), "Resim"},       {pack_rgba(190, 18, 60, 255), "Video"},
    {pack_rgba(13, 148, 136, 255), "Ses"},         {pack_rgba(100, 116, 139, 255), "Arşiv"},
    {pack_rgba(148, 163, 184, 255), "Metin"},      {pack_rgba(107, 114, 128, 255), "Dosya"},
};

constexpr uint32_t kPage = pack_rgba(241, 245, 249, 255);
constexpr uint32_t kFold = pack_rgb(203, 213, 225);
// draw_row fades its highlight from these same three channel values; change them together, or a
// fading row would end in a visible patch.
constexpr uint32_t kListSlate = pack_rgba(40, 66, 51, 255);
constexpr uint32_t kScrollThumb = pack_rgba(184, 202, 188, 255);

// The text after the name's last ".", when that dot is neither its first nor its last character.
std::string_view extension_of(std::string_view name) {
    const size_t dot = name.rfind('.');
    // "a.tar.gz" gives "gz", while ".profile" and "notes." give nothing. The result is a view into
    // `name` and lives only as long as it does.
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) return {};
    return name.substr(dot + 1);
}

uint8_t channel(float v) {
    return static_cast<uint8_t>(std::clamp(std::round(v), 0.0f, 255.0f));
}

// A list canvas side in whole pixels: at least one, and never more than the window could show.
uint32_t list_side(float v) {
    // The negated test sends NaN and negative sides to 1 as well, before the conversion to an
    // unsigned type.
    if (!(v >= 1.0f)) return 1;
    return static_cast<uint32_t>(std::min(std::round(v), 65535.0f));
}

// A page with its top-right corner folded over; the fold is 0.32 of the page's width.
void draw_page(Canvas& cv, float x, float y, float w, float h, float s) {
    put_rounded_rect(cv, x, y, w, h, 4.0f * s, kPage);
    const float fold = 0.32f * w;
    const float right = x + w;
    // Covers the corner in the slate's colour, reaching one pixel past the page at the top and
    // right so that its edge pixels are covered too.
    const PointF cut[] = {{right - fold, y - 1.0f}, {right + 1.0f, y - 1.0f}, {right + 1.0f, y + fold}};
    fill_polygon(cv, cut, kSlate);
    const PointF flap[] = {{right - fold, y}, {right - fold, y + fold}, {right, y + fold}};
    fill_polygon(cv, flap, kFold);
}

void draw_row(Canvas& cv, const UiFonts& fonts, const FileRow& row, float y, float lw, float glow, bool last, float s) {
    if (glow > 0.0f) {
        // An opaque mix instead of a transparent layer: glow 0 equals the list's background, 0.5
        // gives 71, 89, 61 and 1 gives 102, 113, 72.
        const uint32_t tint =
            pack_rgba(channel(40.0f + 62.4f * glow), channel(66.0f + 46.8f * glow), channel(51.0f + 20.7f * glow), 255);
        put_rounded_rect(cv, 4.0f * s, y + 3.0f * s, lw - 8.0f * s, 68.0f * s, 10.0f * s, tint);
    }
    // Leaves 13 units above and below the 48-unit page in a row of 74.
    const float py = y + 13.0f * s;
    draw_page(cv, 12.0f * s, py, 40.0f * s, 48.0f * s, s);

    const KindStyle& kind = kKinds[static_cast<size_t>(file_kind(row.name))];
    // The band starts halfway down the page and, being 46 units wide against 40, sticks out by 3
    // on both sides.
    const float band_top = py + 24.0f * s;
    put_rounded_rect(cv, 9.0f * s, band_top, 46.0f * s, 15.36f * s, 3.0f * s, kind.band);
    const std::string label = file_type_label(row.name);
    if (!label.empty()) {
        float size = 12.0f * s;
        const float width = measure_text(fonts.bold, label, size);
        // Scales the label down to 42 units so that it stays on the band: at scale 1 a width of 56
        // brings size 12 down to 9.
        if (width > 42.0f * s) size = size * 42.0f * s / width;
        draw_text_centered(cv, fonts.bold, label, 32.0f * s, band_top + 7.68f * s + 0.36f * size, size, kWhite);
    }

    // The text starts at 66 units, so a limit of lw - 78 keeps 12 free at the right edge.
    draw_text(cv, fonts.bold, ellipsize_text(fonts.bold, row.name, 16.0f * s, lw - 78.0f * s), 66.0f * s, y + 32.0f * s,
              16.0f * s, kChalkWhite, 1.0f);
    if (row.complete) {
        draw_text(cv, fonts.regular, fmt::format("{} · {}", kind.label, format_size(row.size)), 66.0f * s,
                  y + 56.0f * s, 14.0f * s, kSecondary, 1.0f);
    } else {
        // An empty file counts as fully received, which avoids dividing by zero and agrees with
        // file_percent.
        const double p = row.size == 0 ? 1.0 : static_cast<double>(row.received) / static_cast<double>(row.size);
        // Keeps 56 units to the right of the bar for the percentage; in a very narrow list the bar
        // still gets 10.
        const float bar = std::max(lw - 122.0f * s, 10.0f * s);
        const float by = y + 50.0f * s;
        draw_chalk_line(cv, 66.0f * s, by, 66.0f * s + bar, by, 2.0f * s, kSecondary, 0.35f);
        if (p > 0.0) {
            // Capped so that the gold line stays on its track even if more bytes than announced
            // have arrived.
            const float done = static_cast<float>(std::min(p, 1.0)) * bar;
            draw_chalk_line(cv, 66.0f * s, by, 66.0f * s + done, by, 3.0f * s, kGold, 1.0f);
        }
        draw_text(cv, fonts.regular, fmt::format("%{}", file_percent(row.received, row.size)),
                  66.0f * s + bar + 8.0f * s, y + 56.0f * s, 14.0f * s, kSecondary, 1.0f);
    }
    if (!last) {
        draw_chalk_line(cv, 66.0f * s, y + 73.0f * s, lw - 6.0f * s, y + 73.0f * s, std::max(s, 0.8f), kSecondary,
                        0.4f);
    }
}

}  // namespace

std::string file_type_label(std::string_view name) {
    // Repaired to valid UTF-8 first, because the loop below decodes it character by character.
    const std::string ext = utf8_lossy(extension_of(name));
    std::string out;
    size_t pos = 0;
    // Counts characters, not bytes, so a multi-byte letter is never cut in half. "ders.pptx" gives
    // "PPTX" and "foto.jpeg2" gives "JPEG".
    for (size_t n = 0; n < 4 && pos < ext.size(); ++n) {
        const size_t start = pos;
        const char32_t c = next_char(ext, pos);
        if (c < 0x80) {
            // ASCII is handled here so that i becomes a plain I: "tiff" must read "TIFF", whereas
            // upper_first_char would give İ.
            out += static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
        } else {
            // Lower-casing first only matters for ASCII (the dotted İ rule is for names, not here).
            out += upper_first_char(std::string_view(ext).substr(start, pos - start));
        }
    }
    return out;
}

uint32_t file_percent(uint64_t received, uint64_t size) {
    if (size == 0) return 100;
    // Exact: 29 of 100 bytes is 29 %, where 100 × (29 / 100.0) would floor to 28.
    __extension__ using u128 = unsigned __int128;
    // The product can exceed 64 bits for huge counts, hence the wider type. Division rounds down,
    // so 199 of 200 bytes is 99 % and 100 is not shown before the last byte.
    const u128 percent = u128{received} * 100 / size;
    return static_cast<uint32_t>(std::min<u128>(percent, std::numeric_limits<uint32_t>::max()));
}

namespace {

// The slate inside the panel's wooden frame; `top` is the frame's width above it.
struct SlateBox {
    float x, y, width, height, top;
};
SlateBox slate_box(Rect panel, float s, bool compact) {
    const float left = compact ? 8.0f * s : 10.0f * s;
    const float top = compact ? 8.0f * s : 14.0f * s;
    const float bottom = compact ? 8.0f * s : 26.0f * s;
    return {panel.x + left, panel.y + top, panel.width - left - top, panel.height - top - bottom, top};
}

}  // namespace

FilesListLayout files_list_layout(Rect panel, size_t rows, float s, bool compact) {
    const SlateBox slate = slate_box(panel, s, compact);
    const float sx = slate.x, sy = slate.y, sw = slate.width, sh = slate.height;
    const float button_y = sy + sh - 70.0f * s;
    FilesListLayout layout;
    layout.list_rect =
        Rect{sx + 6.0f * s, sy + 80.0f * s, sw - 12.0f * s, std::max(button_y - 14.0f * s - (sy + 80.0f * s), 1.0f)};
    layout.row_height = 74.0f * s;
    layout.max_scroll = std::max(static_cast<float>(rows) * layout.row_height - layout.list_rect.height, 0.0f);
    return layout;
}

namespace {

void paint_panel_frame(Canvas& canvas, const UiFonts& fonts, Rect panel, float corner_radius, size_t rows, float s,
                       bool compact, const Rect& close, const Rect& button) {
    const SlateBox slate = slate_box(panel, s, compact);
    const float top = slate.top;
    const float sx = slate.x, sy = slate.y, sw = slate.width, sh = slate.height;
    fill_wood_framed_slate(canvas, panel.x, panel.y, panel.width, panel.height, corner_radius, true, sx, sy, sw, sh,
                           std::max(corner_radius - top, 0.0f), kSlate);
    draw_text(canvas, fonts.bold, kTitle, sx + 18.0f * s, sy + 40.0f * s, 26.0f * s, kChalkWhite, 1.0f);

    if (compact) {
        fill_chalk_rounded_rect(canvas, close.x, close.y, close.width, close.height, 20.0f * s, kChalkWhite, 0.12f);
        draw_chalk_outline(canvas, close.x, close.y, close.width, close.height, 20.0f * s, kChalkWhite, 1.4f * s, 77);
        const float cx = close.x + 20.0f * s;
        const float cy = close.y + 20.0f * s;
        const float e = 7.2f * s;
        draw_chalk_line(canvas, cx - e, cy - e, cx + e, cy + e, 1.9f * s, kChalkWhite, 1.0f);
        draw_chalk_line(canvas, cx - e, cy + e, cx + e, cy - e, 1.9f * s, kChalkWhite, 1.0f);
    }

    const std::string count = rows == 0 ? std::string(kNoFilesLine) : fmt::format(fmt::runtime(kCountLine), rows);
    // A long count fits the slate: a little smaller first, then cut.
    const float count_room = std::max(sw - 36.0f * s, 1.0f);
    float count_size = 16.0f * s;
    // Glyph widths do not scale exactly with the size: a second look settles it.
    for (int pass = 0; pass < 3 && count_size > 12.0f * s; ++pass) {
        const float w = measure_text(fonts.regular, count, count_size);
        if (w <= count_room) break;
        count_size = std::max(count_size * count_room / w * 0.995f, 12.0f * s);
    }
    draw_text(canvas, fonts.regular, ellipsize_text(fonts.regular, count, count_size, count_room), sx + 18.0f * s,
              sy + 66.0f * s, count_size, kSecondary, 1.0f);

    draw_button(canvas, fonts, button.x, button.y, button.width, button.height, "", kButton, s);
    const float label_w = measure_text(fonts.bold, kOpenFolder, 20.0f * s);
    const float gx = button.x + (button.width - (32.0f * s + label_w)) / 2.0f;
    draw_folder_icon(canvas, gx, button.y + 15.0f * s, 22.0f * s, 22.0f * s, s, false);
    draw_text(canvas, fonts.bold, kOpenFolder, gx + 32.0f * s, button.y + 32.0f * s, 20.0f * s, kChalkWhite, 1.0f);
}

void paint_list(Canvas& list, const UiFonts& fonts, const FilesView& files, const std::map<uint32_t, float>& glow,
                const FilesListLayout& layout, float scroll, float s) {
    const Rect& lr = layout.list_rect;
    const float lw = lr.width;
    const float lh = lr.height;
    const float row_h = layout.row_height;
    if (files.rows.empty()) {
        draw_page(list, lw / 2.0f - 24.0f * s, 0.42f * lh - 80.0f * s, 48.0f * s, 58.0f * s, s);
        draw_text_centered(list, fonts.regular, kEmptyLine1, lw / 2.0f, 0.42f * lh + 12.0f * s, 16.0f * s, kSecondary);
        draw_text_centered(list, fonts.regular, kEmptyLine2, lw / 2.0f, 0.42f * lh + 34.0f * s, 16.0f * s, kSecondary);
    }
    const size_t n = files.rows.size();
    // Only the rows in view are visited: a long list costs what the visible rows cost.
    const size_t first = row_h > 0.0f ? static_cast<size_t>(std::max(std::floor(scroll / row_h) - 1.0f, 0.0f)) : 0;
    for (size_t i = first; i < n; ++i) {
        const float y = static_cast<float>(i) * row_h - scroll;
        if (y > lh) break;
        if (y + row_h < 0.0f) continue;
        const FileRow& row = files.rows[n - 1 - i];
        const auto g = glow.find(row.id);
        draw_row(list, fonts, row, y, lw, g == glow.end() ? 0.0f : g->second, i + 1 == n, s);
    }
    if (layout.max_scroll > 0.0f) {
        const float th = std::max(lh * lh / (static_cast<float>(n) * row_h), 30.0f * s);
        const float thumb_top = (lh - th) * scroll / layout.max_scroll;
        put_rounded_rect(list, lw - 5.0f * s, thumb_top, 4.0f * s, th, 2.0f * s, kScrollThumb);
    }
}

}  // namespace

FilesListLayout draw_files_panel(Canvas& canvas, std::vector<HitRegion>& regions, const UiFonts& fonts, Rect panel,
                                 float corner_radius, const FilesView& files, const std::map<uint32_t, float>& glow,
                                 float s, bool compact) {
    FilesListLayout layout = files_list_layout(panel, files.rows.size(), s, compact);
    for (auto it = files.rows.rbegin(); it != files.rows.rend(); ++it) layout.ids.push_back(it->id);

    const SlateBox slate = slate_box(panel, s, compact);
    const float sx = slate.x, sy = slate.y, sw = slate.width, sh = slate.height;

    const Rect close{sx + sw - 10.8f * s - 40.0f * s, sy + 12.0f * s, 40.0f * s, 40.0f * s};
    const Rect button{sx + 18.0f * s, sy + sh - 70.0f * s, sw - 36.0f * s, 52.0f * s};
    MemoKey frame_key;
    frame_key.add_canvas(canvas).add(panel.x).add(panel.y).add(panel.width).add(panel.height).add(corner_radius);
    frame_key.add(s).add(uint64_t{compact}).add(uint64_t{files.rows.size()});
    // The frame, title, close button, count line and folder button: all inside the panel; the
    // margin is for the outlines' wobble.
    const Rect frame_area{panel.x - 24.0f, panel.y - 24.0f, panel.width + 48.0f, panel.height + 48.0f};
    paint_memo(canvas, MemoSlot::FilesPanelFrame, frame_key, frame_area, [&] {
        paint_panel_frame(canvas, fonts, panel, corner_radius, files.rows.size(), s, compact, close, button);
    });
    if (compact) regions.push_back(HitRegion::of(UiActionKind::ToggleFilesPanel, close));
    regions.push_back(HitRegion::of(UiActionKind::OpenFilesFolder, button));

    // The list is painted on a canvas of its own so that rows never spill out of it.
    const Rect& lr = layout.list_rect;
    Canvas list(list_side(lr.width), list_side(lr.height));
    put_rounded_rect(list, 0, 0, static_cast<float>(list.width), static_cast<float>(list.height), 0, kListSlate);
    const float scroll = files.scroll > 0.0f ? std::min(files.scroll, layout.max_scroll) : 0.0f;
    MemoKey list_key;
    list_key.add_canvas(list).add(lr.width).add(lr.height).add(s).add(scroll).add(layout.max_scroll);
    for (const FileRow& row : files.rows) {
        const auto g = glow.find(row.id);
        list_key.add(uint64_t{row.id}).add(row.name).add(row.size).add(row.received).add(uint64_t{row.complete});
        list_key.add(g == glow.end() ? 0.0f : g->second);
    }
    paint_memo(list, MemoSlot::FilesList, list_key,
               Rect{0, 0, static_cast<float>(list.width), static_cast<float>(list.height)},
               [&] { paint_list(list, fonts, files, glow, layout, scroll, s); });
    composite_canvas(canvas, list, static_cast<int32_t>(std::lround(lr.x)), static_cast<int32_t>(std::lround(lr.y)));
    return layout;
}

std::map<uint32_t, float> file_glow_alphas(const std::map<uint32_t, std::chrono::steady_clock::time_point>& completed,
                                           std::chrono::steady_clock::time_point now) {
    std::map<uint32_t, float> out;
    for (const auto& [id, at] : completed) {
        // A completion time later than `now` counts as just finished, so the strength cannot
        // exceed 1.
        const float elapsed = std::max(std::chrono::duration<float>(now - at).count(), 0.0f);
        // Fades evenly over 1.6 s: 0.4 s after completion the strength is 0.75. Older files keep
        // an entry of 0, which draw_row treats as no highlight.
        out[id] = 1.0f - std::min(elapsed / 1.6f, 1.0f);
    }
    return out;
}

}  // namespace vorlana
