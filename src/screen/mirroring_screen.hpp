#pragma once
// The mirroring screen: where the picture stands (live, or pinned beside the whiteboard), the
// waiting overlay, the status chips, the notice, the compact files panel, the toolbar toggle
// and the toolbar.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "screen/canvas.hpp"
#include "screen/hit_region.hpp"
#include "screen/painter.hpp"

namespace vorlana {

// Paints the screen into ctx.canvas() and fills the layout's regions, blockers, picture
// rectangle, ink area, slider and files list.
void draw_mirroring_screen(PaintContext& ctx);

// Top of the next free chip position below the status chips (where the notice stands).
float mirroring_next_chip_top(const PaintContext& ctx);

// Width of the board area left of the sliding files panel.
float mirroring_board_width(const PaintContext& ctx);

using VideoSize = std::pair<uint32_t, uint32_t>;  // width, height in pixels

// The picture size to lay out with: none while no picture is known, and none for a picture
// with no pixels, which is laid out like one before the first picture.
std::optional<VideoSize> usable_video_size(std::optional<VideoSize> size);

// The decoded picture's size as the screen shows it: swapped for an odd number of quarter
// turns, none when unknown or empty.
std::optional<VideoSize> displayed_video_size(std::optional<VideoSize> decoded, uint8_t rotation);

// Width of the board area left of the files panel of width P, open by f.
float mirroring_board_width(float W, float P, float f);

// The live picture letterboxed into the board area (bw × H); the whole area without a size.
Rect live_picture_rect(std::optional<VideoSize> size, float bw, float H);

// The pinned picture at the top left, fitted into 1/√5 of each side of the window.
Rect pinned_picture_rect(std::optional<VideoSize> size, float W, float H, float s);
// The four bars of its frame and the square of its close disc.
std::array<Rect, 4> pinned_frame_bars(Rect picture, float s);
Rect pinned_close_button(Rect picture, float s);

// Status chips of the live picture, top to bottom.
inline constexpr std::string_view kChipRemoteOff = "Öğretmen tahtadan kontrolü kapattı";
inline constexpr std::string_view kChipStopped = "Görüntü durduruldu";
inline constexpr std::string_view kChipFrozen = "Görüntü donduruldu (telefondan devam ettirilir)";
inline constexpr std::string_view kChipPaused = "Görüntü duraklatıldı (telefonda bildirim açık)";
// `tool` is an InkTool value, `privacy` 0 none, 1 paused, 2 stopped.
std::vector<std::string_view> mirroring_status_chips(bool live, bool remote_input_off, bool document_camera,
                                                     uint8_t tool, uint8_t privacy);
// Top of chip number `index` (0 = first) of the stack.
float mirroring_chip_top(size_t index, float s);

// The toolbar toggle: its 64s square and the disc's diameter while the toolbar moves.
Rect toolbar_toggle_square(float W, float H, float s);
float toolbar_toggle_diameter(float a, float s);

// The pencil drawn on the toggle: wood cone, graphite, body and cap, each a convex polygon.
struct PencilIcon {
    std::array<PointF, 3> cone;
    std::array<PointF, 3> graphite;
    std::array<PointF, 4> body;
    std::array<PointF, 4> cap;
};
PencilIcon toggle_pencil(float cx, float cy, float d, float a);

// The waiting card's top-left for the overlay area and the eased fade e.
PointF waiting_card_origin(Rect area, float eased, float s);

}  // namespace vorlana
