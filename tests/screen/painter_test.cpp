// The screen painter: the layout tables (worked out by tests/screen/expected_layout.py from
// the layout rules and the fonts' advance tables), the overlays' effect on the regions, the
// shared elements and the intro wipe.

#include "screen/painter.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "screen/dialogs.hpp"
#include "screen/elements.hpp"
#include "screen/palette.hpp"
#include "screen/screens.hpp"
#include "screen/text.hpp"

namespace vorlana {
namespace {

using Clock = std::chrono::steady_clock;

// Loaded on the first call and shared by the tests that follow, so the fonts are read once per
// process. The function returns a reference and has nothing to refer to when loading fails, so it
// records the error chain and aborts instead of returning.
const UiFonts& fonts() {
    static const UiFonts f = [] {
        auto r = load_ui_fonts();
        if (!r) {
            ADD_FAILURE() << r.error().chain();
            std::abort();
        }
        // The dereferenced result is an lvalue, so without the move the whole font set would be
        // copied into the static.
        return std::move(*r);
    }();
    return f;
}

// Gives a deterministic starting input: a fixed date and time, a fixed board name and a fixed now.
// The status is left at its default, which paints the idle screen; tests set the fields that they
// are about.
ScreenInput input(uint32_t w, uint32_t h, float s) {
    ScreenInput in;
    in.width = w;
    in.height = h;
    in.scale = s;
    std::tm t{};
    t.tm_mday = 15;
    // std::tm counts months from 0 and weekdays from Sunday as 0, so 11 with weekday 2 is a
    // Tuesday in December.
    t.tm_mon = 11;
    t.tm_wday = 2;
    t.tm_hour = 9;
    t.tm_min = 5;
    in.local_time = t;
    in.pairing.board_name = "Fen Lisesi 9-B";
    // An hour past the clock's epoch leaves room for instants on both sides of now, such as an
    // expiry one second ago. No test here waits for real time to pass.
    in.now = Clock::time_point{} + std::chrono::hours(1);
    return in;
}

// The expiry is an absolute instant, so callers derive it from their input's now. The default code
// is six digits, which the dialog can show; the device name has letters outside ASCII.
ShortCodeRequest short_code(Clock::time_point expires, std::array<char, 6> code = {'4', '8', '2', '9', '1', '7'}) {
    ShortCodeRequest r;
    r.device_name = "Öğretmen PC";
    r.expires_at = expires;
    r.code = code;
    return r;
}

// Regions hold their kind as a plain byte, and a scoped enum does not convert by itself, so
// expected kinds pass through this cast.
uint8_t kind(UiActionKind k) {
    return static_cast<uint8_t>(k);
}

// Compares with exact equality, without a tolerance, so the expected floats have to match to the
// last bit. The message spells out all eight numbers because a bare mismatch would not show which
// side moved.
void expect_rect(const Rect& got, const Rect& want, const char* what) {
    EXPECT_EQ(got, want) << what << ": got {" << got.x << ", " << got.y << ", " << got.width << ", " << got.height
                         << "} want {" << want.x << ", " << want.y << ", " << want.width << ", " << want.height << "}";
}

// One window size and scale with what it must produce. The table spells its floats in hexadecimal,
// which names the value without decimal rounding and so suits the exact comparison.
struct LayoutCase {
    uint32_t w, h;
    float s;
    // The width expected from files_panel_width; the first row's 0x1.a66666p+8 is 422.4, for a
    // window 1920 wide.
    float panel;
    // In canvas pixels, one rectangle for each state that the layout test steps through. The last
    // two are centred on the whole window: at 1280 wide the reject button is 200 wide and starts
    // at (1280 − 200) / 2 = 540, the cancel button is 240 wide and starts at 520.
    Rect toggle, disconnect, reject, cancel;
};
// script: python3 tests/screen/expected_layout.py
const LayoutCase kLayouts[] = {
    {1920,
     1080,
     1.0f,
     0x1.a666660000000p+8f,
     {0x1.1724180000000p+9f, 0x1.0b33340000000p+9f, 0x1.536fa00000000p+8f, 0x1.7000000000000p+5f},
     {0x1.3a66660000000p+9f, 0x1.5e33340000000p+9f, 0x1.e000000000000p+7f, 0x1.c000000000000p+5f},
     {0x1.ae00000000000p+9f, 0x1.4900000000000p+9f, 0x1.9000000000000p+7f, 0x1.c000000000000p+5f},
     {0x1.a400000000000p+9f, 0x1.0600000000000p+9f, 0x1.e000000000000p+7f, 0x1.0000000000000p+6f}},
    {1280,
     800,
     1.0f,
     0x1.19999a0000000p+8f,
     {0x1.0e48300000000p+8f, 0x1.8a66680000000p+8f, 0x1.536fa00000000p+8f, 0x1.7000000000000p+5f},
     {0x1.7b33340000000p+8f, 0x1.2900000000000p+9f, 0x1.e000000000000p+7f, 0x1.c000000000000p+5f},
     {0x1.0e00000000000p+9f, 0x1.0300000000000p+9f, 0x1.9000000000000p+7f, 0x1.c000000000000p+5f},
     {0x1.0400000000000p+9f, 0x1.b800000000000p+8f, 0x1.e000000000000p+7f, 0x1.0000000000000p+6f}},
    {2560,
     1440,
     1.5f,
     0x1.19999a0000000p+9f,
     {0x1.52b6240000000p+9f, 0x1.63cccc0000000p+9f, 0x1.fd276e0000000p+8f, 0x1.1400000000000p+6f},
     {0x1.9933340000000p+9f, 0x1.eb199a0000000p+9f, 0x1.6800000000000p+8f, 0x1.5000000000000p+6f},
     {0x1.1a80000000000p+10f, 0x1.c080000000000p+9f, 0x1.2c00000000000p+8f, 0x1.5000000000000p+6f},
     {0x1.1300000000000p+10f, 0x1.6e00000000000p+9f, 0x1.6800000000000p+8f, 0x1.8000000000000p+6f}},
    // Narrower than the two blocks: the left column keeps 380 and starts left of the window.
    {600,
     400,
     1.0f,
     0x1.1800000000000p+8f,
     {0x1.a906000000000p+3f, 0x1.57999c0000000p+8f, 0x1.536fa00000000p+8f, 0x1.7000000000000p+5f},
     {0x1.4000000000000p+5f, 0x1.ba00000000000p+8f, 0x1.e000000000000p+7f, 0x1.c000000000000p+5f},
     {0x1.9000000000000p+7f, 0x1.3e00000000000p+8f, 0x1.9000000000000p+7f, 0x1.c000000000000p+5f},
     {0x1.6800000000000p+7f, 0x1.4000000000000p+8f, 0x1.e000000000000p+7f, 0x1.0000000000000p+6f}},
};

// Used for the states without mirroring: a picture origin, size or ink area left over in the
// layout would describe a picture that is not on the screen.
void expect_no_picture_or_ink(const ScreenLayout& l) {
    EXPECT_EQ(l.picture_origin.x, 0.0f);
    EXPECT_EQ(l.picture_origin.y, 0.0f);
    EXPECT_EQ(l.picture_size.x, 0.0f);
    EXPECT_EQ(l.picture_size.y, 0.0f);
    EXPECT_EQ(l.ink_area, Rect{});
    EXPECT_EQ(l.slider_present, 0u);
}

// One input is carried through four paints, and each step adds to the one before: idle, connected
// with files, short code, shutdown. The order matters, because the shutdown paint still carries
// the short code, which is how its precedence is shown.
TEST(PainterLayoutTest, RegionsBlockersAndRectanglesByState) {
    for (const LayoutCase& c : kLayouts) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " s" << c.s);
        EXPECT_EQ(files_panel_width(static_cast<float>(c.w), c.s), c.panel);

