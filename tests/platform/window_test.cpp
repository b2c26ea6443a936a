// The main window's layer on X servers of the test's own: full screen with and without a window
// manager, the size the layout is given, and touch positions at the window's edges.

#include "platform/window.hpp"

#include <SDL.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "support/env.hpp"
#include "support/own_process.hpp"
#include "support/x_desktop.hpp"

// Last: Xlib's macros would clash with the names above.
#include <X11/Xlib.h>

namespace vorlana::test {
namespace {

TEST(TouchPosition, FractionsOfTheLayersSizeMapOntoPixelsInsideTheWindow) {
    struct Case {
        float fraction;
        uint32_t extent;
        double pixel;
    } cases[] = {
        {0.0f, 64, 0.0},                       // first column
        {1.0f, 64, 63.0},                      // last column: inside, not one past it
        {0.5f, 65, 32.0},                      // the middle of an odd size is a pixel
        {1.0f, 1920, 1919.0},                  // the right edge of a full-screen board
        {0.25f, 5, 1.0},      {0.5f, 1, 0.0},  // a one-pixel window: the layer reports 0.5
        {1.0f, 0, 0.0},                        // no size (minimised): nothing to scale by
    };
    for (const auto& c : cases) {
        const double got = touch_position_in_pixels(c.fraction, c.extent);
        EXPECT_EQ(got, c.pixel) << c.fraction << " of " << c.extent;
        if (c.extent > 0) {
            EXPECT_LT(std::floor(got), c.extent) << "outside the window";
        }
    }
}

// The window layer on one display for the length of a test.
class OnDisplay {
public:
    explicit OnDisplay(const std::string& display) : env_("DISPLAY", display.c_str()) {
        SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11");
        up_ = SDL_Init(SDL_INIT_VIDEO) == 0;
    }
    ~OnDisplay() { SDL_Quit(); }
    bool up() const { return up_; }

private:
    ScopedEnv env_;
    bool up_ = false;
};

// Pumps the layer's events until pred holds (the window manager answers asynchronously).
bool pump_until(const std::function<bool()>& pred) {
    return wait_until([&] {
        SDL_PumpEvents();
        SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
        return pred();
    });
}

// Where the server has the window, on a connection of the window's own.
struct Placed {
    int x = 0, y = 0;
    unsigned width = 0, height = 0;
    bool operator==(const Placed&) const = default;
};
Placed placed(const SdlWindow& w) {
    auto* d = static_cast<Display*>(w.x_display());
    XWindowAttributes a{};
    XGetWindowAttributes(d, w.x_window(), &a);
    ::Window child = 0;
    int x = 0, y = 0;
    XTranslateCoordinates(d, w.x_window(), DefaultRootWindow(d), 0, 0, &x, &y, &child);
    return {x, y, static_cast<unsigned>(a.width), static_cast<unsigned>(a.height)};
}

TEST(WindowFullScreen, WithoutAWindowManagerTheWindowCoversItsMonitorAndComesBack) {
    // The window layer starts once per process on one display.
    in_own_process([] {
        PrivateXvfb x;
        OnDisplay layer(x.display());
        ASSERT_TRUE(layer.up()) << SDL_GetError();
        auto made = SdlWindow::create({"Lumitra", 960, 640, std::nullopt, 0});
        ASSERT_TRUE(made) << made.error().message();
        SdlWindow& w = **made;
        EXPECT_FALSE(x_manager_does_full_screen(w.x_display()));
        ASSERT_TRUE(pump_until([&] { return placed(w).width == 960; }));
        const Placed normal = placed(w);
        EXPECT_EQ(w.inner_size(), (PixelSize{960, 640}));

        w.set_fullscreen(true);
        // The layout asks at once and gets what the server has: no event needs to arrive first.
        EXPECT_EQ(w.inner_size(), (PixelSize{1920, 1080}));
        EXPECT_TRUE(pump_until([&] { return placed(w) == Placed{0, 0, 1920, 1080}; })) << placed(w).width;
        EXPECT_TRUE(pump_until([&] { return w.layer_size() == PixelSize{1920, 1080}; })) << "the layer follows";

        w.set_fullscreen(false);
        EXPECT_EQ(w.inner_size(), (PixelSize{960, 640}));
        EXPECT_TRUE(pump_until([&] { return placed(w) == normal; }));
    });
}

TEST(WindowFullScreen, AWindowManagerIsAskedAndTheSizeGivenIsTheOneItMade) {
    // The window layer starts once per process on one display.
    in_own_process([] {
        Desktop desktop;  // openbox
        OnDisplay layer(desktop.display());
        ASSERT_TRUE(layer.up()) << SDL_GetError();
        auto made = SdlWindow::create({"Lumitra", 960, 640, std::nullopt, 0});
        ASSERT_TRUE(made) << made.error().message();
        SdlWindow& w = **made;
        EXPECT_TRUE(x_manager_does_full_screen(w.x_display()));
        ASSERT_TRUE(pump_until([&] { return placed(w).width == 960; }));

        w.set_fullscreen(true);
        ASSERT_TRUE(pump_until([&] { return placed(w) == Placed{0, 0, 1920, 1080}; }));
        EXPECT_EQ(w.inner_size(), (PixelSize{1920, 1080}));
        EXPECT_TRUE((SDL_GetWindowFlags(w.sdl_window()) & SDL_WINDOW_FULLSCREEN_DESKTOP) ==
                    SDL_WINDOW_FULLSCREEN_DESKTOP);
        w.set_fullscreen(false);
        EXPECT_TRUE(pump_until([&] { return w.inner_size() == PixelSize{960, 640}; }));
    });
}

}  // namespace
}  // namespace vorlana::test
