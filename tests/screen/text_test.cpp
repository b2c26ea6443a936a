// Fonts and text layout. Widths, wrapped lines and shortened texts marked "script" were worked
// out by tests/screen/expected_pixels.py from the fonts' own cmap and hmtx tables. Drawing goes
// through the rasteriser, so it gets property tests.

#include "screen/text.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <thread>

#include "common/text.hpp"
#include "support/env.hpp"

namespace vorlana {
namespace {

const UiFonts& fonts() {
    static const UiFonts f = [] {
        auto r = load_ui_fonts();
        if (!r) {
            ADD_FAILURE() << r.error().chain();
            std::abort();
        }
        return std::move(*r);
    }();
    return f;
}

const Font& regular() {
    return fonts().regular;
}
const Font& bold() {
    return fonts().bold;
}

std::vector<uint8_t> read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

size_t painted(const Canvas& cv) {
    size_t n = 0;
    for (size_t i = 3; i < cv.pixels.size(); i += 4) n += cv.pixels[i] != 0;
    return n;
}

uint8_t alpha(const Canvas& cv, uint32_t c, uint32_t r) {
    return cv.pixels[(size_t{r} * cv.width + c) * 4 + 3];
}

TEST(FontsTest, EmbeddedFontsAreTheAssetFilesAndParse) {
    const std::filesystem::path dir = std::filesystem::path(VORLANA_SOURCE_DIR) / "assets" / "fonts";
    const auto reg = embedded_kalam_regular();
    const auto bld = embedded_kalam_bold();
    EXPECT_EQ(std::vector<uint8_t>(reg.begin(), reg.end()), read_file(dir / "Kalam-Regular.ttf"));
    EXPECT_EQ(std::vector<uint8_t>(bld.begin(), bld.end()), read_file(dir / "Kalam-Bold.ttf"));
    EXPECT_TRUE(std::filesystem::exists(dir / "OFL.txt"));
    for (const Font* f : {&regular(), &bold()}) {
        EXPECT_EQ(f->units_per_em(), 1000u);
        EXPECT_EQ(f->glyph_count(), 1027u);
    }
    // The fallback font is loaded with the interface fonts (DejaVu Sans on this system).
    EXPECT_NE(fallback_font(), nullptr);
}

TEST(FontsTest, ParserErrorsAreReported) {
    const std::vector<uint8_t> junk(100, 0x5A);
    auto r = Font::parse(junk);
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().message().starts_with("FreeType: ")) << r.error().message();
    EXPECT_FALSE(Font::parse({}).has_value());
}

TEST(FontsTest, FallbackCandidatesFollowWindir) {
    test::ScopedEnv windir("WINDIR", nullptr);
    EXPECT_EQ(fallback_font_candidates(),
              (std::vector<std::string>{"C:\\Windows\\Fonts\\segoeui.ttf", "C:\\Windows\\Fonts\\arial.ttf",
                                        "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"}));
    windir.set("D:\\Sistem");
    EXPECT_EQ(fallback_font_candidates()[0], "D:\\Sistem\\Fonts\\segoeui.ttf");
    EXPECT_EQ(fallback_font_candidates()[1], "D:\\Sistem\\Fonts\\arial.ttf");
    windir.set("D:\\\xC3\x28");  // not UTF-8: the default folder
    EXPECT_EQ(fallback_font_candidates()[0], "C:\\Windows\\Fonts\\segoeui.ttf");
}

TEST(FontsTest, FirstReadableCandidateIsParsedAndAParseFailureEndsTheSearch) {
    const std::filesystem::path dir = std::filesystem::path(testing::TempDir()) / "fonts_test";
    std::filesystem::create_directories(dir);
    const std::string junk = (dir / "junk.ttf").string();
    std::ofstream(junk) << "not a font";
    const std::string dejavu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
    const std::string missing = (dir / "missing.ttf").string();
    const std::string folder = dir.string();  // a directory cannot be read whole

    const std::vector<std::string> skip_unreadable{missing, folder, dejavu};
    const auto found = load_first_readable_font(skip_unreadable);
    ASSERT_TRUE(found.has_value());
    EXPECT_TRUE(found->glyph_index(U'Ω').has_value());

    const std::vector<std::string> junk_first{missing, junk, dejavu};
    EXPECT_FALSE(load_first_readable_font(junk_first).has_value());
    const std::vector<std::string> none{missing, folder};
    EXPECT_FALSE(load_first_readable_font(none).has_value());
}

TEST(FontsTest, FontForCharPrefersTheHandwritingFont) {
    const Font* fallback = fallback_font();
    ASSERT_NE(fallback, nullptr);
    for (char32_t c : {U'a', U'ğ', U'Ğ', U'ı', U'İ', U'ş', U'Ş', U'ç', U'ö', U'ü', U'…', U'€'}) {
        EXPECT_EQ(&font_for_char(regular(), c), &regular()) << static_cast<uint32_t>(c);
        EXPECT_EQ(&font_for_char(bold(), c), &bold()) << static_cast<uint32_t>(c);
    }
    // Kalam lacks Greek, Cyrillic and arrows; DejaVu has them.
    for (char32_t c : {U'Ω', U'Ж', U'→'}) {
        EXPECT_FALSE(regular().glyph_index(c).has_value());
        EXPECT_EQ(&font_for_char(regular(), c), fallback) << static_cast<uint32_t>(c);
    }
    // White space stays with the given font, also where it has no glyph (tab, U+3000).
    for (char32_t c : {U' ', U'\t', U'\u00A0', U'\u3000'}) EXPECT_EQ(&font_for_char(regular(), c), &regular());
    // In neither font: the given font, which draws its missing glyph.
    EXPECT_EQ(&font_for_char(bold(), U'\U0010FFFD'), &bold());
}

TEST(TextTest, MeasureSumsTheFontsAdvances) {
    struct Case {
        const Font& font;
        const char* text;
        float size;
        float width;
    };
    // script
    const Case cases[] = {
        {regular(), "Tahta", 20.0f, 0x1.7f5c2a0000000p+5f},
        {regular(), "Bağlı", 16.0f, 0x1.0a7efa0000000p+5f},
        {regular(), "Eşleştirme kodu", 28.5f, 0x1.7a4f180000000p+7f},
        {regular(), "ĞÜŞİÖÇ ğüşıöç", 42.0f, 0x1.0491680000000p+8f},
        {regular(), "…", 18.0f, 0x1.7f9db20000000p+3f},
        {regular(), " ", 13.0f, 0x1.4da1ca0000000p+2f},
        {bold(), "Tahta", 20.0f, 0x1.9c7ae20000000p+5f},
        {bold(), "Bağlı", 16.0f, 0x1.10c49c0000000p+5f},
        {bold(), "Eşleştirme kodu", 28.5f, 0x1.8dbefa0000000p+7f},
        {bold(), "ĞÜŞİÖÇ ğüşıöç", 42.0f, 0x1.07ad0c0000000p+8f},
        {bold(), "…", 18.0f, 0x1.c9eb860000000p+3f},
        {bold(), " ", 13.0f, 0x1.4051ec0000000p+2f},
    };
    for (const Case& c : cases) EXPECT_EQ(measure_text(c.font, c.text, c.size), c.width) << c.text;
    EXPECT_EQ(measure_text(regular(), "", 30.0f), 0.0f);

    // A character only the fallback font has is measured in that font at the same size.
    const Font* fallback = fallback_font();
    ASSERT_NE(fallback, nullptr);
    const float omega = fallback->advance(*fallback->glyph_index(U'Ω'), 20.0f);
    EXPECT_GT(omega, 5.0f);
    EXPECT_EQ(measure_text(regular(), "TahtaΩ", 20.0f), 0x1.7f5c2a0000000p+5f + omega);
}

TEST(TextTest, WrapIsGreedyWordByWord) {
    const char* sentence = "Öğretmen cihazı bağlandı, dosya gönderiliyor: ödev_çözümü.pdf";
    struct Case {
        float size, max_width;
        std::vector<std::string> lines;
    };
    // script. At 24 px "gönderiliyor:" (119.0) and "ödev_çözümü.pdf" (170.7) are wider than
    // the limit of 100 and stay whole on lines of their own.
    const Case cases[] = {
        {20.0f, 200.0f, {"Öğretmen cihazı", "bağlandı, dosya", "gönderiliyor:", "ödev_çözümü.pdf"}},
        {20.0f, 260.0f, {"Öğretmen cihazı bağlandı,", "dosya gönderiliyor:", "ödev_çözümü.pdf"}},
        {24.0f, 100.0f, {"Öğretmen", "cihazı", "bağlandı,", "dosya", "gönderiliyor:", "ödev_çözümü.pdf"}},
        {16.0f, 10000.0f, {"Öğretmen cihazı bağlandı, dosya gönderiliyor: ödev_çözümü.pdf"}},
        {16.0f, 1.0f, {"Öğretmen", "cihazı", "bağlandı,", "dosya", "gönderiliyor:", "ödev_çözümü.pdf"}},
    };
    for (const Case& c : cases) EXPECT_EQ(wrap_text(regular(), sentence, c.size, c.max_width), c.lines) << c.max_width;

    // Blanks of every kind before, between and after words disappear; one blank joins them.
    EXPECT_EQ(wrap_text(regular(), " \t Şu\u00A0 \u3000  ödev\n\r\u2003", 20.0f, 1000.0f),
              (std::vector<std::string>{"Şu ödev"}));
    EXPECT_TRUE(wrap_text(regular(), "", 20.0f, 100.0f).empty());
    EXPECT_TRUE(wrap_text(regular(), " \t\n\u2028 ", 20.0f, 100.0f).empty());

    // A candidate exactly as wide as the limit still fits; a hair narrower breaks it.
    const float exact = 0x1.81ae140000000p+7f;  // script: "Bağlantı bekleniyor" at 24
    ASSERT_EQ(measure_text(regular(), "Bağlantı bekleniyor", 24.0f), exact);
    EXPECT_EQ(wrap_text(regular(), "Bağlantı bekleniyor", 24.0f, exact),
              (std::vector<std::string>{"Bağlantı bekleniyor"}));
    EXPECT_EQ(wrap_text(regular(), "Bağlantı  bekleniyor", 24.0f, std::nextafter(exact, 0.0f)),
              (std::vector<std::string>{"Bağlantı", "bekleniyor"}));
}

TEST(TextTest, EllipsizeKeepsWhatFitsWithTheEllipsis) {
    struct Case {
        const char* text;
        float size, max_width;
        const char* expected;
    };
    // script. "Şimşek" at 30: "…" 19.98, "Ş" 16.17, "Şi" 23.31 wide.
    const Case cases[] = {
        {"Ayşe Öğretmen’in iPad’i", 20.0f, 120.0f, "Ayşe Öğret…"},
        {"Ayşe Öğretmen’in iPad’i", 20.0f, 60.0f, "Ayşe…"},
        {"Şimşek", 30.0f, 50.0f, "Şi…"},
        {"Şimşek", 30.0f, 40.0f, "Ş…"},
        {"Şimşek", 30.0f, 36.0f, "…"},
        {"Şimşek", 30.0f, 87.0f, "Şimş…"},
    };
    for (const Case& c : cases) {
        const std::string out = ellipsize_text(regular(), c.text, c.size, c.max_width);
        EXPECT_EQ(out, c.expected) << c.text << " " << c.max_width;
        EXPECT_LE(measure_text(regular(), out, c.size), c.max_width) << out;
    }
    // A text that fits exactly comes back unchanged; one a hair too wide loses its last character.
    const std::string name = "Öğretmen Şükrü";
    const float w = measure_text(bold(), name, 22.0f);
    EXPECT_EQ(ellipsize_text(bold(), name, 22.0f, w), name);
    const std::string cut = ellipsize_text(bold(), name, 22.0f, std::nextafter(w, 0.0f));
    EXPECT_TRUE(cut.ends_with("…"));
    EXPECT_LE(cut.size(), name.size() - std::string("ü").size() + std::string("…").size());
    EXPECT_TRUE(name.starts_with(cut.substr(0, cut.size() - std::string("…").size())));
    EXPECT_EQ(ellipsize_text(bold(), "", 22.0f, 0.0f), "");
}

// Drawing goes through the rasteriser: properties only.

Canvas drawn(const Font& font, std::string_view text, float x, float y, float size, uint32_t w = 400,
             uint32_t h = 120) {
    Canvas cv(w, h);
    draw_text(cv, font, text, x, y, size, pack_rgb(255, 255, 255), 1.0f);
    return cv;
}

TEST(TextDrawTest, DrawsDeterministicallyWithinTheTextsBounds) {
    EXPECT_EQ(painted(drawn(regular(), "", 10, 60, 30)), 0u);
    EXPECT_EQ(painted(drawn(regular(), "   ", 10, 60, 30)), 0u);

    const std::string text = "Ğüzel İşçiyöü, Şık";
    const float x = 12.4f, y = 70.6f, size = 34.0f;
    const Canvas a = drawn(regular(), text, x, y, size);
    EXPECT_EQ(a.pixels, drawn(regular(), text, x, y, size).pixels);
    EXPECT_GT(painted(a), 500u);
    // Kalam's ascent is 1.063 em and its descent 0.531 em; glyphs may overhang their advance a
    // little on either side.
    const float right = x + measure_text(regular(), text, size);
    for (uint32_t r = 0; r < a.height; ++r) {
        for (uint32_t c = 0; c < a.width; ++c) {
            if (alpha(a, c, r) == 0) continue;
            ASSERT_GE(static_cast<float>(c), x - 0.3f * size) << c << "," << r;
            ASSERT_LE(static_cast<float>(c), right + 0.3f * size) << c << "," << r;
            ASSERT_GE(static_cast<float>(r), y - 1.1f * size) << c << "," << r;
            ASSERT_LE(static_cast<float>(r), y + 0.6f * size) << c << "," << r;
        }
    }
    // Bold is another face: other pixels.
    EXPECT_NE(a.pixels, drawn(bold(), text, x, y, size).pixels);
    // Opacity scales the chalk: half opacity never paints more.
    Canvas faint(400, 120);
    draw_text(faint, regular(), text, x, y, size, pack_rgb(255, 255, 255), 0.5f);
    for (size_t i = 3; i < a.pixels.size(); i += 4) ASSERT_LE(faint.pixels[i], a.pixels[i]);
}

// Ratios of drawn alpha to glyph coverage over well-covered pixels: the chalk texture.
std::pair<float, float> texture_range(float size) {
    std::string text;
    for (int i = 0; i < 8; ++i) text += "WMŞĞİBbmwşğ";
    const float x = 5.0f, y = 1.2f * size;
    Canvas cv(static_cast<uint32_t>(measure_text(regular(), text, size) + 20), static_cast<uint32_t>(2 * size));
    draw_text(cv, regular(), text, x, y, size, pack_rgb(255, 255, 255), 1.0f);
    // Rebuild the coverage of each glyph where draw_text places it (pen at x, no overlap checks
    // needed: ratios are taken only where exactly one glyph covers a pixel fully).
    std::vector<int> coverage(size_t{cv.width} * cv.height, -1);
    float pen = x;
    size_t pos = 0;
    while (pos < text.size()) {
        const char32_t ch = next_char(text, pos);
        const uint32_t g = *regular().glyph_index(ch);
        const GlyphBitmap b = regular().rasterize(g, size);
        const int left = static_cast<int>(std::round(pen + static_cast<float>(b.xmin)));
        const int top = static_cast<int>(std::round(y - static_cast<float>(b.height) - static_cast<float>(b.ymin)));
        for (uint32_t j = 0; j < b.height; ++j) {
            for (uint32_t i = 0; i < b.width; ++i) {
                const int c = left + static_cast<int>(i), r = top + static_cast<int>(j);
                if (c < 0 || r < 0 || c >= static_cast<int>(cv.width) || r >= static_cast<int>(cv.height)) continue;
                int& slot = coverage[static_cast<size_t>(r) * cv.width + static_cast<size_t>(c)];
                const uint8_t k = b.coverage[size_t{j} * b.width + i];
                slot = (slot == -1 && k != 0) ? k : (k != 0 ? -2 : slot);  // -2: overlapped
            }
        }
        pen += regular().advance(g, size);
    }
    float lo = 2.0f, hi = 0.0f;
    for (uint32_t r = 0; r < cv.height; ++r) {
        for (uint32_t c = 0; c < cv.width; ++c) {
            const int k = coverage[size_t{r} * cv.width + c];
            if (k < 128) continue;  // rounding moves the ratio by at most 0.5 / 128
            const float ratio = static_cast<float>(alpha(cv, c, r)) / static_cast<float>(k);
            lo = std::min(lo, ratio);
            hi = std::max(hi, ratio);
        }
    }
    return {lo, hi};
}

TEST(TextDrawTest, ChalkStrengthGrowsFromSmallToLargeText) {
    // Strength 0.25 at 12 px: the darkest speckle keeps 1 − 0.25 × 0.7 = 0.825 of the coverage.
    // Strength 1 at 42 px and above: speckles keep 0.3.
    const auto [lo12, hi12] = texture_range(12.0f);
    const auto [lo42, hi42] = texture_range(42.0f);
    const auto [lo60, hi60] = texture_range(60.0f);
    EXPECT_NEAR(lo12, 0.825f, 0.005f);
    EXPECT_NEAR(lo42, 0.3f, 0.005f);
    EXPECT_NEAR(lo60, 0.3f, 0.005f);
    for (float hi : {hi12, hi42, hi60}) EXPECT_LE(hi, 1.0f + 1e-6f);
}

TEST(TextDrawTest, GlyphsCutByTheCanvasEdgesAndTheClipColumn) {
    // Grain is anchored at the text's rounded origin, so a text drawn across the top-left corner
    // of a small canvas equals the same part of it drawn 20 pixels further in on a large one.
    const Canvas small = drawn(regular(), "Wğ", -10.0f, 8.0f, 30.0f, 40, 30);
    const Canvas large = drawn(regular(), "Wğ", 10.0f, 28.0f, 30.0f, 80, 70);
    EXPECT_GT(painted(small), 20u);
    for (uint32_t r = 0; r < 30; ++r) {
        for (uint32_t c = 0; c < 40; ++c) {
            ASSERT_EQ(alpha(small, c, r), alpha(large, c + 20, r + 20)) << c << "," << r;
        }
    }
    // Far outside the canvas nothing is drawn and nothing breaks.
    EXPECT_EQ(painted(drawn(regular(), "Şekil", -1e9f, 50.0f, 30.0f)), 0u);
    EXPECT_EQ(painted(drawn(regular(), "Şekil", 5.0f, 3e9f, 30.0f)), 0u);
    EXPECT_EQ(painted(drawn(regular(), "Şekil", 5.0f, 50.0f, std::nanf(""))), 0u);

    Canvas clipped(400, 120);
    clipped.clip_enabled = true;
    clipped.clip_x = 60.0f;
    draw_text(clipped, bold(), "Mmmmmmmmmm", 10.0f, 80.0f, 40.0f, pack_rgb(255, 255, 255), 1.0f);
    const Canvas whole = drawn(bold(), "Mmmmmmmmmm", 10.0f, 80.0f, 40.0f);
    for (uint32_t r = 0; r < 120; ++r) {
        for (uint32_t c = 0; c < 400; ++c) {
            ASSERT_EQ(alpha(clipped, c, r), c < 60 ? alpha(whole, c, r) : 0) << c << "," << r;
        }
    }
}

TEST(TextDrawTest, FallbackCharactersAreDrawnInTheSystemFontWithTheSameChalk) {
    const Font* fallback = fallback_font();
    ASSERT_NE(fallback, nullptr);
    const Canvas through_kalam = drawn(regular(), "Ω→Ж", 20.0f, 70.0f, 36.0f);
    const Canvas direct = drawn(*fallback, "Ω→Ж", 20.0f, 70.0f, 36.0f);
    EXPECT_GT(painted(through_kalam), 100u);
    EXPECT_EQ(through_kalam.pixels, direct.pixels);
}

TEST(TextDrawTest, FontsCanBeUsedFromSeveralThreads) {
    const std::string text = "Eşzamanlı çizim: ığüşöç ĞÜŞİÖÇ Ω";
    const Canvas expected = drawn(regular(), text, 3.0f, 60.0f, 28.0f);
    const float width = measure_text(regular(), text, 28.0f);
    std::array<bool, 4> same{};
    std::vector<std::thread> threads;
    for (size_t t = 0; t < same.size(); ++t) {
        threads.emplace_back([&, t] {
            bool ok = true;
            for (int i = 0; i < 10; ++i) {
                ok = ok && drawn(regular(), text, 3.0f, 60.0f, 28.0f).pixels == expected.pixels;
                ok = ok && measure_text(regular(), text, 28.0f) == width;
            }
            same[t] = ok;
        });
    }
    for (auto& th : threads) th.join();
    for (bool ok : same) EXPECT_TRUE(ok);
}

}  // namespace
}  // namespace vorlana

