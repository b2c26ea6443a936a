#include "app/main_loop.hpp"

#include "common/log.hpp"

#include <SDL.h>

namespace vorlana {
namespace {
constexpr std::string_view kLog = "vorlana";
constexpr const char* kWindowTitle = "Lumitra";
constexpr int kWindowWidth = 960;
constexpr int kWindowHeight = 640;
}  // namespace

// SDL turns SIGINT and SIGTERM into a quit event, so a stopped board cleans up as if its
// window had been closed.
Result<std::unique_ptr<MainLoop>> MainLoop::create() {
    SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
    // The board runs in an X11 session; without a display there is no board to show, and
    // SDL must not quietly pick an off-screen driver instead.
    SDL_SetHintWithPriority(SDL_HINT_VIDEODRIVER, "x11", SDL_HINT_DEFAULT);
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) return fail(SDL_GetError());
    std::unique_ptr<MainLoop> loop(new MainLoop());
    loop->wake_event_ = SDL_RegisterEvents(1);
    if (loop->wake_event_ == static_cast<uint32_t>(-1)) return fail(SDL_GetError());
    const uint32_t type = loop->wake_event_;
    loop->inbox_ = std::make_unique<EventInbox>([type] {
        SDL_Event e{};
        e.type = type;
        SDL_PushEvent(&e);
    });
    return loop;
}

MainLoop::~MainLoop() {
    if (inbox_) inbox_->close();
    if (window_) SDL_DestroyWindow(window_);
    SDL_Quit();
}

Result<void> MainLoop::run() {
    // The window is created when the loop first runs; without it there is nothing to do.
    window_ = SDL_CreateWindow(kWindowTitle, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, kWindowWidth,
                               kWindowHeight, SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
    if (!window_) {
        log::error(kLog, "Pencere açılamadı: {}", SDL_GetError());
        inbox_->close();
        return {};
    }
    for (;;) {
        SDL_Event e;
        if (!SDL_WaitEvent(&e)) return fail(SDL_GetError());
        if (e.type == SDL_QUIT) break;
        if (e.type == SDL_WINDOWEVENT && e.window.event == SDL_WINDOWEVENT_CLOSE) break;
        if (e.type == wake_event_) {
            for (const UserEvent& ev : inbox_->take_all()) handle(ev);
        }
    }
    inbox_->close();
    return {};
}

void MainLoop::handle(const UserEvent& event) {
    switch (event.kind) {
        case UserEventKind::RaiseWindow:
            SDL_RestoreWindow(window_);
            SDL_RaiseWindow(window_);
            break;
        default:
            break;
    }
}

}  // namespace vorlana
