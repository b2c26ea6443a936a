#pragma once
// The incoming-files panel: the full form on the connected screen, the compact one while
// mirroring. It lists the rows newest first and reports their geometry for hit-testing and
// scrolling.

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "connection/incoming_files.hpp"
#include "screen/canvas.hpp"
#include "screen/fonts.hpp"
#include "screen/hit_region.hpp"

namespace vorlana {

struct FilesListLayout {
    std::vector<uint32_t> ids;  // row ids, newest first (all rows, visible or not)
    Rect list_rect;             // the scrolling list in window pixels
    float row_height = 0.0f;
    float max_scroll = 0.0f;
    bool operator==(const FilesListLayout&) const = default;
};

// What the painter is given of the files: the copied rows in arrival order, the eased open
// fraction of the mirroring panel and the scroll offset in pixels.
struct FilesView {
    std::vector<FileRow> rows;
    float open = 0.0f;
    float scroll = 0.0f;
};

// The list's geometry inside a panel of either form, for `rows` rows (ids left empty).
FilesListLayout files_list_layout(Rect panel, size_t rows, float s, bool compact);

// The label on a row's kind band: the extension upper-cased, at most 4 characters; empty
// without an extension.
std::string file_type_label(std::string_view name);

// ⌊100 · received / size⌋, 100 for an empty file, saturating.
uint32_t file_percent(uint64_t received, uint64_t size);

// Paints the panel (the full form with radius 0, the compact one with its close button) and
// adds its regions; returns the list's geometry.
FilesListLayout draw_files_panel(Canvas& canvas, std::vector<HitRegion>& regions, const UiFonts& fonts, Rect panel,
                                 float corner_radius, const FilesView& files, const std::map<uint32_t, float>& glow,
                                 float s, bool compact);

// Glow strength of each freshly completed row: 1 at completion, 0 after 1.6 s.
std::map<uint32_t, float> file_glow_alphas(const std::map<uint32_t, std::chrono::steady_clock::time_point>& completed,
                                           std::chrono::steady_clock::time_point now);

}  // namespace vorlana
