#pragma once
// The application object on a window and a loop of the test's own, with a clock the test moves,
// a local time it sets, and the threads and keys it would start recorded instead of run.

#include <gtest/gtest.h>

#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/board_app.hpp"
#include "connection/frame_cipher.hpp"
#include "connection/frames.hpp"
#include "support/shutdown_recorder.hpp"
#include "support/test_board.hpp"

namespace vorlana::test {

class FakeWindow : public Window {
public:
    PixelSize size{320, 200};
    double scale = 1.0;
    bool minimized = false;
    bool fullscreen = false;
    bool focused = false;
    int focus_calls = 0;

    // A minimised window reports 0 × 0 whatever size holds, and reports size again once it is
    // restored.
    PixelSize inner_size() const override { return minimized ? PixelSize{} : size; }
    double scale_factor() const override { return scale; }
    void set_minimized(bool m) override { minimized = m; }
    bool is_minimized() const override { return minimized; }
    void set_fullscreen(bool f) override { fullscreen = f; }
    void focus() override {
        focused = true;
        ++focus_calls;
    }
    bool has_focus() const override { return focused; }
};

class FakeLoop : public LoopControl {
public:
    // The loop keeps its own reference, so a test can still look at the window after the app has
    // let go of it.
    std::shared_ptr<FakeWindow> window = std::make_shared<FakeWindow>();
    std::optional<std::string> window_error;
    bool exited = false;

    Result<std::shared_ptr<Window>> create_window(const WindowAttributes& a) override {
        // Recorded before the error check, so a refused request leaves its attributes behind too.
        attributes = a;
        if (window_error) return fail(*window_error);
        return std::shared_ptr<Window>(window);
    }
    void exit() override { exited = true; }
    std::optional<WindowAttributes> attributes;
};

inline const UiFonts& test_fonts() {
    // Loaded once per process on first use and alive past every fixture. A failed load throws, and
    // the next call tries again.
    static const UiFonts fonts = [] {
        auto f = load_ui_fonts();
        if (!f) throw std::runtime_error(f.error().chain());
        return std::move(*f);
    }();
    return fonts;
}

struct AppFixture {
    LogCapture logs{"info"};
    TempDir dir;
    ManualClock clock;
    std::tm local{};
    EventRecorder events;
    std::shared_ptr<BoardState> state = std::make_shared<BoardState>();
    FakeLoop loop;
    std::vector<std::function<void()>> spawned;
    std::vector<uint8_t> keys_now;
    std::vector<uint8_t> keys_delayed;
    std::optional<std::string> renderer_error;
    ShutdownRecorder shutdown;  // what runs when the countdown ends
    std::unique_ptr<BoardApp> app;

    explicit AppFixture(std::function<void(BoardAppConfig&)> tweak = {}) {
        local.tm_hour = 10;
        local.tm_min = 15;
        local.tm_sec = 0;
        std::array<uint8_t, 16> code{};
        code[0] = 1;
        state->qr_code.set(code);
        BoardAppInit init;
        init.state = state;
        init.proxy = events.proxy();
        init.board_name = "Sınıf 7-B";
        BoardAppConfig config;
        config.clock = clock.function();
        config.local_time = [this] { return local; };
        config.pin_file = std::filesystem::path(dir / "pin.txt");
        config.spawn = [this](std::function<void()> body) { spawned.push_back(std::move(body)); };
        config.press_key = [this](uint8_t k) { keys_now.push_back(k); };
        config.delayed_key = [this](uint8_t k) { keys_delayed.push_back(k); };
        config.shutdown_command = shutdown.command();
        config.make_renderer = [this](Window&) -> Result<std::unique_ptr<Renderer>> {
            if (renderer_error) return std::unexpected(Error(*renderer_error, {"cause one", "cause two"}));
            return std::unique_ptr<Renderer>();
        };
        if (tweak) tweak(config);
        app = std::make_unique<BoardApp>(std::move(init), test_fonts(), std::move(config));
    }

    // The window exists and the first repaint is done; the redraw it asked for is taken.
    void resume() {
        app->handle_resumed(loop);
        ASSERT_TRUE(app->window);
        paint();
        app->window->take_redraw_request();
    }
    FakeWindow& window() { return *loop.window; }

    // One event, then the paint it marked, as a loop turn with only this event paints it.
    void post(UserEvent e) {
        app->handle_user_event(loop, std::move(e));
        paint();
    }
    void post(UserEventKind k) { post(UserEvent::of(k)); }
    void window_event(const WindowEvent& e) {
        app->handle_window_event(loop, e);
        paint();
    }
    void paint() {
        if (app->repaint_marked) app->paint();
    }
    std::optional<Instant> about_to_wait() { return app->handle_about_to_wait(loop); }

    // Whether anything asked for a redraw since the last call (every repaint does).
    bool redraw_asked() { return app->window && app->window->take_redraw_request(); }

    void set_status(ConnectionStatus s, bool new_session = false) {
        // The counter moves before the event is posted, so the app meets the new session and the
        // new status in one pass.
        if (new_session) state->session_counter.fetch_add(1);
        set_connection_status(*state, std::move(s));
        post(UserEventKind::ConnectionChanged);
    }
    Instant now() const { return clock.now(); }
};

// The device end of a teacher link on a socket pair: what the board sends, decrypted.
class LinkedDevice {
public:
    static constexpr std::array<uint8_t, 32> kKey{7, 7, 7};
    explicit LinkedDevice(BoardState& state) {
        auto pair = socket_pair();
        if (!pair) throw std::runtime_error("socket_pair");
        board_end_ = std::make_shared<Socket>(std::move(pair->first));
        {
            auto link = state.teacher_link.lock();
            *link = make_teacher_link(FrameCipher(kKey), board_end_);
            state.teacher_link_up.store(true);
            forget_queued_messages(state);
        }
        device_ = std::make_shared<Socket>(std::move(pair->second));
        device_->set_read_timeout(std::chrono::seconds(5));
        reader_.emplace(device_);
    }
    // The next message, or none when nothing arrives in time.
    std::optional<EncryptedMessage> next() {
        auto m = read_encrypted(cipher_, *reader_);
        if (!m) return std::nullopt;
        return std::move(*m);
    }

    Socket& board_end() { return *board_end_; }
    Socket& device_end() { return *device_; }

private:
    FrameCipher cipher_{kKey};
    std::shared_ptr<Socket> board_end_;
    std::shared_ptr<Socket> device_;
    std::optional<BufferedReader> reader_;
};

}  // namespace vorlana::test
