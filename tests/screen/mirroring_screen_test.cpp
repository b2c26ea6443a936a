// The mirroring screen: picture placement (live letterbox, pinned, rotations, pictures
// without pixels), chips and the toggle. Expected rectangles were worked out independently
// in double precision (k = min(bw / vw, H / vh), centred in the board area).

#include "screen/mirroring_screen.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace vorlana {
namespace {

constexpr float kTol = 2e-3f;

void expect_rect(const Rect& r, float x, float y, float w, float h, const std::string& what) {
    EXPECT_NEAR(r.x, x, kTol) << what;
    EXPECT_NEAR(r.y, y, kTol) << what;
    EXPECT_NEAR(r.width, w, kTol) << what;
    EXPECT_NEAR(r.height, h, kTol) << what;
}

std::string name(VideoSize v, int rotation, float bw) {
    return std::to_string(v.first) + "x" + std::to_string(v.second) + " rot " + std::to_string(rotation) + " bw " +
           std::to_string(bw);
}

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
        const auto shown = displayed_video_size(c.decoded, static_cast<uint8_t>(c.rotation));
        ASSERT_TRUE(shown.has_value());
        expect_rect(live_picture_rect(shown, c.bw, c.H), c.x, c.y, c.w, c.h, name(c.decoded, c.rotation, c.bw));
    }
    // Only the low two bits of the rotation count.
    EXPECT_EQ(displayed_video_size(VideoSize{3, 5}, 5), (VideoSize{5, 3}));
    EXPECT_EQ(displayed_video_size(VideoSize{3, 5}, 4), (VideoSize{3, 5}));
}

TEST(MirroringScreenTest, PictureWithoutPixelsIsLaidOutAsOneWithoutSize) {
    const std::optional<VideoSize> empty[] = {std::nullopt, VideoSize{0, 720}, VideoSize{1280, 0}, VideoSize{0, 0}};
    for (const auto& v : empty) {
        for (int rotation = 0; rotation < 4; ++rotation) {
            EXPECT_EQ(displayed_video_size(v, static_cast<uint8_t>(rotation)), std::nullopt);
        }
        EXPECT_EQ(usable_video_size(v), std::nullopt);
        // The whole board area live; the largest pinned box; never NaN.
        expect_rect(live_picture_rect(v, 1500, 1080), 0, 0, 1500, 1080, "live");
        expect_rect(pinned_picture_rect(v, 1920, 1080, 1), 16, 16, 858.6501f, 482.9907f, "pinned");
    }
}

TEST(MirroringScreenTest, ExtremePictureSizesStayFiniteAndInside) {
    const VideoSize sizes[] = {{1, 1}, {1, 4294967295u}, {4294967295u, 1}, {4294967295u, 4294967295u}, {7, 3}};
    for (const VideoSize& v : sizes) {
        for (const float bw : {0.0f, 1.0f, 1497.6f}) {
            const Rect r = live_picture_rect(v, bw, 1080);
            for (const float f : {r.x, r.y, r.width, r.height}) EXPECT_TRUE(std::isfinite(f)) << name(v, 0, bw);
            EXPECT_GE(r.x, 0.0f);
            EXPECT_GE(r.y, 0.0f);
            EXPECT_LE(r.x + r.width, bw + kTol) << name(v, 0, bw);
            EXPECT_LE(r.y + r.height, 1080 + kTol) << name(v, 0, bw);
        }
        const Rect p = pinned_picture_rect(v, 1920, 1080, 1);
        EXPECT_TRUE(std::isfinite(p.width) && std::isfinite(p.height));
        EXPECT_LE(p.width, 858.6502f);
        EXPECT_LE(p.height, 482.9908f);
    }
}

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
        const std::string what = name(*c.v, 0, c.W);
        expect_rect(p, 16 * c.s, 16 * c.s, c.w, c.h, what);
        expect_rect(pinned_close_button(p, c.s), c.close_x, c.close_y, 44 * c.s, 44 * c.s, what);
        // The frame's bars lie 3s outside the picture on every side and meet at the corners.
        const auto bars = pinned_frame_bars(p, c.s);
        const float s = c.s;
        expect_rect(bars[0], 13 * s, 13 * s, c.w + 6 * s, 3 * s, what + " top");
        expect_rect(bars[1], 13 * s, 16 * s + c.h, c.w + 6 * s, 3 * s, what + " bottom");
        expect_rect(bars[2], 13 * s, 16 * s, 3 * s, c.h, what + " left");
        expect_rect(bars[3], 16 * s + c.w, 16 * s, 3 * s, c.h, what + " right");
    }
}