namespace vorlana {
namespace {

// Names and file names come from devices: a stray byte is the replacement character in every
// text function, never the Latin-1 character of its byte value.
TEST(TextTest, IllFormedBytesAreTheReplacementCharacter) {
    const std::string fffd = "\uFFFD";
    EXPECT_EQ(wrap_text(regular(),
                        "ab\xA0"
                        "cd",
                        20.0f, 1000.0f),
              (std::vector<std::string>{"ab" + fffd + "cd"}));
    struct Case {
        std::string raw, clean;
    };
    const Case cases[] = {
        {"\xC3", fffd},                    // a lead byte alone
        {"x\xE2\x82y", "x" + fffd + "y"},  // a cut three-byte sequence
        {"\xA0\xA0", fffd + fffd},         // two stray continuation bytes
        {"Ay\xFFse", "Ay" + fffd + "se"},  // a byte that never occurs in UTF-8
    };
    for (const Case& c : cases) {
        EXPECT_EQ(measure_text(bold(), c.raw, 24.0f), measure_text(bold(), c.clean, 24.0f)) << c.clean;
        EXPECT_EQ(drawn(bold(), c.raw, 10, 60, 30).pixels, drawn(bold(), c.clean, 10, 60, 30).pixels) << c.clean;
        const std::string cut = ellipsize_text(bold(), c.raw + "uzun bir ad daha", 24.0f, 60.0f);
        EXPECT_TRUE(is_valid_utf8(cut)) << cut;
    }
    EXPECT_NE(drawn(bold(), "\xC3", 10, 60, 30).pixels, drawn(bold(), "\u00C3", 10, 60, 30).pixels);
}

}  // namespace
}  // namespace vorlana

