// The overlays above the screens, in painting order: pressed tint, short-code dialog, shutdown
// dialog; and the notice chip that the mirroring screen places.

#include "screen/dialogs.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>

#include "screen/elements.hpp"
#include "screen/paint_memo.hpp"
#include "screen/palette.hpp"
#include "screen/text.hpp"

namespace vorlana {
namespace {

using namespace palette;

constexpr std::string_view kShortCodeTitle = "Öğretmen bilgisayarı eklenmek istiyor";
constexpr std::string_view kShortCodePrompt = "Bilgisayardaki programa bu kodu yazın:";
constexpr std::string_view kReject = "Reddet";
constexpr std::string_view kShuttingDown = "Bilgisayar kapatılıyor";
constexpr std::string_view kShutdownWarning =
    "Öğretmen kapatma istedi. Açık programlardaki kaydedilmemiş çalışmalar kaybolur.";
constexpr std::string_view kCancel = "İptal";
// Stands in for any code that is not exactly six digits.
constexpr std::string_view kNoCode = "------";
// The time that fills the whole expiry bar; a request with longer to live shows a full bar until
// it drops below this.
constexpr float kShortCodeSeconds = 120.0f;
// The computer's name fits in one line as wide as the expiry bar, well inside the card.
constexpr float kShortCodeNameWidth = 500.0f;

// Keeps only the regions the dialog leaves pressable and makes the whole window swallow the rest.
void cover_window(PaintContext& ctx, bool keep_cancel) {
    auto& regions = ctx.layout.regions;
    std::erase_if(regions, [&](const HitRegion& r) {
        return !(keep_cancel && r.kind == static_cast<uint8_t>(UiActionKind::CancelShutdown));
    });
    ctx.layout.blockers.push_back(Rect{0, 0, ctx.W, ctx.H});
    // Nothing behind a dialog may take a press: no file row, no width slider.
    ctx.layout.files_list.reset();
    // The slider is described by several separate fields, so all of them are zeroed together and
    // no stale hit box or track remains.
    ctx.layout.slider_present = 0;
    ctx.layout.slider_hit = Rect{};
    ctx.layout.slider_track_x = 0;
    ctx.layout.slider_track_length = 0;
}

float seconds_until(std::chrono::steady_clock::time_point when, std::chrono::steady_clock::time_point now) {
    return std::chrono::duration<float>(when - now).count();
}

}  // namespace

// Splits the code for reading aloud or copying: "123456" becomes "123 456". The length is tested
// first, so both substr calls stay within the text.
std::string short_code_display(std::string_view code) {
    const bool digits =
        code.size() == 6 && std::all_of(code.begin(), code.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (!digits) return std::string(kNoCode);
    return fmt::format("{} {}", code.substr(0, 3), code.substr(3));
}

// Rounds up, so 9.2 s left shows 10 and 0 appears only once the deadline is reached. The cap comes
// before the narrowing cast, which would otherwise wrap a very distant deadline to a small number.
uint32_t shutdown_seconds_left(std::chrono::steady_clock::time_point deadline,
                               std::chrono::steady_clock::time_point now) {
    const auto left = deadline - now;
    if (left <= std::chrono::steady_clock::duration::zero()) return 0;
    const auto secs = std::chrono::ceil<std::chrono::seconds>(left).count();
    return static_cast<uint32_t>(std::min<int64_t>(secs, UINT32_MAX));
}

// Slides the chip down into place while it fades in, both on the same cubic ease-out. At fade 0.5,
// e is 0.875, so the chip sits 1.75 units above `position`; at 1 it rests there.
void draw_notice_chip(Canvas& canvas, const UiFonts& fonts, std::string_view text, float fade, float position, float bw,
                      float s) {
    const float n = std::clamp(fade, 0.0f, 1.0f);
    const float k = 1 - n;
    const float e = 1 - k * k * k;
    const float top = position - 14 * s * (1 - e);
    draw_chip(canvas, fonts, top, text, bw, s);
    // Fading scales the alpha of pixels already on the canvas, so it must follow draw_chip, and it
    // also affects whatever lies behind the chip in this box. The box is worked out here from the
    // text width, so it has to agree with the size draw_chip paints. A fully shown chip skips the
    // step.
    if (n < 1) {
        const float cw = 48 * s + measure_text(fonts.bold, text, 19 * s);
        fade_rect(canvas, bw / 2 - cw / 2, top, cw, 46 * s, e);
    }
}

void draw_pressed_tint(PaintContext& ctx) {
    const ScreenAnimations& a = ctx.in.anim;
    // Written as a negated comparison so that a NaN alpha also draws nothing.
    if (!a.pressed || !(a.pressed_alpha > 0)) return;
    const Rect& r = a.pressed_rect;
    // A square target is taken for a round button and gets a circle; others get corners of a fifth
    // of their height, 11.2 for a height of 56.
    const float radius = r.width == r.height ? r.height * 0.5f : r.height * 0.2f;
    tint_rounded_rect(ctx.canvas(), r.x, r.y, r.width, r.height, radius, kWhite, 0.22f * a.pressed_alpha);
}

void draw_short_code_dialog(PaintContext& ctx) {
    const auto& request = ctx.in.pairing.short_code;
    if (!request) return;
    Canvas& cv = ctx.canvas();
    const UiFonts& fonts = ctx.fonts;
    const float W = ctx.W;
    const float H = ctx.H;
    const float s = ctx.s;
    // An expired request keeps its dialog with an empty bar; the dialog goes only when the request
    // itself is gone.
    const float r = std::max(seconds_until(request->expires_at, ctx.in.now), 0.0f);
    const float q = r / kShortCodeSeconds;

    const float x = (W - 620 * s) / 2;
    const float y = (H - 400 * s) / 2;
    const std::string name = ellipsize_text(fonts.bold, request->device_name, 32 * s, kShortCodeNameWidth * s);
    const std::string code = short_code_display(request->code_text());
    // The veil over the whole window and the card with its texts stay the same while the
    // request stands; only the bar below them shrinks.
    MemoKey key;
    // Every value the painter below depends on has to be in this key, or an outdated backdrop
    // could be shown. x and y follow from W, H and s. The expiry time stays out, because it would
    // change the key on each frame.
    key.add_canvas(cv).add(W).add(H).add(s).add(name).add(code);
    paint_memo(cv, MemoSlot::ShortCodeBackdrop, key, Rect{0, 0, W, H}, [&] {
        shade_rect(cv, 0, 0, W, H, kBlack, 0.45f);
        fill_wood_framed_slate(cv, x, y, 620 * s, 400 * s, 26 * s, false, x + 12 * s, y + 12 * s, 596 * s, 376 * s,
                               17.6f * s, kSlate);
        draw_text_centered(cv, fonts.regular, kShortCodeTitle, W / 2, y + 62 * s, 20 * s, kSecondary);
        draw_text_centered(cv, fonts.bold, name, W / 2, y + 108 * s, 32 * s, kChalkWhite);
        draw_text_centered(cv, fonts.regular, kShortCodePrompt, W / 2, y + 154 * s, 20 * s, kSecondary);
        draw_text_centered(cv, fonts.bold, code, W / 2, y + 250 * s, 88 * s, kGold);
    });

    const float bar_x = x + 60 * s;
    const float bar_y = y + 280 * s;
    // Drawn after the backdrop so that it lands on top of it. With 30 s left, q is 0.25 and the
    // gold part is 125 of 500 units long.
    draw_chalk_line(cv, bar_x, bar_y, bar_x + 500 * s, bar_y, 2 * s, kSecondary, 0.4f);
    if (q > 0) draw_chalk_line(cv, bar_x, bar_y, bar_x + 500 * s * std::min(q, 1.0f), bar_y, 4 * s, kGold, 1.0f);

    // Keeps a CancelShutdown region that is already in the list pressable while this dialog is up.
    cover_window(ctx, true);
    const Rect button{W / 2 - 100 * s, y + 318 * s, 200 * s, 56 * s};
    draw_button(cv, fonts, button.x, button.y, button.width, button.height, kReject, kRed, s);
    ctx.layout.regions.push_back(HitRegion::of(UiActionKind::RejectShortCode, button));
}

// Paints the countdown and its cancel button only; reaching 0 triggers nothing here, and the
// dialog stays while the deadline is set.
void draw_shutdown_dialog(PaintContext& ctx) {
    const auto& deadline = ctx.in.pairing.shutdown_deadline;
    if (!deadline) return;
    Canvas& cv = ctx.canvas();
    const UiFonts& fonts = ctx.fonts;
    const float W = ctx.W;
    const float H = ctx.H;
    const float s = ctx.s;
    const uint32_t n = shutdown_seconds_left(*deadline, ctx.in.now);

    draw_chalkboard(cv, fonts, W, H, s);
    draw_text_centered(cv, fonts.bold, kShuttingDown, W / 2, 0.3f * H, 36 * s, kChalkWhite);
    draw_text_centered(cv, fonts.bold, fmt::format("{}", n), W / 2, 0.3f * H + 110 * s, 120 * s, kGold);
    draw_text_centered(cv, fonts.regular, kShutdownWarning, W / 2, 0.3f * H + 160 * s, 18 * s, kSecondary);

    // Passing false clears every earlier region, including the reject button of a short-code
    // dialog painted before, so the cancel button added below is the only one left.
    cover_window(ctx, false);
    const Rect button{W / 2 - 120 * s, 0.3f * H + 200 * s, 240 * s, 64 * s};
    draw_button(cv, fonts, button.x, button.y, button.width, button.height, kCancel, kRed, s);
    ctx.layout.regions.push_back(HitRegion::of(UiActionKind::CancelShutdown, button));
}

}  // namespace vorlana
