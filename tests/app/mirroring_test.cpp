// Mirroring through the real program: a simulated device pairs over loopback (in a private
// network namespace, on the fixed ports), mirrors H.264 made by ffmpeg, and the board's screen on
// an X server of the test's own is held against ffmpeg's decode of the same pictures, laid out
// as the mirroring screen letterboxes them. Rotation, privacy, a stream the decoder refuses and
// the stop are seen the same way.

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <map>
#include <sstream>
#include <thread>

#include "common/text.hpp"
#include "connection/frames.hpp"
#include "media/media_test_util.hpp"
#include "platform/random.hpp"
#include "screen/shader_reference.hpp"
#include "support/netns.hpp"
#include "support/process.hpp"
#include "support/teacher_device.hpp"
#include "support/x_desktop.hpp"

// Last: Xlib defines macros (None, Status, ...) that other headers use as names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace vorlana::test {
namespace {

using namespace std::chrono_literals;
using media_test::ScratchDir;

constexpr uint32_t kScreenW = 1920;
constexpr uint32_t kScreenH = 1080;

// A stream whose every picture differs from the others all over (the hue turns with time), so
// that the screen shows which one it holds.
struct Clip {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<std::vector<uint8_t>> units;
    FrameList pictures;  // ffmpeg's own decode, one per unit
};

Clip make_clip(const ScratchDir& dir, uint32_t w, uint32_t h, int frames, const std::string& profile,
               const std::string& name) {
    const auto h264 = (dir / (name + ".h264")).string();
    const auto rec = (dir / (name + ".rec")).string();
    const std::string size = std::to_string(w) + "x" + std::to_string(h);
    auto r = media_test::run({"ffmpeg",
                              "-v",
                              "error",
                              "-y",
                              "-f",
                              "lavfi",
                              "-i",
                              "testsrc2=size=" + size + ":rate=30,hue=H=2*PI*t*2",
                              "-frames:v",
                              std::to_string(frames),
                              "-pix_fmt",
                              "yuv420p",
                              "-c:v",
                              "libx264",
                              "-profile:v",
                              profile,
                              "-preset",
                              "veryfast",
                              "-x264-params",
                              "keyint=30:threads=1:bframes=0",
                              "-bsf:v",
                              "filter_units=remove_types=6",
                              "-f",
                              "h264",
                              h264});
    if (r.exit_code != 0) return {};
    r = media_test::run({"bash", std::string(VORLANA_SOURCE_DIR) + "/tools/make_test_clip.sh", "--split", h264, rec});
    if (r.exit_code != 0) return {};
    Clip clip{w, h, media_test::read_records(media_test::slurp_bytes(rec)), {}};
    clip.pictures = media_test::ffmpeg_decode(dir, media_test::join(clip.units), w, h, name);
    return clip;
}

Bytes le(uint64_t v, int n) {
    Bytes out;
    for (int i = 0; i < n; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return out;
}

Bytes video_payload(uint64_t ts, std::span<const uint8_t> data) {
    Bytes out{0};
    auto t = le(ts, 8);
    out.insert(out.end(), t.begin(), t.end());
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

// ---- The screen -------------------------------------------------------------------------

struct Screenshot {
    std::vector<std::array<uint8_t, 3>> rgb;  // kScreenW × kScreenH
};

std::optional<Screenshot> grab(Display* dpy) {
    XImage* image = XGetImage(dpy, DefaultRootWindow(dpy), 0, 0, kScreenW, kScreenH, AllPlanes, ZPixmap);
    if (image == nullptr) return std::nullopt;
    Screenshot s;
    s.rgb.resize(size_t{kScreenW} * kScreenH);
    for (uint32_t y = 0; y < kScreenH; ++y) {
        for (uint32_t x = 0; x < kScreenW; ++x) {
            const unsigned long p = XGetPixel(image, static_cast<int>(x), static_cast<int>(y));
            s.rgb[size_t{y} * kScreenW + x] = {static_cast<uint8_t>((p & image->red_mask) >> 16),
                                               static_cast<uint8_t>((p & image->green_mask) >> 8),
                                               static_cast<uint8_t>(p & image->blue_mask)};
        }
    }
    XDestroyImage(image);
    return s;
}

// Where the live picture stands: the displayed size fitted into the window and centred.
std::array<float, 4> letterbox(uint32_t vw, uint32_t vh) {
    const float k = std::min(static_cast<float>(kScreenW) / static_cast<float>(vw),
                             static_cast<float>(kScreenH) / static_cast<float>(vh));
    const float w = static_cast<float>(vw) * k, h = static_cast<float>(vh) * k;
    const float x = (static_cast<float>(kScreenW) - w) / 2, y = (static_cast<float>(kScreenH) - h) / 2;
    return {x, y, x + w, y + h};
}

// The screen a picture should give (black around it), on a grid of every 4th pixel, leaving out
// the top rows (status chips, notices) and the toolbar toggle at the bottom right.
struct Expected {
    std::vector<std::pair<size_t, std::array<uint8_t, 3>>> samples;  // pixel index, colour
};

Expected expected_screen(const DecodedFrame& picture, uint8_t rotation) {
    ShaderInputs in;
    in.picture = &picture;
    in.params.has_video = 1.0f;
    in.params.background[3] = static_cast<float>(rotation);
    const bool turned = rotation % 2 == 1;
    const auto rect = letterbox(turned ? picture.height : picture.width, turned ? picture.width : picture.height);
    std::copy(rect.begin(), rect.end(), in.params.video_rect);
    Expected e;
    for (uint32_t y = 160; y < kScreenH; y += 4) {
        for (uint32_t x = 0; x < kScreenW; x += 4) {
            if (x >= kScreenW - 112 && y >= kScreenH - 112) continue;
            const auto c = reference_rgb(in, x, y);
            e.samples.push_back({size_t{y} * kScreenW + x, {to_unorm8(c[0]), to_unorm8(c[1]), to_unorm8(c[2])}});
        }
    }
    return e;
}

double mean_difference(const Screenshot& s, const Expected& e) {
    double sum = 0;
    for (const auto& [i, c] : e.samples) {
        for (int k = 0; k < 3; ++k) sum += std::abs(int{s.rgb[i][k]} - int{c[k]});
    }
    return sum / (3.0 * static_cast<double>(e.samples.size()));
}

// Grabs the screen until it shows the expected picture (mean difference at most 2 levels) or
// the time is up; the last difference seen.
template <class Keep>
double wait_for_screen(Display* dpy, const Expected& e, Keep&& keep_alive, std::chrono::seconds limit = 60s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    auto next_ping = std::chrono::steady_clock::now();
    double d = 1e9;
    while (std::chrono::steady_clock::now() < deadline) {
        if (auto s = grab(dpy)) {
            d = mean_difference(*s, e);
            if (d <= 2.0) return d;
        }
        if (std::chrono::steady_clock::now() >= next_ping) {
            keep_alive();
            next_ping += 2s;
        }
        std::this_thread::sleep_for(50ms);
    }
    return d;
}

// ---- The device's side --------------------------------------------------------------------

// The device's side of the link while the test watches the screen: the board suspends a session
// after 10 s without a message, so waits send pings, and settle() counts their pongs off.
class Link {
public:
    explicit Link(TeacherDevice& device) : device_(device) {}
    void send(MessageKind kind, std::span<const uint8_t> payload = {}) {
        if (auto sent = device_.send(kind, payload); !sent) {
            throw std::runtime_error("send " + std::to_string(kind_byte(kind)) + ": " + sent.error().text());
        }
    }
    void keep_alive() {
        send(MessageKind::Ping);
        ++pending_;
    }
    // Sends a Ping and returns the kinds that came before its Pong (and the pongs of earlier
    // keep-alives); throws when they do not come.
    std::vector<uint8_t> settle() {
        keep_alive();
        std::vector<uint8_t> kinds;
        while (pending_ > 0) {
            auto m = device_.receive();
            if (!m) throw std::runtime_error("no pong: " + m.error().text());
            if (m->kind == kind_byte(MessageKind::Pong)) {
                --pending_;
            } else {
                kinds.push_back(m->kind);
            }
        }
        return kinds;
    }

private:
    TeacherDevice& device_;
    int pending_ = 0;
};

struct Clips {
    Clip hd;        // 1280 × 720, baseline
    Clip full_hd;   // 1920 × 1080, high profile
    Clip oversize;  // 4112 × 2304: more than the board decodes
};

std::string drive(const std::string& display, const Clips& clips, const std::array<uint8_t, 16>& device_id,
                  const std::array<uint8_t, 32>& device_key) {
    std::ostringstream report;
    Display* dpy = XOpenDisplay(display.c_str());
    if (dpy == nullptr) return "error=no display\n";
    // Worked out before the device connects: the board suspends a session after 10 s of silence.
    const Expected hd_last = expected_screen(clips.hd.pictures.back(), 0);
    const Expected hd_first = expected_screen(clips.hd.pictures[0], 0);
    const Expected hd_turned = expected_screen(clips.hd.pictures.back(), 1);
    const Expected hd_fifth = expected_screen(clips.hd.pictures[4], 0);
    const Expected full_last = expected_screen(clips.full_hd.pictures.back(), 0);
    try {
        TeacherDevice::Options options;
        options.read_timeout = 30s;
        auto device = TeacherDevice::connect(47800, options);
        auto paired = device.pair(DeviceHello::known_device(device_id, device_key), "Ayşe");
        report << "paired=" << paired.ok() << "\n";

        Link link(device);
        const auto keep = [&] { link.keep_alive(); };
        const auto send_clip = [&](const Clip& clip, size_t count, uint64_t ts0) {
            for (size_t i = 0; i < count; ++i)
                link.send(MessageKind::VideoFrame, video_payload(ts0 + i, clip.units[i]));
        };
        const auto mirror_start = [&](const Clip& c) {
            Bytes p = le(c.width, 4);
            auto h = le(c.height, 4);
            p.insert(p.end(), h.begin(), h.end());
            link.send(MessageKind::MirrorStart, p);
        };

        // 720p: the last picture sent is the one shown, full screen.
        mirror_start(clips.hd);
        send_clip(clips.hd, clips.hd.units.size(), 1000);
        // No refusal and no key-frame request (the main thread may send messages of its own).
        size_t refusals = 0;
        for (uint8_t k : link.settle()) {
            if (k == kind_byte(MessageKind::StopMirroring) || k == kind_byte(MessageKind::KeyFrameRequest)) ++refusals;
        }
        report << "hd_refusals=" << refusals << "\n";
        report << "hd=" << wait_for_screen(dpy, hd_last, keep) << "\n";
        if (auto s = grab(dpy)) {
            report << "hd_vs_first=" << mean_difference(*s, hd_first) << "\n";
        }

        // A quarter turn stands the picture up, pillar-boxed.
        link.send(MessageKind::MirrorRotation, Bytes{1});
        report << "turned=" << wait_for_screen(dpy, hd_turned, keep) << "\n";
        link.send(MessageKind::MirrorRotation, Bytes{0});
        report << "upright=" << wait_for_screen(dpy, hd_last, keep) << "\n";

        // Paused: what arrives is dropped and the last picture stays; resumed, pictures show again.
        Bytes pause{1};
        auto ts = le(5000, 8);
        pause.insert(pause.end(), ts.begin(), ts.end());
        link.send(MessageKind::PrivacyMode, pause);
        send_clip(clips.hd, 5, 6000);
        link.settle();
        if (auto s = grab(dpy)) report << "paused=" << mean_difference(*s, hd_last) << "\n";
        link.send(MessageKind::PrivacyMode, Bytes(9, 0));
        send_clip(clips.hd, 5, 7000);
        link.settle();
        report << "resumed=" << wait_for_screen(dpy, hd_fifth, keep) << "\n";

        // 1080p, high profile, after a new start.
        mirror_start(clips.full_hd);
        send_clip(clips.full_hd, clips.full_hd.units.size(), 9000);
        link.settle();
        report << "full_hd=" << wait_for_screen(dpy, full_last, keep) << "\n";

        // A stream the decoder refuses: key-frame requests, at most one a second.
        const auto bad_start = std::chrono::steady_clock::now();
        size_t requests = 0;
        for (int i = 0; i < 6; ++i) {
            link.send(MessageKind::VideoFrame, video_payload(20000 + i, clips.oversize.units[0]));
            for (uint8_t k : link.settle()) requests += k == kind_byte(MessageKind::KeyFrameRequest) ? 1 : 0;
        }
        const auto elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - bad_start).count();
        report << "key_frame_requests=" << requests << "\nbad_seconds=" << elapsed << "\n";

        // Stop: the connected screen again, in a window that no longer covers the screen.
        link.send(MessageKind::MirrorStop);
        link.settle();
        double after_stop = 0;
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (std::chrono::steady_clock::now() < deadline) {
            if (auto s = grab(dpy)) after_stop = mean_difference(*s, full_last);
            if (after_stop > 20.0) break;
            std::this_thread::sleep_for(50ms);
        }
        report << "after_stop=" << after_stop << "\n";
        link.send(MessageKind::Bye);
        report << "closed=" << device.wait_closed() << "\n";
    } catch (const std::exception& e) {
        report << "error=" << e.what() << "\n";
    }
    XCloseDisplay(dpy);
    return report.str();
}

std::map<std::string, std::string> parse(const std::string& report) {
    std::map<std::string, std::string> out;
    std::istringstream in(report);
    for (std::string line; std::getline(in, line);) {
        const auto eq = line.find('=');
        if (eq != std::string::npos) out[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return out;
}

double number(const std::map<std::string, std::string>& m, const std::string& key) {
    auto it = m.find(key);
    return it == m.end() ? -1.0 : std::stod(it->second);
}

TEST(Mirroring, RealProgramShowsFfmpegsPicturesLetterboxedTurnedPausedAndStopped) {
    ScratchDir dir;
    Clips clips;
    clips.hd = make_clip(dir, 1280, 720, 10, "baseline", "hd");
    clips.full_hd = make_clip(dir, 1920, 1080, 10, "high", "full_hd");
    clips.oversize = make_clip(dir, 4112, 2304, 1, "high", "oversize");
    ASSERT_EQ(clips.hd.pictures.size(), 10u);
    ASSERT_EQ(clips.full_hd.pictures.size(), 10u);
    ASSERT_EQ(clips.oversize.units.size(), 1u);

    // A window manager, as on a board's desktop: full screen is asked of it.
    Desktop desktop;
    TempDir home;
    std::array<uint8_t, 16> board_id{}, device_id{};
    std::array<uint8_t, 32> device_key{};
    os_random_bytes(board_id);
    os_random_bytes(device_id);
    os_random_bytes(device_key);
    std::filesystem::create_directories(home / "config/Vorlana");
    write_file(home / "config/Vorlana/eslesmeler.txt", "tahta " + to_hex(board_id) + "\nwifi abcdefghjkmnpqrs\n" +
                                                           "telefon " + to_hex(device_id) + " " + to_hex(device_key) +
                                                           " Ayşe\n");

    auto text = run_in_private_netns([&] {
        std::string report;
        std::thread worker;
        ProcessOptions o;
        o.env = {{"HOME", home.path()},
                 {"XDG_CONFIG_HOME", home / "config"},
                 {"XDG_DATA_HOME", home / "data"},
                 {"XDG_CACHE_HOME", home / "cache"},
                 {"ProgramData", home / "programdata"},
                 {"COMPUTERNAME", "Sınıf 7-B"},
                 {"VORLANA_LOG_STYLE", "never"},
                 {"VORLANA_COZUCU", "islemci"},
                 {"DISPLAY", desktop.display()},
                 {"LIBGL_ALWAYS_SOFTWARE", "1"}};
        o.timeout = 240s;
        o.watch = [&](int pid, const std::string&, const std::string& err) {
            if (worker.joinable() || err.find("Bağlantılar bekleniyor, port 47800") == std::string::npos ||
                err.find("Görüntü çözücü adayı") == std::string::npos)
                return;
            worker = std::thread([&report, &desktop, &clips, device_id, device_key, pid] {
                report = drive(desktop.display(), clips, device_id, device_key);
                kill(pid, SIGTERM);
            });
        };
        auto r = run_process({VORLANA_EXE}, o);
        if (worker.joinable()) worker.join();
        return report + "\x1e" + encode(r);
    });
    ASSERT_TRUE(text) << "could not enter a private network namespace";
    const auto cut = text->find('\x1e');
    ASSERT_NE(cut, std::string::npos);
    const std::string report = text->substr(0, cut);
    const ProcessResult r = decode(text->substr(cut + 1));
    const auto m = parse(report);
    SCOPED_TRACE(report + r.err);

    EXPECT_EQ(r.exit_code, 0);
    EXPECT_NE(r.err.find("Görüntü çözücü adayı Windows Media Foundation"), std::string::npos);
    EXPECT_EQ(m.count("error"), 0u);
    EXPECT_EQ(number(m, "paired"), 1);
    EXPECT_EQ(number(m, "hd_refusals"), 0);
    // Each picture within two levels of ffmpeg's on average; the first picture is far off.
    for (const char* key : {"hd", "turned", "upright", "resumed", "full_hd"}) {
        EXPECT_GE(number(m, key), 0.0) << key;
        EXPECT_LE(number(m, key), 2.0) << key;
    }
    EXPECT_GT(number(m, "hd_vs_first"), 10.0);
    EXPECT_GE(number(m, "paused"), 0.0);
    EXPECT_LE(number(m, "paused"), 2.0);
    // One request at once, then at most one a second.
    EXPECT_GE(number(m, "key_frame_requests"), 1);
    EXPECT_LE(number(m, "key_frame_requests"), 1 + std::floor(number(m, "bad_seconds")));
    EXPECT_NE(r.err.find("Görüntü çözülemedi: "), std::string::npos);
    EXPECT_GT(number(m, "after_stop"), 20.0);
    EXPECT_NE(r.err.find("Yansıtma başladı: 1280x720"), std::string::npos);
    EXPECT_NE(r.err.find("Yansıtma başladı: 1920x1080"), std::string::npos);
    EXPECT_NE(r.err.find("Yansıtma durdu"), std::string::npos);
    EXPECT_EQ(number(m, "closed"), 1);
}

// While the toolbar slides in, the files panel slides in over the picture and the toolbar
// slides out again, every picture the device sends reaches the screen's queue, and the program
// counts what it presented (the figure per second is bench/mirroring_cpu_bench's).
TEST(Mirroring, RealProgramCountsThePicturesItPresentsWhilePanelsMove) {
    ScratchDir dir;
    const Clip clip = make_clip(dir, 1280, 720, 60, "baseline", "moving");
    ASSERT_EQ(clip.units.size(), 60u);
    Desktop desktop;
    TempDir home;
    std::array<uint8_t, 16> board_id{}, device_id{};
    std::array<uint8_t, 32> device_key{};
    os_random_bytes(board_id);
    os_random_bytes(device_id);
    os_random_bytes(device_key);
    std::filesystem::create_directories(home / "config/Vorlana");
    write_file(home / "config/Vorlana/eslesmeler.txt", "tahta " + to_hex(board_id) + "\nwifi abcdefghjkmnpqrs\n" +
                                                           "telefon " + to_hex(device_id) + " " + to_hex(device_key) +
                                                           " Ayşe\n");
    auto text = run_in_private_netns([&] {
        std::string report;
        std::thread worker;
        std::atomic<bool> counted{false};
        ProcessOptions o;
        o.env = {{"HOME", home.path()},
                 {"XDG_CONFIG_HOME", home / "config"},
                 {"XDG_DATA_HOME", home / "data"},
                 {"XDG_CACHE_HOME", home / "cache"},
                 {"ProgramData", home / "programdata"},
                 {"COMPUTERNAME", "Sınıf 7-B"},
                 {"VORLANA_LOG_STYLE", "never"},
                 {"VORLANA_LOG", "info,vorlana=debug"},
                 {"VORLANA_COZUCU", "islemci"},
                 {"DISPLAY", desktop.display()},
                 {"LIBGL_ALWAYS_SOFTWARE", "1"}};
        o.timeout = 240s;
        o.watch = [&](int pid, const std::string&, const std::string& err) {
            if (!counted && err.find("Yansıtma bitti:") != std::string::npos) {
                counted = true;
                kill(pid, SIGTERM);
            }
            if (worker.joinable() || err.find("Bağlantılar bekleniyor, port 47800") == std::string::npos ||
                err.find("Görüntü çözücü adayı") == std::string::npos)
                return;
            worker = std::thread([&report, &desktop, &clip, &counted, device_id, device_key, pid] {
                try {
                    auto device = TeacherDevice::connect(47800);
                    if (!device.pair(DeviceHello::known_device(device_id, device_key), "Ayşe").ok()) {
                        report = "not paired";
                        kill(pid, SIGTERM);
                        return;
                    }
                    Bytes start = le(1280, 4);
                    const Bytes h = le(720, 4);
                    start.insert(start.end(), h.begin(), h.end());
                    (void)device.send(MessageKind::MirrorStart, start);
                    std::this_thread::sleep_for(1500ms);  // full screen and settled
                    XSession x(desktop.display());
                    auto next = std::chrono::steady_clock::now();
                    for (size_t i = 0; i < clip.units.size(); ++i) {
                        // The toolbar's toggle, then its files button, then the toggle again.
                        if (i == 3) x.click(1872, 1032);
                        if (i == 24) x.click(1243, 1024);
                        if (i == 45) x.click(1872, 1032);
                        std::this_thread::sleep_until(next);
                        next += std::chrono::microseconds(33'333);
                        (void)device.send(MessageKind::VideoFrame, video_payload(i, clip.units[i]));
                    }
                    std::this_thread::sleep_for(1s);
                    (void)device.send(MessageKind::MirrorStop);
                    const auto deadline = std::chrono::steady_clock::now() + 60s;
                    while (!counted && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(50ms);
                    report = "sent";
                } catch (const std::exception& e) {
                    report = e.what();
                }
                if (!counted) kill(pid, SIGTERM);
            });
        };
        auto r = run_process({VORLANA_EXE}, o);
        if (worker.joinable()) worker.join();
        return report + "\x1e" + encode(r);
    });
    ASSERT_TRUE(text) << "could not enter a private network namespace";
    const auto cut = text->find('\x1e');
    ASSERT_NE(cut, std::string::npos);
    const ProcessResult r = decode(text->substr(cut + 1));
    SCOPED_TRACE(text->substr(0, cut) + r.err);
    EXPECT_EQ(text->substr(0, cut), "sent");
    const auto at = r.err.find("Yansıtma bitti: ");
    ASSERT_NE(at, std::string::npos);
    uint64_t arrived = 0, presented = 0;
    std::istringstream counts(r.err.substr(at + std::string("Yansıtma bitti: ").size()));
    std::string word;
    counts >> arrived >> word >> word >> presented;
    // Each picture reached the queue; at least one, and never more than arrived, was presented.
    EXPECT_EQ(arrived, 60u);
    EXPECT_GE(presented, 1u);
    EXPECT_LE(presented, arrived);
}

}  // namespace
}  // namespace vorlana::test
