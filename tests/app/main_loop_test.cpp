// The main loop on a real window of the test run's X server: posts from workers while the
// window goes away, its wait, and quit signals that land on any thread.

#include "app/main_loop.hpp"

#include <SDL.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "support/log_capture.hpp"

// Last: Xlib's macros would clash with the names above.
#include <X11/Xlib.h>

namespace vorlana::test {
namespace {

using namespace std::chrono_literals;

// Creates a window when resumed and ends the loop after a number of user events, or when
// `stop` says so at a wait.
class Handler : public LoopHandler {
public:
    explicit Handler(size_t exit_after = 0) : exit_after_(exit_after) {}
    void handle_resumed(LoopControl& loop) override {
        auto w = loop.create_window({"Lumitra", 64, 48, std::nullopt, 0});
        ASSERT_TRUE(w) << w.error().message();
        window = *w;
    }
    void handle_window_event(LoopControl&, const WindowEvent&) override {}
    void handle_user_event(LoopControl& loop, UserEvent) override {
        if (++user_events == exit_after_) loop.exit();
    }
    std::optional<LoopClock::time_point> handle_about_to_wait(LoopControl& loop) override {
        {
            std::lock_guard<std::mutex> g(mutex);
            ++waits;
        }
        changed.notify_all();
        if (stop && stop()) loop.exit();
        return wake_at;
    }

    std::shared_ptr<Window> window;
    size_t user_events = 0;
    std::optional<LoopClock::time_point> wake_at;
    std::function<bool()> stop;
    std::mutex mutex;
    std::condition_variable changed;
    size_t waits = 0;

private:
    size_t exit_after_;
};

TEST(MainLoop, WorkersPostingWhileTheWindowGoesNeverReachTheXServer) {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "this test needs an X server (scripts/test runs it under Xvfb)";
    LogCapture logs;
    for (int round = 0; round < 25; ++round) {
        auto loop = MainLoop::create();
        ASSERT_TRUE(loop) << loop.error().message();
        std::atomic<bool> done{false};
        std::vector<std::thread> posters;
        for (int t = 0; t < 4; ++t) {
            posters.emplace_back([proxy = (*loop)->proxy(), &done] {
                while (!done.load()) proxy.post(UserEventKind::RaiseWindow);
            });
        }
        {
            Handler handler(200);
            ASSERT_TRUE((*loop)->run(handler));
            // The window and then the window layer go while the workers still post.
            handler.window.reset();
            loop->reset();
        }
        done.store(true);
        for (auto& p : posters) p.join();
    }
    EXPECT_FALSE(logs.contains("X hatası")) << logs.text();
}

TEST(MainLoop, ItSleepsUntilItsDeadlineInsteadOfSpinning) {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr);
    auto loop = MainLoop::create();
    ASSERT_TRUE(loop);
    Handler handler;
    const auto deadline = LoopClock::now() + 300ms;
    handler.wake_at = deadline;
    handler.stop = [&] { return LoopClock::now() >= deadline; };
    ASSERT_TRUE((*loop)->run(handler));
    // Each pass follows an event of the window (map, expose, focus) or the deadline; a loop that
    // polled would have made thousands in 300 ms.
    EXPECT_LT(handler.waits, 50u);
}

TEST(MainLoop, AnXErrorIsLoggedAndTheProgramGoesOn) {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr);
    LogCapture logs;
    auto loop = MainLoop::create();
    ASSERT_TRUE(loop);
    auto window = (*loop)->create_window({"Lumitra", 64, 48, std::nullopt, 0});
    ASSERT_TRUE(window);
    auto* display = static_cast<Display*>(static_cast<SdlWindow&>(**window).x_display());
    ASSERT_NE(display, nullptr);
    // A window id no client owns: the server answers BadWindow, which Xlib's own handler would
    // have turned into the end of the process.
    XDestroyWindow(display, 0x7ffffff);
    XSync(display, False);
    EXPECT_TRUE(logs.contains("X hatası: BadWindow")) << logs.text();
}

