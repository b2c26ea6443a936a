// The repaint with a real renderer: a repaint that paints the same interface with the same
// picture placement asks for no frame; any change of either does, and so does every paint
// while something animates.

#include <gtest/gtest.h>

#include "app_fixture.hpp"
#include "support/gl_window.hpp"

namespace vorlana::test {
namespace {

TEST(Repaint, OnlyAChangeOnTheScreenAsksForAFrame) {
    auto gl = GlWindow::open(320, 200, prepare_renderer_window_attributes, renderer_window_flags());
    ASSERT_TRUE(gl) << gl.error().chain();
    AppFixture f([&](BoardAppConfig& c) { c.make_renderer = [&](Window&) { return create_renderer((*gl)->get()); }; });
    f.resume();
    ASSERT_TRUE(f.app->renderer);
    // While anything animates every paint asks for a frame; these steps look at a still screen.
    f.set_status(ConnectionStatus::mirroring("Ayşe"), true);  // the screen that draws notices
    f.clock.advance(2s);

    struct Step {
        const char* what;
        std::function<void()> change;  // then a repaint
        bool frame;
    } steps[] = {
        {"flags that did not change", [] {}, false},
        {"again", [] {}, false},
        {"a notice at full strength",
         [&] {
             // Held, it stays at full strength once its own animation is over; the redraw the
             // notice asks for itself is not the one looked at.
             f.post(UserEvent::notice("Kaydediliyor…"));
             f.app->notice_held = true;
             f.clock.advance(3100ms);
             f.window().take_redraw_request();
         },
         true},
        {"the same notice again", [] {}, false},
        {"a quarter turn of the picture", [&] { f.state->rotation.store(1); }, true},
        {"the same turn", [] {}, false},
        {"a bigger window",
         [&] {
             f.window().size = PixelSize{400, 240};
         },
         true},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        f.window().take_redraw_request();
        s.change();
        f.post(UserEventKind::MirrorFlagsChanged);
        EXPECT_EQ(f.window().take_redraw_request(), s.frame);
    }
}

// A fade that starts at 0 paints the same pixels at first; the frames that move it on still come,
// until the card stands at full strength, and then stop.
TEST(Repaint, AFadeFromRestKeepsFramesComingUntilItRests) {
    using namespace window_event;
    auto gl = GlWindow::open(320, 200, prepare_renderer_window_attributes, renderer_window_flags());
    ASSERT_TRUE(gl) << gl.error().chain();
    AppFixture f([&](BoardAppConfig& c) { c.make_renderer = [&](Window&) { return create_renderer((*gl)->get()); }; });
    f.resume();
    f.set_status(ConnectionStatus::mirroring("Ayşe"), true);
    f.clock.advance(2s);
    f.window_event(RedrawRequested{});
    f.window().take_redraw_request();
    const std::vector<uint8_t> before = f.app->shown_overlay;

    for (const bool suspended : {false, true}) {
        SCOPED_TRACE(suspended ? "a dropped link" : "a sleeping phone");
        f.state->phone_asleep.store(!suspended);
        f.state->session_suspended.store(suspended);
        f.post(UserEventKind::PhoneStateChanged);
        EXPECT_TRUE(f.window().take_redraw_request()) << "the fade at 0 asked for no frame";
        int frames = 0;
        while (f.window().take_redraw_request() || frames == 0) {
            f.clock.advance(16ms);
            f.window_event(RedrawRequested{});
            if (++frames > 100) break;
        }
        if (suspended) {
            // The spinner turns for as long as the link is away.
            EXPECT_GT(frames, 100);
        } else {
            EXPECT_GE(frames, 300 / 16);
            EXPECT_LE(frames, 300 / 16 + 2);
        }
        EXPECT_FLOAT_EQ(f.app->waiting_overlay.current, 1.0f);
        EXPECT_NE(f.app->shown_overlay, before) << "no card on the screen";
        // Awake and back: the card fades out again.
        f.state->phone_asleep.store(false);
        f.state->session_suspended.store(false);
        f.post(UserEventKind::PhoneStateChanged);
        for (int i = 0; i < 30; ++i) {
            f.clock.advance(16ms);
            f.window_event(RedrawRequested{});
        }
        EXPECT_FLOAT_EQ(f.app->waiting_overlay.current, 0.0f);
        EXPECT_EQ(f.app->shown_overlay, before);
    }
}

}  // namespace
}  // namespace vorlana::test
