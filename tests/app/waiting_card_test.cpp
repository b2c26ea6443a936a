// The real program on a desktop of the test's own (openbox): a phone that mirrors, then sleeps
// with its last picture held, and then loses its link. Each shows its card over the dimmed
// picture without anything else happening on the screen.

#include <gtest/gtest.h>
#include <signal.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "connection/frames.hpp"
#include "media/media_test_util.hpp"
#include "support/board_home.hpp"
#include "support/netns.hpp"
#include "support/process.hpp"
#include "support/teacher_device.hpp"
#include "support/x_desktop.hpp"

namespace vorlana::test {
namespace {

using namespace std::chrono_literals;
using Rgb = std::array<uint8_t, 3>;

// A 640 × 360 picture fills the 1920 × 1080 screen; the card (460 × 150 at scale 1) stands in
// its middle, its icon centred 56 px from its left edge.
constexpr int kCardX = 960 - 230, kCardY = 540 - 75;
constexpr int kIconX = kCardX + 56, kIconY = kCardY + 75;

Bytes video_payload(uint64_t ts, std::span<const uint8_t> data) {
    Bytes out(9, 0);
    for (int i = 0; i < 8; ++i) out[1 + i] = static_cast<uint8_t>(ts >> (8 * i));
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

// The picture's brightness in a band above the card, on a grid.
double band_brightness(const XSession& x) {
    double sum = 0;
    int n = 0;
    for (int py = 80; py < 380; py += 20) {
        for (int px = 80; px < 1840; px += 40) {
            if (auto c = x.pixel(px, py)) {
                sum += (*c)[0] + (*c)[1] + (*c)[2];
                ++n;
            }
        }
    }
    return n ? sum / n : -1;
}

bool near(const std::optional<Rgb>& c, Rgb want, int tolerance) {
    if (!c) return false;
    for (int k = 0; k < 3; ++k)
        if (std::abs(int{(*c)[k]} - int{want[k]}) > tolerance) return false;
    return true;
}

// What the test sees of the card: the slate inside its wooden frame, and its icon (the gold moon
// of a sleeping phone, or the spinner of a lost link, whose dots stand 24 px around the centre).
void describe_card(std::ostream& out, const std::string& name, const XSession& x, double before) {
    out << name << "_dim " << (band_brightness(x) / before) << "\n";
    out << name << "_slate " << near(x.pixel(kCardX + 24, kCardY + 20), {40, 66, 51}, 30) << "\n";
    out << name << "_moon " << near(x.pixel(kIconX - 16, kIconY + 10), {248, 222, 120}, 50) << "\n";
    int dots = 0;
    for (auto [dx, dy] : {std::pair{24, 0}, {0, 24}, {-24, 0}, {0, -24}}) {
        auto c = x.pixel(kIconX + dx, kIconY + dy);
        // Green-grey, from the slate's own colour to light.
        if (c && (*c)[1] > (*c)[0] && (*c)[1] >= 90) ++dots;
    }
    out << name << "_spinner " << (dots >= 3) << "\n";
}

void shoot(const std::string& display, const std::string& name) {
    const char* dir = std::getenv("VORLANA_TEST_SHOTS");
    if (dir == nullptr) return;
    ProcessOptions o;
    o.env["DISPLAY"] = display;
    run_process({"/usr/bin/import", "-window", "root", std::string(dir) + "/" + name + ".png"}, o);
}

TEST(WaitingCard, ASleepingPhoneAndALostLinkShowTheirCardsOverTheHeldPicture) {
    media_test::ScratchDir scratch;
    const media_test::Stream clip = media_test::make_stream(scratch, 640, 360, 5);
    ASSERT_EQ(clip.units.size(), 5u);
    Desktop desktop;
    Home home;
    const auto known = known_device(home, "Ayşe Öğretmen");
    ASSERT_TRUE(known);

    auto text = run_in_private_netns([&] {
        std::ostringstream log;
        bool done = false;
        ProcessOptions o = board_options(home, desktop.display());
        o.env["VORLANA_COZUCU"] = "islemci";
        o.watch = [&](int pid, const std::string&, const std::string& err) {
            if (done || err.find("Ekran kartı:") == std::string::npos ||
                err.find("Görüntü çözücü:") == std::string::npos)
                return;
            done = true;
            try {
                XSession x(desktop.display());
                TeacherDevice::Options options;
                options.read_timeout = 30s;
                auto device = TeacherDevice::connect(47800, options);
                auto paired = device.pair(DeviceHello::known_device(known->device_id, known->device_key));
                log << "paired " << paired.ok() << "\n";
                device.send(MessageKind::MirrorStart, encode_mirror_start(clip.width, clip.height, false, 0));
                for (size_t i = 0; i < clip.units.size(); ++i)
                    device.send(MessageKind::VideoFrame, video_payload(i, clip.units[i]));
                // Every picture is decoded once the pong comes.
                device.send(MessageKind::Ping);
                (void)device.receive_kind(MessageKind::Pong);
                // The picture is up and holds still: two looks a moment apart see the same bright
                // colour bars (the slate of the connected screen is far darker).
                double before = -1;
                wait_until([&] {
                    const double a = band_brightness(x);
                    std::this_thread::sleep_for(300ms);
                    before = band_brightness(x);
                    return a > 250 && a == before;
                });
                log << "picture " << before << "\n";
                shoot(desktop.display(), "picture");

                // The phone sleeps and sends nothing more: its card after 1.5 s of a still picture.
                device.send(MessageKind::DeviceSleep, Bytes{1});
                std::this_thread::sleep_for(1500ms);
                describe_card(log, "asleep", x, before);
                shoot(desktop.display(), "asleep");

                // Awake, the card goes; then the link drops without a word.
                device.send(MessageKind::DeviceSleep, Bytes{0});
                wait_until([&] { return band_brightness(x) == before; }, 10s);
                log << "awake " << (band_brightness(x) / before) << "\n";
                device.reset();
                std::this_thread::sleep_for(1500ms);
                describe_card(log, "lost", x, before);
                shoot(desktop.display(), "lost");
            } catch (const std::exception& e) {
                log << "error " << e.what() << "\n";
            }
            kill(pid, SIGTERM);
        };
        auto r = run_process({VORLANA_EXE}, o);
        log << "exit " << r.exit_code << "\n" << r.err;
        return log.str();
    });
    ASSERT_TRUE(text) << "could not enter a private network namespace";
    const std::string& t = *text;
    SCOPED_TRACE(t);
    for (const char* line : {"paired 1\n", "awake 1\n", "exit 0\n", "asleep_slate 1\n", "asleep_moon 1\n",
                             "asleep_spinner 0\n", "lost_slate 1\n", "lost_moon 0\n", "lost_spinner 1\n"})
        EXPECT_NE(t.find(line), std::string::npos) << line;
    // Black at 150 of 255 over the picture leaves 105 / 255 of it.
    for (const std::string name : {"asleep", "lost"}) {
        const auto at = t.find(name + "_dim ");
        ASSERT_NE(at, std::string::npos) << name;
        const double ratio = std::stod(t.substr(at + name.size() + 5));
        EXPECT_NEAR(ratio, 105.0 / 255.0, 0.05) << name;
    }
    EXPECT_EQ(t.substr(0, t.find("exit ")).find("error "), std::string::npos);
}

}  // namespace
}  // namespace vorlana::test