// Records the input events that SDL events pushed at resume turn into.
class InputRecorder : public LoopHandler {
public:
    void handle_resumed(LoopControl& loop) override {
        auto w = loop.create_window({"Lumitra", 64, 48, std::nullopt, 0});
        ASSERT_TRUE(w);
        window = *w;
        const uint32_t id = static_cast<SdlWindow&>(*window).id();
        auto finger = [&](uint32_t type, int64_t touch, int64_t finger_id, float x, float y) {
            SDL_Event e{};
            e.type = type;
            e.tfinger.touchId = touch;
            e.tfinger.fingerId = finger_id;
            e.tfinger.x = x;
            e.tfinger.y = y;
            e.tfinger.windowID = id;
            SDL_PushEvent(&e);
        };
        auto motion = [&](uint32_t which, int x, int y) {
            SDL_Event e{};
            e.type = SDL_MOUSEMOTION;
            e.motion.windowID = id;
            e.motion.which = which;
            e.motion.x = x;
            e.motion.y = y;
            SDL_PushEvent(&e);
        };
        auto button = [&](uint32_t which, uint8_t b, bool down) {
            SDL_Event e{};
            e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
            e.button.windowID = id;
            e.button.which = which;
            e.button.button = b;
            SDL_PushEvent(&e);
        };
        finger(SDL_FINGERDOWN, 5, 9, 0.5f, 0.25f);
        finger(SDL_FINGERMOTION, 5, 9, 0.75f, 0.5f);
        finger(SDL_FINGERDOWN, 6, 9, 0.0f, 1.0f);  // the same finger number on another device
        finger(SDL_FINGERUP, 5, 9, 1.0f, 1.0f);
        finger(SDL_FINGERMOTION, 5, 9, 0.1f, 0.1f);  // lifted already: nothing
        finger(SDL_FINGERDOWN, 5, 9, 0.25f, 0.25f);  // down again: a new id
        motion(SDL_TOUCH_MOUSEID, 41, 42);
        button(SDL_TOUCH_MOUSEID, SDL_BUTTON_LEFT, true);
        button(0, SDL_BUTTON_RIGHT, true);
        motion(0, 3, 4);
        button(0, SDL_BUTTON_LEFT, true);
        button(0, SDL_BUTTON_LEFT, false);
        SDL_Event key{};
        key.type = SDL_KEYDOWN;
        key.key.windowID = id;
        key.key.keysym.sym = SDLK_a;
        SDL_PushEvent(&key);
        key.key.keysym.sym = SDLK_ESCAPE;
        SDL_PushEvent(&key);
    }
    void handle_window_event(LoopControl& loop, const WindowEvent& e) override {
        using namespace window_event;
        if (auto* t = std::get_if<Touch>(&e)) touches.push_back(*t);
        if (auto* m = std::get_if<CursorMoved>(&e)) moves.push_back({m->x, m->y});
        if (auto* b = std::get_if<MouseButton>(&e)) buttons.push_back(b->pressed);
        if (auto* k = std::get_if<KeyPressed>(&e)) {
            keys.push_back(k->escape);
            if (k->escape) loop.exit();
        }
    }
    void handle_user_event(LoopControl&, UserEvent) override {}
    std::optional<LoopClock::time_point> handle_about_to_wait(LoopControl&) override { return std::nullopt; }

    std::shared_ptr<Window> window;
    std::vector<window_event::Touch> touches;
    std::vector<std::pair<double, double>> moves;
    std::vector<bool> buttons;
    std::vector<bool> keys;
};

TEST(MainLoop, TouchesGetIdsOfTheirOwnInPixelsAndMouseEventsMadeFromTouchesAreDropped) {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr);
    auto loop = MainLoop::create();
    ASSERT_TRUE(loop);
    InputRecorder r;
    ASSERT_TRUE((*loop)->run(r));
    const PixelSize size = r.window->inner_size();
    ASSERT_EQ(size, (PixelSize{64, 48}));  // no Xft.dpi on the test server
    struct Want {
        uint64_t id;
        TouchPhase phase;
        double x, y;
    } want[] = {
        // Fractions of 63 × 47: the last column and row are 1.0.
        {1, TouchPhase::Started, 31.5, 11.75}, {1, TouchPhase::Moved, 47.25, 23.5},    {2, TouchPhase::Started, 0, 47},
        {1, TouchPhase::Ended, 63, 47},        {3, TouchPhase::Started, 15.75, 11.75},
    };
    ASSERT_EQ(r.touches.size(), std::size(want));
    for (size_t i = 0; i < std::size(want); ++i) {
        EXPECT_EQ(r.touches[i].id, want[i].id) << i;
        EXPECT_EQ(r.touches[i].phase, want[i].phase) << i;
        EXPECT_EQ(r.touches[i].x, want[i].x) << i;
        EXPECT_EQ(r.touches[i].y, want[i].y) << i;
    }
    // The pointer of the X server may enter the window too; the touch's own motion never shows.
    EXPECT_NE(std::find(r.moves.begin(), r.moves.end(), std::pair<double, double>{3, 4}), r.moves.end());
    EXPECT_EQ(std::find(r.moves.begin(), r.moves.end(), std::pair<double, double>{41, 42}), r.moves.end());
    EXPECT_EQ(r.buttons, (std::vector<bool>{true, false}));  // the left button of the mouse only
    EXPECT_EQ(r.keys, (std::vector<bool>{false, true}));
}

