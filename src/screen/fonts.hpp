#pragma once
// The interface fonts: the two embedded Kalam handwriting faces, the system fallback font for
// characters they lack, and the choice of font per character.
//
// A Font is immutable after parsing except for its FreeType glyph slot, which a mutex guards,
// so fonts may be shared and read from any thread. Copies share the same parsed face.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/error.hpp"

namespace vorlana {

// One rasterised glyph: coverage 0..255, row-major with the top row first. xmin is the left
// offset and ymin the bottom offset (positive upwards) from the pen position on the baseline.
struct GlyphBitmap {
    int32_t xmin = 0;
    int32_t ymin = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> coverage;
};

class Font {
public:
    // Parses the first face of a font file. `bytes` must outlive the font (embedded data).
    static Result<Font> parse_static(std::span<const uint8_t> bytes);
    // Parses the first face of a font file that the font keeps.
    static Result<Font> parse(std::vector<uint8_t> bytes);

    // The glyph for a character from the font's Unicode character map; none when missing.
    std::optional<uint32_t> glyph_index(char32_t c) const;
    // Horizontal advance at a size in pixels per em, from the font's metrics:
    // advance units × size / units per em. An unknown glyph advances 0.
    float advance(uint32_t glyph, float size) const;
    // Unhinted coverage bitmap of a glyph at a size; empty for blank glyphs, sizes that are not
    // positive and finite, and bitmaps beyond the rasteriser's 32767-pixel limit.
    GlyphBitmap rasterize(uint32_t glyph, float size) const;

    uint32_t units_per_em() const;
    uint32_t glyph_count() const;

private:
    struct Impl;
    // rasterize without the cache, with the glyph slot's mutex held.
    GlyphBitmap rasterize_locked(uint32_t glyph, float size) const;
    explicit Font(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
    static Result<Font> parse_impl(std::shared_ptr<Impl> impl, std::span<const uint8_t> bytes);
    std::shared_ptr<Impl> impl_;
};

struct UiFonts {
    Font regular;
    Font bold;
};

// Loads the fallback font (once per process), then parses the embedded regular and bold faces.
// An error carries the parser's message; start-up ends with it.
Result<UiFonts> load_ui_fonts();

// The process-wide font for characters the handwriting fonts lack, loaded on first use;
// nullptr when no system font could be loaded.
const Font* fallback_font();

// The files tried for the fallback font, in order: the Windows fonts folder's Segoe UI and
// Arial ("{WINDIR}\Fonts", else "C:\Windows\Fonts"), then DejaVu Sans.
std::vector<std::string> fallback_font_candidates();

// Parses the first candidate that can be read whole; a candidate that cannot be read is passed
// over, and when the readable one fails to parse there is no font (later ones are not tried).
std::optional<Font> load_first_readable_font(std::span<const std::string> candidates);

// The font to draw one character with: `font` for white space and for characters it has, the
// fallback font when only that has the character, else `font` (its missing-glyph glyph).
const Font& font_for_char(const Font& font, char32_t c);

// The embedded font files as compiled into the program.
std::span<const uint8_t> embedded_kalam_regular();
std::span<const uint8_t> embedded_kalam_bold();

}  // namespace vorlana
