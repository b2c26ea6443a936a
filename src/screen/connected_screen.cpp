#include "screen/elements.hpp"
#include "screen/screens.hpp"

namespace vorlana {

void draw_connected_screen(PaintContext& ctx) {
    draw_chalkboard(ctx.canvas(), ctx.fonts, ctx.W, ctx.H, ctx.s);
}

}  // namespace vorlana
