// render_samples [output folder]: draws a table of sample canvases (the drawing primitives, the
// handwriting fonts at several sizes, Turkish text, wrapping and shortening) to PNG files so
// that a person can look at them. Default folder: "samples".

#include <fmt/format.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "screen/canvas.hpp"
#include "screen/fonts.hpp"
#include "screen/png.hpp"
#include "screen/text.hpp"

namespace {

using namespace vorlana;

// Colours shared by the sheets below. The label colour is a little darker than the chalk, which
// keeps captions apart from the samples they describe.
constexpr uint32_t kBoard = pack_rgb(38, 52, 46);
constexpr uint32_t kChalk = pack_rgb(236, 236, 226);
constexpr uint32_t kYellow = pack_rgb(240, 214, 120);
constexpr uint32_t kPink = pack_rgb(236, 150, 160);
constexpr uint32_t kBlue = pack_rgb(140, 190, 236);
constexpr uint32_t kLabel = pack_rgb(200, 206, 196);

// The stream is tested once, after the write. A file that could not be opened fails there too,
// because writing to an unopened stream sets its error state.
bool save(const Canvas& canvas, const std::filesystem::path& path) {
    auto png = encode_canvas_png(canvas);
    if (!png) {
        std::fprintf(stderr, "%s: %s\n", path.c_str(), png.error().chain().c_str());
        return false;
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(png->data()), static_cast<std::streamsize>(png->size()));
    if (!out) {
        std::fprintf(stderr, "%s: yazılamadı\n", path.c_str());
        return false;
    }
    std::printf("%s (%u × %u)\n", path.c_str(), canvas.width, canvas.height);
    return true;
}

Canvas board(uint32_t w, uint32_t h) {
    Canvas cv(w, h);
    fill_slate(cv, 0, 0, static_cast<float>(w), static_cast<float>(h), 0, kBoard);
    return cv;
}

void label(Canvas& cv, const UiFonts& fonts, const std::string& text, float x, float y) {
    draw_text(cv, fonts.regular, text, x, y, 15.0f, kLabel, 1.0f);
}

Canvas primitives(const UiFonts& fonts) {
    Canvas cv = board(960, 720);
    // Wooden frame around the board.
    fill_wood_rect(cv, 0, 0, 960, 18, 0, false);
    // The frame is 18 pixels thick on a 960 × 720 board, so the far sides start at 720 − 18 = 702
    // and 960 − 18 = 942. Both numbers must follow if the board size changes. The final argument
    // is true for the two upright planks.
    fill_wood_rect(cv, 0, 702, 960, 18, 0, false);
    fill_wood_rect(cv, 0, 0, 18, 720, 0, true);
    fill_wood_rect(cv, 942, 0, 18, 720, 0, true);

    // Row 1: chalk rectangles at three opacities and radii, and a pill.
    label(cv, fonts, "fill_chalk_rounded_rect: opaklık 1 / 0,6 / 0,3, yarıçap 0 / 14 / hap", 40, 48);
    fill_chalk_rounded_rect(cv, 40, 60, 120, 70, 0, kChalk, 1.0f);
    fill_chalk_rounded_rect(cv, 180, 60, 120, 70, 14, kChalk, 0.6f);
    fill_chalk_rounded_rect(cv, 320, 60, 120, 70, 14, kYellow, 0.3f);
    // The radius of 100 is far more than half the height of 40, which asks for fully round ends.
    // In the next call a radius of 35 on a 70 pixel square makes a disc.
    fill_chalk_rounded_rect(cv, 460, 75, 160, 40, 100, kPink, 0.9f);
    fill_chalk_rounded_rect(cv, 640, 60, 70, 70, 35, kBlue, 0.9f);

    // Row 2: chalk lines of three widths, a diagonal and a dot.
    label(cv, fonts, "draw_chalk_line: yarı kalınlık 1 / 2,5 / 5, eğik çizgi ve nokta", 40, 168);
    draw_chalk_line(cv, 40, 190, 300, 190, 1.0f, kChalk, 1.0f);
    draw_chalk_line(cv, 40, 215, 300, 215, 2.5f, kChalk, 1.0f);
    draw_chalk_line(cv, 40, 245, 300, 245, 5.0f, kYellow, 1.0f);
    draw_chalk_line(cv, 330, 180, 520, 255, 3.0f, kPink, 0.8f);
    // Both ends are the same point, so this is a line of no length: the case that has to come out
    // as a round dot.
    draw_chalk_line(cv, 560, 218, 560, 218, 8.0f, kBlue, 1.0f);

    // Row 3: outlines drawn up to reveal 0.25, 0.5, 0.75 and 1.
    label(cv, fonts, "draw_chalk_outline: reveal 0,25 / 0,5 / 0,75 / 1", 40, 298);
    const float reveals[] = {0.25f, 0.5f, 0.75f, 1.0f};
    for (int i = 0; i < 4; ++i) {
        // reveal belongs to the canvas, not to the call, so it stays in force for later drawing
        // until it is set again.
        cv.reveal = reveals[i];
        draw_chalk_outline(cv, 40.0f + 170.0f * static_cast<float>(i), 315, 140, 80, 16, kChalk, 2.2f,
                           static_cast<uint32_t>(i + 1));
    }
    // The loop happens to end on 1 already. The reset keeps the tall outline complete if the list
    // of values is reordered or extended.
    cv.reveal = 1.0f;
    draw_chalk_outline(cv, 730, 60, 180, 340, 24, kYellow, 3.0f, 99);
    draw_text(cv, fonts.bold, "Kart", 785, 240, 32, kYellow, 1.0f);

    // Row 4: polygons, a glow, a veil, raw and tinted rectangles.
    label(cv, fonts, "fill_polygon, draw_glow, shade_rect, put_rounded_rect, tint_rounded_rect", 40, 438);
    const PointF triangle[] = {{40, 540}, {110, 455}, {180, 540}};
    fill_polygon(cv, triangle, kChalk);
    const PointF diamond[] = {{260, 450}, {310, 500}, {260, 550}, {210, 500}};
    fill_polygon(cv, diamond, kPink);
    const PointF hexagon[] = {{360, 470}, {400, 450}, {440, 470}, {440, 520}, {400, 540}, {360, 520}};
    fill_polygon(cv, hexagon, kBlue);
    draw_glow(cv, 530, 500, 50, kYellow, 0.9f);
    fill_chalk_rounded_rect(cv, 600, 455, 120, 90, 10, kChalk, 1.0f);
    // Covers x from 660 to 740, over the right-hand 60 pixels of the chalk rectangle and 20 pixels
    // of bare board, so the veil can be judged on both.
    shade_rect(cv, 660, 445, 80, 110, pack_rgb(0, 0, 0), 0.55f);
    put_rounded_rect(cv, 760, 455, 70, 90, 16, pack_rgba(90, 140, 200, 255));
    put_rounded_rect(cv, 845, 455, 70, 90, 16, pack_rgba(90, 140, 200, 255));
    // Tints the second of two equal rectangles; the first stays plain for comparison.
    tint_rounded_rect(cv, 845, 455, 70, 90, 16, pack_rgb(255, 255, 255), 0.35f);

    // Row 5: ink strokes painted and erased on a layer, composited; the clip column.
    label(cv, fonts, "draw_ink_segment (kalem ve silgi), composite_canvas, clip_x = 820", 40, 588);
    // Strokes go on a layer of their own so that the eraser takes away ink and leaves the board
    // beneath untouched.
    Canvas ink(540, 100);
    const uint32_t pens[] = {ink_paint(230, 60, 50), ink_paint(40, 120, 220), ink_paint(250, 250, 250)};
    for (int p = 0; p < 3; ++p) {
        float px = 10, py = 20.0f + 30.0f * static_cast<float>(p);
        // Forty short segments joined end to end make one wave. x ends at 10 + 13 × 40 = 530,
        // inside the 540 pixel layer, and the lowest wave swings between y = 70 and 90 on a height
        // of 100.
        for (int k = 1; k <= 40; ++k) {
            const float nx = 10.0f + 13.0f * static_cast<float>(k);
            const float ny = 20.0f + 30.0f * static_cast<float>(p) + 10.0f * std::sin(static_cast<float>(k) * 0.5f);
            draw_ink_segment(ink, px, py, nx, ny, 3.0f + static_cast<float>(p), pens[p]);
            px = nx;
            py = ny;
        }
    }
    // Must follow the strokes, since it can erase just what is already on the layer, and come
    // before the layer is composited.
    draw_ink_segment(ink, 200, 0, 320, 100, 14, kInkErase);
    composite_canvas(cv, ink, 40, 600);

    // The clip is canvas state as well. The rectangle spans x = 600 to 900, so the limit at 820
    // falls 80 pixels inside its right edge. It is switched off before the pink marker is drawn on
    // that same column, or the marker would be subject to it.
    cv.clip_enabled = true;
    cv.clip_x = 820.0f;
    fill_chalk_rounded_rect(cv, 600, 610, 300, 70, 20, kBlue, 0.8f);
    draw_text(cv, fonts.bold, "Kırpılan yazı burada", 620, 660, 34, pack_rgb(20, 30, 40), 1.0f);
    cv.clip_enabled = false;
    draw_chalk_line(cv, 820, 600, 820, 690, 1.0f, kPink, 1.0f);
    return cv;
}

Canvas text_sizes(const UiFonts& fonts) {
    Canvas cv = board(1360, 640);
    const char* pangram = "Pijamalı hasta yağız şoföre çabucak güvendi.";
    const float sizes[] = {12, 16, 20, 28, 42, 60};
    float y = 30;
    for (const float size : sizes) {
        // y moves down by 1.3 times the size before drawing, so large lines get more room. The six
        // sizes add up to 178, or 231.4 pixels per block; with the gaps, the last line sits near y
        // = 583 on a board 640 high. Another size needs a taller board.
        y += size * 1.3f;
        label(cv, fonts, fmt::format("{} px", size), 20, y);
        draw_text(cv, fonts.regular, pangram, 90, y, size, kChalk, 1.0f);
    }
    y += 30;
    for (const float size : sizes) {
        y += size * 1.3f;
        label(cv, fonts, fmt::format("{} px", size), 20, y);
        draw_text(cv, fonts.bold, "ĞÜŞİÖÇ ğüşıöç — Bold", 90, y, size, kYellow, 1.0f);
    }
    y += 60;
    label(cv, fonts, "Yedek yazı tipi (Kalam'da olmayanlar):", 20, y);
    // One string mixes both kinds of character, so a change of font in the middle of a line can be
    // checked for size and alignment.
    draw_text(cv, fonts.regular, "Ω Ж → ✓ ★  ile Kalam: a ğ €", 330, y, 30, kBlue, 1.0f);
    return cv;
}

Canvas layout(const UiFonts& fonts) {
    Canvas cv = board(900, 620);
    const std::string paragraph =
        "Tahtaya bağlanmak için telefonunuzdaki uygulamayla ekrandaki karekodu okutun ya da altı "
        "haneli kodu girin. Bağlantı kurulunca ekranınızı yansıtabilir, dosya gönderebilir ve "
        "geri sayım başlatabilirsiniz.";
    // Centred lines 1.4 × size apart, as the screens lay them out.
    const float widths[] = {380, 240};
    for (int column = 0; column < 2; ++column) {
        const float size = column == 0 ? 22.0f : 18.0f;
        const float max_width = widths[column];
        const float centre = column == 0 ? 230.0f : 660.0f;
        // The outline stands 12 pixels outside the wrapping width on both sides. The first column
        // wraps within x = 40 to 420 and is framed from 28 to 432, so a line that touches the
        // frame has overrun its limit.
        draw_chalk_outline(cv, centre - max_width / 2 - 12, 30, max_width + 24, 400, 18, kLabel, 1.6f,
                           static_cast<uint32_t>(column + 5));
        float y = 70;
        for (const std::string& line : wrap_text(fonts.regular, paragraph, size, max_width)) {
            // Wrapping, measuring and drawing must use the same font and size, or the line would
            // sit off centre. A line measuring 300 pixels in the first column starts at 230 − 150
            // = 80.
            draw_text(cv, fonts.regular, line, centre - measure_text(fonts.regular, line, size) / 2, y, size, kChalk,
                      1.0f);
            y += 1.4f * size;
        }
    }
    // Shortened names at a fixed width, with a marker at the limit.
    const char* names[] = {"Ayşe Öğretmen", "Ayşe Öğretmen’in iPad’i", "Çağdaş Gökçe Işıkoğlu’nun bilgisayarı"};
    float y = 480;
    for (const char* name : names) {
        // The names start at x = 60 with a limit of 300, which puts the limit at x = 360, where
        // the pink line is drawn below. Change the three numbers together.
        const std::string shown = ellipsize_text(fonts.bold, name, 24, 300);
        draw_text(cv, fonts.bold, shown, 60, y, 24, kYellow, 1.0f);
        y += 40;
    }
    draw_chalk_line(cv, 360, 455, 360, 575, 1.0f, kPink, 1.0f);
    label(cv, fonts, "ellipsize_text: 300 px", 380, 500);
    return cv;
}

}  // namespace

int main(int argc, char** argv) {
    const std::filesystem::path dir = argc > 1 ? argv[1] : "samples";
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    // A folder that already exists is not an error for create_directories, so repeated runs pass
    // this check and overwrite the earlier pictures.
    if (ec) {
        std::fprintf(stderr, "%s: %s\n", dir.c_str(), ec.message().c_str());
        return 1;
    }
    auto fonts = load_ui_fonts();
    if (!fonts) {
        std::fprintf(stderr, "%s", fonts.error().report().c_str());
        return 1;
    }
    bool ok = save(primitives(*fonts), dir / "primitives.png");
    // save stands to the left of && so that it runs even after an earlier failure. With ok first,
    // one failed sheet would keep the later ones from being written.
    ok = save(text_sizes(*fonts), dir / "text.png") && ok;
    ok = save(layout(*fonts), dir / "layout.png") && ok;
    return ok ? 0 : 1;
}
