// The magnifier thread's own work per event on a 1920 × 1080 screen: one pen move with the
// next tick's conversion of its dirty rectangle, a whole-screen conversion (start and close),
// a stroke's start (the copy of the whole ink), and an easing tick. Where the X server has no
// zoom transform: one whole picture of the own view composed, one refresh of it on the X server
// of $DISPLAY (capture + scale + draw, with a maximised window on the desktop), and the
// magnifier thread's CPU while zoomed and idle there. Run under xvfb-run -s "-screen 0
// 1920x1080x24"; without a display the X benchmarks are skipped.

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <thread>

#include "desktop/magnifier.hpp"
#include "desktop/magnifier_core.hpp"
#include "platform/x11_magnifier.hpp"

namespace {

using namespace vorlana;

// A server with the zoom transform; own_view: one without, where the window draws the view.
struct NullSurface : MagnifierSurface {
    bool own_view = false;
    void show() override {}
    void hide() override {}
    void raise() override {}
    bool set_transform(float z, int32_t, int32_t) override { return !own_view || z == 1.0f; }
    bool capture(std::vector<uint8_t>& bgra) override {
        if (!own_view) return false;
        bgra.assign(size_t{4} * 1920 * 1080, 0x55);
        return true;
    }
    bool live_capture() const override { return false; }
    void present(std::span<const uint8_t> bgra, uint32_t, DirtyRect, bool) override {
        benchmark::DoNotOptimize(bgra.data());
    }
};

std::chrono::steady_clock::time_point fixed_now() {
    return std::chrono::steady_clock::time_point{};
}

void BM_PenMoveAndTick(benchmark::State& state) {
    NullSurface s;
    s.own_view = state.range(0) != 0;
    MagnifierCore core(1920, 1080, s, fixed_now, nullptr);
    core.handle_command(MagnifierCommand::zoom_by(2, 0.5f, 0.5f));
    for (int i = 0; i < 100; ++i) core.tick();  // settled
    core.pointer_down(kMousePointerId, 100, 100);
    float x = 100;
    for (auto _ : state) {
        x = x > 1800 ? 100 : x + 8;
        core.pointer_move(kMousePointerId, x, 300);
        core.tick();
    }
}
BENCHMARK(BM_PenMoveAndTick)->Arg(0)->Arg(1)->ArgNames({"own_view"});

void BM_WholeScreenConversion(benchmark::State& state) {
    NullSurface s;
    MagnifierCore core(1920, 1080, s, fixed_now, nullptr);
    for (auto _ : state) {
        core.handle_command(MagnifierCommand::clear());  // dirties the whole screen
        core.refresh();
    }
}
BENCHMARK(BM_WholeScreenConversion);

void BM_StrokeStartAndEnd(benchmark::State& state) {
    NullSurface s;
    MagnifierCore core(1920, 1080, s, fixed_now, nullptr);
    core.handle_command(MagnifierCommand::zoom_by(2, 0.5f, 0.5f));
    for (auto _ : state) {
        core.pointer_down(kMousePointerId, 500, 500);
        core.pointer_up(kMousePointerId, PointF{500, 500});
    }
}
BENCHMARK(BM_StrokeStartAndEnd);

// Eased on the own view, each tick composes the whole picture; under the transform it has
// nothing to draw until the view settles.
void BM_EasingTick(benchmark::State& state) {
    NullSurface s;
    s.own_view = state.range(0) != 0;
    MagnifierCore core(1920, 1080, s, fixed_now, nullptr);
    core.handle_command(MagnifierCommand::zoom_by(2, 0.5f, 0.5f));
    core.refresh();
    bool in = false;
    for (auto _ : state) {
        if (core.current() == core.target()) {  // eases between 2 and 4, never closing
            in = !in;
            core.handle_command(MagnifierCommand::zoom_by(in ? 2.0f : 0.5f, 0.3f, 0.7f));
        }
        core.tick();
    }
}
BENCHMARK(BM_EasingTick)->Arg(0)->Arg(1)->ArgNames({"own_view"});

// Ink of a few strokes over the screen, and a desktop picture that is not all one colour.
struct OwnViewPictures {
    Canvas ink{1920, 1080};
    std::vector<uint8_t> desktop = std::vector<uint8_t>(size_t{4} * 1920 * 1080);
    std::vector<uint8_t> out = std::vector<uint8_t>(size_t{4} * 1920 * 1080);
    OwnViewPictures() {
        for (size_t i = 0; i < desktop.size(); ++i) desktop[i] = static_cast<uint8_t>(i * 7 / 5);
        for (int k = 0; k < 20; ++k) {
            const float y = 100.0f + 45.0f * static_cast<float>(k);
            draw_ink_segment(ink, 100, y, 1800, y + 30, 3.0f, ink_paint(220, 38, 38));
        }
    }
};

void BM_OwnViewComposeWholeScreen(benchmark::State& state) {
    OwnViewPictures p;
    const MagnifierView view{state.range(0) == 0 ? 2.0f : 1.7f, 480.5f, 270.25f};
    for (auto _ : state) {
        compose_view(p.desktop, p.ink, view, {0, 0, 1920, 1080}, p.out);
        benchmark::DoNotOptimize(p.out.data());
    }
}
BENCHMARK(BM_OwnViewComposeWholeScreen)->Arg(0)->Arg(1)->ArgNames({"zoom_1_7"});

// A maximised window of another client, so that a refresh has a window's contents to read.
struct DesktopWindow {
    xcb_connection_t* c = nullptr;
    explicit DesktopWindow(const char* display) : c(xcb_connect(display, nullptr)) {
        if (xcb_connection_has_error(c)) return;
        xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
        const xcb_window_t w = xcb_generate_id(c);
        const uint32_t values[] = {0x3366AA, 1};
        xcb_create_window(c, XCB_COPY_FROM_PARENT, w, screen->root, 0, 0, 1920, 1080, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          XCB_COPY_FROM_PARENT, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
        xcb_map_window(c, w);
        std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    }
    ~DesktopWindow() { xcb_disconnect(c); }
};

void BM_OwnViewRefreshOnX(benchmark::State& state) {
    const char* display = std::getenv("DISPLAY");
    if (!display) {
        state.SkipWithError("no X display");
        return;
    }
    DesktopWindow window(display);
    auto overlay = X11MagnifierOverlay::open();
    if (!overlay) {
        state.SkipWithError(overlay.error().chain().c_str());
        return;
    }
    X11MagnifierOverlay& o = **overlay;
    if (o.width() != 1920 || o.height() != 1080) {
        state.SkipWithError("the screen is not 1920 x 1080");
        return;
    }
    OwnViewPictures p;
    if (!o.capture(p.desktop)) {
        state.SkipWithError("no capture on this server");
        return;
    }
    o.show();
    if (!o.live_capture()) {
        state.SkipWithError("no capture while shown (Composite)");
        return;
    }
    const MagnifierView view{2.0f, 480.0f, 270.0f};
    for (auto _ : state) {
        o.capture(p.desktop);  // waits for the server, so the last picture sent has been drawn
        compose_view(p.desktop, p.ink, view, {0, 0, 1920, 1080}, p.out);
        o.present(p.out, 0, 0, 1920, 1080, true);
    }
    o.hide();
}
BENCHMARK(BM_OwnViewRefreshOnX)->Unit(benchmark::kMillisecond);

double process_cpu_seconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The real magnifier thread, zoomed and settled, with nothing drawn and nothing moving; the
// process does nothing else meanwhile. The X server's own CPU is not counted.
void BM_ZoomedIdleCpu(benchmark::State& state) {
    const char* display = std::getenv("DISPLAY");
    if (!display) {
        state.SkipWithError("no X display");
        return;
    }
    DesktopWindow window(display);
    static const bool started = (init_magnifier({}), true);  // one magnifier thread per process
    benchmark::DoNotOptimize(started);
    send_magnifier_command(MagnifierCommand::zoom_by(2, 0.5f, 0.5f));
    std::this_thread::sleep_for(std::chrono::seconds(1));  // eased and settled well before this
    double cpu = 0;
    double wall = 0;
    for (auto _ : state) {
        const double c0 = process_cpu_seconds();
        const auto t0 = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(5));
        cpu += process_cpu_seconds() - c0;
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    state.counters["cpu_percent"] = 100.0 * cpu / wall;
    send_magnifier_command(MagnifierCommand::reset());
    std::this_thread::sleep_for(std::chrono::seconds(1));  // eased back and closed
    shutdown_magnifier();
}
BENCHMARK(BM_ZoomedIdleCpu)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