        ScreenInput in = input(c.w, c.h, c.s);
        const ScreenLayout idle = draw_screen(in, fonts());
        ASSERT_EQ(idle.canvas.width, c.w);
        ASSERT_EQ(idle.canvas.height, c.h);
        // Asserted rather than expected, since the next lines index the first region and would
        // read past the end of an empty vector.
        ASSERT_EQ(idle.regions.size(), 1u);
        EXPECT_EQ(idle.regions[0].kind, kind(UiActionKind::ToggleDirectWifi));
        // Compares the whole action as plain numbers. The check above takes its value from the
        // enum and would follow a renumbering; this one would not.
        EXPECT_EQ(idle.regions[0].action(), (UiAction{12, 0, 0}));
        expect_rect(idle.regions[0].rect, c.toggle, "ToggleDirectWifi");
        EXPECT_TRUE(idle.blockers.empty());
        EXPECT_FALSE(idle.files_list.has_value());
        expect_no_picture_or_ink(idle);

        in.status = ConnectionStatus::connected("Ayşe Yılmaz");
        // The rows go in with id 7 first and 9 second, the reverse of the ids expected below. The
        // second file has 3 of 10 received, so the list holds a finished and an arriving file.
        in.files.rows = {FileRow{"a.pdf", {}, 10, 10, 7, true}, FileRow{"b.png", {}, 10, 3, 9, false}};
        const ScreenLayout connected = draw_screen(in, fonts());
        // The files panel's button first, then the disconnect button.
        ASSERT_EQ(connected.regions.size(), 2u);
        EXPECT_EQ(connected.regions[0].kind, kind(UiActionKind::OpenFilesFolder));
        EXPECT_EQ(connected.regions.back().kind, kind(UiActionKind::Disconnect));
        expect_rect(connected.regions.back().rect, c.disconnect, "Disconnect");
        EXPECT_TRUE(connected.blockers.empty());
        // The optional has to be checked before the two dereferences that follow.
        ASSERT_TRUE(connected.files_list.has_value());
        EXPECT_EQ(connected.files_list->ids, (std::vector<uint32_t>{9, 7}));  // newest first
        // Exact again: 74 · 1.5 is 111, which a float holds without rounding.
        EXPECT_EQ(connected.files_list->row_height, 74.0f * c.s);
        expect_no_picture_or_ink(connected);

        // The short-code dialog over the connected screen: only its own button is pressable,
        // the window is blocked and no file row can be opened through the dimmed card.
        in.pairing.short_code = short_code(in.now + std::chrono::seconds(60));
        const ScreenLayout dialog = draw_screen(in, fonts());
        ASSERT_EQ(dialog.regions.size(), 1u);
        EXPECT_EQ(dialog.regions[0].kind, kind(UiActionKind::RejectShortCode));
        expect_rect(dialog.regions[0].rect, c.reject, "RejectShortCode");
        // One blocker from the origin over the full window, compared as a whole vector so that a
        // second one would fail too.
        EXPECT_EQ(dialog.blockers, (std::vector<Rect>{{0, 0, static_cast<float>(c.w), static_cast<float>(c.h)}}));
        EXPECT_FALSE(dialog.files_list.has_value());

        // The shutdown countdown hides the short-code dialog: "İptal" alone remains.
        in.pairing.shutdown_deadline = in.now + std::chrono::seconds(5);
        // Both the short code and the deadline are set in this paint. A region count of one proves
        // that the reject button went away and did not merely end up under the countdown.
        const ScreenLayout shutdown = draw_screen(in, fonts());
        ASSERT_EQ(shutdown.regions.size(), 1u);
        EXPECT_EQ(shutdown.regions[0].kind, kind(UiActionKind::CancelShutdown));
        expect_rect(shutdown.regions[0].rect, c.cancel, "CancelShutdown");
        // Looks at the last blocker alone; whether others come before it is left open here.
        EXPECT_EQ(shutdown.blockers.back(), (Rect{0, 0, static_cast<float>(c.w), static_cast<float>(c.h)}));
        EXPECT_FALSE(shutdown.files_list.has_value());
        expect_no_picture_or_ink(shutdown);
    }
}

// The cases fit 0.22 · w held between 280 · s and 440 · s, then capped at w / 2. So 1500 gives
// 330, 1272 gives 279.84 and is lifted to 280, and 3000 stops at 440. The cap comes last and may
// go below the minimum: 559 gives 279.5, and 600 at scale 2 gives 300 instead of 560.
TEST(PainterLayoutTest, FilesPanelWidthBetweenItsBounds) {
    struct Case {
        float w, s, p;
    };
    const Case cases[] = {
        {1000, 1, 280}, {1272, 1, 280},  {1500, 1, 330},   {2000, 1, 440},   {3000, 1, 440},
        {500, 1, 250},  {559, 1, 279.5}, {1500, 1.5, 420}, {3000, 1.5, 660}, {600, 2, 300},
    };
    // The expected widths are decimal literals, so this comparison allows the few last-place steps
    // of EXPECT_FLOAT_EQ, unlike the table test above.
    for (const Case& c : cases) EXPECT_FLOAT_EQ(files_panel_width(c.w, c.s), c.p) << c.w << " s" << c.s;
}

// The switch can be pressed while the screen wipes in, at the place it ends up in.
TEST(PainterLayoutTest, IdleSwitchRegionIsPresentFromTheFirstFrame) {
    ScreenInput in = input(1280, 800, 1.0f);
    in.anim.intro = 0.0f;
    const ScreenLayout first = draw_screen(in, fonts());
    in.anim.intro = 1.0f;
    const ScreenLayout last = draw_screen(in, fonts());
    // Compares the complete lists, so both the number of regions and their rectangles must be
    // independent of the intro.
    EXPECT_EQ(first.regions, last.regions);
}

// The box of the pixels in which two canvases differ, empty when they agree.
std::string diff_box(const Canvas& a, const Canvas& b) {
    // The box starts inside out, with the minimums at the canvas size and the maximums at 0, so
    // the first differing pixel sets all four sides. Both canvases must have the same size, since
    // b is indexed with a's width and height.
    uint32_t x0 = a.width, y0 = a.height, x1 = 0, y1 = 0;
    for (uint32_t y = 0; y < a.height; ++y) {
        for (uint32_t x = 0; x < a.width; ++x) {
            // Widened to size_t before multiplying, so that the byte index is not computed in 32
            // bits.
            const size_t i = (size_t{y} * a.width + x) * 4;
            if (std::equal(&a.pixels[i], &a.pixels[i] + 4, &b.pixels[i])) continue;
            x0 = std::min(x0, x);
            y0 = std::min(y0, y);
            x1 = std::max(x1, x);
            y1 = std::max(y1, y);
        }
    }
    // Without a differing pixel x0 is still the width and x1 still 0. The result is a string so
    // that a failed comparison with "" prints where the pictures part.
    if (x0 > x1) return "";
    return "(" + std::to_string(x0) + ", " + std::to_string(y0) + ") .. (" + std::to_string(x1) + ", " +
           std::to_string(y1) + ")";
}

