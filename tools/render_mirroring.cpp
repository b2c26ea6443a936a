// render_mirroring [output folder]: paints each state of the mirroring screen with draw_screen
// and writes it to PNG as the board would show it: the background, a made-up mirrored picture
// in the picture rectangle (turned by the stream's rotation, composed the way a snapshot is),
// and the painted interface over both. Default folder: "mirroring".

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "png_file.hpp"
#include "screen/canvas.hpp"
#include "screen/fonts.hpp"
#include "screen/mirroring_screen.hpp"
#include "screen/painter.hpp"
#include "screen/png.hpp"
#include "screen/snapshot.hpp"
#include "screen/text.hpp"

namespace {

using namespace vorlana;

// A phone screen of the decoded size: sky above, ground below, an arrow pointing up and a
// label, so that the picture's orientation is plain to see.
Canvas phone_picture(uint32_t w, uint32_t h, const UiFonts& fonts) {
    Canvas cv(w, h);
    const float W = static_cast<float>(w);
    const float H = static_cast<float>(h);
    put_rounded_rect(cv, 0, 0, W, H * 0.7f, 0, pack_rgba(120, 170, 230, 255));
    put_rounded_rect(cv, 0, H * 0.7f, W, H * 0.3f, 0, pack_rgba(90, 150, 80, 255));
    // Arrow and label are measured by the shorter side, so they keep their shape in portrait and
    // landscape. For 1280 × 720, u is 720: the head runs from y = 108 to 252 and reaches 144
    // pixels to either side of the middle.
    const float u = std::min(W, H);
    const PointF head[] = {
        {W / 2, H * 0.15f}, {W / 2 + u * 0.2f, H * 0.15f + u * 0.2f}, {W / 2 - u * 0.2f, H * 0.15f + u * 0.2f}};
    fill_polygon(cv, head, pack_rgb(250, 250, 250));
    put_rounded_rect(cv, W / 2 - u * 0.07f, H * 0.15f + u * 0.2f, u * 0.14f, H * 0.5f, 0,
                     pack_rgba(250, 250, 250, 255));
    draw_text(cv, fonts.bold, "YUKARI", u * 0.05f, u * 0.12f, u * 0.09f, pack_rgb(20, 30, 60), 1.0f);
    return cv;
}

// One picture to paint. decoded is the size before rotation is applied, and an empty optional
// stands for no picture having arrived. set changes the input main has already filled with the
// common values, so a shot states just what is special about it.
struct Shot {
    std::string name;
    std::function<void(ScreenInput&)> set;
    std::optional<VideoSize> decoded = VideoSize{1280, 720};
    uint8_t rotation = 0;
};

// The made-up picture as a decoder hands it over: BT.601 studio-range 4:2:0, each chroma
// sample taken from the top-left pixel of its 2 × 2 block.
DecodedFrame to_yuv(const Canvas& rgb) {
    DecodedFrame f;
    f.width = rgb.width;
    f.height = rgb.height;
    // Rounded up so that an odd last column or row still gets its chroma sample: a width of 5
    // needs 3, for x = 0, 2 and 4. Rounding down would let the writes below run into the next row
    // or past the end.
    const uint32_t cw = (rgb.width + 1) / 2;
    const uint32_t ch = (rgb.height + 1) / 2;
    f.y.resize(size_t{rgb.width} * rgb.height);
    f.u.resize(size_t{cw} * ch);
    f.v.resize(size_t{cw} * ch);
    // lround returns long, and std::clamp needs its three arguments of one type, hence the 0L and
    // 255L.
    auto byte = [](float v) { return static_cast<uint8_t>(std::clamp(std::lround(v), 0L, 255L)); };
    for (uint32_t y = 0; y < rgb.height; ++y) {
        for (uint32_t x = 0; x < rgb.width; ++x) {
            const uint8_t* p = &rgb.pixels[(size_t{y} * rgb.width + x) * 4];
            const float r = p[0] / 255.0f, g = p[1] / 255.0f, b = p[2] / 255.0f;
            // With r, g and b in 0 to 1, black gives 16 and white gives 16 + 65.481 + 128.553 +
            // 24.966 = 235, the ends of the studio range for luma.
            f.y[size_t{y} * rgb.width + x] = byte(16 + 65.481f * r + 128.553f * g + 24.966f * b);
            if (x % 2 == 0 && y % 2 == 0) {
                const size_t c = size_t{y / 2} * cw + x / 2;
                // The three weights sum to zero here and in the line for v, so any grey lands on
                // the neutral 128. Pure blue gives u = 128 + 112 = 240, the top of the chroma
                // range.
                f.u[c] = byte(128 - 37.797f * r - 74.203f * g + 112.0f * b);
                f.v[c] = byte(128 + 112.0f * r - 93.786f * g - 18.214f * b);
            }
        }
    }
    return f;
}

// What the board shows, composed as a snapshot composes it: the background, the picture where
// the layout puts it (turned by the rotation), the painted interface over both.
bool save_board(const ScreenInput& in, const ScreenLayout& out, const Shot& shot, const UiFonts& fonts,
                const std::filesystem::path& path) {
    // An unset picture_mode counts as live. Live shots get a black background; pinned and hidden
    // ones get the white of the whiteboard.
    const bool live = !in.picture_mode || *in.picture_mode == PictureMode::Live;
    SnapshotRequest r;
    r.width = in.width;
    r.height = in.height;
    r.ink = out.canvas.pixels;
    r.background = live ? std::array<uint8_t, 3>{0, 0, 0} : std::array<uint8_t, 3>{255, 255, 255};
    r.rotation = shot.rotation;
    r.video_origin = {out.picture_origin.x, out.picture_origin.y};
    r.video_size = {out.picture_size.x, out.picture_size.y};
    const auto decoded = usable_video_size(shot.decoded);
    // Without a usable size, or with the picture hidden, r.frame is left unset and the board is
    // composed from background and ink. The frame is made in its decoded, unturned size because
    // the rotation travels separately in r.rotation.
    if (decoded && !(in.picture_mode && *in.picture_mode == PictureMode::Hidden)) {
        r.frame = to_yuv(phone_picture(decoded->first, decoded->second, fonts));
    }
    return tools::write_png_file(encode_png(r.width, r.height, compose_snapshot(r)), path, r.width, r.height);
}

// Makes n rows with ids from 1, the last still arriving and the others complete. Names repeat
// after ten, so rows(12) uses the first two again under ids 11 and 12. For n = 0 the loop does not
// run and the list is empty.
std::vector<FileRow> rows(size_t n) {
    const char* names[] = {
        "ödev-1.pdf", "Sunum Hafta 3.pptx", "deney-sonuçları.xlsx", "sınıf-fotoğrafı.jpg", "okuma.docx",
        "şarkı.mp3",  "proje.zip",          "notlar.txt",           "video-ders.mp4",      "README"};
    std::vector<FileRow> out(n);
    for (size_t i = 0; i < n; ++i) {
        out[i].id = static_cast<uint32_t>(i + 1);
        out[i].name = names[i % std::size(names)];
        out[i].size = 1000 + 700'000 * i;
        // The multiplication has to come first, since 2 / 5 in whole numbers is 0. In rows(3) the
        // last file has 1,401,000 bytes, of which 560,400 have arrived.
        out[i].received = i + 1 == n ? out[i].size * 2 / 5 : out[i].size;
        out[i].complete = i + 1 != n;
    }
    return out;
}

// Sets both the slide position, 1.0 being fully out, and the open flag in the tool state. The two
// are separate, so a shot can have the flag set while the bar is still on its way.
void toolbar_open(ScreenInput& in) {
    in.toolbar = 1.0f;
    in.tools.toolbar_open = true;
}

// The names do more than label: each becomes a file name, so they must be unique, and main picks
// "toolbar-pen" and "pinned" by name for the smaller windows. Renaming one of those two here alone
// would drop its extra pictures.
std::vector<Shot> shots() {
    std::vector<Shot> v;
    v.push_back({"live", [](ScreenInput&) {}});
    v.push_back({"live-portrait", [](ScreenInput&) {}, VideoSize{1080, 2340}});
    // The same 1600 × 900 picture in four rotations, so the arrow and label show the turn by
    // themselves. to_string sees the uint8_t promoted to int and writes a digit, giving
    // "rotation-0" to "rotation-3".
    for (uint8_t r = 0; r < 4; ++r) {
        v.push_back({"rotation-" + std::to_string(r), [](ScreenInput&) {}, VideoSize{1600, 900}, r});
    }
    v.push_back({"no-picture-yet", [](ScreenInput&) {}, std::nullopt});
    // Unlike the shot before it, this one has a size, but with zero width. It exercises the
    // fallback in main that passes such a size on to draw_screen.
    v.push_back({"empty-picture", [](ScreenInput&) {}, VideoSize{0, 720}});
    v.push_back({"toolbar-touch", toolbar_open});
    v.push_back({"toolbar-pen", [](ScreenInput& in) {
                     toolbar_open(in);
                     in.tools.tool = InkTool::Pen;
                     in.tools.pen_colour = 2;
                     in.tools.pen_width = 0.8f;
                 }});
    v.push_back({"toolbar-eraser", [](ScreenInput& in) {
                     toolbar_open(in);
                     in.tools.tool = InkTool::Eraser;
                     in.tools.eraser_size = 0.6f;
                 }});
    v.push_back({"toolbar-pen-width-0", [](ScreenInput& in) {
                     toolbar_open(in);
                     in.tools.tool = InkTool::Pen;
                     in.tools.pen_width = 0.0f;
                     in.tools.pen_colour = 3;
                 }});
    v.push_back({"toolbar-tool-change", [](ScreenInput& in) {
                     toolbar_open(in);
                     in.tools.tool = InkTool::Eraser;
                     in.anim.previous_tool = 1;
                     in.anim.tool_change = 0.5f;
                 }});
    // Sets the fields by hand because toolbar_open would put the position at 1.0 and lose the
    // half-way state.
    v.push_back({"toolbar-sliding-in", [](ScreenInput& in) {
                     in.toolbar = 0.5f;
                     in.tools.toolbar_open = true;
                 }});
    v.push_back({"toolbar-badge-3", [](ScreenInput& in) {
                     toolbar_open(in);
                     in.files.rows = rows(3);
                     in.anim.badge_pulse = 0.5f;
                 }});
    v.push_back({"toolbar-badge-12", [](ScreenInput& in) {
                     toolbar_open(in);
                     in.files.rows = rows(12);
                 }});
    v.push_back({"files-panel-open", [](ScreenInput& in) {
                     toolbar_open(in);
                     in.files.rows = rows(4);
                     in.files.open = 1.0f;
                 }});
    // toolbar_open is not called here, so the half-open panel is painted with the toolbar fields
    // at their defaults.
    v.push_back({"files-panel-sliding", [](ScreenInput& in) {
                     in.files.rows = rows(4);
                     in.files.open = 0.5f;
                 }});
    v.push_back({"pinned", [](ScreenInput& in) {
                     toolbar_open(in);
                     in.picture_mode = PictureMode::Pinned;
                     in.tools.tool = InkTool::Pen;
                 }});
    v.push_back({"pinned-portrait-notice",
                 [](ScreenInput& in) {
                     in.picture_mode = PictureMode::Pinned;
                     in.notice = "Anlık görüntü kaydedildi";
                     in.anim.notice_fade = 1.0f;
                     in.remote_input_off = true;  // no chips beside the whiteboard
                     in.privacy = 2;
                 },
                 VideoSize{1080, 2340}});
    v.push_back({"hidden", [](ScreenInput& in) {
                     toolbar_open(in);
                     in.picture_mode = PictureMode::Hidden;
                     in.tools.tool = InkTool::Eraser;
                 }});
    v.push_back({"suspended", [](ScreenInput& in) {
                     in.anim.overlay_fade = 1.0f;
                     in.anim.suspended = true;
                     in.anim.phone_waiting = true;
                     in.anim.anim_clock = 0.35f;
                 }});
    // Shares the full overlay and phone_waiting with "suspended" but leaves anim.suspended alone;
    // that flag is what tells the two states apart.
    v.push_back({"asleep",
                 [](ScreenInput& in) {
                     in.anim.overlay_fade = 1.0f;
                     in.anim.phone_waiting = true;
                 },
                 VideoSize{1080, 2340}});
    v.push_back({"asleep-fading-in", [](ScreenInput& in) {
                     in.anim.overlay_fade = 0.5f;
                     in.anim.phone_waiting = true;
                 }});
    v.push_back({"chips-and-notice", [](ScreenInput& in) {
                     in.remote_input_off = true;
                     in.privacy = 1;
                     in.notice = "Dosya alındı: ödev.pdf";
                     in.anim.notice_fade = 1.0f;
                 }});
    v.push_back({"chip-frozen-document-camera", [](ScreenInput& in) {
                     in.privacy = 1;
                     in.document_camera = true;
                     in.remote_input_off = true;
                 }});
    v.push_back({"chip-stopped", [](ScreenInput& in) { in.privacy = 2; }});
    return v;
}

}  // namespace

