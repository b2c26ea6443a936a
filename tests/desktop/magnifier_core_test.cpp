// The magnifier's logic on a recording surface and a manual clock, on a 1920 × 1080 screen.

#include "desktop/magnifier_core.hpp"

#include <gtest/gtest.h>

#include <array>
#include <map>
#include <tuple>
#include <vector>

#include "support/log_capture.hpp"

namespace vorlana {
namespace {

using std::chrono::milliseconds;
using K = MagnifierCommand::Kind;

// One call of set_transform as the surface received it. The offsets are whole desktop pixels,
// already rounded by the core, and equality is exact, so a list of calls can be compared as a
// whole.
struct Transform {
    float zoom;
    int32_t x;
    int32_t y;
    friend bool operator==(const Transform&, const Transform&) = default;
};

// The desktop a recording surface captures: a colour made of the pixel's position.
std::array<uint8_t, 3> desktop_colour(uint32_t x, uint32_t y, uint8_t generation = 0) {
    // The third channel numbers the 256 × 256 tile, with x / 256 from 0 to 7 and y / 256 from 0 to
    // 4, so within one generation every pixel of the screen has its own colour. Pixel (780, 620)
    // is (12, 108, 3 + 2 * 8 = 19). Another generation shifts that channel and so changes every
    // pixel.
    return {static_cast<uint8_t>(x), static_cast<uint8_t>(y), static_cast<uint8_t>(x / 256 + y / 256 * 8 + generation)};
}

// What the surface stands for: a server with or without the zoom transform, with or without a
// way to capture the desktop, and whether a capture can be taken again while shown.
struct RecordingSurface : MagnifierSurface {
    bool transform_ok = true;
    bool capture_ok = true;
    bool live = false;
    uint8_t generation = 0;  // changes what the desktop shows
    int shows = 0;
    int hides = 0;
    int raises = 0;
    int captures = 0;
    bool mapped = false;
    std::vector<Transform> transforms;
    std::vector<DirtyRect> presents;
    std::vector<bool> opaque;

    void show() override {
        ++shows;
        mapped = true;
    }
    void hide() override {
        ++hides;
        mapped = false;
    }
    void raise() override { ++raises; }
    bool set_transform(float z, int32_t x, int32_t y) override {
        // The request is recorded before it is judged, so refused ones appear in the list too. The
        // identity is accepted even by a surface that refuses all other transforms, which leaves a
        // way back to the normal view.
        transforms.push_back({z, x, y});
        return transform_ok || (z == 1.0f && x == 0 && y == 0);
    }
    bool capture(std::vector<uint8_t>& bgra) override {
        // While the window is shown, a capture works only on a live surface. The counter below
        // therefore counts the pictures that were really delivered.
        if (!capture_ok || (mapped && !live)) return false;
        ++captures;
        // A picture takes 4 * 1920 * 1080 = 8294400 bytes and depends on the generation alone, so
        // all tests in the process can share it. Anything else that influenced the colours would
        // have to become part of the key.
        static std::map<uint8_t, std::vector<uint8_t>> pictures;  // made once per generation
        auto& picture = pictures[generation];
        if (picture.empty()) {
            picture.resize(size_t{4} * 1920 * 1080);
            for (uint32_t y = 0; y < 1080; ++y) {
                for (uint32_t x = 0; x < 1920; ++x) {
                    const auto c = desktop_colour(x, y, generation);
                    uint8_t* p = picture.data() + (size_t{y} * 1920 + x) * 4;
                    // desktop_colour gives R, G, B and the buffer is B, G, R, A, hence the swapped
                    // indices. Alpha is left at 0, so an opaque pixel in the composed view has got
                    // its alpha from the core.
                    p[0] = c[2], p[1] = c[1], p[2] = c[0], p[3] = 0;
                }
            }
        }
        bgra = picture;
        return true;
    }
    bool live_capture() const override { return live; }
    void present(std::span<const uint8_t>, uint32_t, DirtyRect r, bool o) override {
        // The pixels are not kept here; tests read them from the core's surface_pixels. The
        // rectangle and the opaque flag are what can be seen only at this call.
        presents.push_back(r);
        opaque.push_back(o);
    }
};

class MagnifierCoreTest : public ::testing::Test {
protected:
    // The core reads this value through its clock callback, so time stands still until a test
    // moves it.
    std::chrono::steady_clock::time_point now{std::chrono::seconds(1000)};
    RecordingSurface surface;
    std::vector<std::array<uint8_t, 6>> reports;
    // Declared last because it uses the members above: it is built after them and destroyed before
    // them. Reports are stored in their encoded form, so tests compare the bytes that are sent.
    MagnifierCore core{1920, 1080, surface, [this] { return now; },
                       [this](const MagnifierStatus& s) { reports.push_back(encode_magnifier_status(s)); }};

