#pragma once
// The idle and connected screens, branches of draw_screen.

#include <string>

#include "screen/painter.hpp"

namespace vorlana {

void draw_idle_screen(PaintContext& ctx);
void draw_connected_screen(PaintContext& ctx);

// The idle screen's hotspot line: by the hotspot state and where the switch is going.
struct IdleHotspotLine {
    std::string text;
    uint32_t color = 0;
    bool spinner = false;
};
IdleHotspotLine idle_hotspot_line(const HotspotState& state, bool switch_on);
std::string idle_paired_line(uint64_t count);

// The QR paper's shadow, shade_rect(xc + 5s, y + 7s, Q, Q, black, 0.3), leaving out the pixels
// the paper drawn next covers for certain: the same result once the paper is on.
void shade_under_paper(Canvas& cv, float xc, float y, float Q, float s);

}  // namespace vorlana
