#pragma once
// The idle and connected screens, branches of draw_screen.

#include "screen/painter.hpp"

namespace vorlana {

void draw_idle_screen(PaintContext& ctx);
void draw_connected_screen(PaintContext& ctx);

}  // namespace vorlana