// Declared ahead of its definition because the next test already needs it.
bool area_equal(const Canvas& a, const Canvas& b, Rect r);

// Intro progress 0 hides every element of the wipe: what is left is the chalkboard alone, but
// for the avatar's glow, which (like every glow) ignores the clip column.
TEST(PainterIntroTest, ProgressZeroShowsOnlyTheChalkboard) {
    // The reference is painted by the same function at the same size and scale as the screen's
    // background, so a remaining difference comes from an element drawn on top.
    Canvas board(1280, 800);
    draw_chalkboard(board, fonts(), 1280, 800, 1.0f);
    ScreenInput in = input(1280, 800, 1.0f);
    in.anim.intro = 0.0f;
    // A full 21 × 21 code makes sure that there is a paper to hide. With no code the paper would
    // be absent anyway and the empty difference would say nothing about it.
    in.pairing.qr_modules.assign(21 * 21, 1);
    in.pairing.qr_width = 21;
    const ScreenLayout idle = draw_screen(in, fonts());
    EXPECT_EQ(diff_box(idle.canvas, board), "");
    // The wipe works through the canvas's clip and reveal. Both must be back at their neutral
    // values when the paint returns, or drawing on the same canvas later would be cut off.
    EXPECT_FALSE(idle.canvas.clip_enabled);
    EXPECT_EQ(idle.canvas.reveal, 1.0f);

    in.status = ConnectionStatus::connected("Ayşe Yılmaz");
    const ScreenLayout connected = draw_screen(in, fonts());
    // The files panel has no intro; the rest is the bare chalkboard.
    const float content = 1280 - files_panel_width(1280, 1);
    // The glow is centred at 0.38 · 800 = 304 and reaches 153.6 each way. With two pixels of
    // margin the compared strips are the rows down to about 148 and those from about 459, left of
    // the panel at x = 998.4.
    const float glow_bottom = 0.38f * 800 + 153.6f + 2;
    EXPECT_TRUE(area_equal(connected.canvas, board, Rect{0, glow_bottom, content, 800 - glow_bottom}));
    EXPECT_TRUE(area_equal(connected.canvas, board, Rect{0, 0, content, 0.38f * 800 - 153.6f - 2}));
    // The button is pressable while it is still being revealed.
    ASSERT_FALSE(connected.regions.empty());
    EXPECT_EQ(connected.regions.back().kind, kind(UiActionKind::Disconnect));
    EXPECT_FALSE(connected.canvas.clip_enabled);
    EXPECT_EQ(connected.canvas.reveal, 1.0f);
}

// Both corners are truncated to whole pixels and the right and bottom ends are excluded: a width
// of 998.4 from x = 0 covers columns 0 to 997. Nothing is clamped, so r must lie inside both
// canvases, which must be equally wide. An empty rectangle counts as equal, which is why callers
// also want a check that expects a difference.
bool area_equal(const Canvas& a, const Canvas& b, Rect r) {
    for (auto y = static_cast<uint32_t>(r.y); y < static_cast<uint32_t>(r.y + r.height); ++y) {
        for (auto x = static_cast<uint32_t>(r.x); x < static_cast<uint32_t>(r.x + r.width); ++x) {
            for (int k = 0; k < 4; ++k) {
                const size_t i = (size_t{y} * a.width + x) * 4 + k;
                if (a.pixels[i] != b.pixels[i]) return false;
            }
        }
    }
    return true;
}

// Early in its window the pill's outline is partly drawn while its title, the lines and the
// button are not there yet.
TEST(PainterIntroTest, ConnectedHalfwayDrawsThePillOutlineOnly) {
    ScreenInput in = input(1280, 800, 1.0f);
    in.status = ConnectionStatus::connected("Ayşe Yılmaz");
    Canvas board(1280, 800);
    draw_chalkboard(board, fonts(), 1280, 800, 1.0f);
    // A point inside the wipe where the elements of the column are at different stages; the full
    // paint below supplies the end state and the button's place.
    in.anim.intro = 0.62f;
    const ScreenLayout half = draw_screen(in, fonts());
    in.anim.intro = 1.0f;
    const ScreenLayout full = draw_screen(in, fonts());
    const Rect button = full.regions.back().rect;
    // Read together with the next line: the area is bare board at 0.62, and the finished paint
    // shows that this same area does change, so the rectangle was not simply missed.
    EXPECT_TRUE(area_equal(half.canvas, board, button));
    EXPECT_FALSE(area_equal(full.canvas, board, button));
    // The pill: between the name and the first line.
    const float cx = 0.5f * (1280 - files_panel_width(1280, 1));
    // The content is 998.4 wide, so cx is 499.2 and the probe spans about 439 to 559 across and
    // 448 to 490 down.
    const Rect pill{cx - 60, 0.38f * 800 + 144, 120, 42};
    // Two inequalities pin the middle of the drawing: something is already there, and it is not
    // yet the finished pill.
    EXPECT_FALSE(area_equal(half.canvas, board, pill));
    EXPECT_FALSE(area_equal(half.canvas, full.canvas, pill));
}

// The steps share one cache entry on this thread and build on each other: draw, hit, miss, plant,
// hit again, replace. Reordering them changes what the entry holds at each check.
TEST(ChalkboardTest, CacheIsKeyedBySizeAndScaleAndCopied) {
    Canvas first(300, 200);
    draw_chalkboard(first, fonts(), 300, 200, 1.0f);
    // The scale enters the key as the bit pattern of its float, so keys compare as integers and
    // two scales match when their bits do.
    const ChalkboardKey key{300, 200, std::bit_cast<uint32_t>(1.0f)};

    Canvas copy(300, 200);
    EXPECT_TRUE(chalkboard_cache_get(key, copy));
    EXPECT_EQ(copy.pixels, first.pixels);

    // Another scale or size misses and leaves the canvas untouched.
    Canvas untouched(300, 200);
    EXPECT_FALSE(chalkboard_cache_get(ChalkboardKey{300, 200, std::bit_cast<uint32_t>(1.5f)}, untouched));
    EXPECT_FALSE(chalkboard_cache_get(ChalkboardKey{300, 201, key.scale_bits}, untouched));
    // The key is the right one here but the target canvas is 10 × 10. The lookup has to refuse,
    // because the stored pixels do not fit it.
    Canvas other_size(10, 10);
    EXPECT_FALSE(chalkboard_cache_get(key, other_size));
    EXPECT_EQ(untouched.pixels, Canvas(300, 200).pixels);

    // A second paint of the same key copies the entry instead of drawing again: a planted
    // entry comes back as it is.
    Canvas planted(300, 200);
    // A flat fill of 7 cannot be mistaken for the drawn board, so getting it back proves that the
    // entry was copied and nothing was painted.
    planted.pixels.assign(planted.pixels.size(), 7);
    chalkboard_cache_put(key, planted);
    Canvas again(300, 200);
    draw_chalkboard(again, fonts(), 300, 200, 1.0f);
    EXPECT_EQ(again.pixels, planted.pixels);

    // A new scale draws afresh and replaces the single entry.
    Canvas scaled(300, 200);
    draw_chalkboard(scaled, fonts(), 300, 200, 1.5f);
    EXPECT_NE(scaled.pixels, planted.pixels);
    Canvas probe(300, 200);
    // The entry for scale 1.0 was there a moment ago, as the planted pixels showed. This miss
    // shows that the paint at 1.5 took its place instead of being kept beside it.
    EXPECT_FALSE(chalkboard_cache_get(key, probe));

    // Each painting thread keeps its own entry.
    std::thread([&] {
        // Asks for the very key that the test's own thread holds at this moment, so a cache shared
        // between threads would answer with a hit.
        Canvas c(300, 200);
        EXPECT_FALSE(chalkboard_cache_get(ChalkboardKey{300, 200, std::bit_cast<uint32_t>(1.5f)}, c));
    }).join();
}

