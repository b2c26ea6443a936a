#pragma once
// The mirroring toolbar along the bottom of the window: ink tools, pen colours, the width or
// eraser-size slider, the ink commands, snapshot, files, and (live picture only) the whiteboard,
// the phone's navigation keys and stop; on the whiteboard the last button closes it.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "screen/hit_region.hpp"
#include "screen/painter.hpp"

namespace vorlana {

// Design widths of the two toolbars, in design units before the toolbar scale.
inline constexpr float kToolbarLiveWidth = 1674.0f;
inline constexpr float kToolbarWhiteboardWidth = 1222.0f;

// Where everything of the toolbar stands, in window pixels.
struct ToolbarGeometry {
    float k = 0.0f;             // toolbar scale: min(s, available width / design width)
    float design_width = 0.0f;  // 1674 live, 1222 on the whiteboard
    Rect bar;                   // the whole toolbar, D·k × 80k
    float button_top = 0.0f;    // top of the button row
    float button_height = 0.0f;
    float icon = 0.0f;             // icon size G of the icon buttons
    std::vector<Rect> tools;       // Touch, Pen, Eraser live; Pen, Eraser on the whiteboard
    std::array<Rect, 4> swatches;  // the pen colours, by index
    Rect preview;                  // the size preview's square
    float track_x = 0.0f;          // left end of the slider track
    float track_length = 0.0f;
    float track_y = 0.0f;
    Rect slider_hit;  // where a press grabs the slider
    Rect clear;
    Rect undo;
    Rect snapshot;
    Rect files;
    std::vector<Rect> whiteboard;  // live only: one button
    std::vector<Rect> nav;         // live only: back, home, recent apps
    Rect last;                     // "Durdur" live, "Çıkış" on the whiteboard
};

// The toolbar of a W × H window at scale s and animation value a (0 closed .. 1 open); `live`
// is false on the whiteboard.
ToolbarGeometry toolbar_geometry(float W, float H, float s, float a, bool live);

// Paints the toolbar at the context's toolbar value (> 0) and adds its regions, slider and
// blocker to the layout.
void draw_toolbar(PaintContext& ctx, bool live);

// Highlight (0 plain .. 1 gold) of the button of `tool` during a tool change of eased progress
// `eased`; previous_tool 255 means the current tool was the first one chosen.
float tool_highlight(uint8_t tool, uint8_t current_tool, uint8_t previous_tool, float eased);

// The files badge's text: the count below 10, else "9+"; empty without files.
std::string files_badge_text(size_t rows);

}  // namespace vorlana
