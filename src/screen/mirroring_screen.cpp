#include "screen/mirroring_screen.hpp"

namespace vorlana {

void draw_mirroring_screen(PaintContext&) {}

float mirroring_next_chip_top(const PaintContext& ctx) {
    return 16.0f * ctx.s;
}

float mirroring_board_width(const PaintContext& ctx) {
    return ctx.W;
}

}  // namespace vorlana