TEST(ElementsTest, ClockTextsInTurkish) {
    struct Case {
        // In std::tm's conventions: months from 0, weekdays from Sunday as 0.
        int mday, mon, wday, hour, min;
        const char* time;
        const char* date;
    };
    // The seven rows cover each weekday once. Hours and minutes are padded to two digits while the
    // day is not: 9:05 shows as 09:05, but the ninth as plain 9.
    const Case cases[] = {
        {15, 11, 2, 9, 5, "09:05", "15 Aralık Salı"},  {1, 0, 4, 0, 0, "00:00", "1 Ocak Perşembe"},
        {29, 1, 0, 23, 59, "23:59", "29 Şubat Pazar"}, {31, 7, 1, 12, 30, "12:30", "31 Ağustos Pazartesi"},
        {9, 8, 3, 7, 7, "07:07", "9 Eylül Çarşamba"},  {4, 4, 6, 18, 45, "18:45", "4 Mayıs Cumartesi"},
        {20, 10, 5, 8, 0, "08:00", "20 Kasım Cuma"},
    };
    for (const Case& c : cases) {
        // Zeroed first, so the fields not set below, the year among them, have a defined value.
        std::tm t{};
        t.tm_mday = c.mday;
        t.tm_mon = c.mon;
        t.tm_wday = c.wday;
        t.tm_hour = c.hour;
        t.tm_min = c.min;
        EXPECT_EQ(clock_time_text(t), c.time);
        EXPECT_EQ(clock_date_text(t), c.date);
    }
}

// An upper-case mapping can yield several characters, and the first one is kept: ß becomes SS and
// gives S, ﬁ becomes FI and gives F. Words may be split by a no-break or ideographic space, and an
// invalid byte counts as the replacement character.
TEST(ElementsTest, InitialsUseTheFullUpperCaseMapping) {
    struct Case {
        const char* name;
        // An upper limit: "üç ayrı kelime" with 2 gives two initials from three words, "ayşe" with
        // 2 gives one, and 0 gives none.
        size_t count;
        const char* initials;
    };
    // Expected characters from Python's str.upper (the full mapping), with the dotted İ for i.
    const Case cases[] = {
        {"", 2, ""},
        {"iki kelime", 2, "İK"},
        {"ayşe", 2, "A"},
        {"  ışık \t\u00A0 öz  ", 2, "IÖ"},
        {"üç ayrı kelime", 2, "ÜA"},
        {"ßeta ǆemal", 2, "SǄ"},
        {"ﬁrst ωmega жанна", 3, "FΩЖ"},
        {"ŉ", 1, "ʼ"},
        {"Zeynep", 0, ""},
        {"3B sınıfı", 2, "3S"},
        {"\xC3"
         "abc d",
         2, "\uFFFDD"},
        {"\u3000\u2003", 2, ""},
    };
    for (const Case& c : cases) {
        // The x already in the string must survive, since name_initials appends to its output and
        // does not replace it.
        std::string out = "x";
        name_initials(c.name, c.count, out);
        EXPECT_EQ(out, std::string("x") + c.initials) << c.name;
    }
}

// Red ends up in the lowest byte and alpha in the highest; the tests below rely on this when they
// mask with 0xFF or shift by 24. The coordinates are not checked against the canvas.
uint32_t pixel(const Canvas& cv, uint32_t x, uint32_t y) {
    const size_t i = (size_t{y} * cv.width + x) * 4;
    return pack_rgba(cv.pixels[i], cv.pixels[i + 1], cv.pixels[i + 2], cv.pixels[i + 3]);
}

TEST(ElementsTest, SpinnerBrightestDotAdvancesEveryTenthOfASecond) {
    // Dot i sits at i·45°, clockwise on screen; at t = 0.15 dot 1 (45°) is the brightest,
    // (46 + 138, 74 + 128, 58 + 130), and dot 0 the next.
    Canvas cv(100, 100);
    draw_spinner(cv, 50, 50, 30, 0.15f, 2.0f);
    // The sine and cosine of 45° are both 0.7071, so dot 1 lies 21.2 right of and below the
    // centre, and the pixel read is (71, 71).
    const float d = 30.0f * 0.70710678f;
    EXPECT_EQ(pixel(cv, static_cast<uint32_t>(50 + d), static_cast<uint32_t>(50 + d)), pack_rgba(184, 202, 188, 255));
    // k = 1: v = 7/8, u = 0.90625 → (171.06, 190, 175.8) rounded.
    EXPECT_EQ(pixel(cv, 80, 50), pack_rgba(171, 190, 176, 255));
    // Past the end of the signed range the step saturates rather than wrapping into nonsense.
    Canvas far(100, 100);
    // The call itself has to come back in order: 1e30 is far outside the range of a 64-bit
    // integer, and C++ leaves such a conversion undefined unless the value is limited first.
    draw_spinner(far, 50, 50, 30, 1e30f, 2.0f);
    Canvas nan(100, 100);
    draw_spinner(nan, 50, 50, 30, std::nanf(""), 2.0f);
    Canvas zero(100, 100);
    draw_spinner(zero, 50, 50, 30, 0.0f, 2.0f);
    // A time that is not a number is drawn as time zero, pixel for pixel.
    EXPECT_EQ(nan.pixels, zero.pixels);
    // At zero the brightest dot is dot 0, straight right of the centre at (50 + 30, 50), with the
    // same colour that dot 1 had at 0.15.
    EXPECT_EQ(pixel(zero, 80, 50), pack_rgba(184, 202, 188, 255));
}

TEST(ElementsTest, Fnv1aOfTheLabel) {
    // Published FNV-1a 32-bit test vectors.
    EXPECT_EQ(fnv1a_32(""), 0x811C9DC5u);
    // One round of xor and multiply for "a", six for "foobar". Multiplying before the xor would
    // give other values for both.
    EXPECT_EQ(fnv1a_32("a"), 0xE40C292Cu);
    EXPECT_EQ(fnv1a_32("foobar"), 0xBF9CF968u);
}

