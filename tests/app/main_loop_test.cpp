// The main loop on a real window of the test run's X server: posts from workers while the
// window goes away, its wait, and quit signals that land on any thread.

#include "app/main_loop.hpp"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>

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

}  // namespace
}  // namespace vorlana::test
