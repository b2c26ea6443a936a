// The magnifier as the board reaches it: the wire form of the teacher's commands, the start
// handshake with its thread, and the report path. The magnifier is process-wide state, so each
// start test runs its body in a fresh process of its own.

#include "desktop/magnifier.hpp"

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <vector>

#include "platform/x11_magnifier.hpp"
#include "support/log_capture.hpp"
#include "support/own_process.hpp"
#include "support/private_xvfb.hpp"

namespace vorlana {
namespace {

using namespace std::chrono_literals;
using K = MagnifierCommand::Kind;
using Bytes = std::vector<uint8_t>;

// Collects the status reports the magnifier sends.
class Reports {
public:
    Reports() {
        register_magnifier_status_sink([this](std::span<const uint8_t> b) {
            {
                std::lock_guard<std::mutex> g(mutex_);
                got_.emplace_back(b.begin(), b.end());
            }
            cv_.notify_all();
        });
    }
    bool wait_for(const Bytes& want) {
        std::unique_lock<std::mutex> g(mutex_);
        return cv_.wait_for(g, 20s, [&] { return std::find(got_.begin(), got_.end(), want) != got_.end(); });
    }
    bool wait_count(size_t n) {
        std::unique_lock<std::mutex> g(mutex_);
        return cv_.wait_for(g, 20s, [&] { return got_.size() >= n; });
    }
    std::vector<Bytes> all() {
        std::lock_guard<std::mutex> g(mutex_);
        return got_;
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<Bytes> got_;
};

// Each start test runs in a new process, so the process-wide magnifier starts empty whatever
// ran before.
using test::in_own_process;

TEST(MagnifierCommandWire, DecodeTable) {
    // Numbers are 16 bits, low byte first, in thousandths: D0 07 is 2000, so 2.0. Pans are signed,
    // so 18 FC is -1000 and gives -1.0. A focus of 1500 is cut to 1.0, but zoom 10 and colour 9
    // pass through unchanged, since the core limits those. Extra bytes at the end are ignored.
    struct Case {
        Bytes payload;
        std::optional<MagnifierCommand> want;
    } cases[] = {
        {{0}, MagnifierCommand::status_request()},
        {{1, 0xD0, 0x07, 0xF4, 0x01, 0xF4, 0x01}, MagnifierCommand::zoom_by(2.0f, 0.5f, 0.5f)},
        {{1, 0x10, 0x27, 0xDC, 0x05, 0xE8, 0x03, 0xFF}, MagnifierCommand::zoom_by(10.0f, 1.0f, 1.0f)},  // x 1500
        {{2, 0x00, 0x80, 0x18, 0xFC}, MagnifierCommand::pan_by(-32.768f, -1.0f)},
        {{2, 0xFF, 0x7F, 0x01, 0x00}, MagnifierCommand::pan_by(32.767f, 0.001f)},
        {{3}, MagnifierCommand::reset()},
        {{4, 0}, MagnifierCommand::set_pen(false)},
        {{4, 7}, MagnifierCommand::set_pen(true)},
        {{5, 9}, MagnifierCommand::set_colour(9)},
        {{6}, MagnifierCommand::undo()},
        {{7, 1, 2, 3}, MagnifierCommand::clear()},
        {{}, std::nullopt},
        {{8}, std::nullopt},
        {{0xFF, 0, 0, 0, 0, 0, 0}, std::nullopt},
        {{1, 0xD0, 0x07, 0xF4, 0x01, 0xF4}, std::nullopt},  // ZoomBy needs 7 bytes
        {{2, 0, 0, 0}, std::nullopt},
        {{4}, std::nullopt},
        {{5}, std::nullopt},
    };
    // Captures from debug level up, as the message about a rejected command is logged at that
    // level.
    test::LogCapture log("debug");
    size_t rejected = 0;
    for (const auto& c : cases) {
        const auto got = decode_magnifier_command(c.payload);
        // Fatal, so that a mismatch does not lead to reading an empty optional below.
        ASSERT_EQ(got.has_value(), c.want.has_value()) << c.payload.size();
        if (!got) {
            ++rejected;
            continue;
        }
        EXPECT_EQ(got->kind, c.want->kind);
        EXPECT_FLOAT_EQ(got->factor, c.want->factor);
        EXPECT_FLOAT_EQ(got->x, c.want->x);
        EXPECT_FLOAT_EQ(got->y, c.want->y);
        EXPECT_FLOAT_EQ(got->dx, c.want->dx);
        EXPECT_FLOAT_EQ(got->dy, c.want->dy);
        EXPECT_EQ(got->on, c.want->on);
        EXPECT_EQ(got->index, c.want->index);
    }
    // Ties the log to the table: one message per rejected payload, seven here, and none for those
    // that were decoded.
    EXPECT_EQ(log.count("debug vorlana::buyutec Anlaşılmayan yakınlaştırma komutu"), rejected) << log.text();
}

TEST(MagnifierStart, NeverStartedAnswersStatusWithZerosAndDropsTheRest) {
    in_own_process([] {
        Reports reports;
        parse_magnifier_command(Bytes{1, 0xD0, 0x07, 0xF4, 0x01, 0xF4, 0x01});
        // Can be checked without waiting, because a magnifier that was never started answers
        // within the call itself. The zoom leaves no trace; the status request gets six zeros, the
        // first of them meaning not active.
        EXPECT_TRUE(reports.all().empty());
        parse_magnifier_command(Bytes{0});
        EXPECT_EQ(reports.all(), (std::vector<Bytes>{{0, 0, 0, 0, 0, 0}}));
    });
}

TEST(MagnifierStart, ALayerThatNeverAnswersIsGivenUpAfterFiveSeconds) {
    in_own_process([] {
        Reports reports;
        test::LogCapture log;
        std::promise<void> release;
        // A shared future can be copied, which the lambda's capture by value below requires.
        auto released = release.get_future().share();
        MagnifierConfig config;
        EXPECT_EQ(config.start_timeout, 5000ms);
        // Stands in for opening the overlay and blocks until the test releases it, so
        // init_magnifier runs into its time limit.
        config.open_overlay = [released]() -> Result<std::unique_ptr<X11MagnifierOverlay>> {
            released.wait();
            return fail("geç kaldı");
        };
        const auto started = std::chrono::steady_clock::now();
        init_magnifier({}, config);
        // Shows that the caller really waited out the limit, since the opener cannot have returned
        // yet.
        EXPECT_GE(std::chrono::steady_clock::now() - started, 5000ms);
        EXPECT_TRUE(log.contains("warning vorlana::buyutec::imp Ekran büyüteci hazırlanamadı")) << log.text();

        // After giving up, the magnifier behaves as if it had never been started: this command is
        // dropped and the next is answered with zeros.
        send_magnifier_command(MagnifierCommand::zoom_by(2, 0.5f, 0.5f));
        send_magnifier_command(MagnifierCommand::status_request());
        EXPECT_EQ(reports.all(), (std::vector<Bytes>{{0, 0, 0, 0, 0, 0}}));

        release.set_value();  // the late answer changes nothing
        // Waits for the message, since the released opener finishes on its own thread some time
        // after set_value().
        EXPECT_TRUE(log.wait_for("Ekran büyüteci açılamadı: geç kaldı")) << log.text();
        send_magnifier_command(MagnifierCommand::status_request());
        EXPECT_EQ(reports.all().size(), 2u);
        EXPECT_EQ(reports.all().back(), (Bytes{0, 0, 0, 0, 0, 0}));
    });
}

TEST(MagnifierStart, NoXServerLogsBothWarnings) {
    in_own_process([] {
        Reports reports;
        test::LogCapture log;
        MagnifierConfig config;
        config.display = ":65000";  // no server listens there
        init_magnifier({}, config);
        // The first warning gives the cause and the second the outcome. Both are there once
        // init_magnifier returns, so nothing has to be waited for.
        EXPECT_TRUE(log.contains("warning vorlana::buyutec::imp Ekran büyüteci açılamadı: X ekranına bağlanılamadı"))
            << log.text();
        EXPECT_TRUE(log.contains("warning vorlana::buyutec::imp Ekran büyüteci hazırlanamadı")) << log.text();
        send_magnifier_command(MagnifierCommand::status_request());
        EXPECT_EQ(reports.all(), (std::vector<Bytes>{{0, 0, 0, 0, 0, 0}}));
    });
}

TEST(MagnifierStart, ThreadServesCommandsAndReports) {
    in_own_process([] {
        // Declared first and therefore destroyed last, so the display outlives everything in the
        // body that uses it.
        test::PrivateXvfb server;
        Reports reports;
        test::LogCapture log;
        MagnifierConfig config;
        config.display = server.display();
        init_magnifier({}, config);
        // Fatal, as none of the waits below could succeed without a running magnifier.
        ASSERT_TRUE(log.contains("info vorlana::buyutec::imp Ekran büyüteci hazır (1920x1080)")) << log.text();

        parse_magnifier_command(Bytes{0});
        // Active, 100 percent, pen on: the answer of a running magnifier, in contrast to the zeros
        // of one that is not. It comes from another thread, hence the wait.
        EXPECT_TRUE(reports.wait_for({1, 100, 0, 1, 0, 0}));
        parse_magnifier_command(Bytes{1, 0xD0, 0x07, 0xF4, 0x01, 0xF4, 0x01});
        EXPECT_TRUE(reports.wait_for({1, 200, 0, 1, 0, 0}));
        EXPECT_TRUE(log.wait_for("Ekran yakınlaştırıldı"));
        send_magnifier_command(MagnifierCommand::set_colour(2));
        EXPECT_TRUE(reports.wait_for({1, 200, 0, 1, 2, 0}));
        send_magnifier_command(MagnifierCommand::reset());
        // Reset brings the zoom back to 100 percent but keeps colour 2.
        EXPECT_TRUE(reports.wait_for({1, 100, 0, 1, 2, 0}));
        // The window closes only after the view has eased back to 1, which is later than the
        // report, so this gets a wait of its own.
        EXPECT_TRUE(log.wait_for("Ekran yakınlaştırması kapandı", 1, 20000ms)) << log.text();
        // Stops the magnifier while its X server is still running; the server goes away when the
        // body ends.
        shutdown_magnifier();
    });
}

// The windows of the server that are mapped.
size_t viewable_windows(const std::string& display) {
    xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr);
    size_t n = 0;
    for (int i = 0; tree && i < xcb_query_tree_children_length(tree); ++i) {
        auto* a =
            xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, xcb_query_tree_children(tree)[i]), nullptr);
        if (a && a->map_state == XCB_MAP_STATE_VIEWABLE) ++n;
        std::free(a);
    }
    std::free(tree);
    xcb_disconnect(c);
    return n;
}

