// Ink on the real board: the real executable mirrors for a simulated device on a desktop of the
// test's own, and XTest drives the mouse over its toolbar and the picture area. The pen draws,
// the eraser erases and undo brings the stroke back, as read from the screen.

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <sstream>
#include <thread>

#include "connection/pairing_store.hpp"
#include "screen/painter.hpp"
#include "support/board_home.hpp"
#include "support/netns.hpp"
#include "support/process.hpp"
#include "support/teacher_device.hpp"
#include "support/x_desktop.hpp"

namespace vorlana::test {
namespace {

using namespace std::chrono_literals;

constexpr uint32_t kW = 1920, kH = 1080;

// Where a toolbar button of the mirroring screen is, laid out as the board lays it out.
std::optional<Rect> button(const UiFonts& fonts, const ToolSettings& tools, float toolbar, UiActionKind kind,
                           uint8_t arg = 0) {
    ScreenInput in;
    in.status = ConnectionStatus::mirroring("Ayşe Öğretmen");
    in.tools = tools;
    in.toolbar = toolbar;
    in.width = kW;
    in.height = kH;
    const ScreenLayout layout = draw_screen(in, fonts);
    for (const HitRegion& r : layout.regions)
        if (r.kind == static_cast<uint8_t>(kind) && r.arg == arg) return r.rect;
    return std::nullopt;
}

bool red(const std::optional<std::array<uint8_t, 3>>& p) {
    return p && (*p)[0] > 150 && (*p)[1] < 90 && (*p)[2] < 90;
}

TEST(BoardInk, PenEraserAndUndoThroughTheMouse) {
    auto fonts = load_ui_fonts();
    ASSERT_TRUE(fonts);
    Desktop desktop;
    Home home;
    const auto known = known_device(home, "Ayşe Öğretmen");
    ASSERT_TRUE(known);
    const PairedDevice& device = *known;

    auto text = run_in_private_netns([&] {
        std::ostringstream log;
        XSession x(desktop.display());
        bool done = false;
        ProcessOptions o = board_options(home, desktop.display());
        o.timeout = 120s;
        o.watch = [&](int pid, const std::string&, const std::string& err) {
            if (done || err.find("Ekran kartı:") == std::string::npos ||
                err.find("Görüntü çözücü:") == std::string::npos)
                return;
            done = true;
            auto teacher = TeacherDevice::connect(47800);
            log << "paired " << teacher.pair(DeviceHello::known_device(device.device_id, device.device_key)).ok()
                << "\n";
            teacher.send(MessageKind::MirrorStart, encode_mirror_start(320, 240, false, 0));
            // A device that says nothing for 10 s is suspended, and the waiting card would cover
            // the ink: it pings while the test draws.
            std::atomic<bool> drawing{true};
            std::thread keep_alive([&] {
                while (drawing.load()) {
                    teacher.send(MessageKind::Ping);
                    for (int i = 0; i < 20 && drawing.load(); ++i) std::this_thread::sleep_for(100ms);
                }
            });
            std::optional<unsigned long> w;
            log << "fullscreen " << wait_until([&] {
                w = x.client("Lumitra");
                return w && x.size(*w) == std::pair<unsigned, unsigned>{kW, kH};
            }) << "\n";
            std::this_thread::sleep_for(500ms);  // the mirroring screen's first paint

            ToolSettings tools;
            const auto toggle = button(*fonts, tools, 0.0f, UiActionKind::ToggleToolbar);
            tools.toolbar_open = true;
            const auto pen = button(*fonts, tools, 1.0f, UiActionKind::SelectTool, uint8_t(InkTool::Pen));
            const auto eraser = button(*fonts, tools, 1.0f, UiActionKind::SelectTool, uint8_t(InkTool::Eraser));
            const auto undo = button(*fonts, tools, 1.0f, UiActionKind::UndoInk);
            log << "buttons " << (toggle && pen && eraser && undo) << "\n";
            if (toggle && pen && eraser && undo) {
                auto centre = [](const Rect& r) {
                    return std::pair<int, int>(int(r.x + r.width / 2), int(r.y + r.height / 2));
                };
                auto [tx, ty] = centre(*toggle);
                x.click(tx, ty);
                std::this_thread::sleep_for(600ms);  // the toolbar slides open
                log << "blank " << !red(x.pixel(700, 600)) << "\n";
                // A press while the toolbar still slides hits no button: choose the tool again
                // and draw again until the stroke shows (a loaded machine slides slowly).
                auto stroke_until = [&](const Rect& tool, bool want_red) {
                    auto [bx, by] = centre(tool);
                    for (int attempt = 0; attempt < 5; ++attempt) {
                        x.click(bx, by);
                        std::this_thread::sleep_for(300ms);
                        x.drag(400, 600, 1000, 600, 30);
                        if (wait_until([&] { return red(x.pixel(700, 600)) == want_red; }, 4s)) return true;
                    }
                    return false;
                };
                log << "drawn " << stroke_until(*pen, true) << "\n";
                log << "erased " << stroke_until(*eraser, false) << "\n";
                auto [ux, uy] = centre(*undo);
                x.click(ux, uy);
                log << "undone " << wait_until([&] { return red(x.pixel(700, 600)); }, 10s) << "\n";
            }
            drawing.store(false);
            keep_alive.join();
            teacher.send(MessageKind::Bye);
            kill(pid, SIGTERM);
        };
        auto r = run_process({VORLANA_EXE}, o);
        log << "exit " << r.exit_code << "\n" << r.err;
        return log.str();
    });
    ASSERT_TRUE(text);
    for (const char* line : {"paired 1\n", "fullscreen 1\n", "buttons 1\n", "blank 1\n", "drawn 1\n", "erased 1\n",
                             "undone 1\n", "exit 0\n"})
        EXPECT_NE(text->find(line), std::string::npos) << line << *text;
}

}  // namespace
}  // namespace vorlana::test
