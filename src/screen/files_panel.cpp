#include "screen/files_panel.hpp"

#include <algorithm>

namespace vorlana {

// The panel's drawing arrives with the incoming files; until then it only reports the rows.
FilesListLayout draw_files_panel(Canvas&, std::vector<HitRegion>&, const UiFonts&, Rect, float, const FilesView& files,
                                 const std::map<uint32_t, float>&, float s, bool) {
    FilesListLayout layout;
    for (auto it = files.rows.rbegin(); it != files.rows.rend(); ++it) layout.ids.push_back(it->id);
    layout.row_height = 74.0f * s;
    return layout;
}

std::map<uint32_t, float> file_glow_alphas(const std::map<uint32_t, std::chrono::steady_clock::time_point>& completed,
                                           std::chrono::steady_clock::time_point now) {
    std::map<uint32_t, float> out;
    for (const auto& [id, at] : completed) {
        const float elapsed = std::max(std::chrono::duration<float>(now - at).count(), 0.0f);
        out[id] = 1.0f - std::min(elapsed / 1.6f, 1.0f);
    }
    return out;
}

}  // namespace vorlana