TEST(ElementsTest, FadeRectScalesAlphaOverTruncatedBounds) {
    Canvas cv(6, 4);
    // Starts at index 3 and steps by 4, so this touches the alpha bytes alone and makes the clear
    // canvas opaque.
    for (size_t i = 3; i < cv.pixels.size(); i += 4) cv.pixels[i] = 255;
    // The ends are truncated after adding: 1.7 + 2.6 = 4.3 ends before column 4, and 1.2 + 1.0 =
    // 2.2 ends before row 2. Half of 255 is 127.5, which rounds to 128.
    fade_rect(cv, 1.7f, 1.2f, 2.6f, 1.0f, 0.5f);  // columns 1..3, row 1
    for (uint32_t y = 0; y < 4; ++y) {
        for (uint32_t x = 0; x < 6; ++x) {
            const bool inside = y == 1 && x >= 1 && x <= 3;
            EXPECT_EQ(cv.pixels[(y * 6 + x) * 4 + 3], inside ? 128 : 255) << x << "," << y;
        }
    }
    // Two edge cases in one call: a rectangle reaching over all four sides is cut to the canvas,
    // and a factor that is not a number fades to fully clear.
    fade_rect(cv, -10, -10, 100, 100, std::nanf(""));
    for (size_t i = 3; i < cv.pixels.size(); i += 4) EXPECT_EQ(cv.pixels[i], 0);
}

TEST(ElementsTest, ButtonRevealClipsTheFillAndKeepsTheCanvasClip) {
    Canvas hidden(300, 100);
    // With a reveal of 0 neither the fill nor the label may leave a pixel, and the clip that the
    // button uses for its wipe must be switched off again afterwards.
    hidden.reveal = 0.0f;
    draw_button(hidden, fonts(), 20, 20, 200, 56, "Bağlantıyı kes", palette::kRed, 1.0f);
    EXPECT_EQ(hidden.pixels, Canvas(300, 100).pixels);
    EXPECT_FALSE(hidden.clip_enabled);

    Canvas clipped(300, 100);
    clipped.clip_enabled = true;
    // The button spans columns 20 to 220, so a clip at 120 runs through its middle. The caller's
    // clip has to be both obeyed, which is why column 150 stays clear, and put back unchanged.
    clipped.clip_x = 120;
    draw_button(clipped, fonts(), 20, 20, 200, 56, "Bağlantıyı kes", palette::kRed, 1.0f);
    EXPECT_TRUE(clipped.clip_enabled);
    EXPECT_EQ(clipped.clip_x, 120);
    for (uint32_t y = 0; y < 100; ++y) EXPECT_EQ(pixel(clipped, 150, y) >> 24, 0u);

    // A label wider than its button is still centred on it, overflowing both sides alike.
    Canvas wide(400, 100);
    // The button covers 150 to 250 and is centred at 200. Ink left of 140 proves that the label
    // overflows, and the middle of the ink extent shows that it does so evenly; the ink need not
    // fill the measured width exactly, hence the tolerance of 6.
    draw_button(wide, fonts(), 150, 20, 100, 56, "Çok çok uzun bir düğme yazısı", palette::kRed, 1.0f);
    uint32_t left = 400, right = 0;
    for (uint32_t y = 0; y < 100; ++y) {
        for (uint32_t x = 0; x < 400; ++x) {
            if ((pixel(wide, x, y) >> 24) == 0) continue;
            left = std::min(left, x);
            right = std::max(right, x);
        }
    }
    EXPECT_LT(left, 140u);
    EXPECT_NEAR(static_cast<float>(left + right) / 2.0f, 200.0f, 6.0f);
}

TEST(DialogsTest, ShortCodeShownOnlyAsSixAsciiDigits) {
    struct Case {
        // A std::string and not a C string, because one case carries a zero byte inside its six
        // and would otherwise end there.
        std::string code, shown;
    };
    // Two rules are tried apart. Five and seven digits fail on length; a letter, a space, bytes of
    // 0xff and a zero byte have the right length and fail on content. A refused code shows six
    // dashes, and leading zeros are kept.
    const Case cases[] = {
        {"482917", "482 917"},
        {"000000", "000 000"},
        {"48291", "------"},
        {"4829170", "------"},
        {"48a917", "------"},
        {"48 917", "------"},
        {"\xff\xff\xff\xff\xff\xff", "------"},
        {std::string("48\0"
                     "917",
                     6),
         "------"},
    };
    for (const Case& c : cases) EXPECT_EQ(short_code_display(c.code), c.shown) << c.code;
}

TEST(DialogsTest, ShutdownCountdownRoundsUp) {
    const Clock::time_point now = Clock::time_point{} + std::chrono::hours(1);
    struct Case {
        std::chrono::milliseconds left;
        uint32_t shown;
    };
    // Partial seconds count as whole ones: 9.2 s shows 10 and 0.3 s shows 1, so 0 appears once the
    // time is really up. A deadline already past stays at 0; the result is unsigned, and a
    // negative count would turn into a huge one.
    const Case cases[] = {{std::chrono::milliseconds(9200), 10},
                          {std::chrono::milliseconds(10000), 10},
                          {std::chrono::milliseconds(300), 1},
                          {std::chrono::milliseconds(0), 0},
                          {std::chrono::milliseconds(-5000), 0}};
    for (const Case& c : cases) EXPECT_EQ(shutdown_seconds_left(now + c.left, now), c.shown) << c.left.count();
}

// The gold expiry bar is as long as the share of the two minutes that is left.
TEST(DialogsTest, ShortCodeBarShrinksWithTheTimeLeft) {
    ScreenInput in = input(1280, 800, 1.0f);
    in.pairing.short_code = short_code(in.now + std::chrono::seconds(60));
    const ScreenLayout l = draw_screen(in, fonts());
    // The card is 620 × 400 and centred, so the bar starts at 330 + 60 = 390 and its line lies at
    // 200 + 280 = 480. With 60 of 120 seconds left, half of its 500 pixels are gold, and the
    // probes at 230 and 270 sit on either side of that end at 250.
    const uint32_t bar_x = (1280 - 620) / 2 + 60;
    const uint32_t bar_y = (800 - 400) / 2 + 280;
    // Takes the strongest red in a block of 5 × 5 around the point, so that the check does not
    // hang on the shade of a single pixel. Red tells the gold from the darker track.
    auto max_red = [&](uint32_t x) {
        uint32_t m = 0;
        for (uint32_t dy = 0; dy < 5; ++dy) {
            for (uint32_t dx = 0; dx < 5; ++dx) m = std::max(m, pixel(l.canvas, x + dx - 2, bar_y + dy - 2) & 0xFF);
        }
        return m;
    };
    EXPECT_GT(max_red(bar_x + 230), 200u);  // gold
    EXPECT_LT(max_red(bar_x + 270), 160u);  // the dim track
    // Expired: no gold at all.
    in.pairing.short_code = short_code(in.now - std::chrono::seconds(1));
    const ScreenLayout expired = draw_screen(in, fonts());
    uint32_t m = 0;
    // Walks the bar's centre line every ten pixels, from 395 to 875, and leaves out its two ends.
    for (uint32_t x = bar_x + 5; x < bar_x + 495; x += 10) m = std::max(m, pixel(expired.canvas, x, bar_y) & 0xFF);
    EXPECT_LT(m, 160u);
}

