#include "app/main_loop.hpp"

#include <SDL.h>
#include <poll.h>

#include <cerrno>
#include <ctime>

#include "common/log.hpp"

namespace vorlana {

Result<std::unique_ptr<MainLoop>> MainLoop::create() {
    std::unique_ptr<MainLoop> loop(new MainLoop());
    auto signal_fd = route_quit_signals();
    if (!signal_fd) return std::unexpected(signal_fd.error());
    loop->signal_fd_ = *signal_fd;
    auto wake = WakeFd::create();
    if (!wake) return std::unexpected(wake.error());
    loop->wake_ = std::make_shared<WakeFd>(std::move(*wake));

    // The quit signals are the loop's own (see route_quit_signals); SDL must not take them.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    // SDL keeps the screen saver off by default while its video layer runs; this hint leaves it to
    // the desktop.
    SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
    // The board runs in an X11 session; without a display there is no board to show, and
    // SDL must not quietly pick an off-screen driver instead.
    SDL_SetHintWithPriority(SDL_HINT_VIDEODRIVER, "x11", SDL_HINT_DEFAULT);
    // Touches come as touch events; SDL's mouse events made from them are dropped anyway.
    SDL_SetHint(SDL_HINT_TOUCH_MOUSE_EVENTS, "0");
    SDL_SetHint(SDL_HINT_MOUSE_TOUCH_EVENTS, "0");
    // Before SDL's video layer starts: it keeps the handler it finds and passes errors on.
    install_x_error_handler();
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) return fail(SDL_GetError());

    // The callback captures the shared descriptor and not the loop, so the descriptor stays open
    // for as long as the callback exists.
    loop->inbox_ = std::make_unique<EventInbox>([w = loop->wake_] { w->notify(); });
    return loop;
}

// The inbox is still null when create failed half way, hence the check. An SDL window must be gone
// before the video subsystem quits, and the reset here drops only the loop's own reference:
// whoever else holds the window has to let go first, as run_board does by destroying the
// application before the loop.
MainLoop::~MainLoop() {
    if (inbox_) inbox_->close();
    window_.reset();
    // Only what the loop started: the audio output (thread "ses") plays until the process ends.
    SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
}

// The loop keeps the concrete type because it needs the X connection and the redraw requests; the
// caller shares ownership of the same window through the interface.
Result<std::shared_ptr<Window>> MainLoop::create_window(const WindowAttributes& attributes) {
    auto w = SdlWindow::create(attributes);
    if (!w) return std::unexpected(w.error());
    window_ = *w;
    return std::shared_ptr<Window>(*w);
}

Result<void> MainLoop::run(LoopHandler& handler) {
    exit_ = quit_signal_received();
    if (!exit_) handler.handle_resumed(*this);
    while (!exit_) {
        dispatch_window_events(handler);
        if (exit_) break;
        wake_->drain();
        std::vector<UserEvent> events = inbox_->take_all();
        coalesce_signals(events);
        for (UserEvent& ev : events) {
            // A stop comes before whatever work is still queued.
            if (exit_ || quit_signal_received()) break;
            handler.handle_user_event(*this, std::move(ev));
        }
        if (exit_ || quit_signal_received()) break;

        const auto wake_at = handler.handle_about_to_wait(*this);
        if (exit_) break;

        std::optional<LoopClock::time_point> until = wake_at;
        if (window_ && window_->redraw_requested()) {
            const auto now = LoopClock::now();
            if (!last_redraw_ || now >= *last_redraw_ + kFrameInterval) {
                window_->take_redraw_request();
                last_redraw_ = now;
                handler.handle_window_event(*this, window_event::RedrawRequested{});
                if (exit_) break;
            }
            if (window_->redraw_requested()) {
                const auto slot = *last_redraw_ + kFrameInterval;
                if (!until || slot < *until) until = slot;
            }
        }
        if (!wait(until)) return fail(errno_text(errno));
    }
    // From here on posts are dropped without a wake; the window goes with the application.
    inbox_->close();
    window_.reset();
    return {};
}