TEST(MirroringScreenTest, StatusChips) {
    constexpr uint8_t kTouch = 0, kPen = 1, kEraser = 2;
    struct Case {
        bool live, remote_off, doc_cam;
        uint8_t tool, privacy;
        std::vector<std::string_view> chips;
    };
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
    EXPECT_FLOAT_EQ(mirroring_chip_top(2, 1.5f), 24.0f + 162.0f);
}

TEST(MirroringScreenTest, ToggleButtonAndPencil) {
    expect_rect(toolbar_toggle_square(1920, 1080, 1), 1840, 1000, 64, 64, "toggle");
    expect_rect(toolbar_toggle_square(1280, 800, 2), 1120, 640, 128, 128, "toggle s 2");
    EXPECT_NEAR(toolbar_toggle_diameter(0.0f, 1), 64.0f, 1e-4f);
    EXPECT_NEAR(toolbar_toggle_diameter(0.5f, 1), 69.12f, 1e-4f);  // swells by 8 % half-way
    EXPECT_NEAR(toolbar_toggle_diameter(1.0f, 1), 64.0f, 1e-4f);

    // Closed, the pencil lies at −45°: tip 0.28·d down-left of the centre, cap end up-right.
    const float d = 64.0f;
    const PencilIcon closed = toggle_pencil(100, 200, d, 0.0f);
    const float r = 0.28f * d / std::sqrt(2.0f);
    EXPECT_NEAR(closed.cone[0].x, 100 - r, kTol);
    EXPECT_NEAR(closed.cone[0].y, 200 + r, kTol);
    EXPECT_NEAR(closed.graphite[0].x, closed.cone[0].x, kTol);
    const PointF cap_mid{(closed.cap[1].x + closed.cap[2].x) / 2, (closed.cap[1].y + closed.cap[2].y) / 2};
    EXPECT_NEAR(cap_mid.x, 100 + r, kTol);
    EXPECT_NEAR(cap_mid.y, 200 - r, kTol);
    // The body is 2b = 0.15·d wide.
    EXPECT_NEAR(std::hypot(closed.body[0].x - closed.body[3].x, closed.body[0].y - closed.body[3].y), 0.15f * d, kTol);
    // Half-way it has turned 14° further counter-clockwise: the tip sits at −59° + 180°.
    const PencilIcon mid = toggle_pencil(0, 0, d, 0.5f);
    const float deg = std::atan2(mid.cone[0].y, mid.cone[0].x) * 180.0f / 3.14159265f;
    EXPECT_NEAR(deg, 121.0f, 1e-3f);
}

TEST(MirroringScreenTest, WaitingCardRisesAsItAppears) {
    const Rect area{710.7692f, 0, 498.4615f, 1080};
    const PointF shown = waiting_card_origin(area, 1.0f, 1.0f);
    EXPECT_NEAR(shown.x, 710.7692f + 249.2308f - 230.0f, kTol);
    EXPECT_NEAR(shown.y, 540.0f - 75.0f, kTol);
    // overlay_fade 0.5 eases to 0.875: the card is 2s below its place.
    EXPECT_NEAR(waiting_card_origin(area, 0.875f, 2.0f).y - waiting_card_origin(area, 1.0f, 2.0f).y, 4.0f, kTol);
}

}  // namespace
}  // namespace vorlana
