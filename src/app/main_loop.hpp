#pragma once
// The window event loop of the main thread. Worker threads reach it only through the
// EventProxy of its inbox; a post wakes the loop through an eventfd, never through the X
// server, so no wake can reach a window that is being destroyed. SIGINT and SIGTERM wake it
// the same way, whichever thread receives them.

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <utility>

#include "app/user_event.hpp"
#include "app/window_event.hpp"
#include "common/error.hpp"
#include "platform/loop_wake.hpp"
#include "platform/window.hpp"

union SDL_Event;

namespace vorlana {

using LoopClock = std::chrono::steady_clock;

// What the running loop lends to its handler.
class LoopControl {
public:
    virtual ~LoopControl() = default;
    // Creates the main window; the loop then reads its events.
    virtual Result<std::shared_ptr<Window>> create_window(const WindowAttributes& attributes) = 0;
    // The loop returns once the current handler call is over.
    virtual void exit() = 0;
};

class LoopHandler {
public:
    virtual ~LoopHandler() = default;
    virtual void handle_resumed(LoopControl& loop) = 0;
    virtual void handle_window_event(LoopControl& loop, const WindowEvent& event) = 0;
    virtual void handle_user_event(LoopControl& loop, UserEvent event) = 0;
    // Called when every pending event is handled; returns when to wake without an event.
    virtual std::optional<LoopClock::time_point> handle_about_to_wait(LoopControl& loop) = 0;
};

class MainLoop final : public LoopControl {
public:
    // Sets up the window layer's event system; fails with the layer's text.
    static Result<std::unique_ptr<MainLoop>> create();
    ~MainLoop() override;
    MainLoop(const MainLoop&) = delete;
    MainLoop& operator=(const MainLoop&) = delete;

    EventProxy proxy() const { return inbox_->proxy(); }

    // Runs until the handler tells it to exit or a quit signal arrives. Posting after it
    // returned is a no-op. Fails only when the wait itself fails.
    Result<void> run(LoopHandler& handler);

    Result<std::shared_ptr<Window>> create_window(const WindowAttributes& attributes) override;
    void exit() override { exit_ = true; }

    // Continuous redraws (animations) come at most this often; an expose still waits for
    // the next slot, at most this long.
    static constexpr std::chrono::milliseconds kFrameInterval{16};

private:
    MainLoop() = default;
    void dispatch_window_events(LoopHandler& handler);
    void translate(LoopHandler& handler, const SDL_Event& e);
    bool wait(std::optional<LoopClock::time_point> until);

    std::unique_ptr<EventInbox> inbox_;
    std::shared_ptr<WakeFd> wake_;
    int signal_fd_ = -1;
    std::shared_ptr<SdlWindow> window_;
    bool exit_ = false;
    std::optional<LoopClock::time_point> last_redraw_;
    // SDL's (touch device, finger) → the id handed on, unique for the life of the loop.
    std::map<std::pair<int64_t, int64_t>, uint64_t> touch_ids_;
    uint64_t next_touch_id_ = 1;
};

}  // namespace vorlana
