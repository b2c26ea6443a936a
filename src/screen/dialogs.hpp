#pragma once
// Overlays above the screens: the notice chip (placed by the mirroring screen), the pressed
// tint, the short-code dialog and the shutdown dialog.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "screen/painter.hpp"

namespace vorlana {

void draw_notice_chip(Canvas& canvas, const UiFonts& fonts, std::string_view text, float fade, float position,
                      float board_width, float s);

void draw_pressed_tint(PaintContext& ctx);
void draw_short_code_dialog(PaintContext& ctx);
void draw_shutdown_dialog(PaintContext& ctx);

// "{} {}" of the first and last three digits when the code is six ASCII digits, else "------".
std::string short_code_display(std::string_view code);

// Whole seconds left until the deadline, rounded up; 0 once it has passed.
uint32_t shutdown_seconds_left(std::chrono::steady_clock::time_point deadline,
                               std::chrono::steady_clock::time_point now);

}  // namespace vorlana