int main(int argc, char** argv) {
    const std::filesystem::path dir = argc > 1 ? argv[1] : "mirroring";
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    auto fonts = load_ui_fonts();
    if (!fonts) {
        std::fprintf(stderr, "%s\n", fonts.error().chain().c_str());
        return 1;
    }
    struct Window {
        uint32_t w, h;
        float s;
        const char* suffix;
    };
    // The empty suffix marks the window that gets the full set of 27 shots; the other two get two
    // each, 31 files in all. 2560 × 1600 at scale 2 is 1280 × 800 in unscaled units, so those two
    // sets should show the same layout at different sharpness.
    const Window windows[] = {{1920, 1080, 1.0f, ""}, {1280, 800, 1.0f, "-1280"}, {2560, 1600, 2.0f, "-2560-s2"}};
    bool ok = true;
    for (const Window& win : windows) {
        for (const Shot& shot : shots()) {
            // The smaller windows only for the toolbar and the pinned picture, where the scale shows.
            if (win.suffix[0] != '\0' && shot.name != "toolbar-pen" && shot.name != "pinned") continue;
            ScreenInput in;
            in.status = ConnectionStatus::mirroring("Ayşe Öğretmen");
            in.width = win.w;
            in.height = win.h;
            in.scale = win.s;
            in.video_size = displayed_video_size(shot.decoded, shot.rotation);
            // Runs when a decoded size exists but displayed_video_size gave none. Without it an
            // empty picture would reach draw_screen looking just like no picture at all.
            if (shot.decoded && !in.video_size) in.video_size = shot.decoded;  // an empty picture as it arrives
            // Has to come after the common fields, so that a shot can override them, and before
            // draw_screen, which reads the result.
            shot.set(in);
            const ScreenLayout out = draw_screen(in, *fonts);
            ok &= save_board(in, out, shot, *fonts, dir / (shot.name + win.suffix + ".png"));
        }
    }
    return ok ? 0 : 1;
}