// A computer's name of any length stays in one line inside the card, cut with "…".
TEST(DialogsTest, ShortCodeComputerNameFitsTheCard) {
    for (const float s : {1.0f, 1.5f}) {
        SCOPED_TRACE(s);
        ScreenInput in = input(static_cast<uint32_t>(1280 * s), static_cast<uint32_t>(800 * s), s);
        const float W = static_cast<float>(in.width), H = static_cast<float>(in.height);
        ShortCodeRequest request = short_code(in.now + std::chrono::seconds(60));
        // An empty name gives the baseline. The two requests are otherwise equal, so a differing
        // pixel belongs to the name.
        request.device_name = "";
        in.pairing.short_code = request;
        const ScreenLayout bare = draw_screen(in, fonts());
        // Forty of a wide letter are far longer than the line's room at both scales, which forces
        // the cut.
        request.device_name = std::string(40, 'W');
        in.pairing.short_code = request;
        const ScreenLayout named = draw_screen(in, fonts());

        // Where the name changed the picture: its line's band, whole width of the window.
        const float card_y = (H - 400 * s) / 2;
        // At scale 1 the card starts at 200 and the band covers rows 266 to 325; at 1.5 it starts
        // at 300 and the band covers 399 to 488.
        const auto top = static_cast<uint32_t>(card_y + 66 * s), bottom = static_cast<uint32_t>(card_y + 126 * s);
        uint32_t left = in.width, right = 0;
        for (uint32_t y = top; y < bottom; ++y) {
            for (uint32_t x = 0; x < in.width; ++x) {
                if (pixel(named.canvas, x, y) == pixel(bare.canvas, x, y)) continue;
                left = std::min(left, x);
                right = std::max(right, x);
            }
        }
        // Nothing of it above or below its line either: the rows next to the band are unchanged.
        for (const uint32_t y : {top - 1, bottom}) {
            for (uint32_t x = 0; x < in.width; ++x) ASSERT_EQ(pixel(named.canvas, x, y), pixel(bare.canvas, x, y)) << x;
        }
        ASSERT_LT(left, right) << "the name is drawn";
        // The name has 250 · s on each side of the window's centre, with one pixel allowed for
        // soft edges: at scale 1 that is 389 to 891.
        EXPECT_GE(static_cast<float>(left), W / 2 - 250 * s - 1);
        EXPECT_LE(static_cast<float>(right), W / 2 + 250 * s + 1);
        // Cut, not dropped: it fills most of its width.
        EXPECT_GT(static_cast<float>(right - left), 400 * s);
    }
}

TEST(DialogsTest, PressedTintIsRoundForSquareButtons) {
    ScreenInput in = input(1280, 800, 1.0f);
    in.anim.intro = 0.0f;  // the bare chalkboard under the tint
    const ScreenLayout plain = draw_screen(in, fonts());
    in.anim.pressed = true;
    in.anim.pressed_alpha = 1.0f;

    // A square of 60 gets a radius of 30. Its corner point (101, 101) is about 41 from the centre
    // (130, 130), so the tint leaves it alone, although it lies inside the rectangle.
    in.anim.pressed_rect = Rect{100, 100, 60, 60};
    const ScreenLayout square = draw_screen(in, fonts());
    EXPECT_EQ(pixel(square.canvas, 101, 101), pixel(plain.canvas, 101, 101));  // outside the circle
    EXPECT_NE(pixel(square.canvas, 130, 130), pixel(plain.canvas, 130, 130));

    // The corner point is still outside, about 15.6 from the corner's centre at (112, 112). But
    // (114, 101) lies past the rounding and is tinted, whereas a radius of 30 would leave it about
    // 33 away from its centre.
    in.anim.pressed_rect = Rect{100, 100, 200, 60};  // radius 12
    const ScreenLayout wide = draw_screen(in, fonts());
    EXPECT_EQ(pixel(wide.canvas, 101, 101), pixel(plain.canvas, 101, 101));
    EXPECT_NE(pixel(wide.canvas, 114, 101), pixel(plain.canvas, 114, 101));  // a circle of radius 30 misses it

    // The pressed flag is still set here, so an alpha of 0 alone must leave the picture untouched.
    in.anim.pressed_alpha = 0.0f;
    EXPECT_EQ(draw_screen(in, fonts()).canvas.pixels, plain.canvas.pixels);
}

TEST(DialogsTest, NoticeChipFadesWithItsVisibility) {
    const float bw = 800;
    Canvas gone(800, 120);
    draw_notice_chip(gone, fonts(), "Kaydediliyor…", 0.0f, 30, bw, 1.0f);
    // Faded over whole pixels: only the partly covered column at the chip's right end may keep
    // a trace of its edge.
    const float cw = 48 + measure_text(fonts().bold, "Kaydediliyor…", 19);
    const auto last = static_cast<uint32_t>(bw / 2 + cw / 2);
    for (uint32_t y = 0; y < 120; ++y) {
        for (uint32_t x = 0; x < 800; ++x) {
            if (x != last) {
                ASSERT_EQ(pixel(gone, x, y) >> 24, 0u) << x << "," << y;
            }
        }
    }

    Canvas full(800, 120);
    draw_notice_chip(full, fonts(), "Kaydediliyor…", 1.0f, 30, bw, 1.0f);
    // The chip's slate inside at its top y: opaque.
    EXPECT_EQ(pixel(full, 400, 50) >> 24, 255u);

    // Half visible: e = 1 − 0.5³ = 0.875, so alpha 223, and the chip has slid up by 14·0.125.
    Canvas half(800, 120);
    draw_notice_chip(half, fonts(), "Kaydediliyor…", 0.5f, 30, bw, 1.0f);
    // 255 · 0.875 is 223.1. The slide is only 1.75 pixels, so the point at y = 50 still falls on
    // the chip's body.
    EXPECT_EQ(pixel(half, 400, 50) >> 24, 223u);
}

// The line depends on where the network is and on where the switch wants it. Starting or Active
// with the switch off reads as closing and turns the spinner on; Off and Failed give the same line
// for both switch positions. For an active network the text holds its first field and leaves out
// the second.
TEST(IdleScreenTest, HotspotLineByStateAndSwitch) {
    struct Case {
        HotspotState state;
        bool switch_on;
        const char* text;
        uint32_t color;
        bool spinner;
    };
    const Case cases[] = {
        {{HotspotState::Off{}},
         false,
         "Okulun ağı üzerinden bağlanılır. Öğretmen cihazı ve tahta aynı ağda olmalı.",
         palette::kSecondary,
         false},
        {{HotspotState::Off{}},
         true,
         "Okulun ağı üzerinden bağlanılır. Öğretmen cihazı ve tahta aynı ağda olmalı.",
         palette::kSecondary,
         false},
        {{HotspotState::Starting{}}, true, "Tahtanın Wi-Fi ağı açılıyor…", palette::kSecondary, true},
        {{HotspotState::Starting{}}, false, "Tahtanın Wi-Fi ağı kapatılıyor…", palette::kSecondary, true},
        {{HotspotState::Active{"Vorlana-9B", "gizli"}},
         true,
         "Tahtanın Wi-Fi ağı açık: Vorlana-9B",
         palette::kLightBlue,
         false},
        {{HotspotState::Active{"Vorlana-9B", "gizli"}},
         false,
         "Tahtanın Wi-Fi ağı kapatılıyor…",
         palette::kSecondary,
         true},
        {{HotspotState::Failed{"bağdaştırıcı yok"}},
         true,
         "Doğrudan Wi-Fi açılamadı: bağdaştırıcı yok",
         palette::kRed,
         false},
        {{HotspotState::Failed{"bağdaştırıcı yok"}},
         false,
         "Doğrudan Wi-Fi açılamadı: bağdaştırıcı yok",
         palette::kRed,
         false},
    };
    for (const Case& c : cases) {
        const IdleHotspotLine line = idle_hotspot_line(c.state, c.switch_on);
        EXPECT_EQ(line.text, c.text);
        EXPECT_EQ(line.color, c.color) << c.text;
        EXPECT_EQ(line.spinner, c.spinner) << c.text;
    }
}

