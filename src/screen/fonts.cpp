/*
 * Turns font bytes into measurements and grey glyph bitmaps through FreeType. Parsing copies the
 * character map and the advances out of the face, so lookups and measuring read plain vectors,
 * while rasterising goes back to the face under a mutex and keeps its results in a bounded cache.
 * Characters that a font lacks go to one process-wide fallback read from a system file. Parse
 * failures travel as errors, whereas a glyph that cannot be drawn is just an empty bitmap.
 */
#include "screen/fonts.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <unordered_map>

#include "common/text.hpp"

// FreeType names its headers through macros defined by ft2build.h.
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_ADVANCES_H
#include FT_BITMAP_H

// Generated at build time from assets/fonts/ (see src/screen/embed_fonts.cmake).
namespace vorlana::embedded_fonts {
// The arrays are declared without a bound, so sizeof cannot measure them here and the size symbols
// must travel with them.
extern const unsigned char kalam_regular[];
extern const size_t kalam_regular_size;
extern const unsigned char kalam_bold[];
extern const size_t kalam_bold_size;
}  // namespace vorlana::embedded_fonts

namespace vorlana {
namespace {

constexpr const char* kDejaVuSans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// FreeType refuses bitmaps whose box leaves its 16-bit pixel range.
constexpr uint32_t kMaxBitmapSide = 0x7FFF;
// What a font keeps of rasterised glyphs: the screens' texts many times over.
constexpr size_t kMaxCachedGlyphBytes = size_t{4} << 20;

// FT_Error_String returns null when FreeType was built without its message table, hence the
// numeric form.
std::string freetype_message(FT_Error err) {
    if (const char* text = FT_Error_String(err)) return fmt::format("FreeType: {}", text);
    return fmt::format("FreeType: hata kodu {}", err);
}

std::optional<std::vector<uint8_t>> read_whole_file(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "rbe");
    if (f == nullptr) return std::nullopt;
    std::vector<uint8_t> bytes;
    uint8_t buf[65536];
    size_t n = 0;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.insert(bytes.end(), buf, buf + n);
    // fread returns 0 both at the end and on an error, so only ferror tells a complete file from a
    // truncated one. An empty file still yields an empty vector, not nullopt.
    const bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed) return std::nullopt;
    return bytes;
}

}  // namespace

struct Font::Impl {
    // FreeType reads from this buffer for as long as the face is open and makes no copy, so it
    // must not change or be freed before the face. Empty for parse_static.
    std::vector<uint8_t> owned;  // the file's bytes when the font keeps them
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    // FreeType loads every glyph into the face's one glyph slot.
    std::mutex slot_mutex;
    // Bitmaps already rasterised, by glyph and the size's bit pattern (under slot_mutex): every
    // repaint draws the same texts again. Emptied when it would grow past kMaxCachedGlyphBytes.
    std::unordered_map<uint64_t, GlyphBitmap> bitmaps;
    // Sum over the cached bitmaps of coverage bytes plus sizeof(GlyphBitmap); it must change
    // together with the map.
    size_t bitmap_bytes = 0;
    std::vector<std::pair<char32_t, uint32_t>> cmap;  // sorted by character
    // Indexed by glyph, in font units; its length doubles as the glyph count.
    std::vector<float> advance_units;
    float units_per_em = 1000.0f;

    Impl() = default;
    // A copied Impl would release the same FreeType handles twice; fonts share one through
    // shared_ptr instead.
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;
    ~Impl() {
        // The face goes before the library, which would otherwise destroy it first. The members,
        // including the owned bytes, are destroyed only after this body has run.
        if (face != nullptr) FT_Done_Face(face);
        if (library != nullptr) FT_Done_FreeType(library);
    }
};

