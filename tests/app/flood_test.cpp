// A device that floods the real program: renames, file offers and links dropped and resumed, a
// thousand of each. The main thread catches up at once after the last one, and a stop in the
// middle of a flood ends the program promptly and cleanly.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "app/board_app.hpp"
#include "app/main_loop.hpp"
#include "connection/frames.hpp"
#include "support/board_home.hpp"
#include "support/netns.hpp"
#include "support/private_xvfb.hpp"
#include "support/proc_stat.hpp"
#include "support/process.hpp"
#include "support/teacher_device.hpp"
#include "support/ui_fonts.hpp"
#include "support/x_desktop.hpp"

namespace vorlana::test {
namespace {

using namespace std::chrono_literals;

constexpr int kFlood = 1000;

// Processor time the main thread (its id is the process's) has used, in clock ticks.
long main_thread_ticks(int pid) {
    return test::proc_stat_ticks("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/stat");
}

// Sends the messages in rounds and reads the board's answers after each, ending with a pong, so
// that everything sent has been handled by the board's connection when it returns.
void send_in_rounds(TeacherDevice& device, int count, const std::function<void(int)>& send_one) {
    constexpr int kRound = 50;
    for (int i = 0; i < count; i += kRound) {
        for (int k = i; k < std::min(count, i + kRound); ++k) send_one(k);
        device.send(MessageKind::Ping);
        for (;;) {
            auto m = device.receive();
            if (!m) throw std::runtime_error("no pong: " + m.error().text());
            if (m->kind == kind_byte(MessageKind::Pong)) break;
        }
    }
}

std::string drive(int pid, const PairedDevice& known, std::ostream& log) {
    TeacherDevice::Options options;
    options.read_timeout = 30s;
    auto device = TeacherDevice::connect(47800, options);
    auto paired = device.pair(DeviceHello::known_device(known.device_id, known.device_key));
    log << "paired " << paired.ok() << "\n";
    SessionInfo session = paired.session;

    send_in_rounds(device, kFlood, [&](int i) {
        device.send(MessageKind::RenameBoard, text_bytes(i % 2 ? "Sınıf 7-A" : "Sınıf 7-B"));
    });
    send_in_rounds(device, kFlood, [&](int i) {
        device.send(MessageKind::FileOffer, encode_file_offer(static_cast<uint32_t>(i + 1), 1, "ödev.txt"));
    });
    int resumed = 0;
    for (int i = 0; i < kFlood; ++i) {
        device.reset();
        auto back = TeacherDevice::connect(47800, options);
        auto again = back.pair(DeviceHello::resume(session.session_id, session.reconnection_secret));
        if (!again.ok()) break;
        session.reconnection_secret = again.session.reconnection_secret;
        device = std::move(back);
        ++resumed;
    }
    log << "resumed " << resumed << "\n";
    // The last message has been handled once its pong comes.
    device.send(MessageKind::Ping);
    (void)device.receive_kind(MessageKind::Pong);
    const auto last = std::chrono::steady_clock::now();
    std::this_thread::sleep_until(last + 500ms);
    const long at_half = main_thread_ticks(pid);
    std::this_thread::sleep_until(last + 1500ms);
    const long busy = main_thread_ticks(pid) - at_half;
    log << "busy_ticks_after " << busy << "\n";

    // Another flood, and the stop in the middle of it.
    for (int i = 0; i < kFlood; ++i)
        device.send(MessageKind::RenameBoard, text_bytes(i % 2 ? "Sınıf 7-C" : "Sınıf 7-D"));
    for (int i = 0; i < kFlood; ++i)
        device.send(MessageKind::FileOffer, encode_file_offer(static_cast<uint32_t>(5000 + i), 1, "not.txt"));
    return "";
}

TEST(Flood, TheMainThreadKeepsUpWithAFloodingDeviceAndAStopInTheMiddleEndsTheProgram) {
    PrivateXvfb x;
    Home home;
    const auto known = known_device(home, "Ayşe Öğretmen");
    ASSERT_TRUE(known);

    auto text = run_in_private_netns([&] {
        std::ostringstream log;
        std::thread worker;
        std::chrono::steady_clock::time_point stop_sent;
        ProcessOptions o = board_options(home, x.display());
        o.timeout = 280s;
        o.watch = [&](int pid, const std::string&, const std::string& err) {
            if (worker.joinable() || err.find("Ekran kartı:") == std::string::npos) return;
            worker = std::thread([&, pid] {
                try {
                    drive(pid, *known, log);
                } catch (const std::exception& e) {
                    log << "error " << e.what() << "\n";
                }
                stop_sent = std::chrono::steady_clock::now();
                kill(pid, SIGTERM);
            });
        };
        auto r = run_process({VORLANA_EXE}, o);
        const auto ended = std::chrono::steady_clock::now();
        if (worker.joinable()) worker.join();
        log << "stop_ms " << std::chrono::duration_cast<std::chrono::milliseconds>(ended - stop_sent).count()
            << "\nexit " << r.exit_code << "\n"
            << r.err.substr(r.err.size() > 4000 ? r.err.size() - 4000 : 0);
        return log.str();
    });
    ASSERT_TRUE(text) << "could not enter a private network namespace";
    const std::string& t = *text;
    SCOPED_TRACE(t);
    const auto number = [&](const std::string& key) {
        const auto at = t.find(key + " ");
        return at == std::string::npos ? -1L : std::stol(t.substr(at + key.size() + 1));
    };
    EXPECT_EQ(number("paired"), 1);
    EXPECT_EQ(number("resumed"), kFlood);
    // Idle from half a second after the last message on: at most 0.1 s of processor in the next
    // second (the clock ticks 100 times a second).
    EXPECT_GE(number("busy_ticks_after"), 0);
    EXPECT_LE(number("busy_ticks_after"), 10);
    EXPECT_EQ(number("exit"), 0);
    EXPECT_GE(number("stop_ms"), 0);
    EXPECT_LE(number("stop_ms"), 2000);
    EXPECT_EQ(t.substr(0, t.find("stop_ms")).find("error "), std::string::npos);
}

// The application object on the real loop and window, flooded by threads that post what the
// connection threads post: it paints at most once per loop turn, never in a reaction itself.
TEST(Flood, EachLoopTurnPaintsAtMostOnce) {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "this test needs an X server (scripts/test runs it under Xvfb)";
    auto loop = MainLoop::create();
    ASSERT_TRUE(loop) << loop.error().message();
    auto state = std::make_shared<BoardState>();
    BoardAppInit init;
    init.state = state;
    init.proxy = (*loop)->proxy();
    init.board_name = "Sınıf 7-B";
    BoardAppConfig config;
    config.spawn = [](std::function<void()>) {};
    config.make_renderer = [](Window&) -> Result<std::unique_ptr<Renderer>> { return std::unique_ptr<Renderer>(); };
    BoardApp app(std::move(init), test_fonts(), std::move(config));

    // Forwards to the application and counts its paints in each part of every turn.
    struct Counting : LoopHandler {
        BoardApp& app;
        std::function<bool()> done;
        uint64_t in_reactions = 0, worst_turn = 0, turns = 0;
        uint64_t this_turn = 0;
        explicit Counting(BoardApp& a) : app(a) {}
        void handle_resumed(LoopControl& l) override { app.handle_resumed(l); }
        void handle_window_event(LoopControl& l, const WindowEvent& e) override {
            const uint64_t before = app.paints;
            app.handle_window_event(l, e);
            if (std::holds_alternative<window_event::RedrawRequested>(e)) {
                this_turn += app.paints - before;
                worst_turn = std::max(worst_turn, this_turn);
            } else {
                in_reactions += app.paints - before;
            }
        }
        void handle_user_event(LoopControl& l, UserEvent e) override {
            const uint64_t before = app.paints;
            app.handle_user_event(l, std::move(e));
            in_reactions += app.paints - before;
        }
        std::optional<LoopClock::time_point> handle_about_to_wait(LoopControl& l) override {
            const uint64_t before = app.paints;
            auto wake = app.handle_about_to_wait(l);
            this_turn = app.paints - before;  // a new turn: its redraw comes after this
            worst_turn = std::max(worst_turn, this_turn);
            ++turns;
            if (done()) l.exit();
            return wake;
        }
    } handler(app);

    std::atomic<bool> posted{false};
    std::thread flood([&, proxy = (*loop)->proxy()] {
        for (int i = 0; i < kFlood; ++i) {
            state->board_name.set(i % 2 ? "Sınıf 7-A" : "Sınıf 7-B");
            proxy.post(UserEventKind::BoardNameChanged);
            proxy.post(UserEventKind::FileIncoming);
            state->session_suspended.store(i % 2 == 0);
            proxy.post(UserEventKind::PhoneStateChanged);
            proxy.post(UserEventKind::FilesChanged);
        }
        posted.store(true);
    });
    const auto started = std::chrono::steady_clock::now();
    std::optional<std::chrono::steady_clock::time_point> all_posted;
    handler.done = [&] {
        const auto now = std::chrono::steady_clock::now();
        if (now - started > 60s) return true;
        if (!posted.load()) return false;
        if (!all_posted) all_posted = now;
        return now - *all_posted > 1s;
    };
    ASSERT_TRUE((*loop)->run(handler));
    flood.join();
    EXPECT_TRUE(posted.load());
    EXPECT_GT(handler.turns, 0u);
    EXPECT_EQ(handler.in_reactions, 0u) << "a reaction painted by itself";
    EXPECT_LE(handler.worst_turn, 1u);
    EXPECT_EQ(app.pairing.board_name, "Sınıf 7-A");
}

}  // namespace
}  // namespace vorlana::test