// Zero has a sentence of its own. One and 200 share a form, since a Turkish noun stays singular
// after a number.
TEST(IdleScreenTest, PairedDeviceLine) {
    EXPECT_EQ(idle_paired_line(0), "Henüz eşleşmiş cihaz yok.");
    EXPECT_EQ(idle_paired_line(1), "1 öğretmen cihazı eşleşmiş");
    EXPECT_EQ(idle_paired_line(200), "200 öğretmen cihazı eşleşmiş");
}

TEST(IdleScreenTest, DecoderLineByStatus) {
    // Preparing and Ready give an empty optional, so no line is shown; Downloading and Failed give
    // a text and differ in the error flag.
    EXPECT_FALSE(decoder_status_line(DecoderStatus{DecoderStatus::Preparing{}}));
    EXPECT_FALSE(decoder_status_line(DecoderStatus{DecoderStatus::Ready{DecoderKind::media_foundation_gpu()}}));
    const auto downloading = decoder_status_line(DecoderStatus{DecoderStatus::Downloading{}});
    ASSERT_TRUE(downloading);
    EXPECT_EQ(downloading->text, "Görüntü çözücü Cisco'dan indiriliyor (ilk açılışta bir kez)…");
    EXPECT_FALSE(downloading->is_error);
    const auto failed = decoder_status_line(DecoderStatus{DecoderStatus::Failed{"zaman aşımı"}});
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->text,
              "Görüntü çözücü indirilemedi: zaman aşımı. Ekran yansıtma için tahtanın internete bir kez bağlanması "
              "gerekir.");
    EXPECT_TRUE(failed->is_error);
    // The attribution goes with the downloaded library. The same library found on the system does
    // not ask for it, and neither does a download still running.
    EXPECT_TRUE(decoder_needs_attribution(DecoderStatus{DecoderStatus::Ready{DecoderKind::downloaded_openh264("x")}}));
    EXPECT_FALSE(decoder_needs_attribution(DecoderStatus{DecoderStatus::Ready{DecoderKind::system_openh264("x")}}));
    EXPECT_FALSE(decoder_needs_attribution(DecoderStatus{DecoderStatus::Downloading{}}));
}

TEST(IdleScreenTest, PaperShadowLeavesOutOnlyWhatThePaperCovers) {
    struct Case {
        float xc, y, Q, s;
    };
    // The places are chosen for their edges: fractional positions, a paper reaching over the
    // canvas's top left or bottom right, one of 8 pixels that is barely larger than the shadow's
    // offset, and one bigger than the canvas.
    const Case cases[] = {{40.3f, 20.7f, 170.0f, 1.0f},
                          {-30.5f, -12.2f, 255.0f, 1.5f},
                          {150.9f, 100.1f, 170.0f, 1.0f},
                          {10, 10, 8, 1.0f},
                          {200.5f, 3.25f, 400.0f, 2.0f}};
    for (const Case& c : cases) {
        Canvas base(260, 220);
        fill_slate(base, 0, 0, 260, 220, 0, palette::kBoardSlate);
        Canvas full = base, fast = base;
        shade_rect(full, c.xc + 5 * c.s, c.y + 7 * c.s, c.Q, c.Q, palette::kBlack, 0.3f);
        // Must leave the same result as the full shadow once the paper is on top. The paper's
        // corners are rounded by 3 · s and do not cover their square completely, so the shadow has
        // to remain under them.
        shade_under_paper(fast, c.xc, c.y, c.Q, c.s);
        for (Canvas* cv : {&full, &fast})
            put_rounded_rect(*cv, c.xc, c.y, c.Q, c.Q, 3 * c.s, pack_rgba(250, 250, 245, 255));
        // The paper is painted on both canvases before this, so a pixel that was skipped but not
        // covered shows up in the box.
        EXPECT_EQ(diff_box(full, fast), "") << c.xc << "," << c.y << " Q" << c.Q << " s" << c.s;
    }
}

// A left column taller than the card moves the card down, so that both share a centre line.
TEST(IdleScreenTest, TallerLeftColumnPushesTheCardDown) {
    ScreenInput in = input(1280, 800, 1.0f);
    // A code of clear modules is enough for the paper to be drawn, which is what paper_top looks
    // for.
    in.pairing.qr_modules.assign(21 * 21, 0);
    in.pairing.qr_width = 21;
    // At 1280 × 800: Q 336, Lw 640, text limit 576, card height 472, the column starting at 200.
    const float cc = (1280 - (64 + 640 + 336)) / 2.0f + 640 + 64 + 336 / 2.0f;
    // Scans that column from the top for the first pixel in the exact colour of the paper. It
    // returns −1 when there is none.
    auto paper_top = [&](const ScreenLayout& l) {
        for (uint32_t y = 0; y < 800; ++y) {
            if (pixel(l.canvas, static_cast<uint32_t>(cc), y) == pack_rgba(250, 250, 245, 255))
                return static_cast<float>(y);
        }
        return -1.0f;
    };
    const float short_top = paper_top(draw_screen(in, fonts()));
    std::string reason;
    for (int i = 0; i < 60; ++i) reason += "bağdaştırıcı yanıt vermedi ";
    // The one input that differs between the two paints. The failure reason is part of the wrapped
    // line, so a long one makes the left column grow.
    in.pairing.hotspot_state.value = HotspotState::Failed{reason};
    const float long_top = paper_top(draw_screen(in, fonts()));

    // Counts lines with the painter's own wrapping at the column's limit of 576, so the expected
    // height follows the fonts instead of fixed line counts.
    const auto lines = [&](const std::string& text, float size) {
        return static_cast<float>(wrap_text(fonts().regular, text, size, 576).size());
    };
    const float intro = lines("Öğretmenler telefondaki veya bilgisayardaki Lumitra ile bu tahtaya bağlanır.", 18);
    const float hotspot = lines("Doğrudan Wi-Fi açılamadı: " + reason, 16);
    // The column's height from top to bottom: fixed parts and gaps, 25.2 for each intro line and
    // 22.4 for each hotspot line.
    const float column = 84 + 50 + 1.4f * 18 * intro + 16 + 72 + 1.4f * 16 * hotspot + 14 + 1.4f * 16 + 22;
    // Guards the premise: with a column no taller than the card nothing would move.
    ASSERT_GT(column, 472);
    // Both blocks share a centre line, so the card moves down by half of the excess: a column 100
    // taller than the card would move it by 50.
    EXPECT_NEAR(long_top - short_top, (column - 472) / 2, 1.0f);
}