// Every early return drops the last reference to impl, whose destructor releases whatever had been
// opened by then.
Result<Font> Font::parse_impl(std::shared_ptr<Impl> impl, std::span<const uint8_t> bytes) {
    // Each font has a FreeType library of its own, so fonts never share mutable state.
    if (FT_Error err = FT_Init_FreeType(&impl->library)) return fail(freetype_message(err));
    if (FT_Error err =
            FT_New_Memory_Face(impl->library, bytes.data(), static_cast<FT_Long>(bytes.size()), 0, &impl->face)) {
        // Keeps the destructor from closing a face that was never opened.
        impl->face = nullptr;
        return fail(freetype_message(err));
    }
    FT_Face face = impl->face;
    // units_per_EM is the divisor in advance and rasterize_locked, so zero must be refused here.
    if (face->units_per_EM == 0 || face->num_glyphs <= 0) return fail("FreeType: yazı tipinde ölçü bilgisi yok");
    impl->units_per_em = static_cast<float>(face->units_per_EM);

    // Character map and advances are read once, so measuring needs no lock and no rasteriser.
    FT_UInt gindex = 0;
    // A zero glyph index marks the end of the map, so a face without a usable map leaves cmap
    // empty and glyph_index finds nothing.
    for (FT_ULong c = FT_Get_First_Char(face, &gindex); gindex != 0; c = FT_Get_Next_Char(face, c, &gindex)) {
        impl->cmap.emplace_back(static_cast<char32_t>(c), gindex);
    }
    // glyph_index searches by bisection and depends on this order.
    std::sort(impl->cmap.begin(), impl->cmap.end());
    const auto count = static_cast<FT_UInt>(face->num_glyphs);
    std::vector<FT_Fixed> advances(count);
    // With FT_LOAD_NO_SCALE the advances arrive in font units, not in 16.16 pixels, which is what
    // lets one table serve every size.
    if (FT_Error err = FT_Get_Advances(face, 0, count, FT_LOAD_NO_SCALE, advances.data())) {
        return fail(freetype_message(err));
    }
    impl->advance_units.reserve(count);
    for (FT_Fixed a : advances) impl->advance_units.push_back(static_cast<float>(a));
    return Font(std::move(impl));
}

Result<Font> Font::parse_static(std::span<const uint8_t> bytes) {
    return parse_impl(std::make_shared<Impl>(), bytes);
}

Result<Font> Font::parse(std::vector<uint8_t> bytes) {
    auto impl = std::make_shared<Impl>();
    impl->owned = std::move(bytes);
    // The view is taken after the bytes have reached their final owner; moving the shared_ptr
    // afterwards does not move them.
    const std::span<const uint8_t> view(impl->owned);
    return parse_impl(std::move(impl), view);
}

std::optional<uint32_t> Font::glyph_index(char32_t c) const {
    const auto& cmap = impl_->cmap;
    auto it = std::lower_bound(cmap.begin(), cmap.end(), c, [](const auto& e, char32_t v) { return e.first < v; });
    // lower_bound stops at the first character not below c, which may be a later one, so equality
    // has to be checked.
    if (it == cmap.end() || it->first != c) return std::nullopt;
    return it->second;
}

float Font::advance(uint32_t glyph, float size) const {
    if (glyph >= impl_->advance_units.size()) return 0.0f;
    // With 1000 units per em, an advance of 550 at size 20 gives 11 pixels.
    return impl_->advance_units[glyph] * size / impl_->units_per_em;
}

GlyphBitmap Font::rasterize(uint32_t glyph, float size) const {
    // Larger sizes cannot fit the rasteriser's limit; the check also turns NaN and infinity away.
    if (!(size > 0.0f) || !(size <= static_cast<float>(kMaxBitmapSide))) return GlyphBitmap{};
    std::lock_guard lock(impl_->slot_mutex);
    // Glyph in the high half, exact size bits in the low half: glyph 5 at size 1.0 (0x3F800000)
    // becomes 0x000000053F800000. Sizes that differ in the last bit are cached apart.
    const uint64_t key = (uint64_t{glyph} << 32) | std::bit_cast<uint32_t>(size);
    if (const auto it = impl_->bitmaps.find(key); it != impl_->bitmaps.end()) return it->second;
    GlyphBitmap out = rasterize_locked(glyph, size);
    const size_t bytes = out.coverage.size() + sizeof(GlyphBitmap);
    if (impl_->bitmap_bytes + bytes > kMaxCachedGlyphBytes) {
        impl_->bitmaps.clear();
        impl_->bitmap_bytes = 0;
    }
    // A bitmap larger than the whole budget is returned without being kept. Empty results are kept
    // too, at the cost of the struct alone.
    if (bytes <= kMaxCachedGlyphBytes) {
        impl_->bitmaps.emplace(key, out);
        impl_->bitmap_bytes += bytes;
    }
    return out;
}

