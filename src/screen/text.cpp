/*
 * Draws, measures, wraps and shortens UTF-8 text, with one choice of font and advance per
 * character so that layout and drawing agree. Each public function first passes its text through
 * WellFormed and then walks it with next_char. draw_text rasterises the glyphs and blends them
 * through a chalk grain, while wrap_text and ellipsize_text decide by the widths that measure_text
 * and char_advance give. Nothing is kept between calls.
 */
#include "screen/text.hpp"

#include <algorithm>
#include <cmath>

#include "common/text.hpp"

namespace vorlana {
namespace {

constexpr uint32_t kTextFineSeed = 0x8DBAE5D9u;
constexpr uint32_t kTextCoarseSeed = 0x8F8EB7D0u;
constexpr std::string_view kEllipsis = "…";

// Saturating round to i32 (NaN gives 0): pen positions may lie anywhere.
int32_t round_i32(float v) {
    // The limits are tested before the cast, which is undefined out of range. 2147483648 is exact
    // as a float, while INT32_MAX is not.
    const float r = std::round(v);
    if (!(r == r)) return 0;
    if (r <= -2147483648.0f) return INT32_MIN;
    if (r >= 2147483648.0f) return INT32_MAX;
    return static_cast<int32_t>(r);
}

// Names and file names come from devices and may hold stray bytes: every ill-formed piece is
// drawn, measured and wrapped as U+FFFD, never as the character of its byte value.
class WellFormed {
public:
    // Valid text is viewed in place without a copy, so the caller's bytes must outlive this
    // object.
    explicit WellFormed(std::string_view text) : view_(text) {
        if (!is_valid_utf8(text)) {
            buffer_ = utf8_lossy(text);
            view_ = buffer_;
        }
    }
    std::string_view view() const { return view_; }

private:
    // view_ may point into this buffer, so an object must stay where it was built and not be
    // copied or moved.
    std::string buffer_;
    std::string_view view_;
};

// A character without a glyph counts as glyph 0, the font's missing-glyph shape. draw_text makes
// the same choice, which keeps the measured width equal to the pen's travel.
float char_advance(const Font& font, char32_t c, float size) {
    const Font& f = font_for_char(font, c);
    return f.advance(f.glyph_index(c).value_or(0), size);
}

}  // namespace

void draw_text(Canvas& canvas, const Font& font, std::string_view raw, float x, float y, float size, uint32_t color,
               float opacity) {
    const WellFormed clean(raw);
    const std::string_view text = clean.view();
    if (text.empty()) return;
    // Small text gets a lighter chalk texture so it stays legible.
    const float k = std::clamp((size - 12.0f) / 30.0f, 0.25f, 1.0f);
    const float dark_texture = 1.0f - k * 0.7f;
    // Held in 64 bits because differences of extreme 32-bit positions would overflow.
    const int64_t origin_col = round_i32(x);
    const int64_t origin_row = round_i32(y);
    const auto width = int64_t{canvas.width};
    const auto height = int64_t{canvas.height};
    float pen = x;
    size_t pos = 0;
    while (pos < text.size()) {
        const char32_t c = next_char(text, pos);
        const Font& f = font_for_char(font, c);
        const uint32_t glyph = f.glyph_index(c).value_or(0);
        const GlyphBitmap bitmap = f.rasterize(glyph, size);
        if (bitmap.width > 0) {
            const int64_t left = round_i32(pen + static_cast<float>(bitmap.xmin));
            // ymin is the bitmap's lower edge relative to the baseline, counted upwards: y = 100,
            // height 20 and ymin -5 give top 85, so five rows hang below the baseline.
            const int64_t top = round_i32(y - static_cast<float>(bitmap.height) - static_cast<float>(bitmap.ymin));
            // Only the part of the bitmap that lies on the canvas and left of the clip column.
            const int64_t j0 = std::max<int64_t>(0, -top);
            // A bitmap wholly outside gives an empty range: top -30 with height 20 makes j run
            // from 30 to 20.
            const int64_t j1 = std::min<int64_t>(bitmap.height, height - top);
            const int64_t i0 = std::max<int64_t>(0, -left);
            const int64_t i1 = std::min<int64_t>(bitmap.width, width - left);
            for (int64_t j = j0; j < j1; ++j) {
                const int64_t row = top + j;
                // Grain is anchored at the rounded text origin; wrapping keeps far-off origins defined.
                const auto grain_row = static_cast<int32_t>(static_cast<uint32_t>(row - origin_row));
                for (int64_t i = i0; i < i1; ++i) {
                    const uint8_t cover = bitmap.coverage[static_cast<size_t>(j * bitmap.width + i)];
                    if (cover == 0) continue;
                    const int64_t col = left + i;
                    // Columns only grow along the row, so the rest of it lies past the clip as
                    // well.
                    if (canvas.clip_enabled && static_cast<float>(col) >= canvas.clip_x) break;
                    const auto grain_col = static_cast<int32_t>(static_cast<uint32_t>(col - origin_col));
                    const float g = chalk_grain(grain_row, grain_col, kTextFineSeed, kTextCoarseSeed);
                    // Grain below 0.16 makes a dark speck. Otherwise a grain of 0.5 keeps 0.87 of
                    // the coverage at k = 1 and 0.9675 at k = 0.25.
                    const float texture = g < 0.16f ? dark_texture : 1.0f - k * (1.0f - (0.74f + 0.26f * g));
                    const float a = std::clamp(static_cast<float>(cover) / 255.0f * texture * opacity, 0.0f, 1.0f);
                    blend_pixel(canvas, static_cast<uint32_t>(col), static_cast<uint32_t>(row), color, a);
                }
            }
        }
        // The pen moves on for blanks too and stays unrounded, so rounding errors do not add up
        // along the text.
        pen += f.advance(glyph, size);
    }
}

float measure_text(const Font& font, std::string_view raw, float size) {
    const WellFormed clean(raw);
    const std::string_view text = clean.view();
    float width = 0.0f;
    size_t pos = 0;
    while (pos < text.size()) width += char_advance(font, next_char(text, pos), size);
    return width;
}

std::vector<std::string> wrap_text(const Font& font, std::string_view raw, float size, float max_width) {
    const WellFormed clean(raw);
    const std::string_view text = clean.view();
    std::vector<std::string> lines;
    std::string line;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t word_start = pos;
        size_t next = pos;
        if (is_unicode_whitespace(next_char(text, next))) {
            pos = next;
            continue;
        }
        size_t word_end = next;
        while (word_end < text.size()) {
            // next probes one character ahead, so word_end stays in front of the white space that
            // ends the word.
            next = word_end;
            if (is_unicode_whitespace(next_char(text, next))) break;
            word_end = next;
        }
        pos = word_end;
        const std::string_view word = text.substr(word_start, word_end - word_start);
        // The first word of a line is taken unmeasured, so an overlong word never leaves an empty
        // line before it.
        if (line.empty()) {
            line.assign(word);
            continue;
        }
        std::string candidate = line;
        candidate += ' ';
        candidate += word;
        if (measure_text(font, candidate, size) > max_width) {
            lines.push_back(std::move(line));
            line.assign(word);
        } else {
            line = std::move(candidate);
        }
    }
    // Empty or blank text never fills line and gives no lines at all.
    if (!line.empty()) lines.push_back(std::move(line));
    return lines;
}

std::string ellipsize_text(const Font& font, std::string_view raw, float size, float max_width) {
    const WellFormed clean(raw);
    const std::string_view text = clean.view();
    if (measure_text(font, text, size) <= max_width) return std::string(text);
    const float ellipsis = measure_text(font, kEllipsis, size);
    float taken_width = 0.0f;
    size_t taken_end = 0;
    size_t pos = 0;
    while (pos < text.size()) {
        // With 10 for each character and the ellipsis and a limit of 45, "abcdef" stops at 10 + 40
        // > 45 and becomes "abc…". taken_end moves by whole characters, so no UTF-8 sequence is
        // cut.
        const float with_next = taken_width + char_advance(font, next_char(text, pos), size);
        if (ellipsis + with_next > max_width) break;
        taken_width = with_next;
        taken_end = pos;
    }
    std::string out(text.substr(0, taken_end));
    // When not even one character fits, the ellipsis stands alone, whatever its own width.
    out += kEllipsis;
    return out;
}

}  // namespace vorlana