    void tick(int n = 1) {
        for (int i = 0; i < n; ++i) {
            // The clock moves before the tick, so the core sees 16 ms more at each one.
            now += milliseconds(16);
            core.tick();
        }
    }
    // Ticks until the view has eased onto its target.
    void settle() {
        // The limit of 200 keeps a view that never arrives from hanging the test, and a window
        // that closes ends the loop early. In both cases the comparison after it decides. A failed
        // ASSERT here ends this helper, not the test.
        for (int i = 0; i < 200 && core.shown() && core.current() != core.target(); ++i) tick();
        ASSERT_EQ(core.current(), core.target());
    }
    void zoom_to(float factor) {
        // The factor multiplies the zoom the target already has: from 1, a factor of 2 gives 2;
        // from 2 it would give 4. The point (0.5, 0.5) is the middle of the screen.
        core.handle_command(MagnifierCommand::zoom_by(factor, 0.5f, 0.5f));
        settle();
    }
    std::array<uint8_t, 4> ink_at(uint32_t x, uint32_t y) const {
        // The ink is stored as R, G, B, A and addressed in desktop pixels, unlike the presented
        // surface, which is B, G, R, A.
        const uint8_t* p = core.ink().pixels.data() + (size_t{y} * core.ink().width + x) * 4;
        return {p[0], p[1], p[2], p[3]};
    }
    bool ink_empty() const {
        // Starts at the first alpha byte and goes from pixel to pixel: ink counts as present where
        // alpha is not 0, whatever the colour bytes say.
        for (size_t i = 3; i < core.ink().pixels.size(); i += 4)
            if (core.ink().pixels[i] != 0) return false;
        return true;
    }
    // A short pen stroke by the mouse, from a to b, in screen pixels.
    void stroke(PointF a, PointF b) {
        core.pointer_down(kMousePointerId, a.x, a.y);
        core.pointer_move(kMousePointerId, b.x, b.y);
        // The release is at the same place as the move, so the last segment has no length.
        core.pointer_up(kMousePointerId, b);
    }
};

TEST(MagnifierView, ZoomAboutPointKeepsTheFocusAndClamps) {
    struct Case {
        MagnifierView from;
        float zoom, fx, fy;
        MagnifierView want;
    } cases[] = {
        {{1, 0, 0}, 2.0f, 960, 540, {2, 480, 270}},
        {{1, 0, 0}, 10.0f, 960, 540, {4, 720, 405}},    // zoom stops at 4
        {{1, 0, 0}, 1.25f, 100, 200, {1.25f, 20, 40}},  // the wheel's notch about the cursor
        {{2, 480, 270}, 0.5f, 960, 540, {1, 0, 0}},     // never below 1
        {{1, 0, 0}, 2.0f, 1920, 1080, {2, 960, 540}},   // right edge: offset at W - W/z
        {{2, 0, 0}, 4.0f, 0, 0, {4, 0, 0}},
    };
    // The desktop point under the focus stays there, so the new offset is old + f / old zoom - f /
    // new zoom, then held between 0 and W - W / z. From zoom 1 to 2 at x = 960 that is 960 - 480 =
    // 480; at zoom 4 it is 960 - 240 = 720; for the wheel's 1.25 at x = 100 it is 100 - 80 = 20.
    for (const auto& c : cases) {
        const MagnifierView v = zoom_about_point(c.from, c.zoom, c.fx, c.fy, 1920, 1080);
        EXPECT_FLOAT_EQ(v.zoom, c.want.zoom) << c.zoom;
        EXPECT_FLOAT_EQ(v.offset_x, c.want.offset_x) << c.zoom;
        EXPECT_FLOAT_EQ(v.offset_y, c.want.offset_y) << c.zoom;
    }
}

TEST(MagnifierView, TransformOffsetsRoundHalvesAwayAndSaturate) {
    // NaN and values beyond the range of int32_t need answers of their own, because converting
    // them directly from float is undefined in C++.
    const std::pair<float, int32_t> cases[] = {
        {2.5f, 3}, {-2.5f, -3}, {2.49f, 2}, {0.0f, 0}, {NAN, 0}, {1e12f, INT32_MAX}, {-1e12f, INT32_MIN},
    };
    for (auto [v, want] : cases) EXPECT_EQ(round_to_i32(v), want) << v;
}

TEST(MagnifierStatusBytes, WireTable) {
    // The bytes are active, zoom percent with the low byte first, pen on, colour, undo available.
    // 400 is 0x190, so it is sent as 90 01. This order is not that of the fields in the
    // initialiser.
    MagnifierStatus s{.zoom_percent = 400, .pen_colour = 2, .active = true, .pen_on = false, .undo_available = true};
    EXPECT_EQ(encode_magnifier_status(s), (std::array<uint8_t, 6>{1, 0x90, 0x01, 0, 2, 1}));
    EXPECT_EQ(encode_magnifier_status({}), (std::array<uint8_t, 6>{0, 0, 0, 0, 0, 0}));
}

TEST_F(MagnifierCoreTest, ZoomByShowsRaisesLogsAndReportsTheTarget) {
    test::LogCapture log;
    core.handle_command(MagnifierCommand::zoom_by(2.0f, 0.5f, 0.5f));
    EXPECT_EQ(core.target(), (MagnifierView{2, 480, 270}));
    EXPECT_TRUE(core.shown());
    EXPECT_EQ(surface.shows, 1);
    EXPECT_EQ(surface.raises, 1);
    EXPECT_TRUE(log.contains("vorlana::buyutec::imp Ekran yakınlaştırıldı")) << log.text();
    ASSERT_EQ(reports.size(), 1u);
    // 200 % is reported at once although the view has not moved yet, because the report follows
    // the target and not the current view.
    EXPECT_EQ(reports[0], (std::array<uint8_t, 6>{1, 200, 0, 1, 0, 0}));

    // Easing: 30 % of the remaining distance per tick, the report keeps the target zoom; the
    // window draws the moving view itself, no transform is set on the way.
    const float expected[] = {1.3f, 1.51f, 1.657f};
    for (float z : expected) {
        tick();
        EXPECT_NEAR(core.current().zoom, z, 1e-5f);
        EXPECT_TRUE(surface.opaque.back());
    }
    tick(15);  // 18 ticks: zoom within 0.002 but the x offset still 0.55 px away
    EXPECT_NE(core.current(), core.target());
    tick();
    EXPECT_NE(core.current(), core.target());
    EXPECT_TRUE(surface.transforms.empty()) << "every transform is a mode set: none while easing";
    tick();  // the 20th snaps onto the target exactly, and the settled view gets the transform
    EXPECT_EQ(core.current(), (MagnifierView{2, 480, 270}));
    EXPECT_EQ(surface.transforms, (std::vector<Transform>{{2, 480, 270}}));
    EXPECT_TRUE(core.transformed());
    EXPECT_FALSE(surface.opaque.back()) << "under the transform the window shows only the ink";
    // Changing from the own view to ink alone alters every pixel of the window, so the whole
    // screen is presented and not just a dirty part.
    EXPECT_EQ(surface.presents.back(), (DirtyRect{0, 0, 1920, 1080}));
    tick(5);
    EXPECT_EQ(surface.transforms.size(), 1u);
    EXPECT_EQ(reports.size(), 1u) << "nothing changed, nothing reported";
    EXPECT_EQ(surface.shows, 1);
}

TEST_F(MagnifierCoreTest, CommandTable) {
    struct Case {
        const char* name;
        std::vector<MagnifierCommand> commands;
        MagnifierView target;
        bool pen_on;
        uint8_t colour;
    } cases[] = {
        {"zoom 10 stops at 4", {MagnifierCommand::zoom_by(10, 0.5f, 0.5f)}, {4, 720, 405}, true, 0},
        {"pan left past the edge",
         {MagnifierCommand::zoom_by(2, 0.5f, 0.5f), MagnifierCommand::pan_by(-32.768f, 0)},
         {2, 0, 270},
         true,
         0},
        {"pan by a quarter width at zoom 2",
         {MagnifierCommand::zoom_by(2, 0.5f, 0.5f), MagnifierCommand::pan_by(0.25f, -0.1f)},
         {2, 720, 216},
         true,
         0},
        {"pan at zoom 1 cannot move", {MagnifierCommand::pan_by(0.5f, 0.5f)}, {1, 0, 0}, true, 0},
        {"reset", {MagnifierCommand::zoom_by(3, 0.2f, 0.2f), MagnifierCommand::reset()}, {1, 0, 0}, true, 0},
        {"colour 9 is 3 and turns the pen on",
         {MagnifierCommand::set_pen(false), MagnifierCommand::set_colour(9)},
         {1, 0, 0},
         true,
         3},
        {"pen off", {MagnifierCommand::set_pen(false)}, {1, 0, 0}, false, 0},
    };
    // A pan is a fraction of the visible part, not of the screen. At zoom 2 the view is 960 × 540,
    // so 0.25 moves x by 240 from 480 to 720, and -0.1 moves y by 54 from 270 to 216. At zoom 1
    // the largest offset is 0, so a pan has nowhere to go.
    for (const auto& c : cases) {
        // A new core for each row starts at zoom 1 with the pen on and colour 0, so no row depends
        // on the one before. It runs without a report callback. No tick follows, so the target is
        // what can be checked, not the current view.
        MagnifierCore fresh(
            1920, 1080, surface, [this] { return now; }, nullptr);
        for (const auto& cmd : c.commands) fresh.handle_command(cmd);
        EXPECT_FLOAT_EQ(fresh.target().zoom, c.target.zoom) << c.name;
        EXPECT_FLOAT_EQ(fresh.target().offset_x, c.target.offset_x) << c.name;
        EXPECT_FLOAT_EQ(fresh.target().offset_y, c.target.offset_y) << c.name;
        EXPECT_EQ(fresh.pen_on(), c.pen_on) << c.name;
        EXPECT_EQ(fresh.pen_colour(), c.colour) << c.name;
    }
}

TEST_F(MagnifierCoreTest, ReportsOnlyChangesAndTickReportsAtMostEvery100ms) {
    core.handle_command(MagnifierCommand::set_pen(true));  // nothing new, but the first report
    core.handle_command(MagnifierCommand::set_pen(true));
    // The two equal commands give one report: the first has no earlier report to match, the second
    // changes nothing.
    ASSERT_EQ(reports.size(), 1u);
    core.handle_command(MagnifierCommand::status_request());
    ASSERT_EQ(reports.size(), 2u) << "a status request is answered even when nothing changed";
    EXPECT_EQ(reports[1], (std::array<uint8_t, 6>{1, 100, 0, 1, 0, 0}));

    core.handle_command(MagnifierCommand::set_pen(false));
    zoom_to(2.0f);
    // Two more came from switching the pen off and from the zoom; the ticks that eased the view
    // added none.
    ASSERT_EQ(reports.size(), 4u);
    // A pinch changes the target without a report of its own: the tick reports it, throttled.
    core.pointer_down(1, 900, 500);
    core.pointer_down(2, 1000, 500);
    // The answer to this request restarts the interval, which makes the times below exact.
    core.handle_command(MagnifierCommand::status_request());
    ASSERT_EQ(reports.size(), 5u);
    const auto reported_at = now;
    core.pointer_move(2, 1100, 500);  // distance 100 → 200: zoom 4
    EXPECT_FLOAT_EQ(core.target().zoom, 4.0f);
    // The clock is set directly instead of through tick(), whose 16 ms steps would not land on 50
    // and 101 ms.
    now = reported_at + milliseconds(50);
    core.tick();
    EXPECT_EQ(reports.size(), 5u);
    now = reported_at + milliseconds(101);
    core.tick();
    ASSERT_EQ(reports.size(), 6u);
    // 400 % with the pen off. The change made by the pinch was held back at 50 ms, not lost.
    EXPECT_EQ(reports[5], (std::array<uint8_t, 6>{1, 0x90, 0x01, 0, 0, 0}));
}

TEST_F(MagnifierCoreTest, WheelZoomsAboutTheCursorAndANotchDownCloses) {
    core.wheel_zoom(1.0f, 100, 200);
    // One notch up multiplies the zoom by 1.25 about the cursor: x is 100 - 100 / 1.25 = 20 and y
    // is 200 - 200 / 1.25 = 40.
    EXPECT_FLOAT_EQ(core.target().zoom, 1.25f);
    EXPECT_FLOAT_EQ(core.target().offset_x, 20.0f);
    EXPECT_FLOAT_EQ(core.target().offset_y, 40.0f);
    EXPECT_FALSE(core.shown()) << "the wheel never shows the window itself";
    ASSERT_EQ(reports.size(), 1u);
    // The first byte is 1 even though the window is not shown, and it is still 1 in the report
    // after closing.
    EXPECT_EQ(reports[0], (std::array<uint8_t, 6>{1, 125, 0, 1, 0, 0}));

    core.handle_command(MagnifierCommand::reset());
    zoom_to(1.1f);
    // The stroke leaves ink and an undo entry behind, so that the test can see both being thrown
    // away when the window closes.
    stroke({10, 10}, {50, 50});
    ASSERT_FALSE(ink_empty());

    test::LogCapture log;
    core.wheel_zoom(-1.0f, 960, 540);
    EXPECT_EQ(core.target(), (MagnifierView{1, 0, 0}));
    // The target is back at the whole desktop at once, but the window stays until the view has
    // eased there; hiding it is the end of that movement.
    for (int i = 0; i < 100 && core.shown(); ++i) tick();
    EXPECT_FALSE(core.shown());
    // One hide in all: the reset above met a window that was not shown and did not hide it.
    EXPECT_EQ(surface.hides, 1);
    EXPECT_EQ(surface.transforms.back(), (Transform{1, 0, 0}));
    EXPECT_TRUE(ink_empty());
    EXPECT_EQ(core.undo_count(), 0u);
    EXPECT_TRUE(log.contains("vorlana::buyutec::imp Ekran yakınlaştırması kapandı")) << log.text();
    EXPECT_EQ(reports.back(), (std::array<uint8_t, 6>{1, 100, 0, 1, 0, 0}));
}

TEST_F(MagnifierCoreTest, ResetWhileAFingerIsDownClosesOnlyAfterTheLift) {
    zoom_to(2.0f);
    // With the pen off, a finger pans instead of drawing and so takes hold of the view.
    core.handle_command(MagnifierCommand::set_pen(false));
    core.pointer_down(7, 500, 500);
    core.handle_command(MagnifierCommand::reset());
    // The reset has changed the target, yet 100 ticks pass without any movement. Easing under a
    // resting finger would pull the desktop away from it.
    tick(100);
    EXPECT_TRUE(core.shown());
    EXPECT_FLOAT_EQ(core.current().zoom, 2.0f) << "no easing while a gesture holds the view";
    core.pointer_up(7, PointF{500, 500});
    for (int i = 0; i < 100 && core.shown(); ++i) tick();
    EXPECT_FALSE(core.shown());
}

TEST_F(MagnifierCoreTest, LiftingTheLastFingerBelow105ClosesAbove105Stays) {
    // The limit lies at zoom 1.05, and one value on either side of it is tried. Nothing but the
    // lift of the last finger asks for the closing here.
    for (auto [factor, closes] : {std::pair{1.04f, true}, std::pair{1.06f, false}}) {
        MagnifierCore c(
            1920, 1080, surface, [this] { return now; }, nullptr);
        c.handle_command(MagnifierCommand::zoom_by(factor, 0.5f, 0.5f));
        // The clock does not move in this loop: easing advances by ticks, not by elapsed time.
        for (int i = 0; i < 100; ++i) c.tick();
        c.handle_command(MagnifierCommand::set_pen(false));
        c.pointer_down(3, 800, 400);
        c.pointer_up(3, PointF{800, 400});
        for (int i = 0; i < 100 && c.shown(); ++i) c.tick();
        EXPECT_EQ(c.shown(), !closes) << factor;
    }
}

TEST_F(MagnifierCoreTest, PinchFollowsTheFingerDistance) {
    struct Case {
        float zoom_from, zoom_to;
    } cases[] = {{1.5f, 3.0f}, {3.0f, 4.0f}};
    for (const auto& c : cases) {
        // Hides the fixture's surface of the same name, so the recorded transforms belong to this
        // row alone.
        RecordingSurface surface;
        MagnifierCore m(
            1920, 1080, surface, [this] { return now; }, nullptr);
        m.handle_command(MagnifierCommand::zoom_by(c.zoom_from, 0.5f, 0.5f));
        for (int i = 0; i < 100; ++i) m.tick();
        ASSERT_EQ(m.current(), m.target());
        const MagnifierView before = m.current();
        m.handle_command(MagnifierCommand::set_pen(false));
        m.pointer_down(1, 500, 500);
        m.pointer_down(2, 600, 500);
        ASSERT_TRUE(m.transformed());
        surface.transforms.clear();
        // The distance grows from 100 to 200 and doubles the zoom: 1.5 becomes 3, while 3 would
        // become 6 and is held at 4.
        m.pointer_move(2, 700, 500);
        EXPECT_FLOAT_EQ(m.current().zoom, c.zoom_to) << c.zoom_from;
        // A pinch sets current and target together; easing would let the picture lag behind the
        // fingers.
        EXPECT_EQ(m.current(), m.target());
        // The desktop point under the old centroid (550, 500) is under the new one (600, 500).
        EXPECT_NEAR(550 / before.zoom + before.offset_x, 600 / c.zoom_to + m.current().offset_x, 1e-3);
        EXPECT_NEAR(500 / before.zoom + before.offset_y, 500 / c.zoom_to + m.current().offset_y, 1e-3);
        // The transform gives way to the window's own view while the fingers move, and comes
        // back once, at the pinch's end, for the view the fingers left.
        EXPECT_EQ(surface.transforms, (std::vector<Transform>{{1, 0, 0}}));
        EXPECT_FALSE(m.transformed());
        // A further move while the transform is already off must not send the identity again; the
        // count of two below covers this.
        m.pointer_move(2, 705, 500);
        m.pointer_up(1, PointF{500, 500});
        m.pointer_up(2, PointF{705, 500});
        m.tick();
        ASSERT_EQ(surface.transforms.size(), 2u);
        EXPECT_EQ(surface.transforms[1].zoom, m.current().zoom);
        EXPECT_EQ(surface.transforms[1].x, round_to_i32(m.current().offset_x));
    }
}

TEST_F(MagnifierCoreTest, OneFingerWithThePenOffPansOnEveryMove) {
    zoom_to(2.0f);
    core.handle_command(MagnifierCommand::set_pen(false));
    core.pointer_down(5, 100, 100);
    surface.transforms.clear();
    core.pointer_move(5, 150, 100);
    core.pointer_move(5, 150, 40);
    // The picture follows the finger, so the offset goes the other way, divided by the zoom: 50 to
    // the right is 480 - 25 = 455, and 60 upwards is 270 + 30 = 300.
    EXPECT_EQ(core.current(), (MagnifierView{2, 455, 300}));
    EXPECT_EQ(core.target(), core.current());
    EXPECT_EQ(surface.transforms, (std::vector<Transform>{{1, 0, 0}})) << "no transform while the finger moves";
    EXPECT_TRUE(surface.opaque.back()) << "the window's own view replaces the transform at once, not a tick later";
    core.pointer_up(5, PointF{150, 40});
    tick();
    EXPECT_EQ(surface.transforms.back(), (Transform{2, 455, 300}));
    EXPECT_TRUE(ink_empty());
}

TEST_F(MagnifierCoreTest, PenStrokeDrawsInDesktopCoordinatesAndMakesOneUndoEntry) {
    zoom_to(2.0f);  // screen (100, 100) is desktop (530, 320); the pen is 2.5 desktop pixels wide
    core.pointer_down(kMousePointerId, 100, 100);
    // The pixel just above and left of (530, 320) is inside the pen's disc, in colour 0, red.
    // Pointer down alone already draws this dot.
    EXPECT_EQ(ink_at(529, 319), (std::array<uint8_t, 4>{220, 38, 38, 255}));
    EXPECT_EQ(ink_at(533, 319)[3], 0) << "radius 5 screen pixels is 2.5 at zoom 2";
    // The entry is counted when the stroke ends, so an unfinished stroke offers no undo.
    EXPECT_EQ(core.undo_count(), 0u);
    core.pointer_move(kMousePointerId, 140, 100);  // to desktop (550, 320)
    core.pointer_move(kMousePointerId, 140, 140);  // to desktop (550, 340)
    EXPECT_EQ(ink_at(540, 319)[3], 255);
    EXPECT_EQ(ink_at(549, 330)[3], 255);
    // Screen (180, 140) is desktop (570, 340), so pixel (560, 339) lies on a segment that no move
    // has drawn.
    core.pointer_up(kMousePointerId, PointF{180, 140});  // the release draws the last segment
    EXPECT_EQ(ink_at(560, 339)[3], 255);
    EXPECT_EQ(core.undo_count(), 1u);
    EXPECT_EQ(reports.back(), (std::array<uint8_t, 6>{1, 200, 0, 1, 0, 1}));

    core.handle_command(MagnifierCommand::undo());
    EXPECT_TRUE(ink_empty()) << "one entry covers every segment of the stroke";
    EXPECT_EQ(reports.back(), (std::array<uint8_t, 6>{1, 200, 0, 1, 0, 0}));

    core.handle_command(MagnifierCommand::set_colour(3));
    // A stroke without length still leaves a dot. Screen (300, 300) at zoom 2 is desktop (630,
    // 420).
    stroke({300, 300}, {300, 300});
    EXPECT_EQ(ink_at(629, 419), (std::array<uint8_t, 4>{17, 17, 17, 255}));
}

TEST_F(MagnifierCoreTest, ThirtyOneStrokesKeepThirtyUndoSteps) {
    zoom_to(1.5f);
    stroke({50, 50}, {60, 50});
    const std::vector<uint8_t> after_first = core.ink().pixels;
    for (int i = 1; i < 31; ++i) {
        // The later strokes start 40 pixels apart, up to x = 1250, and lie well below the first
        // one, so none of them can cover its pixels.
        const float x = 50.0f + 40.0f * static_cast<float>(i);
        stroke({x, 300}, {x + 10, 310});
    }
    EXPECT_EQ(core.undo_count(), 30u);
    // 31 strokes were made and 30 can be taken back, which ends at the picture saved after the
    // first.
    for (int i = 0; i < 30; ++i) core.handle_command(MagnifierCommand::undo());
    EXPECT_EQ(core.undo_count(), 0u);
    EXPECT_TRUE(core.ink().pixels == after_first) << "the oldest step was dropped, the first stroke stays";
    core.handle_command(MagnifierCommand::undo());  // nothing left: no change
    EXPECT_TRUE(core.ink().pixels == after_first);
}

TEST_F(MagnifierCoreTest, ClearIsUndoableOnlyWhenSomethingWasDrawn) {
    zoom_to(2.0f);
    core.handle_command(MagnifierCommand::clear());
    EXPECT_EQ(core.undo_count(), 0u);
    stroke({100, 100}, {400, 300});
    const std::vector<uint8_t> drawn = core.ink().pixels;
    core.handle_command(MagnifierCommand::clear());
    EXPECT_TRUE(ink_empty());
    // One entry for the stroke and one for the clear. The clear on empty ink before them added
    // none, otherwise an undo could appear to do nothing.
    EXPECT_EQ(core.undo_count(), 2u);
    core.handle_command(MagnifierCommand::undo());
    EXPECT_TRUE(core.ink().pixels == drawn);
}

TEST_F(MagnifierCoreTest, ASecondFingerUndoesTheStrokeAndStartsAPinch) {
    zoom_to(2.0f);
    // The pen is on, so the first finger begins a stroke; whether it was meant as half of a pinch
    // is known only when the second one lands.
    core.pointer_down(1, 100, 100);
    core.pointer_move(1, 300, 100);
    ASSERT_FALSE(ink_empty());
    core.pointer_down(2, 400, 100);
    EXPECT_TRUE(ink_empty()) << "the stroke's pixels come back from its copy";
    EXPECT_FALSE(core.stroke_active());
    // The first finger now rests at x = 300, so the distance goes from 100 to 200 and the zoom
    // from 2 to 4.
    core.pointer_move(2, 500, 100);  // distance 100 → 200
    EXPECT_FLOAT_EQ(core.current().zoom, 4.0f);
    core.pointer_up(1, PointF{300, 100});
    // The finger left down pans from where it is now, not from the old two-finger centroid.
    const MagnifierView pinched = core.current();
    core.pointer_move(2, 520, 100);
    EXPECT_FLOAT_EQ(core.current().zoom, 4.0f);
    // 20 screen pixels at zoom 4 are 5 desktop pixels, and the offset shrinks when the finger
    // moves right.
    EXPECT_NEAR(core.current().offset_x, pinched.offset_x - 5.0f, 1e-3);
    core.pointer_up(2, PointF{520, 100});
    // The cancelled stroke leaves neither ink nor an entry.
    EXPECT_EQ(core.undo_count(), 0u);
    EXPECT_TRUE(ink_empty());
}

TEST_F(MagnifierCoreTest, PointerEdgeCases) {
    // A mouse move without a pressed button is not a pointer that is down.
    core.pointer_move(kMousePointerId, 100, 100);
    EXPECT_TRUE(ink_empty());
    EXPECT_TRUE(surface.transforms.empty());

    // Segments wholly outside the canvas change nothing, not even where the next one starts.
    core.pointer_down(kMousePointerId, -100, -100);
    core.pointer_move(kMousePointerId, -100, 500);
    EXPECT_TRUE(ink_empty());
    core.pointer_move(kMousePointerId, 100, 100);  // drawn from (-100, -100), through (10, 10)
    EXPECT_EQ(ink_at(10, 10)[3], 255);

    // A lost capture ends the stroke where it was, with its undo entry.
    core.pointer_up(kMousePointerId, std::nullopt);
    EXPECT_FALSE(core.stroke_active());
    EXPECT_EQ(core.undo_count(), 1u);
}

// B, G, R, A of the presented surface at a screen pixel.
std::array<uint8_t, 4> surface_at(const MagnifierCore& core, uint32_t x, uint32_t y) {
    // The index uses the full screen width, because the surface keeps its size even when a small
    // rectangle is presented.
    const uint8_t* p = core.surface_pixels().data() + (size_t{y} * 1920 + x) * 4;
    return {p[0], p[1], p[2], p[3]};
}
// What the own view shows at a screen pixel that shows desktop pixel (x, y) with no ink there.
std::array<uint8_t, 4> shown_desktop(uint32_t x, uint32_t y, uint8_t generation = 0) {
    const auto c = desktop_colour(x, y, generation);
    // Same colour as desktop_colour with red and blue swapped into surface order, and opaque,
    // since the own view has to cover the real desktop.
    return {c[2], c[1], c[0], 255};
}

TEST_F(MagnifierCoreTest, WhatIsShownOnEachKindOfServer) {
    struct Case {
        const char* name;
        bool transform_ok, capture_ok;
        bool shown, transformed;
        std::vector<Transform> transforms;  // after two zooms, each settled
        std::array<uint8_t, 6> report;
    } cases[] = {
        {"transform and capture",
         true,
         true,
         true,
         true,
         {{2, 480, 270}, {1, 0, 0}, {4, 720, 405}},
         {1, 0x90, 1, 1, 0, 0}},
        // Refused once, never asked again; the window's own view shows the zoom.
        {"capture only", false, true, true, false, {{2, 480, 270}}, {1, 0x90, 1, 1, 0, 0}},
        // Nothing can show the view move: the transform jumps to each target.
        {"transform only", true, false, true, true, {{2, 480, 270}, {4, 720, 405}}, {1, 0x90, 1, 1, 0, 0}},
        // Nothing enlarges the desktop: no window takes the screen's input, the report says 100 %.
        {"neither", false, false, false, false, {{2, 480, 270}}, {1, 100, 0, 1, 0, 0}},
    };
    // Two zooms by 2 end at 4. With both abilities, the identity comes between the two settled
    // transforms, because the window's own view takes over while the second zoom eases.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingSurface s;
        s.transform_ok = c.transform_ok;
        s.capture_ok = c.capture_ok;
        std::vector<std::array<uint8_t, 6>> got;
        MagnifierCore m(
            1920, 1080, s, [this] { return now; },
            [&](const MagnifierStatus& st) { got.push_back(encode_magnifier_status(st)); });
        test::LogCapture log;
        for (float factor : {2.0f, 2.0f}) {
            m.handle_command(MagnifierCommand::zoom_by(factor, 0.5f, 0.5f));
            for (int i = 0; i < 100; ++i) {
                now += milliseconds(16);
                m.tick();
            }
        }
        EXPECT_EQ(m.shown(), c.shown);
        EXPECT_EQ(s.mapped, c.shown);
        EXPECT_EQ(m.transformed(), c.transformed);
        EXPECT_EQ(s.transforms, c.transforms);
        ASSERT_FALSE(got.empty());
        EXPECT_EQ(got.back(), c.report);
        if (c.shown) {
            ASSERT_FALSE(s.opaque.empty());
            EXPECT_EQ(s.opaque.back(), !c.transformed) << "the window covers the screen only for its own view";
        }
        // The message appears once although two zooms were asked for: a server that can show
        // neither way is not tried or logged again.
        EXPECT_EQ(log.count("Ekran büyütülemiyor"), c.shown ? 0u : 1u) << log.text();
    }
}

TEST_F(MagnifierCoreTest, OwnViewShowsTheEnlargedDesktopWithTheInkUnderThePointer) {
    surface.transform_ok = false;
    zoom_to(2.0f);  // screen (0, 0) shows desktop (480, 270)
    core.refresh();
    EXPECT_TRUE(surface.opaque.back());
    for (auto [x, y] : {std::pair<uint32_t, uint32_t>{0, 0}, {1, 1}, {2, 0}, {1919, 1079}, {600, 700}}) {
        // Each desktop pixel fills a 2 × 2 block, so (0, 0) and (1, 1) both show (480, 270), and
        // the last screen pixel (1919, 1079) shows (1439, 809).
        EXPECT_EQ(surface_at(core, x, y), shown_desktop(x / 2 + 480, y / 2 + 270)) << x << ", " << y;
    }

    // The drag that once painted 778…1130 × 468…621 on the screen lands under the pointer.
    const std::array<uint8_t, 4> red{38, 38, 220, 255};
    core.pointer_down(kMousePointerId, 600, 400);
    core.pointer_move(kMousePointerId, 950, 550);
    core.pointer_up(kMousePointerId, PointF{1300, 700});
    tick();
    // The start, the middle point and the release lie on one straight line, and (1125, 625) is
    // halfway along the part drawn by the release.
    for (auto [x, y] : {std::pair<uint32_t, uint32_t>{600, 400}, {950, 550}, {1125, 625}, {1300, 700}}) {
        EXPECT_EQ(surface_at(core, x, y), red) << x << ", " << y;
    }
    // This point and the next are the other two corners of the box around the stroke, where the
    // desktop must show without ink.
    EXPECT_EQ(surface_at(core, 600, 700), shown_desktop(780, 620));
    EXPECT_EQ(surface_at(core, 1300, 400), shown_desktop(1130, 470));
    EXPECT_LT(surface.presents.back().width, 1920u) << "only the stroke's part of the screen is composed again";

    // A pan moves the picture and the ink with it.
    core.handle_command(MagnifierCommand::pan_by(0.1f, 0));  // 96 desktop pixels to the right
    settle();
    tick();
    // 96 desktop pixels at zoom 2 are 192 screen pixels, so the ink drawn at x = 600 is now at
    // 408.
    EXPECT_EQ(surface_at(core, 600 - 192, 400), red);
    EXPECT_EQ(surface_at(core, 0, 0), shown_desktop(576, 270));

    core.handle_command(MagnifierCommand::undo());
    tick();
    // Screen x 758 is 758 / 2 + 576 = 955 on the desktop, and y 550 is 275 + 270 = 545.
    EXPECT_EQ(surface_at(core, 950 - 192, 550), shown_desktop(955, 545)) << "undo takes the ink away";
}

TEST_F(MagnifierCoreTest, OwnViewTakesTheDesktopAgainWhereItCanAndNotUnderTheTransform) {
    for (bool transform_ok : {false, true}) {
        SCOPED_TRACE(transform_ok ? "transform" : "own view");
        RecordingSurface s;
        s.transform_ok = transform_ok;
        s.live = true;
        MagnifierCore m(
            1920, 1080, s, [this] { return now; }, nullptr);
        m.handle_command(MagnifierCommand::zoom_by(2.0f, 0.5f, 0.5f));
        // 30 ticks are enough for the zoom to settle, so the count taken next holds no capture
        // made for the way there.
        for (int i = 0; i < 30; ++i) {
            now += milliseconds(16);
            m.tick();
        }
        const int before = s.captures;
        // The desktop changes after the last capture, so any pixel of generation 1 proves that a
        // new picture was taken.
        s.generation = 1;
        for (int i = 0; i < 16; ++i) {  // 256 ms: one more capture
            now += milliseconds(16);
            m.tick();
        }
        if (transform_ok) {
            EXPECT_EQ(s.captures, before) << "the transform shows the live desktop by itself";
            // Fingers move the view: the window's own view starts from the desktop of now.
            m.handle_command(MagnifierCommand::set_pen(false));
            m.pointer_down(1, 100, 100);
            m.pointer_move(1, 110, 100);
            EXPECT_FALSE(m.transformed());
            // The finger moved 10 screen pixels, which is 5 on the desktop, so the x offset is 475
            // and screen x 10 shows 5 + 475 = 480. The 1 at the end asks for the changed desktop.
            EXPECT_EQ(surface_at(m, 10, 10), shown_desktop(480, 275, 1));
        } else {
            EXPECT_EQ(s.captures, before + 1);
            EXPECT_EQ(surface_at(m, 10, 10), shown_desktop(485, 275, 1)) << "the new picture is shown";
        }
    }
    // Without a capture that leaves the window out, the picture stays as it was taken.
    surface.transform_ok = false;
    zoom_to(2.0f);
    const int taken = surface.captures;
    surface.generation = 1;
    // 640 ms, more than twice the time in which the live surface above was captured again.
    tick(40);
    EXPECT_EQ(surface.captures, taken);
    EXPECT_EQ(surface_at(core, 10, 10), shown_desktop(485, 275, 0));
}

TEST(MagnifierCompose, WholeZoomEnlargesExactlyAndInkBlendsOver) {
    Canvas ink(8, 4);
    std::vector<uint8_t> desktop(8 * 4 * 4);
    // Every byte has its own value from 0 to 127, alpha included, so a wrong source pixel or
    // channel shows up, and so does an alpha copied instead of set to 255.
    for (size_t i = 0; i < desktop.size(); ++i) desktop[i] = static_cast<uint8_t>(i);
    // Desktop pixel (3, 2) under half-covering white ink.
    uint8_t* pen = ink.pixels.data() + (2 * 8 + 3) * 4;
    pen[0] = pen[1] = pen[2] = 255;
    pen[3] = 128;
    std::vector<uint8_t> out(desktop.size(), 0);
    // The view has zoom 2 and starts at desktop (2, 1), so the 8 × 4 output shows the 4 × 2 part
    // from there.
    compose_view(desktop, ink, {2, 2, 1}, {0, 0, 8, 4}, out);
    for (uint32_t y = 0; y < 4; ++y) {
        for (uint32_t x = 0; x < 8; ++x) {
            const uint32_t sx = x / 2 + 2, sy = y / 2 + 1;
            const uint8_t* o = out.data() + (y * 8 + x) * 4;
            const uint8_t* d = desktop.data() + (sy * 8 + sx) * 4;
            EXPECT_EQ(o[3], 255);
            for (int k = 0; k < 3; ++k) {
                // The ink's colour is not premultiplied, so it is weighted by its alpha of 128 and
                // the desktop by 127, with 127 added to round to nearest. A desktop byte of 76
                // gives (32640 + 9652 + 127) / 255 = 166.
                const int want = (sx == 3 && sy == 2) ? (255 * 128 + d[k] * 127 + 127) / 255 : d[k];
                EXPECT_EQ(o[k], want) << x << ", " << y << " byte " << k;
            }
        }
    }
    // Only the given rectangle is written.
    std::vector<uint8_t> part(desktop.size(), 7);
    // The rectangle covers x 2 to 4 and y 1 to 2. Pixel (0, 0) and pixel (2, 3) lie outside and
    // keep the 7, while (2, 1) becomes opaque.
    compose_view(desktop, ink, {2, 2, 1}, {2, 1, 3, 2}, part);
    EXPECT_EQ(part[0], 7);
    EXPECT_EQ(part[(1 * 8 + 2) * 4 + 3], 255);
    EXPECT_EQ(part[(3 * 8 + 2) * 4 + 3], 7);
}

TEST_F(MagnifierCoreTest, SurfaceIsPremultipliedAndNeverFullyTransparent) {
    core.refresh();
    ASSERT_EQ(surface.presents.size(), 1u);
    EXPECT_EQ(surface.presents[0], (DirtyRect{0, 0, 1920, 1080}));
    // This view of the pixels is read again at the end of the test, so it relies on the core
    // keeping its surface in the same buffer through the zoom and the stroke.
    const auto px = core.surface_pixels();
    for (size_t i = 0; i < px.size(); i += 4) {
        // A pixel without ink has alpha 1 and no colour. FAIL leaves the test at the first wrong
        // pixel instead of reporting two million.
        if (px[i] != 0 || px[i + 1] != 0 || px[i + 2] != 0 || px[i + 3] != 1) {
            FAIL() << "pixel " << i / 4 << " is not (0, 0, 0, 1)";
        }
    }
    core.handle_command(MagnifierCommand::set_colour(1));  // blue 37, 99, 235
    zoom_to(2.0f);
    core.pointer_down(kMousePointerId, 100, 100);
    tick();
    const DirtyRect r = surface.presents.back();
    // Under the transform the server enlarges the window too, so the ink lies at its desktop place
    // (529, 319) on the surface, not at screen (100, 100) where the pointer is.
    EXPECT_TRUE(r.x <= 529 && r.x + r.width > 529 && r.y <= 319 && r.y + r.height > 319);
    EXPECT_LT(r.width, 20u) << "only the changed rectangle is converted";
    const size_t at = (size_t{319} * 1920 + 529) * 4;
    // Blue (37, 99, 235) in B, G, R order. At full alpha, premultiplying leaves the colour as it
    // is.
    EXPECT_EQ((std::array<uint8_t, 4>{px[at], px[at + 1], px[at + 2], px[at + 3]}),
              (std::array<uint8_t, 4>{235, 99, 37, 255}));
}

}  // namespace
}  // namespace vorlana