// A 16-bit screen: no capture of it, and no CRTC transform in Xvfb.
TEST(MagnifierStart, WhereNothingCanBeShownTheScreenKeepsItsInputAndTheReportSaysSo) {
    in_own_process([] {
        test::PrivateXvfb server("1920x1080x16");
        Reports reports;
        test::LogCapture log;
        MagnifierConfig config;
        config.display = server.display();
        init_magnifier({}, config);
        ASSERT_TRUE(log.contains("Ekran büyüteci hazır (1920x1080)")) << log.text();

        parse_magnifier_command(Bytes{1, 0xD0, 0x07, 0xF4, 0x01, 0xF4, 0x01});
        parse_magnifier_command(Bytes{1, 0xD0, 0x07, 0xF4, 0x01, 0xF4, 0x01});
        parse_magnifier_command(Bytes{0});
        // The first zoom's report and the status request's: every command has been applied.
        ASSERT_TRUE(reports.wait_count(2));
        for (const auto& r : reports.all()) EXPECT_EQ(r, (Bytes{1, 100, 0, 1, 0, 0})) << "never 200";
        EXPECT_EQ(viewable_windows(server.display()), 0u) << "no window takes the screen's input";
        EXPECT_EQ(log.count("warning vorlana::buyutec::imp Ekran büyütülemiyor"), 1u) << log.text();
        EXPECT_FALSE(log.contains("Ekran yakınlaştırıldı"));
        shutdown_magnifier();
    });
}

}  // namespace
}  // namespace vorlana
