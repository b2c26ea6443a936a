#pragma once
// The shared elements of the screens: chalkboard, clock, buttons, chips, spinner, centred
// lines, folder icon, initials, and the intro wipe.

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

#include "screen/canvas.hpp"
#include "screen/fonts.hpp"

namespace vorlana {

struct ChalkboardKey {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t scale_bits = 0;  // the scale factor's bit pattern
    bool operator==(const ChalkboardKey&) const = default;
};

// The chalkboard over the whole canvas, copied from this thread's cache when the size and
// scale match.
void draw_chalkboard(Canvas& canvas, const UiFonts& fonts, float W, float H, float s);
bool chalkboard_cache_get(const ChalkboardKey& key, Canvas& canvas);
void chalkboard_cache_put(const ChalkboardKey& key, const Canvas& canvas);

// Turkish month (0 = January) and weekday (0 = Monday) names.
std::string_view turkish_month_name(int month0);
std::string_view turkish_weekday_name(int monday0);
// "%H:%M" and "{day} {month} {weekday}" of a local time.
std::string clock_time_text(const std::tm& local);
std::string clock_date_text(const std::tm& local);
void draw_clock(Canvas& canvas, const UiFonts& fonts, float right_x, float s, const std::tm& local);

void draw_button(Canvas& canvas, const UiFonts& fonts, float x, float y, float w, float h, std::string_view label,
                 uint32_t color, float s);
void draw_spinner(Canvas& canvas, float cx, float cy, float radius, float time, float dot_scale);
// Word-wrapped lines centred at centre_x; returns the baseline after the last line.
float draw_centered_lines(const UiFonts& fonts, float max_width, float centre_x, Canvas& canvas, std::string_view text,
                          float first_baseline, float size, uint32_t color);
// Appends the first character, upper-cased, of each of the first `count` words.
void name_initials(std::string_view name, size_t count, std::string& out);
// Lined: one more line across the folder; otherwise the folder's body is filled.
void draw_folder_icon(Canvas& canvas, float x, float y, float w, float h, float k, bool lined);
// A wood-framed slate capsule with a centred label, centred in the board width.
void draw_chip(Canvas& canvas, const UiFonts& fonts, float top, std::string_view text, float board_width, float s);

// The first upper-case character of a text's first character ("i" gives "İ").
std::string upper_first_char(std::string_view word);

float ease_in_out_cubic(float a);

// Text drawn centred at x.
void draw_text_centered(Canvas& canvas, const Font& font, std::string_view text, float cx, float y, float size,
                        uint32_t color, float opacity = 1.0f);

// One element's intro window: clips the canvas to the part of [x0, x1] already wiped in and
// restores the clip column when it ends.
class IntroWipe {
public:
    IntroWipe(Canvas& canvas, float p, float start, float duration, float x0, float x1);
    ~IntroWipe();
    IntroWipe(const IntroWipe&) = delete;
    IntroWipe& operator=(const IntroWipe&) = delete;

private:
    Canvas& canvas_;
    bool saved_enabled_;
    float saved_x_;
};

// Sets the canvas reveal for one element and restores it.
class RevealScope {
public:
    RevealScope(Canvas& canvas, float reveal) : canvas_(canvas), saved_(canvas.reveal) { canvas.reveal = reveal; }
    ~RevealScope() { canvas_.reveal = saved_; }
    RevealScope(const RevealScope&) = delete;
    RevealScope& operator=(const RevealScope&) = delete;

private:
    Canvas& canvas_;
    float saved_;
};

// Switches the clip column on at x, keeping a smaller clip already on (NaN keeps the old one).
void narrow_clip(Canvas& canvas, float x);

}  // namespace vorlana
