// The mirroring screen: picture placement (live letterbox, pinned, rotations, pictures
// without pixels), chips and the toggle. Expected rectangles were worked out independently
// in double precision (k = min(bw / vw, H / vh), centred in the board area).

#include "screen/mirroring_screen.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "screen/fonts.hpp"
#include "screen/painter.hpp"
#include "screen/text.hpp"
#include "support/ui_fonts.hpp"

namespace vorlana {
namespace {

using test::expect_rect;

// Tolerance in pixels. The expected values are written to at most four decimals and the code under
// test works in float, so exact comparison would fail on rounding alone.
constexpr float kTol = 2e-3f;

// Builds the label that tells the cases of a loop apart in a failure message; it plays no part in
// the results.
std::string name(VideoSize v, int rotation, float bw) {
    return std::to_string(v.first) + "x" + std::to_string(v.second) + " rot " + std::to_string(rotation) + " bw " +
           std::to_string(bw);
}

// For 1080 × 2340 on a 1920 × 1080 board the scale is min(1.778, 0.4615) = 0.4615, which gives a
// width of 498.46 and a left edge of (1920 − 498.46) / 2 = 710.77. An odd rotation swaps width and
// height before this; a half turn keeps them.
TEST(MirroringScreenTest, LivePictureLetterboxForAspectRatiosAndRotations) {
    struct Case {
        VideoSize decoded;
        int rotation;
        float bw, H;
        float x, y, w, h;
    };
    const Case cases[] = {
        {{1280, 720}, 0, 1920, 1080, 0, 0, 1920, 1080},                // same aspect: fills the board
        {{1080, 2340}, 0, 1920, 1080, 710.7692f, 0, 498.4615f, 1080},  // portrait phone: pillar-boxed
        {{2340, 1080}, 1, 1920, 1080, 710.7692f, 0, 498.4615f, 1080},  // the same phone, a quarter turn
        {{2340, 1080}, 2, 1920, 1080, 0, 96.9231f, 1920, 886.1538f},   // half turn: not swapped
        {{2340, 1080}, 3, 1920, 1080, 710.7692f, 0, 498.4615f, 1080},
        {{1080, 2340}, 1, 1920, 1080, 0, 96.9231f, 1920, 886.1538f},
        {{1024, 768}, 0, 1920, 1080, 240, 0, 1440, 1080},
        {{4000, 100}, 0, 1920, 1080, 0, 516, 1920, 48},
        {{800, 1280}, 0, 1280, 800, 390, 0, 500, 800},
        {{1920, 1080}, 2, 1280, 800, 0, 40, 1280, 720},
        // The files panel (P = 422.4 at 1920) narrows the board: the picture shrinks and recentres.
        {{1280, 720}, 0, 1920 - 422.4f, 1080, 0, 118.8f, 1497.6f, 842.4f},
        {{1280, 720}, 0, 1920 - 211.2f, 1080, 0, 59.4f, 1708.8f, 961.2f},
    };
    for (const Case& c : cases) {
        // The rotation is applied here and not in live_picture_rect, which takes a size already as
        // the viewer sees it. Passing it the decoded size of a turned phone would letterbox the
        // wrong shape.
        const auto shown = displayed_video_size(c.decoded, static_cast<uint8_t>(c.rotation));
        ASSERT_TRUE(shown.has_value());
        expect_rect(live_picture_rect(shown, c.bw, c.H), c.x, c.y, c.w, c.h, name(c.decoded, c.rotation, c.bw));
    }
    // Only the low two bits of the rotation count.
    EXPECT_EQ(displayed_video_size(VideoSize{3, 5}, 5), (VideoSize{5, 3}));
    // 5 is 4 + 1, so it acts as a quarter turn and swaps the sides; 4 leaves no low bits and acts
    // as no turn.
    EXPECT_EQ(displayed_video_size(VideoSize{3, 5}, 4), (VideoSize{3, 5}));
}

// A zero side would make the scale a division by zero, so a size with either side zero is reduced
// to no size at all, at each rotation and by both functions. The layout functions accept such a
// size directly too.
TEST(MirroringScreenTest, PictureWithoutPixelsIsLaidOutAsOneWithoutSize) {
    const std::optional<VideoSize> empty[] = {std::nullopt, VideoSize{0, 720}, VideoSize{1280, 0}, VideoSize{0, 0}};
    for (const auto& v : empty) {
        for (int rotation = 0; rotation < 4; ++rotation) {
            EXPECT_EQ(displayed_video_size(v, static_cast<uint8_t>(rotation)), std::nullopt);
        }
        EXPECT_EQ(usable_video_size(v), std::nullopt);
        // The whole board area live; the largest pinned box; never NaN.
        expect_rect(live_picture_rect(v, 1500, 1080), 0, 0, 1500, 1080, "live");
        // The pinned box for a 1920 × 1080 window is 0.4472 of each side, about a fifth of the
        // window's area, and starts 16s from the top left corner.
        expect_rect(pinned_picture_rect(v, 1920, 1080, 1), 16, 16, 858.6501f, 482.9907f, "pinned");
    }
}

TEST(MirroringScreenTest, ExtremePictureSizesStayFiniteAndInside) {
    // The second and third sizes pair one pixel with the largest 32-bit value, so one side of the
    // fitted picture shrinks to almost nothing while the other fills the board. The fourth has
    // both sides at that limit.
    const VideoSize sizes[] = {{1, 1}, {1, 4294967295u}, {4294967295u, 1}, {4294967295u, 4294967295u}, {7, 3}};
    for (const VideoSize& v : sizes) {
        // A board of width 0 is included: the picture must collapse to a finite rectangle there,
        // not turn into NaN.
        for (const float bw : {0.0f, 1.0f, 1497.6f}) {
            const Rect r = live_picture_rect(v, bw, 1080);
            for (const float f : {r.x, r.y, r.width, r.height}) EXPECT_TRUE(std::isfinite(f)) << name(v, 0, bw);
            // The near edges are held to exactly zero or more, while the far edges below get the
            // tolerance, because adding position and size can round slightly past the board.
            EXPECT_GE(r.x, 0.0f);
            EXPECT_GE(r.y, 0.0f);
            EXPECT_LE(r.x + r.width, bw + kTol) << name(v, 0, bw);
            EXPECT_LE(r.y + r.height, 1080 + kTol) << name(v, 0, bw);
        }
        // The bounds are the pinned box of this window with one unit more in the last decimal, so
        // a picture that fills the box exactly still passes.
        const Rect p = pinned_picture_rect(v, 1920, 1080, 1);
        EXPECT_TRUE(std::isfinite(p.width) && std::isfinite(p.height));
        EXPECT_LE(p.width, 858.6502f);
        EXPECT_LE(p.height, 482.9908f);
    }
}

// The close button is 44s square, centred under the picture with a gap of 12s. In the first case
// its left edge is 16 + 858.65 / 2 − 22 = 423.33 and its top is 16 + 482.99 + 12 = 510.99.
TEST(MirroringScreenTest, PinnedPictureFrameAndCloseButton) {
    struct Case {
        std::optional<VideoSize> v;
        float W, H, s;
        float w, h, close_x, close_y;
    };
    const Case cases[] = {
        {VideoSize{1280, 720}, 1920, 1080, 1, 858.6501f, 482.9907f, 423.3251f, 510.9907f},
        {VideoSize{1080, 2340}, 1920, 1080, 1, 222.9188f, 482.9907f, 105.4594f, 510.9907f},
        {VideoSize{1280, 720}, 3840, 2160, 2, 1717.3002f, 965.9814f, 846.6501f, 1021.9814f},
        {VideoSize{1080, 2340}, 1280, 800, 1, 165.1250f, 357.7709f, 76.5625f, 385.7709f},
    };
    for (const Case& c : cases) {
        const Rect p = pinned_picture_rect(c.v, c.W, c.H, c.s);
        // The dereference needs a size in each row of the table; a row with nullopt would have to
        // build its label another way.
        const std::string what = name(*c.v, 0, c.W);
        expect_rect(p, 16 * c.s, 16 * c.s, c.w, c.h, what);
        expect_rect(pinned_close_button(p, c.s), c.close_x, c.close_y, 44 * c.s, 44 * c.s, what);
        // The frame's bars lie 3s outside the picture on every side and meet at the corners.
        const auto bars = pinned_frame_bars(p, c.s);
        const float s = c.s;
        // The top and bottom bars are 6s wider than the picture and so cover the corners, while
        // the side bars span just its height. The four therefore touch without overlapping.
        expect_rect(bars[0], 13 * s, 13 * s, c.w + 6 * s, 3 * s, what + " top");
        expect_rect(bars[1], 13 * s, 16 * s + c.h, c.w + 6 * s, 3 * s, what + " bottom");
        expect_rect(bars[2], 13 * s, 16 * s, 3 * s, c.h, what + " left");
        expect_rect(bars[3], 16 * s + c.w, 16 * s, 3 * s, c.h, what + " right");
    }
}

TEST(MirroringScreenTest, StatusChips) {
    // Tool numbers as mirroring_status_chips takes them. They match the arguments of the
    // SelectTool regions tested below.
    constexpr uint8_t kTouch = 0, kPen = 1, kEraser = 2;
    struct Case {
        bool live, remote_off, doc_cam;
        uint8_t tool, privacy;
        std::vector<std::string_view> chips;
    };
    // The remote-control chip needs the live picture, remote input off, no document camera and the
    // touch tool, and it comes before the privacy chip. Privacy 1 has two wordings, chosen by the
    // document camera flag; privacy 2 has one wording for both.
    const Case cases[] = {
        {true, false, false, kTouch, 0, {}},
        {true, true, false, kTouch, 0, {"Öğretmen tahtadan kontrolü kapattı"}},
        {true, true, false, kPen, 0, {}},
        {true, true, false, kEraser, 0, {}},
        {true, true, true, kTouch, 0, {}},
        {true, true, false, kTouch, 2, {"Öğretmen tahtadan kontrolü kapattı", "Görüntü durduruldu"}},
        {true, false, true, kTouch, 1, {"Görüntü donduruldu (telefondan devam ettirilir)"}},
        {true, false, false, kPen, 1, {"Görüntü duraklatıldı (telefonda bildirim açık)"}},
        {true, false, true, kTouch, 2, {"Görüntü durduruldu"}},
        {false, true, false, kTouch, 2, {}},  // no chips beside the whiteboard, whatever the flags
    };
    for (const Case& c : cases) {
        EXPECT_EQ(mirroring_status_chips(c.live, c.remote_off, c.doc_cam, c.tool, c.privacy), c.chips)
            << c.live << c.remote_off << c.doc_cam << int(c.tool) << int(c.privacy);
    }
    EXPECT_FLOAT_EQ(mirroring_chip_top(0, 1.0f), 16.0f);
    // Chips are stacked 54s apart from a first top of 16s: index 2 at scale 1.5 lies at 24 + 2 ·
    // 81 = 186.
    EXPECT_FLOAT_EQ(mirroring_chip_top(2, 1.5f), 24.0f + 162.0f);
}

TEST(MirroringScreenTest, ToggleButtonAndPencil) {
    // The square is 64s wide and stands 16s from the right and bottom edges: 1920 − 64 − 16 = 1840
    // and 1080 − 64 − 16 = 1000.
    expect_rect(toolbar_toggle_square(1920, 1080, 1), 1840, 1000, 64, 64, "toggle");
    expect_rect(toolbar_toggle_square(1280, 800, 2), 1120, 640, 128, 128, "toggle s 2");
    EXPECT_NEAR(toolbar_toggle_diameter(0.0f, 1), 64.0f, 1e-4f);
    EXPECT_NEAR(toolbar_toggle_diameter(0.5f, 1), 69.12f, 1e-4f);  // swells by 8 % half-way
    EXPECT_NEAR(toolbar_toggle_diameter(1.0f, 1), 64.0f, 1e-4f);

    // Closed, the pencil lies at −45°: tip 0.28·d down-left of the centre, cap end up-right.
    const float d = 64.0f;
    const PencilIcon closed = toggle_pencil(100, 200, d, 0.0f);
    // The tip's distance from the centre, 0.28 · 64 = 17.92, splits evenly over both axes at 45°,
    // so r is about 12.67. The canvas y axis points down, hence plus r for a tip that lies lower.
    const float r = 0.28f * d / std::sqrt(2.0f);
    EXPECT_NEAR(closed.cone[0].x, 100 - r, kTol);
    EXPECT_NEAR(closed.cone[0].y, 200 + r, kTol);
    EXPECT_NEAR(closed.graphite[0].x, closed.cone[0].x, kTol);
    // Points 1 and 2 of the cap are the corners of its far end, so their midpoint lies on the
    // pencil's axis, opposite the tip.
    const PointF cap_mid{(closed.cap[1].x + closed.cap[2].x) / 2, (closed.cap[1].y + closed.cap[2].y) / 2};
    EXPECT_NEAR(cap_mid.x, 100 + r, kTol);
    EXPECT_NEAR(cap_mid.y, 200 - r, kTol);
    // The body is 2b = 0.15·d wide.
    EXPECT_NEAR(std::hypot(closed.body[0].x - closed.body[3].x, closed.body[0].y - closed.body[3].y), 0.15f * d, kTol);
    // Half-way it has turned 14° further counter-clockwise: the tip sits at −59° + 180°.
    const PencilIcon mid = toggle_pencil(0, 0, d, 0.5f);
    // The icon is centred on the origin here, so atan2 of the tip gives its direction at once.
    // Closed it would be 135°; with y pointing down, a turn counter-clockwise on the screen lowers
    // the angle, and 135 − 14 = 121.
    const float deg = std::atan2(mid.cone[0].y, mid.cone[0].x) * 180.0f / 3.14159265f;
    EXPECT_NEAR(deg, 121.0f, 1e-3f);
}

// The card is 460 × 150 at scale 1 and centred in the picture: the middle of this area is (960,
// 540), which puts the corner at (730, 465). While it fades in it lies (1 − e) · 16s lower, so e =
// 0.875 at scale 2 gives 0.125 · 32 = 4.
TEST(MirroringScreenTest, WaitingCardRisesAsItAppears) {
    const Rect area{710.7692f, 0, 498.4615f, 1080};
    const PointF shown = waiting_card_origin(area, 1.0f, 1.0f);
    EXPECT_NEAR(shown.x, 710.7692f + 249.2308f - 230.0f, kTol);
    EXPECT_NEAR(shown.y, 540.0f - 75.0f, kTol);
    // overlay_fade 0.5 eases to 0.875: the card is 2s below its place.
    EXPECT_NEAR(waiting_card_origin(area, 0.875f, 2.0f).y - waiting_card_origin(area, 1.0f, 2.0f).y, 4.0f, kTol);
}

// ---- The whole screen as draw_screen paints it ----

ScreenInput mirroring(uint32_t W = 1920, uint32_t H = 1080, float s = 1.0f) {
    // The shared starting point of the screen tests. The picture mode stays unset, which lays out
    // as the live picture, and the fields left alone keep their defaults; each test changes just
    // what it is about.
    ScreenInput in;
    in.status = ConnectionStatus::mirroring("Ayşe Öğretmen");
    in.video_size = VideoSize{1280, 720};
    in.width = W;
    in.height = H;
    in.scale = s;
    return in;
}

// Alpha of the pixel that contains the point; the coordinates are cut to whole pixels and must be
// non-negative and inside the canvas.
uint8_t alpha(const Canvas& cv, float x, float y) {
    return cv.pixels[(static_cast<size_t>(y) * cv.width + static_cast<size_t>(x)) * 4 + 3];
}

// An expected hit region, with the kind as the enum; HitRegion holds it as a byte, so the
// comparison casts.
struct Region {
    UiActionKind kind;
    uint8_t arg = 0;
    uint64_t value = 0;
    Rect rect;
};

void expect_regions(const std::vector<HitRegion>& got, const std::vector<Region>& want, const std::string& what) {
    // Stops before the loop indexes past the shorter list. It leaves this helper alone: the
    // calling test goes on with its later checks. The order of the regions is compared as well,
    // not just their presence.
    ASSERT_EQ(got.size(), want.size()) << what;
    for (size_t i = 0; i < want.size(); ++i) {
        const std::string at = what + " region " + std::to_string(i);
        EXPECT_EQ(got[i].kind, static_cast<uint8_t>(want[i].kind)) << at;
        EXPECT_EQ(got[i].arg, want[i].arg) << at;
        EXPECT_EQ(got[i].value, want[i].value) << at;
        expect_rect(got[i].rect, want[i].rect.x, want[i].rect.y, want[i].rect.width, want[i].rect.height, at);
    }
}

TEST(MirroringScreenTest, RegionsBlockersAndSliderOfTheOpenToolbar) {
    using K = UiActionKind;
    const Rect toggle{1840, 1000, 64, 64};
    // Buttons stand 12 px inside the 80 px high bar, whose top is 984, and are 72 wide unless told
    // otherwise.
    auto button = [](float x, float w = 72) { return Rect{x, 996, w, 56}; };
    auto swatch = [](float x) { return Rect{x, 1002, 44, 44}; };

    ScreenInput in = mirroring();
    // Two separate inputs: toolbar is how far the bar has slid in and decides whether it can be
    // pressed, while toolbar_open is the wanted state and decides whether it blocks. Both are
    // needed for the complete layout.
    in.toolbar = 1.0f;
    in.tools.toolbar_open = true;
    ScreenLayout live = draw_screen(in, test::test_fonts());
    expect_regions(live.regions,
                   {{K::ToggleToolbar, 0, 0, toggle},
                    {K::SelectTool, 0, 0, button(95, 96)},
                    {K::SelectTool, 1, 0, button(199, 96)},
                    {K::SelectTool, 2, 0, button(303, 96)},
                    {K::ClearInk, 0, 0, button(929, 96)},
                    {K::UndoInk, 0, 0, button(1033)},
                    {K::TakeSnapshot, 0, 0, button(1113)},
                    {K::ToggleFilesPanel, 0, 0, button(1207)},
                    {K::OpenWhiteboard, 0, 0, button(1301)},
                    {K::PhoneNavKey, 1, 0, button(1395)},
                    {K::PhoneNavKey, 2, 0, button(1475)},
                    {K::PhoneNavKey, 3, 0, button(1555)},
                    {K::EndMirroring, 0, 0, button(1649, 96)},
                    {K::SelectColour, 0, 0, swatch(421)},
                    {K::SelectColour, 0, 1, swatch(473)},
                    {K::SelectColour, 0, 2, swatch(525)},
                    {K::SelectColour, 0, 3, swatch(577)}},
                   "live");
    ASSERT_EQ(live.blockers.size(), 2u);
    expect_rect(live.blockers[0], 1840, 1000, 64, 64, "toggle blocker");
    // The bar is centred in the space left of the toggle, not in the window: (1840 − 1674) / 2 =
    // 83. The narrower whiteboard bar follows the same rule with (1840 − 1222) / 2 = 309.
    expect_rect(live.blockers[1], 83, 984, 1674, 80, "toolbar blocker");
    EXPECT_EQ(live.slider_present, 1u);
    // The area that takes the finger is larger than the track: 12 px more at both ends, from 695
    // to 919 around 707 to 907, and the full height of the bar.
    expect_rect(live.slider_hit, 695, 984, 224, 80, "slider");
    EXPECT_FLOAT_EQ(live.slider_track_x, 707);
    EXPECT_FLOAT_EQ(live.slider_track_length, 200);

    // Beside the whiteboard: the close disc of the pinned picture comes first, the toolbar is the
    // narrower one (x 309) ending with "Çıkış".
    in.picture_mode = PictureMode::Pinned;
    // The whiteboard's bar offers tools 1 and 2 but no touch tool, and leaves out the phone's
    // navigation keys and the button that ends mirroring.
    in.tools.tool = InkTool::Pen;
    const ScreenLayout pinned = draw_screen(in, test::test_fonts());
    const Rect close{423.3251f, 510.9907f, 44, 44};
    expect_regions(pinned.regions,
                   {{K::HidePicture, 0, 0, close},
                    {K::ToggleToolbar, 0, 0, toggle},
                    {K::SelectTool, 1, 0, button(321, 96)},
                    {K::SelectTool, 2, 0, button(425, 96)},
                    {K::ClearInk, 0, 0, button(1051, 96)},
                    {K::UndoInk, 0, 0, button(1155)},
                    {K::TakeSnapshot, 0, 0, button(1235)},
                    {K::ToggleFilesPanel, 0, 0, button(1329)},
                    {K::CloseWhiteboard, 0, 0, button(1423, 96)},
                    {K::SelectColour, 0, 0, swatch(543)},
                    {K::SelectColour, 0, 1, swatch(595)},
                    {K::SelectColour, 0, 2, swatch(647)},
                    {K::SelectColour, 0, 3, swatch(699)}},
                   "pinned");
    ASSERT_EQ(pinned.blockers.size(), 3u);
    expect_rect(pinned.blockers[0], close.x, close.y, 44, 44, "close blocker");
    expect_rect(pinned.blockers[2], 309, 984, 1222, 80, "whiteboard toolbar blocker");
    EXPECT_FLOAT_EQ(pinned.slider_track_x, 829);

    // Without a picture there is no close disc, so the toggle moves up to the first region and the
    // blockers fall from three to two.
    in.picture_mode = PictureMode::Hidden;
    const ScreenLayout hidden = draw_screen(in, test::test_fonts());
    ASSERT_FALSE(hidden.regions.empty());
    EXPECT_EQ(hidden.regions[0].kind, static_cast<uint8_t>(K::ToggleToolbar));
    EXPECT_EQ(hidden.blockers.size(), 2u);
}

TEST(MirroringScreenTest, MovingToolbarHasNoRegionsAndBlocksOnlyWhileOpening) {
    struct Case {
        float a;
        bool open_flag;
        size_t regions, blockers;
        uint32_t slider;
    };
    // Regions and the slider need the bar fully in: 0.999 still yields the toggle alone. Blocking
    // needs the open flag and a position above 0. The 17 regions of the open bar are those listed
    // one by one in the test above.
    const Case cases[] = {
        {0.0f, false, 1, 1, 0},   // closed: the toggle alone
        {0.0f, true, 1, 1, 0},    // not drawn yet, so nothing to block
        {0.5f, true, 1, 2, 0},    // sliding in: blocks, cannot be pressed
        {0.5f, false, 1, 1, 0},   // sliding out: neither
        {0.999f, true, 1, 2, 0},  //
        {1.0f, true, 17, 2, 1},   // open
        {1.0f, false, 17, 1, 1},  // fully up, flag just cleared: pressable until it moves
    };
    for (const Case& c : cases) {
        ScreenInput in = mirroring();
        in.toolbar = c.a;
        in.tools.toolbar_open = c.open_flag;
        const ScreenLayout out = draw_screen(in, test::test_fonts());
        const std::string what = "a " + std::to_string(c.a) + " open " + std::to_string(c.open_flag);
        EXPECT_EQ(out.regions.size(), c.regions) << what;
        EXPECT_EQ(out.blockers.size(), c.blockers) << what;
        EXPECT_EQ(out.slider_present, c.slider) << what;
        // The second blocker exists just in these cases. Half-way the bar lies 20 px low, at 1004,
        // and its blocker has to follow it there.
        if (c.blockers == 2) {
            // The toolbar blocks where it is drawn, 40s·(1 − a) below its place.
            expect_rect(out.blockers[1], 83, 984 + 40 * (1 - c.a), 1674, 80, what);
        }
    }
}

TEST(MirroringScreenTest, PictureRectangleAndInkAreaBySubMode) {
    struct Case {
        std::optional<PictureMode> mode;
        std::optional<VideoSize> video;
        float files_open;
        Rect picture, ink;
    };
    const float P = 422.4f;  // files panel at 1920, s 1
    // The ink area is the whole board beside the files panel, whatever the picture's shape or
    // mode. The live picture shrinks with the board, at half-open by P / 2 = 211.2, but the pinned
    // one is sized from the window and stays the same.
    const Case cases[] = {
        {std::nullopt, VideoSize{1080, 2340}, 0, {710.7692f, 0, 498.4615f, 1080}, {0, 0, 1920, 1080}},
        {PictureMode::Live, VideoSize{1080, 2340}, 0, {710.7692f, 0, 498.4615f, 1080}, {0, 0, 1920, 1080}},
        {std::nullopt, std::nullopt, 0, {0, 0, 1920, 1080}, {0, 0, 1920, 1080}},
        {std::nullopt, VideoSize{0, 2340}, 0, {0, 0, 1920, 1080}, {0, 0, 1920, 1080}},
        {std::nullopt, VideoSize{1280, 720}, 1, {0, 118.8f, 1920 - P, 842.4f}, {0, 0, 1920 - P, 1080}},
        {std::nullopt, VideoSize{1280, 720}, 0.5f, {0, 59.4f, 1920 - P / 2, 961.2f}, {0, 0, 1920 - P / 2, 1080}},
        {PictureMode::Pinned, VideoSize{1280, 720}, 0, {16, 16, 858.6501f, 482.9907f}, {0, 0, 1920, 1080}},
        {PictureMode::Pinned, VideoSize{1280, 0}, 1, {16, 16, 858.6501f, 482.9907f}, {0, 0, 1920 - P, 1080}},
        {PictureMode::Hidden, VideoSize{1280, 720}, 0, {0, 0, 0, 0}, {0, 0, 1920, 1080}},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        ScreenInput in = mirroring();
        in.picture_mode = c.mode;
        in.video_size = c.video;
        in.files.open = c.files_open;
        const ScreenLayout out = draw_screen(in, test::test_fonts());
        const std::string what = "case " + std::to_string(i);
        expect_rect(Rect{out.picture_origin.x, out.picture_origin.y, out.picture_size.x, out.picture_size.y},
                    c.picture.x, c.picture.y, c.picture.width, c.picture.height, what);
        expect_rect(out.ink_area, c.ink.x, c.ink.y, c.ink.width, c.ink.height, what);
    }
}

TEST(MirroringScreenTest, CompactFilesPanelBlocksAndListsOnlyWhenFullyOpen) {
    ScreenInput in = mirroring();
    FileRow a;
    a.name = "a.pdf";
    a.size = a.received = 10;
    a.id = 7;
    a.complete = true;
    FileRow b;
    b.name = "b.png";
    b.size = 10;
    b.received = 3;
    b.id = 9;
    // The rows go in oldest first, while the layout lists their ids newest first, so 9 comes
    // before 7.
    in.files.rows = {a, b};
    in.files.open = 1.0f;
    const ScreenLayout open = draw_screen(in, test::test_fonts());
    ASSERT_GE(open.blockers.size(), 1u);
    // The panel keeps 16 px to the right edge, 1497.6 + 406.4 = 1904, and ends at 16 + 968 = 984,
    // where the toolbar begins.
    expect_rect(open.blockers[0], 1497.6f, 16, 406.4f, 968, "panel");
    ASSERT_TRUE(open.files_list.has_value());
    EXPECT_EQ(open.files_list->ids, (std::vector<uint32_t>{9, 7}));
    using K = UiActionKind;
    const Rect toggle{1840, 1000, 64, 64};
    expect_regions(open.regions,
                   {{K::ToggleFilesPanel, 0, 0, {1845.2f, 36, 40, 40}},
                    {K::OpenFilesFolder, 0, 0, {1523.6f, 906, 354.4f, 52}},
                    {K::ToggleToolbar, 0, 0, toggle}},
                   "open panel");

    // Sliding: nothing in it can be pressed, but it still blocks; a region outside it stays.
    in.files.open = 0.5f;
    // The pinned picture supplies a region outside the panel, and its close disc also takes the
    // first blocker, which moves the panel to index 1.
    in.picture_mode = PictureMode::Pinned;
    const ScreenLayout sliding = draw_screen(in, test::test_fonts());
    EXPECT_FALSE(sliding.files_list.has_value());
    expect_regions(sliding.regions,
                   {{K::HidePicture, 0, 0, {423.3251f, 510.9907f, 44, 44}}, {K::ToggleToolbar, 0, 0, toggle}},
                   "sliding panel");
    ASSERT_EQ(sliding.blockers.size(), 3u);
    // Half-open the panel starts at 1920 − 422.4 / 2 = 1708.8 with its full width, so part of the
    // blocker reaches past the window's right edge.
    expect_rect(sliding.blockers[1], 1708.8f, 16, 406.4f, 968, "sliding panel");
    // Back to the live picture, so that the close disc does not add to the count of blockers
    // below.
    in.picture_mode.reset();

    in.files.open = 0.0f;
    const ScreenLayout closed = draw_screen(in, test::test_fonts());
    EXPECT_FALSE(closed.files_list.has_value());
    EXPECT_EQ(closed.blockers.size(), 1u);  // the toggle
}

TEST(MirroringScreenTest, LiveOverlayIsTransparentBesideTheControls) {
    // The renderer shows the picture through every pixel the screen leaves untouched.
    const ScreenLayout out = draw_screen(mirroring(), test::test_fonts());
    const Rect toggle{1840, 1000, 64, 64};
    size_t stray = 0;
    for (uint32_t y = 0; y < out.canvas.height; ++y) {
        for (uint32_t x = 0; x < out.canvas.width; ++x) {
            // The half pixel tests each pixel at its centre. Strays are counted and checked once,
            // which keeps a failure to one message instead of up to two million.
            if (!toggle.contains(x + 0.5f, y + 0.5f) && alpha(out.canvas, x, y) != 0) ++stray;
        }
    }
    EXPECT_EQ(stray, 0u);
    EXPECT_EQ(alpha(out.canvas, 1872, 1032), 255);  // the toggle's slate
}

TEST(MirroringScreenTest, WaitingOverlayDimsThePictureOnly) {
    // 150·e, truncated: overlay_fade 1 → 150; 0.5 → e = 0.875 → 131.
    struct Case {
        float fade;
        uint8_t dim;
    };
    // The last case goes beyond the end of the fade and must be held at 1, giving 150 again and
    // not 450. For 0.5 the product is 131.25, cut to 131.
    for (const Case c : {Case{1.0f, 150}, Case{0.5f, 131}, Case{3.0f, 150}}) {
        for (const bool suspended : {false, true}) {
            ScreenInput in = mirroring();
            in.video_size = VideoSize{1080, 2340};  // pillar-boxed: x 710.77 .. 1209.23
            in.anim.overlay_fade = c.fade;
            in.anim.suspended = suspended;
            in.anim.phone_waiting = true;
            const ScreenLayout out = draw_screen(in, test::test_fonts());
            const std::string what = "fade " + std::to_string(c.fade) + " suspended " + std::to_string(suspended);
            EXPECT_EQ(alpha(out.canvas, 720, 100), c.dim) << what;
            EXPECT_EQ(alpha(out.canvas, 1200, 1070), c.dim) << what;
            // Dimming is black with alpha, so the three colour bytes add up to 0 and just the
            // fourth carries the strength.
            const uint8_t* p = &out.canvas.pixels[(100 * 1920 + 720) * 4];
            EXPECT_EQ(p[0] + p[1] + p[2], 0) << what;
            EXPECT_EQ(alpha(out.canvas, 700, 100), 0) << what;  // outside the picture
            EXPECT_EQ(alpha(out.canvas, 1212, 100), 0) << what;
            // The card's slate in the middle, faded with the card.
            const uint8_t card = alpha(out.canvas, 1150, 485);
            if (c.fade >= 1.0f) {
                EXPECT_EQ(card, 255) << what;
            } else {
                // This is the card's alpha alone. Blending it over the dimming of 131 would give
                // about 239, so the card has to replace what lies beneath it.
                EXPECT_EQ(card, 223) << what;  // round(255 · 0.875)
            }
        }
    }
    // Beside the whiteboard no overlay is drawn, whatever the flags.
    ScreenInput in = mirroring();
    in.picture_mode = PictureMode::Hidden;
    in.anim.overlay_fade = 1.0f;
    EXPECT_EQ(alpha(draw_screen(in, test::test_fonts()).canvas, 960, 540), 0);
}

TEST(MirroringScreenTest, ChipsStackCentredInTheBoardArea) {
    // Rows through the chips' middles: the first at 16s + 23s, the next 54s lower.
    auto painted_row = [](const ScreenLayout& out, float y, float x) { return alpha(out.canvas, x, y) != 0; };
    ScreenInput in = mirroring();
    in.remote_input_off = true;
    in.privacy = 1;
    ScreenLayout two = draw_screen(in, test::test_fonts());
    EXPECT_TRUE(painted_row(two, 39, 960));
    EXPECT_TRUE(painted_row(two, 93, 960));
    EXPECT_FALSE(painted_row(two, 147, 960));

    in.tools.tool = InkTool::Pen;  // the remote-control chip goes: the privacy chip moves up
    ScreenLayout one = draw_screen(in, test::test_fonts());
    EXPECT_TRUE(painted_row(one, 39, 960));
    EXPECT_FALSE(painted_row(one, 93, 960));

    // With the files panel open the chips centre in the narrower board (bw = 1497.6).
    in.files.open = 1.0f;
    ScreenLayout narrow = draw_screen(in, test::test_fonts());
    EXPECT_TRUE(painted_row(narrow, 39, 748.8f));
    // A chip is its text plus 48 px, centred, so its left edge follows from the measured width.
    // The font, the text and the size of 19 must match what the chip is drawn with, or the probes
    // 3 px to either side of the edge would miss it.
    const float text_w = measure_text(test::test_fonts().bold, kChipPaused, 19);
    const float left = 748.8f - (48 + text_w) / 2;
    EXPECT_FALSE(painted_row(narrow, 39, left - 3));
    EXPECT_TRUE(painted_row(narrow, 39, left + 3));

    in.picture_mode = PictureMode::Pinned;
    ScreenLayout pinned = draw_screen(in, test::test_fonts());
    // The point lies right of the pinned frame, which ends near x 878, and left of the open files
    // panel, so paint here could come from a chip alone.
    EXPECT_FALSE(painted_row(pinned, 39, 960));
}

TEST(MirroringScreenTest, NoticeStandsAtTheNextFreeChipPosition) {
    // Rows through the middle of chip positions 0, 1 and 2 (16s + 23s, then 54s lower each).
    struct Case {
        std::optional<PictureMode> mode;
        bool remote_off;
        uint8_t privacy;
        std::array<bool, 3> painted;
    };
    // The notice takes the position after the last visible chip: with two chips it is painted at
    // index 2, with none at index 0. Chips that the whiteboard suppresses take up no position, so
    // there it stays at the top.
    const Case cases[] = {
        {std::nullopt, false, 0, {true, false, false}},        // no chip: the notice at the top
        {std::nullopt, false, 1, {true, true, false}},         // below the privacy chip
        {std::nullopt, true, 2, {true, true, true}},           // below two chips
        {PictureMode::Pinned, true, 2, {true, false, false}},  // the whiteboard shows no chips
        {PictureMode::Hidden, true, 2, {true, false, false}},
    };
    for (const Case& c : cases) {
        ScreenInput in = mirroring();
        in.picture_mode = c.mode;
        in.remote_input_off = c.remote_off;
        in.privacy = c.privacy;
        in.notice = "Anlık görüntü kaydedildi";
        in.anim.notice_fade = 1.0f;
        const ScreenLayout out = draw_screen(in, test::test_fonts());
        for (size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(alpha(out.canvas, 960, 39 + 54.0f * i) != 0, c.painted[i])
                << "mode " << (c.mode ? int(*c.mode) : -1) << " privacy " << int(c.privacy) << " slot " << i;
        }
    }
}

// The probes come from the frame's geometry: the lower bar covers y 498.99 to 501.99 and the right
// bar x 874.65 to 877.65, so 500 and 875 are pixels that they cover in full.
TEST(MirroringScreenTest, PinnedFrameAndCloseDisc) {
    ScreenInput in = mirroring();
    in.picture_mode = PictureMode::Pinned;
    const ScreenLayout out = draw_screen(in, test::test_fonts());
    auto px = [&](uint32_t x, uint32_t y) {
        const uint8_t* p = &out.canvas.pixels[(size_t{y} * 1920 + x) * 4];
        return std::array<uint8_t, 4>{p[0], p[1], p[2], p[3]};
    };
    using Px = std::array<uint8_t, 4>;
    const Px frame{148, 163, 184, 255};
    EXPECT_EQ(px(400, 14), frame);                      // top bar 13..16
    EXPECT_EQ(px(400, 500), frame);                     // bottom bar from 16 + 482.99
    EXPECT_EQ(px(14, 300), frame);                      // left bar
    EXPECT_EQ(px(875, 300), frame);                     // right bar from 874.65
    EXPECT_EQ(px(400, 300)[3], 0);                      // the picture itself shows through
    // The disc is centred at about (445.3, 533) with a radius of 22. A point 18 px straight above
    // the centre is still on it, and the diagonal arms of the cross leave it red.
    EXPECT_EQ(px(445, 515), (Px{214, 84, 84, 255}));    // the disc between the arms of its cross
    EXPECT_EQ(px(445, 533), (Px{255, 255, 255, 255}));  // the cross at the disc's centre
}

}  // namespace
}  // namespace vorlana