// True means "make another pass", whether an event, the timeout or an interrupted call ended the
// sleep. False leaves errno set for run to report.
bool MainLoop::wait(std::optional<LoopClock::time_point> until) {
    // Events already taken from the X connection or queued inside SDL are not seen by poll.
    if (SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) > 0) return true;
    if (window_ && x_events_queued(window_->x_display())) return true;
    // The third entry counts only once a window supplies a connection; until then n stays 2.
    pollfd fds[3] = {{wake_->fd(), POLLIN, 0}, {signal_fd_, POLLIN, 0}, {-1, POLLIN, 0}};
    nfds_t n = 2;
    if (window_ && window_->x_connection_fd() >= 0) fds[n++] = {window_->x_connection_fd(), POLLIN, 0};
    timespec ts{};
    timespec* timeout = nullptr;
    if (until) {
        // A deadline already past is clamped to zero, since ppoll rejects a negative timeout. 1.5
        // s left becomes tv_sec 1 and tv_nsec 500000000; with no deadline the null timeout sleeps
        // until a descriptor is ready.
        const auto left = std::max(*until - LoopClock::now(), LoopClock::duration::zero());
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
        ts.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
        ts.tv_nsec = static_cast<long>(ns % 1'000'000'000);
        timeout = &ts;
    }
    if (::ppoll(fds, n, timeout, nullptr) < 0 && errno != EINTR) return false;
    return true;
}

void MainLoop::dispatch_window_events(LoopHandler& handler) {
    SDL_Event e;
    while (!exit_ && SDL_PollEvent(&e)) translate(handler, e);
}

void MainLoop::translate(LoopHandler& handler, const SDL_Event& e) {
    using namespace window_event;
    auto send = [&](const WindowEvent& ev) { handler.handle_window_event(*this, ev); };
    auto size = [&] {
        const PixelSize s = window_ ? window_->inner_size() : PixelSize{};
        return Resized{s.width, s.height};
    };
    switch (e.type) {
        case SDL_QUIT:
            send(CloseRequested{});
            break;
        case SDL_WINDOWEVENT:
            switch (e.window.event) {
                case SDL_WINDOWEVENT_CLOSE:
                    send(CloseRequested{});
                    break;
                case SDL_WINDOWEVENT_SIZE_CHANGED:
                case SDL_WINDOWEVENT_MINIMIZED:
                case SDL_WINDOWEVENT_MAXIMIZED:
                    send(size());
                    break;
                case SDL_WINDOWEVENT_RESTORED:
                    send(size());
                    if (window_) window_->request_whole_redraw();
                    break;
                case SDL_WINDOWEVENT_EXPOSED:
                case SDL_WINDOWEVENT_SHOWN:
                    if (window_) window_->request_whole_redraw();
                    break;
                case SDL_WINDOWEVENT_DISPLAY_CHANGED:
                case SDL_WINDOWEVENT_MOVED:
                    if (window_ && window_->refresh_scale()) send(ScaleChanged{});
                    break;
                default:
                    break;
            }
            break;
        case SDL_KEYDOWN:
            send(KeyPressed{e.key.keysym.sym == SDLK_ESCAPE});
            break;
        case SDL_MOUSEMOTION:
            if (e.motion.which == SDL_TOUCH_MOUSEID) break;
            send(CursorMoved{static_cast<double>(e.motion.x), static_cast<double>(e.motion.y)});
            break;
        case SDL_MOUSEWHEEL: {
            if (e.wheel.which == SDL_TOUCH_MOUSEID) break;
            double dy = e.wheel.preciseY;
            if (e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED) dy = -dy;
            send(MouseWheel{dy, true});
            break;
        }
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP:
            if (e.button.which == SDL_TOUCH_MOUSEID || e.button.button != SDL_BUTTON_LEFT) break;
            send(MouseButton{e.type == SDL_MOUSEBUTTONDOWN});
            break;
        case SDL_FINGERDOWN:
        case SDL_FINGERMOTION:
        case SDL_FINGERUP: {
            // SDL gives finger positions as 0..1 of the window as it knows its size.
            const PixelSize s = window_ ? window_->layer_size() : PixelSize{};
            const auto key =
                std::make_pair(static_cast<int64_t>(e.tfinger.touchId), static_cast<int64_t>(e.tfinger.fingerId));
            TouchPhase phase = TouchPhase::Moved;
            uint64_t id = 0;
            if (e.type == SDL_FINGERDOWN) {
                phase = TouchPhase::Started;
                id = next_touch_id_++;
                touch_ids_[key] = id;
            } else {
                auto it = touch_ids_.find(key);
                if (it == touch_ids_.end()) break;  // a finger that went down before the window was ours
                id = it->second;
                if (e.type == SDL_FINGERUP) {
                    phase = TouchPhase::Ended;
                    touch_ids_.erase(it);
                }
            }
            send(Touch{id, phase, touch_position_in_pixels(e.tfinger.x, s.width),
                       touch_position_in_pixels(e.tfinger.y, s.height)});
            break;
        }
        default:
            break;
    }
}

}  // namespace vorlana
