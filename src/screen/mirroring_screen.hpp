#pragma once
// The mirroring screen: the picture, the ink area, the status chips, the toolbar and the
// compact files panel.

#include "screen/painter.hpp"

namespace vorlana {

// Paints the screen into ctx.canvas() and fills the layout's regions, blockers, picture
// rectangle, ink area, slider and files list.
void draw_mirroring_screen(PaintContext& ctx);

// Top of the next free chip position below the status chips (where the notice stands).
float mirroring_next_chip_top(const PaintContext& ctx);

// Width of the board area left of the files panel.
float mirroring_board_width(const PaintContext& ctx);

}  // namespace vorlana
