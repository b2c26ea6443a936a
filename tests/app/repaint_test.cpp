// The repaint with a real renderer: a repaint that paints the same interface with the same
// picture placement asks for no frame; any change of either does.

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

    struct Step {
        const char* what;
        std::function<void()> change;  // then a repaint
        bool frame;
    } steps[] = {
        // The mirroring screen, where a notice is drawn.
        {"mirroring", [&] { f.app->status = ConnectionStatus::mirroring("Ayşe"); }, true},
        {"flags that did not change", [] {}, false},
        {"again", [] {}, false},
        // Set in place, not shown through show_notice, which asks for a frame of its own: only
        // the repaint's comparison can ask for this one.
        {"a notice",
         [&] {
             f.app->notice = "Dosya alındı";
             f.app->notice_shown_at = f.now() - std::chrono::seconds(1);  // at full strength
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

}  // namespace
}  // namespace vorlana::test
