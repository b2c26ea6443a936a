#include "screen/elements.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <optional>
#include <utility>
#include <vector>

#include "common/text.hpp"
#include "screen/palette.hpp"
#include "screen/text.hpp"

namespace vorlana {
namespace {

using namespace palette;

constexpr std::array<std::string_view, 12> kMonths = {"Ocak",   "Şubat",   "Mart",  "Nisan", "Mayıs", "Haziran",
                                                      "Temmuz", "Ağustos", "Eylül", "Ekim",  "Kasım", "Aralık"};
constexpr std::array<std::string_view, 7> kWeekdays = {"Pazartesi", "Salı",      "Çarşamba", "Perşembe",
                                                       "Cuma",      "Cumartesi", "Pazar"};

// Pairs of a character and its upper-case form. They must be sorted by the first member, since
// upper_first_char runs a binary search over them.
constexpr std::pair<char32_t, char32_t> kUpperFirst[] = {
#include "screen/upper_case_table.inc"
};

// A single entry: the key stays empty until the first board is stored, and storing another size or
// scale replaces the old pixels.
struct ChalkboardCache {
    std::optional<ChalkboardKey> key;
    std::vector<uint8_t> pixels;
};
// Only the main thread paints; each painting thread keeps its own entry and needs no lock.
thread_local ChalkboardCache t_chalkboard;

// Encodes one code point in one to four bytes, six bits per continuation byte. U+0130 takes the
// second branch: 0x130 >> 6 is 4, giving 0xC4, and the low six bits 0x30 give 0xB0.
void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Converting an out-of-range float to an integer is undefined, so the limits are tested first. The
// upper test uses 2^31 because INT32_MAX has no exact float value.
int32_t saturating_i32(float v) {
    // Only NaN differs from itself.
    if (!(v == v)) return 0;
    if (v <= -2147483648.0f) return INT32_MIN;
    if (v >= 2147483648.0f) return INT32_MAX;
    return static_cast<int32_t>(v);
}

uint32_t saturating_u32(float v) {
    // The negated test catches NaN as well as zero and negative values.
    if (!(v > 0.0f)) return 0;
    if (v >= 4294967296.0f) return UINT32_MAX;
    return static_cast<uint32_t>(v);
}

uint8_t channel(float v) {
    return static_cast<uint8_t>(std::clamp(std::round(v), 0.0f, 255.0f));
}

// Paints from back to front: slate, glows, faint writing, wooden frame, then the objects on the
// lower ledge. The frame comes after the glows and writing so that it covers whatever reaches the
// edges.
void draw_chalkboard_fresh(Canvas& cv, const UiFonts& fonts, float W, float H, float s) {
    // Glow radii follow the longer side, so they keep their proportion to the board on wide and
    // tall windows alike.
    const float m = std::max(W, H);
    fill_slate(cv, 0, 0, W, H, 0, kBoardSlate);
    const uint32_t corner = pack_rgb(26, 44, 34);
    for (const auto& [x, y] : {std::pair{0.0f, 0.0f}, {W, 0.0f}, {0.0f, H}, {W, H}}) {
        draw_glow(cv, x, y, 0.45f * m, corner, 0.45f);
    }
    const uint32_t dust = pack_rgb(190, 210, 196);
    draw_glow(cv, 0.3f * W, 0.35f * H, 0.28f * m, dust, 0.07f);
    draw_glow(cv, 0.72f * W, 0.6f * H, 0.32f * m, dust, 0.06f);
    draw_glow(cv, 0.55f * W, 0.2f * H, 0.18f * m, dust, 0.05f);
    draw_glow(cv, 0.18f * W, 0.78f * H, 0.2f * m, dust, 0.05f);

    draw_text(cv, fonts.regular, "a² + b² = c²", 0.07f * W, 0.3f * H, 34 * s, kChalkWhite, 0.05f);
    draw_text(cv, fonts.regular, "2x + 5 = 13", 0.7f * W, 0.86f * H, 30 * s, kChalkWhite, 0.05f);
    draw_text(cv, fonts.regular, "Ödev: sayfa 42", 0.76f * W, 0.22f * H, 26 * s, kChalkWhite, 0.05f);
    draw_text(cv, fonts.regular, "√16 = 4", 0.12f * W, 0.62f * H, 30 * s, kChalkWhite, 0.05f);

    fill_wood_rect(cv, 0, 0, W, 14 * s, 0, false);
    fill_wood_rect(cv, 0, H - 26 * s, W, 26 * s, 0, false);
    fill_wood_rect(cv, 0, 0, 14 * s, H, 0, true);
    fill_wood_rect(cv, W - 14 * s, 0, 14 * s, H, 0, true);

    // The shadows start at the frame's inner edge, 14 units in. The side one is H - 40 units long
    // because the top and bottom boards take 14 and 26.
    shade_rect(cv, 14 * s, 14 * s, W - 28 * s, 3 * s, kBlack, 0.25f);
    shade_rect(cv, 14 * s, 14 * s, 3 * s, H - 40 * s, kBlack, 0.18f);

    // Places the 8-unit-high pieces about 16 units above the bottom edge, within the 26-unit
    // ledge.
    const float py = H - 0.62f * 26 * s;
    struct Piece {
        float x, w;
        uint32_t body;
    };
    for (const Piece& p : {Piece{74 * s, 54 * s, pack_rgba(236, 236, 228, 255)},
                           Piece{144 * s, 34 * s, pack_rgba(248, 222, 120, 255)}}) {
        shade_rect(cv, p.x + 2 * s, py + 3 * s, p.w, 8 * s, kBlack, 0.25f);
        put_rounded_rect(cv, p.x, py, p.w, 8 * s, 4 * s, p.body);
        fill_chalk_rounded_rect(cv, p.x, py, p.w, 8 * s, 4 * s, kWhite, 0.35f);
    }

    // The block's two parts, 8.8 and 7.2 units high, add up to the 16 units of the shadow under
    // it.
    const float ex = W - 174 * s;
    const float ey = H - 23 * s;
    shade_rect(cv, ex + 3 * s, ey + 4 * s, 90 * s, 16 * s, kBlack, 0.3f);
    put_rounded_rect(cv, ex, ey, 90 * s, 8.8f * s, 3 * s, pack_rgba(64, 70, 96, 255));
    put_rounded_rect(cv, ex, ey + 8.8f * s, 90 * s, 7.2f * s, 2 * s, pack_rgba(214, 214, 206, 255));
}

}  // namespace

bool chalkboard_cache_get(const ChalkboardKey& key, Canvas& canvas) {
    // The buffer sizes are compared as well as the keys, because the copy below writes as many
    // bytes as the cache holds. On a miss the canvas is left untouched.
    if (!t_chalkboard.key || !(*t_chalkboard.key == key) || t_chalkboard.pixels.size() != canvas.pixels.size()) {
        return false;
    }
    std::copy(t_chalkboard.pixels.begin(), t_chalkboard.pixels.end(), canvas.pixels.begin());
    return true;
}

void chalkboard_cache_put(const ChalkboardKey& key, const Canvas& canvas) {
    t_chalkboard.key = key;
    t_chalkboard.pixels = canvas.pixels;
}

void draw_chalkboard(Canvas& canvas, const UiFonts& fonts, float W, float H, float s) {
    // W, H and the fonts are not part of the key, so a caller must pass the same ones for a given
    // canvas size and scale. The scale is compared bit for bit, so the slightest change repaints
    // the board.
    const ChalkboardKey key{canvas.width, canvas.height, std::bit_cast<uint32_t>(s)};
    if (chalkboard_cache_get(key, canvas)) return;
    draw_chalkboard_fresh(canvas, fonts, W, H, s);
    chalkboard_cache_put(key, canvas);
}

std::string_view turkish_month_name(int month0) {
    // at() throws for an index outside 0 to 11; a negative one turns into a huge size_t and throws
    // too.
    return kMonths.at(static_cast<size_t>(month0));
}
std::string_view turkish_weekday_name(int monday0) {
    return kWeekdays.at(static_cast<size_t>(monday0));
}

std::string clock_time_text(const std::tm& t) {
    return fmt::format("{:02}:{:02}", t.tm_hour, t.tm_min);
}

// The weekday is shifted to a Monday start: Sunday, 0, becomes 6 and Monday, 1, becomes 0. Both
// fields are clamped first so that the name lookups cannot throw.
std::string clock_date_text(const std::tm& t) {
    // tm_wday counts from Sunday.
    return fmt::format("{} {} {}", t.tm_mday, turkish_month_name(std::clamp(t.tm_mon, 0, 11)),
                       turkish_weekday_name((std::clamp(t.tm_wday, 0, 6) + 6) % 7));
}

void draw_clock(Canvas& canvas, const UiFonts& fonts, float r, float s, const std::tm& local) {
    const std::string time = clock_time_text(local);
    const std::string date = clock_date_text(local);
    // Both lines end at this column; their start is found by subtracting the measured width.
    const float right = r - 40 * s;
    draw_text(canvas, fonts.bold, time, right - measure_text(fonts.bold, time, 46 * s), 74 * s, 46 * s, kChalkWhite,
              1.0f);
    draw_text(canvas, fonts.regular, date, right - measure_text(fonts.regular, date, 18 * s), 102 * s, 18 * s,
              kSecondary, 1.0f);
}

// Moves the column only to the left once clipping is on, so an inner element cannot show more than
// the one around it allows. It saves nothing: restoring is up to the caller.
void narrow_clip(Canvas& canvas, float x) {
    if (!canvas.clip_enabled) {
        canvas.clip_enabled = true;
        canvas.clip_x = x;
    } else if (x < canvas.clip_x) {
        canvas.clip_x = x;
    }
}

void draw_button(Canvas& canvas, const UiFonts& fonts, float x, float y, float w, float h, std::string_view label,
                 uint32_t color, float s) {
    const bool saved_enabled = canvas.clip_enabled;
    const float saved_x = canvas.clip_x;
    // The upper bound is at least 1.1 because s counts as 0.5 or more here; std::clamp needs it to
    // be no lower than the bound of 1.
    const float width = std::clamp(0.028f * h, 1.0f, 2.2f * std::max(s, 0.5f));
    // Depends only on the label and width, so a button gets the same outline seed on each repaint.
    const uint32_t seed = fnv1a_32(label) ^ saturating_u32(w);
    draw_chalk_outline(canvas, x, y, w, h, 0.24f * h, color, width, seed);
    const float r = std::clamp(canvas.reveal, 0.0f, 1.0f);
    // Follows the outline, so this clip holds back only the fill and label. With x 100, w 200 and
    // reveal 0.25 the column is 150; at 0 it moves to -1, left of the canvas.
    if (r < 1.0f) narrow_clip(canvas, r <= 0.0f ? -1.0f : x + w * r);
    fill_chalk_rounded_rect(canvas, x, y, w, h, 0.24f * h, color, 0.13f);
    if (!label.empty()) {
        // Low buttons get smaller text: at scale 1 a height of 40 gives 13.6, while 64 reaches the
        // limit of 20.
        const float size = std::min(20 * s, 0.34f * h);
        draw_text_centered(canvas, fonts.bold, label, x + w / 2, y + h / 2 + 0.3f * size, size, color);
    }
    canvas.clip_enabled = saved_enabled;
    canvas.clip_x = saved_x;
}

void draw_spinner(Canvas& canvas, float cx, float cy, float radius, float time, float d) {
    // Ten steps a second, so the bright dot goes round in 0.8 s. The 64-bit type keeps n - i from
    // overflowing when the value is saturated at INT32_MIN.
    const int64_t n = saturating_i32(time * 10.0f);
    for (int i = 0; i < 8; ++i) {
        const float angle = static_cast<float>(i) * 45.0f * 0.017453292f;
        // Steps since this dot was the brightest, 0 to 7. The second modulo is for negative
        // differences: n 0 and i 1 give -1, which becomes 7.
        const auto k = static_cast<float>(((n - i) % 8 + 8) % 8);
        const float v = 1.0f - k / 8.0f;
        const float u = 0.25f + 0.75f * v;
        const uint32_t c = pack_rgba(channel(46 + 138 * u), channel(74 + 128 * u), channel(58 + 130 * u), 255);
        // Half the dot's side, also used as its radius: 2.4 times d for the brightest dot, down to
        // 1.525 times d for the oldest.
        const float e = (0.5f * v + 0.7f) * 2.0f * d;
        put_rounded_rect(canvas, cx + radius * std::cos(angle) - e, cy + radius * std::sin(angle) - e, 2 * e, 2 * e, e,
                         c);
    }
}

void draw_text_centered(Canvas& canvas, const Font& font, std::string_view text, float cx, float y, float size,
                        uint32_t color, float opacity) {
    draw_text(canvas, font, text, cx - 0.5f * measure_text(font, text, size), y, size, color, opacity);
}

float draw_centered_lines(const UiFonts& fonts, float max_width, float centre_x, Canvas& canvas, std::string_view text,
                          float y, float size, uint32_t color) {
    for (const std::string& line : wrap_text(fonts.regular, text, size, max_width)) {
        draw_text_centered(canvas, fonts.regular, line, centre_x, y, size, color);
        // Three lines of size 20 from y 100 lie at 100, 128 and 156, and 184 is returned, ready
        // for more text below.
        y += 1.4f * size;
    }
    return y;
}

std::string upper_first_char(std::string_view word) {
    std::string out;
    if (word.empty()) return out;
    const std::string clean = is_valid_utf8(word) ? std::string(word) : utf8_lossy(word);
    size_t pos = 0;
    char32_t c = next_char(clean, pos);
    // Turkish pairs i with the dotted İ, so this case is settled before the table is consulted.
    if (c == U'i') {
        c = U'\u0130';
    } else {
        const auto* end = std::end(kUpperFirst);
        // Finds the first entry not below c; if that entry is for another character, c has no
        // upper-case form here and stays as it is.
        const auto* it =
            std::lower_bound(std::begin(kUpperFirst), end, c,
                             [](const std::pair<char32_t, char32_t>& e, char32_t v) { return e.first < v; });
        if (it != end && it->first == c) c = it->second;
    }
    append_utf8(out, c);
    return out;
}

// Walks the text once, remembering where the current word began, and adds to `out` without
// clearing it. "Ayşe  nur Kaya" with count 2 appends "AN": the second blank finds no open word and
// is skipped.
void name_initials(std::string_view name, size_t count, std::string& out) {
    const std::string clean = is_valid_utf8(name) ? std::string(name) : utf8_lossy(name);
    size_t taken = 0;
    size_t pos = 0;
    size_t word_start = std::string::npos;
    while (taken < count) {
        const size_t here = pos;
        const bool at_end = pos >= clean.size();
        // next_char moves pos on, which is why `here` was saved first; it marks the end of the
        // word when this character is a blank.
        const bool space = !at_end && is_unicode_whitespace(next_char(clean, pos));
        // The end of the text closes a word just as a blank does, otherwise the last name would be
        // lost.
        if (at_end || space) {
            if (word_start != std::string::npos) {
                out += upper_first_char(std::string_view(clean).substr(word_start, here - word_start));
                ++taken;
                word_start = std::string::npos;
            }
            if (at_end) break;
        } else if (word_start == std::string::npos) {
            word_start = here;
        }
    }
}

void draw_folder_icon(Canvas& canvas, float x, float y, float w, float h, float k, bool lined) {
    // The first and last points are equal, so the six segments close the outline. The tab spans
    // the left 0.38 of the width and slopes down by 0.48.
    const PointF path[] = {{x, y + 0.9f * h},
                           {x, y + 0.08f * h},
                           {x + 0.38f * w, y + 0.08f * h},
                           {x + 0.48f * w, y + 0.24f * h},
                           {x + w, y + 0.24f * h},
                           {x + w, y + 0.9f * h},
                           {x, y + 0.9f * h}};
    for (size_t i = 0; i + 1 < std::size(path); ++i) {
        draw_chalk_line(canvas, path[i].x, path[i].y, path[i + 1].x, path[i + 1].y, 1.6f * k, kChalkWhite, 1.0f);
    }
    if (lined) {
        draw_chalk_line(canvas, x, y + 0.36f * h, x + w, y + 0.36f * h, 1.28f * k, kChalkWhite, 1.0f);
    } else {
        fill_chalk_rounded_rect(canvas, x, y + 0.24f * h, w, 0.66f * h, 2 * k, kChalkWhite, 0.5f);
    }
}

void draw_chip(Canvas& canvas, const UiFonts& fonts, float top, std::string_view text, float bw, float s) {
    const float tw = measure_text(fonts.bold, text, 19 * s);
    const float cw = 48 * s + tw;
    const float x = bw / 2 - cw / 2;
    fill_wood_framed_slate(canvas, x, top, cw, 46 * s, 23 * s, false, x + 4 * s, top + 4 * s, cw - 8 * s, 38 * s,
                           20.2f * s, kSlate);
    draw_text_centered(canvas, fonts.bold, text, bw / 2, top + 23 * s + 5.7f * s, 19 * s, kChalkWhite);
}

// Expects 0 to 1 and does not clamp. The halves mirror each other and meet at 0.5: 0.25 gives
// 0.0625 and 0.75 gives 0.9375.
float ease_in_out_cubic(float a) {
    if (a < 0.5f) return 4 * a * a * a;
    const float b = 2 - 2 * a;
    return 1 - b * b * b / 2;
}

IntroWipe::IntroWipe(Canvas& canvas, float p, float start, float duration, float x0, float x1)
    : canvas_(canvas), saved_enabled_(canvas.clip_enabled), saved_x_(canvas.clip_x) {
    // Share of the window already passed: p 0.3 with start 0.2 and duration 0.4 gives 0.25, so a
    // span from 100 to 300 is clipped at 150. The duration is a divisor and must be above zero.
    const float q = std::clamp((p - start) / duration, 0.0f, 1.0f);
    if (q < 1.0f) narrow_clip(canvas, q <= 0.0f ? -1.0f : x0 + (x1 - x0) * q);
}

// Nested wipes must end in reverse order, as local variables do, or an inner column would be put
// back last.
IntroWipe::~IntroWipe() {
    canvas_.clip_enabled = saved_enabled_;
    canvas_.clip_x = saved_x_;
}

}  // namespace vorlana