GlyphBitmap Font::rasterize_locked(uint32_t glyph, float size) const {
    GlyphBitmap out;
    FT_Face face = impl_->face;
    // Unscaled outlines, scaled here by exactly size / units per em: no hinting, and no
    // rounding of the size to whole pixels per em as FreeType's own scaling would do.
    if (FT_Load_Glyph(face, glyph, FT_LOAD_NO_SCALE | FT_LOAD_NO_BITMAP) != 0) return out;
    FT_GlyphSlot slot = face->glyph;
    if (slot->format != FT_GLYPH_FORMAT_OUTLINE || slot->outline.n_points <= 0) return out;
    FT_Outline& outline = slot->outline;
    // FreeType outlines count 64ths of a pixel. At size 20 with 1000 units per em the scale is
    // 1.28, so 700 units become 896, or 14 pixels.
    const double scale = static_cast<double>(size) * 64.0 / static_cast<double>(impl_->units_per_em);
    for (int i = 0; i < outline.n_points; ++i) {
        outline.points[i].x = std::lround(static_cast<double>(outline.points[i].x) * scale);
        outline.points[i].y = std::lround(static_cast<double>(outline.points[i].y) * scale);
    }
    FT_BBox box;
    FT_Outline_Get_CBox(&outline, &box);
    // The box grows outwards to whole pixels, also for negative values: xMin -10 becomes -64 and
    // xMax 130 becomes 192, which makes a width of 4 pixels. The control box may exceed the ink
    // but never cuts it.
    const FT_Pos x0 = box.xMin & ~FT_Pos{63};
    const FT_Pos y0 = box.yMin & ~FT_Pos{63};
    const FT_Pos x1 = (box.xMax + 63) & ~FT_Pos{63};
    const FT_Pos y1 = (box.yMax + 63) & ~FT_Pos{63};
    const FT_Pos w = (x1 - x0) >> 6;
    const FT_Pos h = (y1 - y0) >> 6;
    if (w <= 0 || h <= 0 || w > FT_Pos{kMaxBitmapSide} || h > FT_Pos{kMaxBitmapSide}) return out;
    // Moves the box's lower left corner to the origin, where the bitmap begins; x0 and y0 are kept
    // for xmin and ymin.
    FT_Outline_Translate(&outline, -x0, -y0);

    // FreeType draws into this buffer without clearing it first, so it must start at zero. The
    // FT_Bitmap only borrows it and needs no release.
    out.coverage.assign(static_cast<size_t>(w) * static_cast<size_t>(h), 0);
    FT_Bitmap bitmap;
    FT_Bitmap_Init(&bitmap);
    bitmap.rows = static_cast<unsigned>(h);
    bitmap.width = static_cast<unsigned>(w);
    bitmap.pitch = static_cast<int>(w);  // positive pitch: top row first
    bitmap.buffer = out.coverage.data();
    bitmap.num_grays = 256;
    bitmap.pixel_mode = FT_PIXEL_MODE_GRAY;
    if (FT_Outline_Get_Bitmap(impl_->library, &outline, &bitmap) != 0) return GlyphBitmap{};
    out.xmin = static_cast<int32_t>(x0 / 64);
    out.ymin = static_cast<int32_t>(y0 / 64);
    out.width = static_cast<uint32_t>(w);
    out.height = static_cast<uint32_t>(h);
    return out;
}

uint32_t Font::units_per_em() const {
    return static_cast<uint32_t>(impl_->units_per_em);
}

uint32_t Font::glyph_count() const {
    return static_cast<uint32_t>(impl_->advance_units.size());
}

std::vector<std::string> fallback_font_candidates() {
    std::string folder = "C:\\Windows\\Fonts";
    if (const char* windir = std::getenv("WINDIR"); windir != nullptr && is_valid_utf8(windir)) {
        folder = fmt::format("{}\\Fonts", windir);
    }
    return {folder + "\\segoeui.ttf", folder + "\\arial.ttf", kDejaVuSans};
}

std::optional<Font> load_first_readable_font(std::span<const std::string> candidates) {
    for (const std::string& path : candidates) {
        auto bytes = read_whole_file(path);
        if (!bytes) continue;
        auto font = Font::parse(std::move(*bytes));
        if (!font) return std::nullopt;
        return std::move(*font);
    }
    return std::nullopt;
}

const Font* fallback_font() {
    static std::once_flag once;
    static std::optional<Font> font;
    // A failed load is remembered as well: later calls return nullptr without touching the disk
    // again.
    std::call_once(once, [] {
        const auto candidates = fallback_font_candidates();
        font = load_first_readable_font(candidates);
    });
    return font ? &*font : nullptr;
}

// Glyph indices differ between fonts, so the caller must look up, measure and draw the character
// with the font returned here.
const Font& font_for_char(const Font& font, char32_t c) {
    if (is_unicode_whitespace(c)) return font;
    if (font.glyph_index(c)) return font;
    if (const Font* fallback = fallback_font(); fallback != nullptr && fallback->glyph_index(c)) return *fallback;
    return font;
}

std::span<const uint8_t> embedded_kalam_regular() {
    return {embedded_fonts::kalam_regular, embedded_fonts::kalam_regular_size};
}

std::span<const uint8_t> embedded_kalam_bold() {
    return {embedded_fonts::kalam_bold, embedded_fonts::kalam_bold_size};
}

// A missing fallback does not stop the load; a failure of either embedded face does.
Result<UiFonts> load_ui_fonts() {
    (void)fallback_font();
    auto regular = Font::parse_static(embedded_kalam_regular());
    if (!regular) return std::unexpected(regular.error());
    auto bold = Font::parse_static(embedded_kalam_bold());
    if (!bold) return std::unexpected(bold.error());
    return UiFonts{std::move(*regular), std::move(*bold)};
}

}  // namespace vorlana
