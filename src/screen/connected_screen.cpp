// The screen of a connected teacher device that does not mirror: avatar, name, status pill,
// two lines of explanation, the disconnect button and the full files panel.

#include <algorithm>
#include <string>

#include "screen/elements.hpp"
#include "screen/palette.hpp"
#include "screen/screens.hpp"
#include "screen/text.hpp"

namespace vorlana {
namespace {

using namespace palette;

constexpr std::string_view kDisconnect = "Bağlantıyı kes";

// One row of the status pill: its title, the colour shared by outline, dot and title, and the two
// explanation lines below. The views point at string literals, so they stay valid for the whole
// run.
struct StatusVariant {
    std::string_view title;
    uint32_t color;
    std::string_view first;
    std::string_view second;
};

constexpr StatusVariant kSuspended{"Bağlantı koptu", kGold, "Öğretmen cihazı yeniden bağlanıyor;",
                                   "dosyalar korunuyor."};
constexpr StatusVariant kPhoneAsleep{"Telefon uyku modunda", kGold, "Bağlantı korunuyor;",
                                     "telefonun kilidi açılınca devam edilir."};
constexpr StatusVariant kConnected{"Bağlı", kGreen, "Telefondan veya bilgisayardan ekranı yansıtabilir,",
                                   "dosya gönderebilir veya sayaç başlatabilirsiniz."};

}  // namespace

// Paints back to front and places each element relative to the one above it: avatar, name, pill,
// text, button. The intro progress p staggers their appearance. Besides pixels, it fills the file
// list area and the hit regions in ctx.layout.
void draw_connected_screen(PaintContext& ctx) {
    Canvas& cv = ctx.canvas();
    const UiFonts& fonts = ctx.fonts;
    const ScreenAnimations& anim = ctx.in.anim;
    const std::string& peer = ctx.in.status.peer_name;
    const float W = ctx.W;
    const float H = ctx.H;
    const float s = ctx.s;
    const float P = ctx.P;
    const float p = anim.intro;
    // Centre of the space left of the files panel: with W = 1920 and P = 420 it is 750.
    const float cx = 0.5f * (W - P);
    const float cy = 0.38f * H;

    draw_chalkboard(cv, fonts, W, H, s);
    ctx.layout.files_list = draw_files_panel(cv, ctx.layout.regions, fonts, Rect{W - P, 0, P, H}, 0, ctx.in.files,
                                             anim.file_glow, s, false);
    {
        IntroWipe wipe(cv, p, 0.0f, 0.3f, 0.0f, W - P);
        draw_clock(cv, fonts, W - P, s, ctx.local_time());
    }

    {
        // The ring is half drawn at p = 0.175 and complete from p = 0.35 on.
        RevealScope reveal(cv, std::clamp(p / 0.35f, 0.0f, 1.0f));
        // A radius of half the side makes the box a circle. Seeding from the name gives a device
        // the same wobble on every repaint.
        draw_chalk_outline(cv, cx - 64 * s, cy - 64 * s, 128 * s, 128 * s, 64 * s, kGold, 2.2f * s, fnv1a_32(peer));
    }
    {
        IntroWipe wipe(cv, p, 0.25f, 0.2f, cx - 64 * s, cx + 64 * s);
        draw_glow(cv, cx, cy, 153.6f * s, pack_rgb(200, 216, 204), 0.08f);
        fill_chalk_rounded_rect(cv, cx - 64 * s, cy - 64 * s, 128 * s, 128 * s, 64 * s, kGold, 0.12f);
        std::string initials;
        name_initials(peer, 2, initials);
        draw_text_centered(cv, fonts.bold, initials, cx, cy + 20 * s, 56 * s, kGold);
    }

    const float yN = cy + 122 * s;
    {
        // Shortened to leave 40 * s free on either side, then measured again, since centring and
        // wipe need the width of the text really drawn.
        const std::string name = ellipsize_text(fonts.bold, peer, 40 * s, W - P - 80 * s);
        const float w = measure_text(fonts.bold, name, 40 * s);
        IntroWipe wipe(cv, p, 0.4f, 0.22f, cx - w / 2, cx + w / 2);
        draw_text(cv, fonts.bold, name, cx - w / 2, yN, 40 * s, kChalkWhite, 1.0f);
    }

    // Suspension wins when both flags are set.
    const StatusVariant& v = anim.suspended ? kSuspended : anim.phone_waiting ? kPhoneAsleep : kConnected;
    const float tw = measure_text(fonts.bold, v.title, 20 * s);
    // The dot starts 18 * s in and is 12 * s wide, the title follows at 40 * s, which leaves 18 *
    // s of padding on the right too.
    const float wp = 36 * s + 12 * s + 10 * s + tw;
    const float xp = cx - wp / 2;
    const float yp = yN + 22 * s;
    const float ym = yp + 21 * s;
    {
        // Negative before p = 0.55, hence the clamp; complete at p = 0.72.
        RevealScope reveal(cv, std::clamp((p - 0.55f) / 0.17f, 0.0f, 1.0f));
        draw_chalk_outline(cv, xp, yp, wp, 42 * s, 21 * s, v.color, 1.3f * s, fnv1a_32(v.title));
    }
    {
        IntroWipe wipe(cv, p, 0.6f, 0.12f, 14 * s, W - P);
        fill_chalk_rounded_rect(cv, xp + 18 * s, ym - 6 * s, 12 * s, 12 * s, 6 * s, v.color, 0.95f);
        draw_text(cv, fonts.bold, v.title, xp + 40 * s, ym + 6 * s, 20 * s, v.color, 1.0f);
    }
    const float first = yp + 80 * s;
    const float second = first + 26 * s;
    {
        IntroWipe wipe(cv, p, 0.66f, 0.14f, 14 * s, W - P);
        draw_text_centered(cv, fonts.regular, v.first, cx, first, 18 * s, kSecondary);
    }
    {
        IntroWipe wipe(cv, p, 0.72f, 0.14f, 14 * s, W - P);
        draw_text_centered(cv, fonts.regular, v.second, cx, second, 18 * s, kSecondary);
    }

    // Kept outside the reveal block because the painted button and its hit region must share this
    // rectangle.
    const Rect button{cx - 120 * s, second + 40 * s, 240 * s, 56 * s};
    {
        RevealScope reveal(cv, std::clamp((p - 0.8f) / 0.2f, 0.0f, 1.0f));
        draw_button(cv, fonts, button.x, button.y, button.width, button.height, kDisconnect, kRed, s);
    }
    // Registered at full size on every paint, whatever p is.
    ctx.layout.regions.push_back(HitRegion::of(UiActionKind::Disconnect, button));
}

}  // namespace vorlana
