// render_files_panel [output folder]: draws the incoming-files panel in its full and compact
// forms side by side on the chalkboard (empty, every kind, arriving files with progress, glowing
// rows, a long list scrolled with its scrollbar, a long name, the narrowest panels with a
// four-digit count) and writes them to PNG.
// Default folder: "files-panel".

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "png_file.hpp"
#include "screen/canvas.hpp"
#include "screen/elements.hpp"
#include "screen/files_panel.hpp"
#include "screen/fonts.hpp"
#include "screen/png.hpp"

namespace {

using namespace vorlana;

// A row counts as complete exactly when received equals size, so an empty file with 0 of 0 bytes
// is complete from the start. A row meant to show progress must be given fewer bytes than its
// size.
FileRow row(uint32_t id, std::string name, uint64_t size, uint64_t received) {
    FileRow r;
    r.id = id;
    r.name = std::move(name);
    r.size = size;
    r.received = received;
    r.complete = received == size;
    return r;
}

// Arrival order: the panel shows the last one first.
std::vector<FileRow> every_kind() {
    return {row(1, "Sunum Hafta 3.pptx", 4'800'000, 4'800'000),
            row(2, "rapor.final.PDF", 1536, 1536),
            row(3, "okuma-parcasi.docx", 52'000, 52'000),
            row(4, "notlar.xlsx", 1'048'575, 1'048'575),
            row(5, "sınıf-fotoğrafı.jpeg", 2'560, 2'560),
            row(6, "deney.webm", 30'000'000, 30'000'000),
            row(7, "şarkı.opus", 900'000, 900'000),
            row(8, "proje.tar.gz", 1'572'864, 1'572'864),
            row(9, "oku-beni.md", 0, 0),
            row(10, "README", 1023, 1023)};
}

// Rows 3 and 5 are unfinished, both at 29 % (58 of 200 million bytes, 2,900 of 10,000). The ids 1
// to 5 also occur in every_kind, so the two lists cannot be joined unchanged.
std::vector<FileRow> arriving() {
    return {row(1, "ödev-1.pdf", 1000, 1000),
            row(2, "çok uzun bir dosya adı ki panele sığmaz ve üç noktayla biter.pdf", 2'000'000, 2'000'000),
            row(3, "video-ders.mp4", 200'000'000, 58'000'000), row(4, "boş.txt", 0, 0),
            row(5, "kayit.abcdefgh", 10'000, 2'900)};
}

struct Panel {
    FilesView view;
    std::map<uint32_t, float> glow;
    bool compact = false;
    float width = 420;  // at s = 1
};

bool render(const std::filesystem::path& path, const std::vector<Panel>& panels, float s, const UiFonts& fonts) {
    const float ph = 1000 * s;
    float total = 40 * s;
    for (const Panel& p : panels) total += (p.width + 40) * s;
    Canvas cv(static_cast<uint32_t>(total), static_cast<uint32_t>(ph + 80 * s));
    draw_chalkboard(cv, fonts, static_cast<float>(cv.width), static_cast<float>(cv.height), s);
    std::vector<HitRegion> regions;
    float x = 40 * s;
    for (size_t i = 0; i < panels.size(); ++i) {
        const float pw = panels[i].width * s;
        const Rect r{x, 40 * s, pw, ph};
        x += pw + 40 * s;
        draw_files_panel(cv, regions, fonts, r, panels[i].compact ? 18 * s : 0, panels[i].view, panels[i].glow, s,
                         panels[i].compact);
    }
    return tools::write_png_file(encode_canvas_png(cv), path, cv.width, cv.height);
}

}  // namespace

int main(int argc, char** argv) {
    const std::filesystem::path dir = argc > 1 ? argv[1] : "files-panel";
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    auto fonts = load_ui_fonts();
    if (!fonts) {
        std::fprintf(stderr, "%s\n", fonts.error().chain().c_str());
        return 1;
    }
    Panel empty;
    Panel kinds;
    kinds.view.rows = every_kind();
    kinds.glow = {{10, 1.0f}, {9, 0.5f}};
    Panel moving;
    moving.view.rows = arriving();
    moving.compact = true;
    Panel scrolled;
    scrolled.view.rows = every_kind();
    for (FileRow r : arriving()) {
        r.id += 100;
        scrolled.view.rows.push_back(r);
    }
    scrolled.view.scroll = 150;  // half-way down
    scrolled.compact = true;
    Panel end = scrolled;
    end.view.scroll = 1e9f;  // drawn as the end of the list

    // The narrowest panels (a small window) with a four-digit count.
    Panel many;
    for (uint32_t id = 1; id <= 1234; ++id)
        many.view.rows.push_back(row(id, "ödev-" + std::to_string(id) + ".pdf", 900, 900));
    many.width = 280;
    Panel many_compact = many;
    many_compact.compact = true;
    many_compact.width = 264;

    bool ok = render(dir / "files-panel.png", {empty, kinds, moving, scrolled, end}, 1.0f, *fonts);
    ok &= render(dir / "files-panel-narrow.png", {many, many_compact}, 1.0f, *fonts);
    ok &= render(dir / "files-panel-s1.5.png", {kinds, moving}, 1.5f, *fonts);
    return ok ? 0 : 1;
}
