#include "screen/painter.hpp"

#include <algorithm>

#include "screen/dialogs.hpp"
#include "screen/mirroring_screen.hpp"
#include "screen/paint_memo.hpp"
#include "screen/screens.hpp"

namespace vorlana {

// The final cap matters in narrow windows: at s = 1, W = 500 is raised to 280 and then cut to 250,
// while W = 1920 gives 422.4.
float files_panel_width(float W, float s) {
    return std::min(std::clamp(0.22f * W, 280.0f * s, 440.0f * s), 0.5f * W);
}

namespace {

// Only the main thread paints; each painting thread keeps its own spare buffer.
thread_local std::vector<uint8_t> t_spare_pixels;

// A transparent canvas, in the spare buffer when it has the size.
Canvas new_screen_canvas(uint32_t width, uint32_t height) {
    const size_t bytes = Canvas::canvas_bytes(width, height);
    if (t_spare_pixels.size() != bytes) return Canvas(width, height);
    Canvas canvas;
    canvas.pixels = std::move(t_spare_pixels);
    t_spare_pixels = {};
    std::fill(canvas.pixels.begin(), canvas.pixels.end(), uint8_t{0});
    canvas.width = width;
    canvas.height = height;
    return canvas;
}

}  // namespace

void recycle_screen_pixels(std::vector<uint8_t> pixels) {
    t_spare_pixels = std::move(pixels);
}

ScreenLayout draw_screen(const ScreenInput& in, const UiFonts& fonts) {
    ScreenLayout layout;
    layout.canvas = new_screen_canvas(in.width, in.height);
    PaintContext ctx{in, fonts, layout};
    ctx.W = static_cast<float>(in.width);
    ctx.H = static_cast<float>(in.height);
    ctx.s = in.scale;
    ctx.P = files_panel_width(ctx.W, ctx.s);
    const float s = ctx.s;
    if (in.local_time) {
        ctx.local = *in.local_time;
    } else {
        const std::time_t t = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
        localtime_r(&t, &ctx.local);
    }

    switch (in.status.kind) {
        case ConnectionStatus::Kind::Idle:
            draw_idle_screen(ctx);
            break;
        case ConnectionStatus::Kind::Connected:
            draw_connected_screen(ctx);
            draw_timer(layout.canvas, layout.regions, layout.blockers, fonts, in.timer,
                       Rect{14 * s, 14 * s, ctx.W - ctx.P - 14 * s, ctx.H - 40 * s}, s, in.now);
            break;
        case ConnectionStatus::Kind::Mirroring:
            draw_mirroring_screen(ctx);
            draw_timer(layout.canvas, layout.regions, layout.blockers, fonts, in.timer,
                       Rect{0, 0, ctx.W - ctx.P * in.files.open, ctx.H}, s, in.now);
            break;
    }

    draw_pressed_tint(ctx);
    draw_short_code_dialog(ctx);
    draw_shutdown_dialog(ctx);
    release_unused_paint_memos();
    return layout;
}

}  // namespace vorlana
