// render_screens [output folder]: paints every state of the idle and connected screens and of
// the dialogs, at scale 1 (1920 × 1080) and 1.5 (2880 × 1620), and writes each as the board
// shows it (the interface over the black background) to a PNG. Default folder: "screens".

#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "connection/invitation.hpp"
#include "screen/painter.hpp"
#include "screen/png.hpp"

namespace {

using namespace vorlana;
using Clock = std::chrono::steady_clock;

// One screen state: set changes only what differs from idle_base, and name becomes the first part
// of the PNG's file name.
struct Sample {
    std::string name;
    std::function<void(ScreenInput&)> set;
};

// Builds the QR code from fixed values, so that the same arguments encode the same invitation in
// each run. If encoding fails the result is an empty matrix, and the sample is painted with that.
QrMatrix sample_qr(bool pin, bool hotspot) {
    InvitationValues v;
    v.addresses = {"10.0.0.5", "192.168.1.20"};
    // The hotspot's address goes to the front, ahead of the two network addresses.
    if (hotspot) v.addresses.insert(v.addresses.begin(), "192.168.137.1");
    v.port = 47800;
    for (size_t i = 0; i < 16; ++i) {
        // The bytes run 0x00, 0x11, 0x22 up to 0xFF at i = 15, so the product still fits in a
        // byte.
        v.pairing_code[i] = static_cast<uint8_t>(0x11 * i);
        v.board_id[i] = static_cast<uint8_t>(0xF0 - i);
    }
    v.board_name = "Fen Lisesi 9-B";
    // Same network name and password as in the hotspot samples below, so the code and the text on
    // the screen agree.
    if (hotspot) v.hotspot = HotspotState::Active{"Vorlana-Fen-Lisesi-9-B", "abcdefghjkmnpqrs"};
    v.pin_set = pin;
    auto qr = encode_invitation_qr(invitation_url(v));
    return qr ? *qr : QrMatrix{};
}

// The common starting point of all samples: an idle board with three paired devices, a ready
// decoder and a QR code without PIN or hotspot. A sample that needs another QR code replaces it.
ScreenInput idle_base(uint32_t w, uint32_t h, float s, Clock::time_point now) {
    ScreenInput in;
    in.now = now;
    in.width = w;
    in.height = h;
    in.scale = s;
    // A fixed date and time keep the clock the same in every run: Tuesday 15 December 2026, 09:05.
    // tm counts years from 1900 and months from 0, and the weekday is given by hand because
    // nothing here derives it.
    std::tm t{};
    t.tm_year = 2026 - 1900;
    t.tm_mon = 11;
    t.tm_mday = 15;
    t.tm_wday = 2;
    t.tm_hour = 9;
    t.tm_min = 5;
    in.local_time = t;
    in.anim.anim_clock = 0.15f;
    in.pairing.board_name = "Fen Lisesi 9-B";
    in.pairing.paired_count = 3;
    const QrMatrix qr = sample_qr(false, false);
    in.pairing.qr_modules = qr.modules;
    in.pairing.qr_width = qr.width;
    in.pairing.decoder_status.value = DecoderStatus::Ready{DecoderKind::media_foundation_cpu()};
    return in;
}

// Deadlines are offsets from now, the same instant that idle_base puts into the input, so the time
// left is exact: 60 seconds for a short code, whatever the real clock says.
std::vector<Sample> samples(Clock::time_point now) {
    // Replaces the matrix, its width and the PIN flag together, so that the flag matches what the
    // code was encoded with.
    auto with_qr = [](ScreenInput& in, bool pin, bool hotspot) {
        const QrMatrix qr = sample_qr(pin, hotspot);
        in.pairing.qr_modules = qr.modules;
        in.pairing.qr_width = qr.width;
        in.pairing.pin_set = pin;
    };
    return {
        {"idle", [](ScreenInput&) {}},
        {"idle-pin", [&](ScreenInput& in) { with_qr(in, true, false); }},
        {"idle-intro-half", [](ScreenInput& in) { in.anim.intro = 0.5f; }},
        {"idle-hotspot-starting",
         [now](ScreenInput& in) {
             in.anim.switch_on = true;
             // Part of the way between the ends, to show the knob in motion.
             in.anim.switch_knob = 0.6f;
             in.pairing.hotspot_state.value = HotspotState::Starting{};
             in.pairing.wifi_busy_until = now + std::chrono::seconds(20);
             in.anim.anim_clock = 1.3f;
         }},
        {"idle-hotspot-on",
         [&](ScreenInput& in) {
             in.anim.switch_on = true;
             in.anim.switch_knob = 1.0f;
             in.pairing.hotspot_state.value = HotspotState::Active{"Vorlana-Fen-Lisesi-9-B", "abcdefghjkmnpqrs"};
             with_qr(in, false, true);
         }},
        {"idle-hotspot-stopping",
         [](ScreenInput& in) {
             // The knob is on its way back while the hotspot state is still Active. The QR code
             // stays the base one, without the hotspot address.
             in.anim.switch_knob = 0.3f;
             in.pairing.hotspot_state.value = HotspotState::Active{"Vorlana-Fen-Lisesi-9-B", "abcdefghjkmnpqrs"};
         }},
        {"idle-hotspot-failed",
         [](ScreenInput& in) {
             in.pairing.hotspot_state.value = HotspotState::Failed{"Bu bilgisayarda Wi-Fi bağdaştırıcısı yok"};
         }},
        {"idle-no-qr-regenerating",
         [now](ScreenInput& in) {
             // Modules and width are cleared together, since the width describes the modules.
             in.pairing.qr_modules.clear();
             in.pairing.qr_width = 0;
             in.pairing.wifi_busy_until = now + std::chrono::seconds(5);
         }},
        {"idle-decoder-downloading",
         [](ScreenInput& in) {
             in.pairing.decoder_status.value = DecoderStatus::Downloading{};
             // Also covers a board with no paired device; the next sample covers exactly one,
             // where the base has three.
             in.pairing.paired_count = 0;
         }},
        {"idle-decoder-failed",
         [](ScreenInput& in) {
             in.pairing.decoder_status.value = DecoderStatus::Failed{"sunucuya bağlanılamadı"};
             in.pairing.paired_count = 1;
         }},
        {"idle-decoder-openh264",
         [](ScreenInput& in) {
             in.pairing.decoder_status.value = DecoderStatus::Ready{DecoderKind::downloaded_openh264("/tmp/x.so")};
         }},
        {"idle-long-name",
         [](ScreenInput& in) { in.pairing.board_name = "Atatürk Anadolu Lisesi Fizik Laboratuvarı Akıllı Tahtası"; }},
        {"idle-short-code",
         [now](ScreenInput& in) {
             ShortCodeRequest r;
             r.device_name = "Öğretmen Masası PC";
             r.expires_at = now + std::chrono::seconds(60);
             r.code = {'4', '8', '2', '9', '1', '7'};
             in.pairing.short_code = r;
         }},
        {"idle-short-code-long-name",
         [now](ScreenInput& in) {
             ShortCodeRequest r;
             // Forty of a very wide letter, to push the device name to its widest.
             r.device_name = std::string(40, 'W');
             r.expires_at = now + std::chrono::seconds(60);
             r.code = {'4', '8', '2', '9', '1', '7'};
             in.pairing.short_code = r;
         }},
        {"connected", [](ScreenInput& in) { in.status = ConnectionStatus::connected("Ayşe Yılmaz"); }},
        {"connected-intro-half",
         [](ScreenInput& in) {
             in.status = ConnectionStatus::connected("Ayşe Yılmaz");
             in.anim.intro = 0.5f;
         }},
        {"connected-phone-asleep",
         [](ScreenInput& in) {
             in.status = ConnectionStatus::connected("ismail öztürk");
             in.anim.phone_waiting = true;
         }},
        {"connected-suspended",
         [](ScreenInput& in) {
             in.status = ConnectionStatus::connected("Ayşe Yılmaz");
             // Set along with suspended, so this state differs from the phone-asleep sample by
             // that one flag.
             in.anim.phone_waiting = true;
             in.anim.suspended = true;
         }},
        {"connected-pressed",
         [](ScreenInput& in) {
             in.status = ConnectionStatus::connected("Ayşe Yılmaz");
             in.anim.pressed = true;
             in.anim.pressed_alpha = 1.0f;
             // The zero width is a marker: main looks for it, paints once to learn where the
             // button lies, and fills in the real rectangle.
             in.anim.pressed_rect = Rect{0, 0, 0, 0};  // set after the first paint
         }},
        {"shutdown",
         [now](ScreenInput& in) {
             in.status = ConnectionStatus::connected("Ayşe Yılmaz");
             in.pairing.shutdown_deadline = now + std::chrono::milliseconds(9200);
             // A short code request is pending at the same time as the countdown, so the picture
             // shows which of the two is drawn. Its code is left at the default.
             ShortCodeRequest r;
             r.device_name = "hidden behind the countdown";
             r.expires_at = now + std::chrono::seconds(60);
             in.pairing.short_code = r;
         }},
    };
}

// Returns false after printing the reason, so the caller can go on with the remaining pictures.
bool write(const std::filesystem::path& path, const Canvas& canvas) {
    auto png = encode_composited_png(canvas, pack_rgb(0, 0, 0));
    if (!png) {
        std::fprintf(stderr, "%s: %s\n", path.c_str(), png.error().chain().c_str());
        return false;
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(png->data()), static_cast<std::streamsize>(png->size()));
    // A file that could not be opened is noticed here too, because writing to an unopened stream
    // sets its error state.
    if (!out) {
        std::fprintf(stderr, "%s: yazılamadı\n", path.c_str());
        return false;
    }
    std::printf("%s\n", path.c_str());
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const std::filesystem::path folder = argc > 1 ? argv[1] : "screens";
    std::error_code ec;
    // The error is not examined: if the folder is missing after this, each write reports its own
    // failure.
    std::filesystem::create_directories(folder, ec);
    auto fonts = load_ui_fonts();
    if (!fonts) {
        std::fprintf(stderr, "Error: %s\n", fonts.error().chain().c_str());
        return 1;
    }
    bool ok = true;
    struct Size {
        uint32_t w, h;
        float s;
        const char* tag;
    };
    // One instant for every paint, so the countdowns show the same values however long
    // painting takes.
    const Clock::time_point now = Clock::now();
    // The second size is the first times 1.5 (1920 × 1.5 = 2880, 1080 × 1.5 = 1620), so both have
    // the same room in unscaled units.
    for (const Size size : {Size{1920, 1080, 1.0f, "s1"}, Size{2880, 1620, 1.5f, "s1.5"}}) {
        for (const Sample& sample : samples(now)) {
            // Each sample starts from a fresh input, so nothing carries over from the one before.
            ScreenInput in = idle_base(size.w, size.h, size.s, now);
            sample.set(in);
            if (in.anim.pressed && in.anim.pressed_rect.width == 0) {
                // Tint whatever the screen offers last (the disconnect button).
                const ScreenLayout first = draw_screen(in, *fonts);
                // The regions exist only after a paint, hence the extra one. With no regions the
                // rectangle stays empty and the second paint goes ahead anyway.
                if (!first.regions.empty()) in.anim.pressed_rect = first.regions.back().rect;
            }
            const ScreenLayout layout = draw_screen(in, *fonts);
            // The &= does not short-circuit, so a failure leaves the other pictures to be written
            // and still makes the exit code 1. Names come out as idle-s1.png and idle-s1.5.png;
            // the tag keeps the two sizes from overwriting each other.
            ok &= write(folder / fmt::format("{}-{}.png", sample.name, size.tag), layout.canvas);
        }
    }
    return ok ? 0 : 1;
}
