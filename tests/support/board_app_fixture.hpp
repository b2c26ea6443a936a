#pragma once
// An application object on the test board, with a window that is only a size and a clock the
// test moves: for the pointer routes, the ink layers and the UI actions. Header only.

#include <gtest/gtest.h>

#include "app/board_app.hpp"
#include "app/ink.hpp"
#include "app/ui_actions.hpp"
#include "support/shutdown_recorder.hpp"
#include "support/test_board.hpp"
#include "support/ui_fonts.hpp"

namespace vorlana::test {

class FakeWindow final : public Window {
public:
    explicit FakeWindow(PixelSize size) : size(size) {}
    PixelSize inner_size() const override { return size; }
    double scale_factor() const override { return scale; }
    void set_minimized(bool m) override { minimized = m; }
    bool is_minimized() const override { return minimized; }
    void set_fullscreen(bool f) override { fullscreen = f; }
    void focus() override { focused = true; }
    bool has_focus() const override { return focused; }

    PixelSize size;
    double scale = 1.0;
    bool minimized = false;
    bool fullscreen = false;
    bool focused = false;
};

class NoLoop final : public LoopControl {
public:
    Result<std::shared_ptr<Window>> create_window(const WindowAttributes&) override { return fail("no window here"); }
    void exit() override {}
};

// A board whose teacher mirrors a 1280 × 720 picture onto an 800 × 500 window.
class BoardAppFixture : public ::testing::Test {
protected:
    TestBoard board;
    ManualClock clock;
    std::vector<std::function<void()>> spawned;  // short-lived threads, run when the test says
    ShutdownRecorder shutdown;                   // what runs when the countdown ends
    std::shared_ptr<FakeWindow> window = std::make_shared<FakeWindow>(PixelSize{800, 500});
    std::unique_ptr<BoardApp> app;
    NoLoop loop;

    void SetUp() override {
        BoardAppInit init;
        init.state = board.state;
        init.proxy = board.events.proxy();
        init.board_name = "Sınıf 7-B";
        BoardAppConfig config;
        config.clock = clock.function();
        config.spawn = [this](std::function<void()> body) { spawned.push_back(std::move(body)); };
        config.press_key = [](uint8_t) {};
        config.delayed_key = [](uint8_t) {};
        config.shutdown_command = shutdown.command();
        app = std::make_unique<BoardApp>(std::move(init), test_fonts(), std::move(config));
        app->window = window;
    }

    // The mirroring screen with a live picture, laid out by a repaint.
    void mirror(InkTool tool = InkTool::Pen) {
        app->status = ConnectionStatus::mirroring("Ayşe");
        app->video_size = std::pair<uint32_t, uint32_t>{1280, 720};
        app->tools.tool = tool;
        app->tools.toolbar_open = true;
        app->toolbar.rest_at(1.0f);
        app->paint();
    }

    // The first region of the last repaint holding this action.
    std::optional<HitRegion> region(UiActionKind kind, uint8_t arg = 0, uint64_t value = 0) const {
        for (const HitRegion& r : app->regions)
            if (r.action() == UiAction{static_cast<uint8_t>(kind), arg, value}) return r;
        return std::nullopt;
    }

    void press(const Rect& r) {
        const double x = r.x + r.width / 2, y = r.y + r.height / 2;
        pointer_down(*app, x, y, kMousePointerId);
        pointer_up(*app, x, y, false, kMousePointerId);
        // The loop paints what the press changed before the next turn's input.
        if (app->repaint_marked) app->paint();
    }
};

}  // namespace vorlana::test