namespace vorlana {
namespace {

bool same_bitmap(const GlyphBitmap& a, const GlyphBitmap& b) {
    return a.xmin == b.xmin && a.ymin == b.ymin && a.width == b.width && a.height == b.height &&
           a.coverage == b.coverage;
}

// A font hands out the bitmap it rasterised before for the same glyph and size, and a new one
// for another glyph or for a size that differs in the last bit: each the bitmap a font that
// never rasterised anything gives.
TEST(FontsTest, RasterisingAgainGivesWhatAFreshFontGives) {
    auto shared = Font::parse_static(embedded_kalam_bold());
    ASSERT_TRUE(shared) << shared.error().chain();
    const char32_t chars[] = {U'A', U'g', U'İ', U'4'};
    const float sizes[] = {12.0f, std::nextafter(12.0f, 13.0f), 30.0f, 88.0f};
    for (int pass = 0; pass < 2; ++pass) {
        for (const char32_t c : chars) {
            for (const float size : sizes) {
                const uint32_t glyph = shared->glyph_index(c).value_or(0);
                auto fresh = Font::parse_static(embedded_kalam_bold());
                ASSERT_TRUE(fresh);
                EXPECT_TRUE(same_bitmap(shared->rasterize(glyph, size), fresh->rasterize(glyph, size)))
                    << static_cast<uint32_t>(c) << " at " << size << ", pass " << pass;
            }
        }
    }
}

}  // namespace
}  // namespace vorlana