// What waits when a turn begins is handled in that turn, one copy of each signal that carries no
// data, and then the turn ends in one pass before the wait (where the board paints).
TEST(MainLoop, ATurnHandlesEverythingQueuedWithOneCopyOfEachSignal) {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr);
    auto loop = MainLoop::create();
    ASSERT_TRUE(loop);
    struct Recorder : Handler {
        std::vector<UserEvent> seen;
        size_t waits_before_events = 0;
        void handle_user_event(LoopControl& loop, UserEvent e) override {
            if (seen.empty()) waits_before_events = waits;
            seen.push_back(e);
            Handler::handle_user_event(loop, std::move(e));
        }
    } handler;
    const auto proxy = (*loop)->proxy();
    for (int i = 0; i < 300; ++i) {
        proxy.post(UserEventKind::BoardNameChanged);
        proxy.post(UserEventKind::FileIncoming);
        if (i % 100 == 0) proxy.post(UserEvent::notice(std::to_string(i)));
    }
    handler.stop = [&] { return !handler.seen.empty(); };
    ASSERT_TRUE((*loop)->run(handler));
    std::vector<std::pair<UserEventKind, std::string>> got;
    for (const UserEvent& e : handler.seen) got.emplace_back(e.kind, e.text);
    const std::vector<std::pair<UserEventKind, std::string>> want = {{UserEventKind::BoardNameChanged, ""},
                                                                     {UserEventKind::FileIncoming, ""},
                                                                     {UserEventKind::Notice, "0"},
                                                                     {UserEventKind::Notice, "100"},
                                                                     {UserEventKind::Notice, "200"}};
    EXPECT_EQ(got, want);
    EXPECT_EQ(handler.waits - handler.waits_before_events, 1u);
}

// Last in this file: a quit signal stays noted for the rest of the process.
TEST(MainLoop, AQuitSignalOnAWorkerThreadEndsTheWaitAtOnce) {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr);
    auto loop = MainLoop::create();
    ASSERT_TRUE(loop);
    Handler handler;  // no deadline: only an event or the signal can end the wait
    std::thread worker([&] {
        std::unique_lock<std::mutex> g(handler.mutex);
        handler.changed.wait(g, [&] { return handler.waits >= 1; });
        g.unlock();
        // Delivered to this thread, not to the one that waits.
        pthread_kill(pthread_self(), SIGTERM);
    });
    // A loop that missed the wake would wait here until ctest gives up on the test.
    ASSERT_TRUE((*loop)->run(handler));
    worker.join();
    EXPECT_TRUE(quit_signal_received());
}

// A stop that comes while a turn works through its events ends the loop before the rest of them
// and before the pass where the board would paint them. After the test above: it ends the run.
TEST(MainLoop, AStopInTheMiddleOfQueuedWorkComesFirst) {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr);
    if (quit_signal_received()) GTEST_SKIP() << "an earlier test of this process had a quit signal";
    auto loop = MainLoop::create();
    ASSERT_TRUE(loop);
    struct Stopper : Handler {
        size_t waits_at_stop = 0;
        void handle_user_event(LoopControl& loop, UserEvent e) override {
            if (user_events == 0) {
                waits_at_stop = waits;
                raise(SIGTERM);
            }
            Handler::handle_user_event(loop, std::move(e));
        }
    } handler;
    const auto proxy = (*loop)->proxy();
    for (int i = 0; i < 50; ++i) proxy.post(UserEvent::notice(std::to_string(i)));
    ASSERT_TRUE((*loop)->run(handler));
    EXPECT_EQ(handler.user_events, 1u);
    EXPECT_EQ(handler.waits, handler.waits_at_stop);
}

}  // namespace
}  // namespace vorlana::test
