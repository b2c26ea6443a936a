// The pairing screen shown while no teacher device is connected: the board's name and the
// network switch on the left, the QR invitation card on the right, the decoder line below.

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "screen/elements.hpp"
#include "screen/paint_memo.hpp"
#include "screen/palette.hpp"
#include "screen/screens.hpp"
#include "screen/text.hpp"

namespace vorlana {
namespace {

using namespace palette;

constexpr std::string_view kIntroduction =
    "Öğretmenler telefondaki veya bilgisayardaki Lumitra ile bu tahtaya bağlanır.";
constexpr std::string_view kLocalNetwork = "Yerel ağ";
constexpr std::string_view kDirectWifi = "Doğrudan Wi-Fi";
constexpr std::string_view kHotspotStopping = "Tahtanın Wi-Fi ağı kapatılıyor…";
constexpr std::string_view kHotspotOff = "Okulun ağı üzerinden bağlanılır. Öğretmen cihazı ve tahta aynı ağda olmalı.";
constexpr std::string_view kHotspotStarting = "Tahtanın Wi-Fi ağı açılıyor…";
// Filled through fmt::runtime, so the placeholders are not checked at compile time; one without a
// matching argument throws when the line is drawn.
constexpr std::string_view kHotspotActive = "Tahtanın Wi-Fi ağı açık: {}";
constexpr std::string_view kHotspotFailed = "Doğrudan Wi-Fi açılamadı: {}";
constexpr std::string_view kNoPairedDevice = "Henüz eşleşmiş cihaz yok.";
constexpr std::string_view kPairedDevices = "{} öğretmen cihazı eşleşmiş";
constexpr std::string_view kAddPhone = "Telefon ekle";
constexpr std::string_view kRegenerating = "QR kodu yenileniyor…";
constexpr std::string_view kMaySeconds = "Birkaç saniye sürebilir";
constexpr std::string_view kInstruction = "Uygulamada \"Tahta ekle\"ye basıp okutun.";
constexpr std::string_view kNoPin = "PIN yok: okutan her telefon eklenebilir.";

constexpr uint32_t kPaper = pack_rgba(250, 250, 245, 255);
constexpr uint32_t kTape = pack_rgb(232, 222, 186);
constexpr uint32_t kModule = pack_rgba(20, 22, 24, 255);
constexpr uint32_t kAttribution = pack_rgb(150, 172, 156);

// Clamping comes before the cast because converting a float outside the range of uint8_t is
// undefined.
uint8_t ch(float v) {
    return static_cast<uint8_t>(std::clamp(std::round(v), 0.0f, 255.0f));
}

}  // namespace

// The order of the tests decides the text. A switch turned off while the network is still starting
// or active reads as stopping until the state catches up, and a failure is shown whichever way the
// switch stands.
IdleHotspotLine idle_hotspot_line(const HotspotState& state, bool switch_on) {
    if (!switch_on && (state.is_starting() || state.active())) return {std::string(kHotspotStopping), kSecondary, true};
    if (state.is_starting()) return {std::string(kHotspotStarting), kSecondary, true};
    if (const auto* a = state.active()) return {fmt::format(fmt::runtime(kHotspotActive), a->ssid), kLightBlue, false};
    if (const auto* f = state.failed()) return {fmt::format(fmt::runtime(kHotspotFailed), f->text), kRed, false};
    return {std::string(kHotspotOff), kSecondary, false};
}

std::string idle_paired_line(uint64_t count) {
    if (count == 0) return std::string(kNoPairedDevice);
    return fmt::format(fmt::runtime(kPairedDevices), count);
}

namespace {

// Two strips of tape at 45°, 68 long and 22 wide, holding the paper's top corners.
void draw_tape(Canvas& cv, float cx, float cy, float s, bool rising) {
    // Half of 68 times cos 45° is 24.04, and half of 22 times cos 45° is 7.78.
    const float a = 24.04f * s;  // half the length along each axis
    const float b = 7.78f * s;   // half the width along each axis
    // y grows downwards, so a rising strip has a negative step along its length; the step across
    // takes the opposite sign to stay perpendicular.
    const float ay = rising ? -a : a;
    const float by = rising ? b : -b;
    // The corners run around the outline in order; swapping two would make the polygon cross
    // itself.
    const PointF corners[] = {
        {cx + a + b, cy + ay + by}, {cx + a - b, cy + ay - by}, {cx - a - b, cy - ay - by}, {cx - a + b, cy - ay + by}};
    fill_polygon(cv, corners, kTape);
}

}  // namespace

// The paper's shadow: the same pixels as shade_rect(xc + 5s, y + 7s, Q, Q) followed by the
// paper, without blending the large part of the shadow that the paper then overwrites.
void shade_under_paper(Canvas& cv, float xc, float y, float Q, float s) {
    // Both helpers cut to whole pixels and turn negative or NaN values into 0; end also stops at
    // the canvas edge.
    auto start = [](float v) { return v > 0 ? std::floor(v) : 0.0f; };
    auto end = [](float v, uint32_t limit) {
        return std::min(static_cast<float>(limit), v > 0 ? std::floor(v) : 0.0f);
    };
    const float c0 = start(xc + 5 * s), c1 = end(xc + 5 * s + Q, cv.width);
    const float r0 = start(y + 7 * s), r1 = end(y + 7 * s + Q, cv.height);
    // Rows and columns of the paper farther than its corner radius from its corners are
    // overwritten whatever the shadow left there.
    const float k = std::ceil(3 * s) + 1;
    // The inset k must stay larger than the corner radius of 3s with which draw_idle_screen paints
    // the paper, or unshaded corner pixels would show.
    const float pc0 = start(xc) + k, pc1 = end(xc + Q, cv.width) - k;
    const float pr0 = start(y) + k, pr1 = end(y + Q, cv.height) - k;
    // The part of the shadow that may be skipped is the overlap of shadow and inner paper. With s
    // = 1, xc = 100, y = 50 and Q = 400 on a large enough canvas, it spans columns 105 to 496 and
    // rows 57 to 446, leaving a strip 11 rows high below and one 9 columns wide on the right.
    const float ic0 = std::max(c0, pc0), ic1 = std::min(c1, pc1);
    const float ir0 = std::max(r0, pr0), ir1 = std::min(r1, pr1);
    if (!(c0 < c1 && r0 < r1)) return;
    // Without such an overlap there is nothing to leave out, and the whole shadow is blended.
    if (!(ic0 < ic1 && ir0 < ir1)) {
        shade_rect(cv, c0, r0, c1 - c0, r1 - r0, kBlack, 0.3f);
        return;
    }
    // The four bands meet without overlapping, since a pixel shaded twice would come out too dark.
    // The side bands cover only the rows between the top and bottom ones.
    shade_rect(cv, c0, r0, c1 - c0, ir0 - r0, kBlack, 0.3f);
    shade_rect(cv, c0, ir1, c1 - c0, r1 - ir1, kBlack, 0.3f);
    shade_rect(cv, c0, ir0, ic0 - c0, ir1 - ir0, kBlack, 0.3f);
    shade_rect(cv, ic1, ir0, c1 - ic1, ir1 - ir0, kBlack, 0.3f);
}

// Sizes are fixed first, then the left column is drawn downwards, each text block returning the y
// from which the next is placed, so a longer hotspot message pushes everything below it. The frame
// follows its contents because its height is known only then, and the card is placed last against
// that height.
void draw_idle_screen(PaintContext& ctx) {
    Canvas& cv = ctx.canvas();
    const UiFonts& fonts = ctx.fonts;
    const PairingPanelInfo& info = ctx.in.pairing;
    const ScreenAnimations& anim = ctx.in.anim;
    const float W = ctx.W;
    const float H = ctx.H;
    const float s = ctx.s;
    const float p = anim.intro;

    // 42% of the height, held between 170s and 400s. For a 1920 by 1080 window with s = 1 this
    // gives Q = 400, Lw = 640, x0 = 408 and xc = 1112.
    const float Q = std::max(170 * s, std::min(400 * s, 0.42f * H));
    const float Lw = std::max(380 * s, std::min(640 * s, W - 28 * s - 128 * s - Q));
    const float x0 = (W - (64 * s + Lw + Q)) / 2;
    const float cl = x0 + Lw / 2;
    const float xc = x0 + Lw + 64 * s;
    const float cc = xc + Q / 2;
    const float Hc = 52 * s + Q + 84 * s;
    // The left column counts as 400s high here, as its real height is not yet known. In the same
    // window Hc is 536, so top is 272 and yL is 340.
    const float top = std::max((H - std::max(Hc, 400 * s)) / 2, 124 * s);
    const float yL = top + std::max(Hc - 400 * s, 0.0f) / 2;
    const float limit = Lw - 64 * s;

    draw_chalkboard(cv, fonts, W, H, s);
    {
        IntroWipe wipe(cv, p, 0.0f, 0.3f, 0.0f, W);
        draw_clock(cv, fonts, W, s, ctx.local_time());
    }

    // Shortened with the same font and size as it is measured and drawn, because w also sets the
    // centring, the wipe and the underline.
    const std::string name = ellipsize_text(fonts.bold, info.board_name, 58 * s, limit);
    const float w = measure_text(fonts.bold, name, 58 * s);
    const float yN = yL + 84 * s;
    {
        IntroWipe wipe(cv, p, 0.1f, 0.32f, cl - w / 2, cl + w / 2);
        draw_text(cv, fonts.bold, name, cl - w / 2, yN, 58 * s, kChalkWhite, 1.0f);
    }
    {
        IntroWipe wipe(cv, p, 0.42f, 0.12f, cl - w / 2, cl + w / 2 + 2 * s);
        // Pieces about 6s long, at least two: a name 300 wide at s = 1 gets 50. Neighbouring
        // pieces share an end point, so the wave has no gaps.
        const int n = std::max(static_cast<int>(std::ceil(w / (6 * s))), 2);
        // The line climbs 4s from left to right, with a ripple of 1.5s laid over it.
        auto wave_y = [&](float t) { return yN + 12 * s - 4 * s * t + 1.5f * s * std::sin(9 * t); };
        for (int i = 0; i < n; ++i) {
            const float t0 = static_cast<float>(i) / static_cast<float>(n);
            const float t1 = static_cast<float>(i + 1) / static_cast<float>(n);
            draw_chalk_line(cv, cl - w / 2 + w * t0, wave_y(t0), cl - w / 2 + w * t1, wave_y(t1), 2.4f * s, kGold,
                            1.0f);
        }
    }

    float yT = 0;
    {
        IntroWipe wipe(cv, p, 0.48f, 0.14f, x0, x0 + Lw);
        yT = draw_centered_lines(fonts, limit, cl, cv, kIntroduction, yN + 50 * s, 18 * s, kSecondary);
    }

    const float yS = yT + 16 * s;
    {
        IntroWipe wipe(cv, p, 0.56f, 0.14f, x0, x0 + Lw);
        // L runs from 0 for the local network to 1 for direct Wi-Fi and drives the knob and all
        // the colours, so the two labels swap brightness as the knob travels: at L = 1 the left
        // red value is 240 - 56 = 184.
        const float L = ease_in_out_cubic(std::clamp(anim.switch_knob, 0.0f, 1.0f));
        const float w1 = measure_text(fonts.bold, kLocalNetwork, 22 * s);
        const float w2 = measure_text(fonts.bold, kDirectWifi, 22 * s);
        const float T = w1 + 14 * s + 64 * s + 14 * s + w2;
        const float x = cl - T / 2;
        // The middle of the 34s track, plus 0.3 of the text size to centre the letters on it.
        const float baseline = yS + 17 * s + 6.6f * s;
        draw_text(cv, fonts.bold, kLocalNetwork, x, baseline, 22 * s,
                  pack_rgb(ch(240 - 56 * L), ch(240 - 38 * L), ch(232 - 44 * L)), 1.0f);
        const float xt = x + w1 + 14 * s;
        if (L > 0) fill_chalk_rounded_rect(cv, xt, yS, 64 * s, 34 * s, 17 * s, kGold, 0.3f * L);
        draw_chalk_outline(cv, xt, yS, 64 * s, 34 * s, 17 * s,
                           pack_rgb(ch(184 + 64 * L), ch(202 + 20 * L), ch(188 - 68 * L)), 1.5f * s, 23);
        // The 24s knob keeps 5s of margin at both ends: 5 + 30 + 24 = 59 of the track's 64.
        fill_chalk_rounded_rect(cv, xt + 5 * s + 30 * s * L, yS + 5 * s, 24 * s, 24 * s, 12 * s, kChalkWhite, 0.95f);
        draw_text(cv, fonts.bold, kDirectWifi, xt + 78 * s, baseline, 22 * s,
                  pack_rgb(ch(184 + 56 * L), ch(202 + 38 * L), ch(188 + 44 * L)), 1.0f);
        // One region covers both labels and the track, with 10s of margin at the sides and 6s
        // above and below, so a press on either label toggles too. It is listed whatever the
        // intro's progress.
        ctx.layout.regions.push_back(
            HitRegion::of(UiActionKind::ToggleDirectWifi, Rect{x - 10 * s, yS - 6 * s, T + 20 * s, 46 * s}));
    }

    const float yH = yS + 72 * s;
    float yP = 0;
    {
        IntroWipe wipe(cv, p, 0.64f, 0.14f, x0, x0 + Lw);
        const IdleHotspotLine line = idle_hotspot_line(info.hotspot_state, anim.switch_on);
        if (line.spinner) {
            // A message that wraps is wider than its lines, so the width is capped to keep the
            // spinner beside the text.
            const float tw = std::min(measure_text(fonts.regular, line.text, 16 * s), limit);
            draw_spinner(cv, cl - 0.5f * tw - 18 * s, yH - 5.5f * s, 9 * s, anim.anim_clock, s);
        }
        yP = draw_centered_lines(fonts, limit, cl, cv, line.text, yH, 16 * s, line.color);
    }
    float yE = 0;
    {
        IntroWipe wipe(cv, p, 0.72f, 0.14f, x0, x0 + Lw);
        yE = draw_centered_lines(fonts, limit, cl, cv, idle_paired_line(info.paired_count), yP + 14 * s, 16 * s,
                                 kSecondary);
    }
    const float hL = yE + 22 * s - yL;
    {
        RevealScope reveal(cv, std::clamp(p / 0.45f, 0.0f, 1.0f));
        draw_chalk_outline(cv, x0, yL, Lw, hL, 26 * s, kSecondary, 1.5f * s, 7);
    }

    // When the left column turns out taller than the card, the card moves down by half the
    // difference: Hc = 536 and hL = 600 shift it by 32. Otherwise it stays at top.
    const float yC = top + (std::max(Hc, hL) - Hc) / 2;
    {
        const float tw = measure_text(fonts.bold, kAddPhone, 32 * s);
        IntroWipe wipe(cv, p, 0.15f, 0.25f, cc - tw / 2, cc + tw / 2);
        draw_text(cv, fonts.bold, kAddPhone, cc - tw / 2, yC + 30 * s, 32 * s, kGold, 1.0f);
    }

    // The card appears once the intro passes 0.25 and has landed at 0.55.
    const float q = std::clamp((p - 0.25f) / 0.3f, 0.0f, 1.0f);
    if (q > 0) {
        const float fall = 1 - q;
        // It starts 60s too high and slows as it lands: halfway through, only 60s · 0.125 = 7.5s
        // are left.
        const float y = yC + 52 * s - 60 * s * fall * fall * fall;
        const uint64_t n = info.qr_width;
        // An empty or short module grid skips the card, so the loops below never read past its
        // end.
        if (n > 0 && info.qr_modules.size() >= n * n) {
            MemoKey key;
            // Everything the painting lambda depends on has to be in the key, or an old picture
            // could be reused. While the card falls y changes the key; once it has landed the key
            // stays the same until the code or the layout changes.
            key.add_canvas(cv).add(xc).add(y).add(Q).add(s).add(n);
            key.add(std::string_view(reinterpret_cast<const char*>(info.qr_modules.data()), n * n));
            // The shadow, the paper and the tape reaching past the paper's corners.
            const Rect area{xc - 40 * s - 4, y - 40 * s - 4, Q + 80 * s + 8, Q + 80 * s + 8};
            // The tape sets the reach: centred 8s inside a corner and extending 24.04s + 7.78s, it
            // passes the edge by 23.82s, well within the 40s allowed.
            paint_memo(cv, MemoSlot::QrCard, key, area, [&] {
                // Leaves the area under the paper unshaded, so the opaque paper must follow at the
                // same position and size.
                shade_under_paper(cv, xc, y, Q, s);
                put_rounded_rect(cv, xc, y, Q, Q, 3 * s, kPaper);
                draw_tape(cv, xc + 8 * s, y + 8 * s, s, true);
                draw_tape(cv, xc + Q - 8 * s, y + 8 * s, s, false);
                // Whole pixels per module keep the edges sharp; the two extra modules widen the
                // quiet border. With Q = 400, s = 1 and n = 33, 356 / 35 rounds down to 10, so the
                // code is 330 wide with 35 left on each side.
                const float m = std::max(std::floor((Q - 44 * s) / static_cast<float>(n + 2)), 1.0f);
                const float side = static_cast<float>(n) * m;
                const float ox = std::round(xc + (Q - side) / 2);
                const float oy = std::round(y + (Q - side) / 2);
                for (uint64_t i = 0; i < n; ++i) {
                    for (uint64_t j = 0; j < n; ++j) {
                        // The grid is stored row by row; zero modules are left as bare paper.
                        if (info.qr_modules[i * n + j] == 0) continue;
                        put_rounded_rect(cv, ox + static_cast<float>(j) * m, oy + static_cast<float>(i) * m, m, m, 0,
                                         kModule);
                    }
                }
            });
        }
        // Only the presence of a value matters here, not the time in it. The cover is painted
        // outside the memo, so its moving bar does not force the code to be painted again.
        if (info.wifi_busy_until) {
            put_rounded_rect(cv, xc + 10 * s, y + 10 * s, Q - 20 * s, Q - 20 * s, 3 * s, kPaper);
            const float a = std::clamp(0.075f * Q, 15 * s, 24 * s);
            draw_text_centered(cv, fonts.bold, kRegenerating, cc, y + Q / 2 - 10 * s, a, pack_rgb(40, 48, 60));
            const float track_x = cc - 0.3f * Q;
            const float bar_y = y + Q / 2 + 14 * s;
            put_rounded_rect(cv, track_x, bar_y, 0.6f * Q, 10 * s, 5 * s, pack_rgba(226, 232, 240, 255));
            const float phase = 0.9f * anim.anim_clock;
            // Goes from 0 to 1 and back once per cycle, without a jump where the phase wraps.
            const float sweep = 0.5f - 0.5f * std::cos(2 * 3.14159265f * (phase - std::floor(phase)));
            // The bar's travel is the track less its own width, so it never leaves the track: for
            // Q = 400 a bar of 76.8 moves 163.2 within 240.
            put_rounded_rect(cv, track_x + (0.6f * Q - 0.192f * Q) * sweep, bar_y, 0.192f * Q, 10 * s, 5 * s,
                             pack_rgba(37, 99, 235, 255));
            draw_text_centered(cv, fonts.regular, kMaySeconds, cc, y + Q / 2 + 50 * s, std::max(0.75f * a, 13 * s),
                               pack_rgb(100, 116, 139));
        }
    }

    // Measured from yC, not from the falling y, so the instruction stands still while the card
    // drops.
    const float yI = yC + 52 * s + Q + 36 * s;
    {
        IntroWipe wipe(cv, p, 0.6f, 0.16f, xc - 60 * s, xc + Q + 60 * s);
        draw_text_centered(cv, fonts.regular, kInstruction, cc, yI, 17 * s, kChalkWhite);
    }
    if (!info.pin_set) {
        IntroWipe wipe(cv, p, 0.7f, 0.16f, xc - 60 * s, xc + Q + 60 * s);
        draw_text_centered(cv, fonts.regular, kNoPin, cc, yI + 26 * s, 16 * s, kSecondary);
    }

    // Anchored to the bottom edge and drawn outside any wipe, so the decoder's state is readable
    // from the first frame of the intro.
    if (const auto line = decoder_status_line(info.decoder_status)) {
        draw_text_centered(cv, fonts.regular, line->text, W / 2, H - 56 * s, 15 * s,
                           line->is_error ? kRed : kSecondary);
    }
    // Tested apart from the status line, so the attribution can appear without it, in its own row
    // 20s lower.
    if (decoder_needs_attribution(info.decoder_status)) {
        draw_text_centered(cv, fonts.regular, kOpenH264Attribution, W / 2, H - 36 * s, 12 * s, kAttribution);
    }
}

}  // namespace vorlana