// Without a QR code the paper is absent, but the regenerating card still covers its place.
TEST(IdleScreenTest, RegeneratingOverlayWithoutACode) {
    ScreenInput in = input(1280, 800, 1.0f);
    const ScreenLayout none = draw_screen(in, fonts());
    // The busy time ends 20 seconds after the input's own now, so the overlay is due in this
    // paint. Nothing else differs from the first one.
    in.pairing.wifi_busy_until = in.now + std::chrono::seconds(20);
    const ScreenLayout busy = draw_screen(in, fonts());
    const float H = 800, W = 1280, s = 1;
    // The card's place is worked out again by hand: Q is 336, the left column is limited to 640,
    // and xc comes to 120 + 640 + 64 = 824.
    const float Q = std::max(170 * s, std::min(400 * s, 0.42f * H));
    const float Lw = std::max(380 * s, std::min(640 * s, W - 28 * s - 128 * s - Q));
    const float xc = (W - (64 * s + Lw + Q)) / 2 + Lw + 64 * s;
    // Somewhere in the upper left of the card, away from its text: paper white when busy.
    const Rect probe{xc + 20, 0, 10, 800};
    EXPECT_FALSE(area_equal(none.canvas, busy.canvas, probe));
    bool paper = false;
    for (uint32_t y = 0; y < 800; ++y)
        paper |= pixel(busy.canvas, static_cast<uint32_t>(xc + 25), y) == pack_rgba(250, 250, 245, 255);
    EXPECT_TRUE(paper);
}

}  // namespace
}  // namespace vorlana

namespace vorlana {
namespace {

// A paint on a thread of its own starts without memos: what the board would paint fresh.
ScreenLayout fresh_paint(const ScreenInput& in) {
    // The result is written by the other thread and read after the join, so no lock is needed. The
    // fonts are shared with the test's thread; the initialisation of a local static is
    // thread-safe.
    ScreenLayout out;
    std::thread t([&] { out = draw_screen(in, fonts()); });
    t.join();
    return out;
}

// Repaints served partly from the memos of the paints before them give exactly the pixels of
// a fresh paint: through repeated frames, through every input an element depends on changing
// alone, and through changes below an element whose own inputs stay the same.
TEST(PaintMemoTest, RepaintsEqualFreshPaintsWhateverChangedBetweenThem) {
    ScreenInput idle = input(1280, 800, 1.0f);
    idle.pairing.qr_width = 21;
    idle.pairing.qr_modules.assign(21 * 21, 0);
    // Sets every third module, so that the code has a pattern and not one flat colour.
    for (size_t i = 0; i < idle.pairing.qr_modules.size(); i += 3) idle.pairing.qr_modules[i] = 1;
    ScreenInput other_code = idle;
    // Module 4 is not a multiple of 3 and was clear, so this changes exactly one module. A memo
    // that compared just the size of the code would repaint the old one.
    other_code.pairing.qr_modules[4] = 1;
    ScreenInput dropping = idle;
    dropping.anim.intro = 0.4f;

    ScreenInput mirroring = input(1280, 800, 1.0f);
    mirroring.status = ConnectionStatus::mirroring("Ayşe Öğretmen");
    mirroring.video_size = std::pair<uint32_t, uint32_t>{1280, 720};
    mirroring.toolbar = 1.0f;
    mirroring.tools.toolbar_open = true;
    ScreenInput pen = mirroring;
    pen.tools.tool = InkTool::Pen;
    // A tool change caught halfway, at 0.5, so the toolbar must be drawn between two states and
    // not as a finished one.
    pen.anim.previous_tool = 0;
    pen.anim.tool_change = 0.5f;
    ScreenInput sliding = mirroring;
    sliding.toolbar = 0.6f;
    ScreenInput dimmed = mirroring;  // the waiting card's veil lies under the toolbar
    dimmed.anim.overlay_fade = 0.5f;
    ScreenInput dimmer = dimmed;
    dimmer.anim.overlay_fade = 0.7f;

    ScreenInput files = mirroring;
    files.files.open = 1.0f;
    // Twelve rows of 74 need 888 pixels, more than the window's 800, so the scroll of 90 further
    // down has room to take effect.
    for (uint32_t i = 0; i < 12; ++i) {
        files.files.rows.push_back(FileRow{"ödev-" + std::to_string(i) + ".pdf", {}, 1000, 1000, i, true});
    }
    ScreenInput progress = files;
    // The last row is the newest and is listed first. The states from here to the panel sliding
    // each copy the one before and change one thing, so a repaint that misses that input shows the
    // previous picture.
    progress.files.rows.back().received = 400;
    progress.files.rows.back().complete = false;
    ScreenInput further = progress;
    further.files.rows.back().received = 700;
    ScreenInput glowing = further;
    glowing.anim.file_glow[3] = 0.5f;
    ScreenInput scrolled = glowing;
    scrolled.files.scroll = 90.0f;
    ScreenInput opening = scrolled;
    opening.files.open = 0.7f;
    // Copied from the finished list, not from the scrolled one, and painted in the other form of
    // the panel.
    ScreenInput connected = files;
    connected.status = ConnectionStatus::connected("Ayşe Öğretmen");

    ScreenInput code = idle;
    code.pairing.short_code = short_code(code.now + std::chrono::seconds(60));
    ScreenInput code_later = code;
    // Only the time moves on, which shortens the expiry bar while the code and the name stay the
    // same.
    code_later.now += std::chrono::seconds(3);
    ScreenInput other_computer = code_later;
    other_computer.pairing.short_code->device_name = "Laboratuvar";
    ScreenInput code_over_files = connected;
    // The same dialog as before but over another screen: its own inputs are equal, and the pixels
    // under its dimming are not.
    code_over_files.pairing.short_code = code.pairing.short_code;
    ScreenInput shutdown = code;
    shutdown.pairing.shutdown_deadline = shutdown.now + std::chrono::seconds(5);

    // The order is part of the test. A repeated step can be served from memos, a step with one
    // change must not reuse too much, and a return to an earlier state must not bring back what
    // was painted in between.
    const std::pair<const char*, const ScreenInput*> steps[] = {
        {"idle", &idle},
        {"idle again", &idle},
        {"another code", &other_code},
        {"paper dropping", &dropping},
        {"idle", &idle},
        {"toolbar open", &mirroring},
        {"toolbar open again", &mirroring},
        {"pen chosen", &pen},
        {"toolbar sliding", &sliding},
        {"toolbar open", &mirroring},
        {"veil under the toolbar", &dimmed},
        {"darker veil", &dimmer},
        {"files", &files},
        {"files again", &files},
        {"a file in progress", &progress},
        {"further on", &further},
        {"a file glowing", &glowing},
        {"scrolled", &scrolled},
        {"panel sliding", &opening},
        {"scrolled", &scrolled},
        {"connected", &connected},
        {"connected again", &connected},
        {"short code", &code},
        {"short code later", &code_later},
        {"another computer", &other_computer},
        {"short code over the files", &code_over_files},
        {"shutdown over the short code", &shutdown},
        {"short code", &code},
        {"idle", &idle},
    };
    for (const auto& [what, in] : steps) {
        // Painted on the test's own thread, so whatever the earlier steps and earlier tests
        // remembered there is in play; the second paint of the pair has none of it.
        const ScreenLayout got = draw_screen(*in, fonts());
        const ScreenLayout want = fresh_paint(*in);
        EXPECT_EQ(diff_box(got.canvas, want.canvas), "") << what;
    }
}

}  // namespace
}  // namespace vorlana
