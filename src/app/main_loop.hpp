#pragma once
// The window event loop of the main thread. Worker threads reach it only through the
// EventProxy of its inbox, whose posts wake the loop with an SDL user event.

#include "app/user_event.hpp"
#include "common/error.hpp"

#include <memory>

struct SDL_Window;

namespace vorlana {

class MainLoop {
public:
    // Sets up the window layer's event system; fails with the layer's text.
    static Result<std::unique_ptr<MainLoop>> create();
    ~MainLoop();
    MainLoop(const MainLoop&) = delete;
    MainLoop& operator=(const MainLoop&) = delete;

    EventProxy proxy() const { return inbox_->proxy(); }

    // Runs until the window is closed or cannot be created. Posting after it returned is a
    // no-op.
    Result<void> run();

private:
    MainLoop() = default;
    void handle(const UserEvent& event);

    std::unique_ptr<EventInbox> inbox_;
    uint32_t wake_event_ = 0;
    SDL_Window* window_ = nullptr;
};

}  // namespace vorlana
