#pragma once
// Chalk text in the handwriting fonts: drawing, measuring, word-wrapping and shortening.
// Texts are UTF-8; a y is the text's baseline; sizes are pixels per em. Widths come from the
// fonts' advance metrics alone (no kerning), so they never depend on the rasteriser, and drawing
// a text advances the pen by exactly its measured width.

#include <string>
#include <string_view>
#include <vector>

#include "screen/canvas.hpp"
#include "screen/fonts.hpp"

namespace vorlana {

// Draws `text` starting at x with its baseline at y, as chalk of the packed colour (clip-aware).
void draw_text(Canvas& canvas, const Font& font, std::string_view text, float x, float y, float size, uint32_t color,
               float opacity);

// The sum of the characters' advances, each in the font font_for_char chooses.
float measure_text(const Font& font, std::string_view text, float size);

// Greedy word wrap: words are the runs between Unicode white space, joined by one blank while
// the line stays within max_width; a word wider than max_width gets a line of its own.
std::vector<std::string> wrap_text(const Font& font, std::string_view text, float size, float max_width);

// The text when it fits max_width, else as many leading characters as fit with "…" after them.
std::string ellipsize_text(const Font& font, std::string_view text, float size, float max_width);

}  // namespace vorlana
