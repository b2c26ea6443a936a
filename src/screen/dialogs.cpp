#include "screen/dialogs.hpp"

namespace vorlana {

void draw_notice_chip(Canvas&, const UiFonts&, std::string_view, float, float, float, float) {}
void draw_pressed_tint(PaintContext&) {}
void draw_short_code_dialog(PaintContext&) {}
void draw_shutdown_dialog(PaintContext&) {}

std::string short_code_display(std::string_view) {
    return "------";
}

}  // namespace vorlana
