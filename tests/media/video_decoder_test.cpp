/*
 * Covers the steps between a decoder library's raw output and a finished frame, and the errors
 * given when a decoder cannot be created. Planes come with a stride that may exceed the visible
 * row; packing removes the gaps, and building a frame applies that to three planes after checking
 * sizes and strides. The inputs are byte ramps, so no stream or working decoder is needed, and a
 * wrong offset shows up as a wrong value.
 */
#include "media/video_decoder.hpp"

#include <gtest/gtest.h>

#include <numeric>

namespace vorlana {
namespace {

// Each byte equals its own index modulo 256, so an output byte tells which source position it was
// copied from.
std::vector<uint8_t> iota_bytes(size_t n) {
    std::vector<uint8_t> v(n);
    std::iota(v.begin(), v.end(), uint8_t{0});
    return v;
}

TEST(PackPlane, KeepsRowBytesOfEachRowAndRefusesRowsOutsideTheSource) {
    const auto src = iota_bytes(20);
    struct Case {
        size_t stride, row_bytes, rows, source_len;
        std::optional<std::vector<uint8_t>> expected;
    };
    // A plane fits when (rows - 1) * stride + row_bytes is at most the source length; the last row
    // needs no padding after it. For 8, 3, 3 that is 16 + 3 = 19. A stride of 0 repeats the first
    // row. For SIZE_MAX, 2, 2 the sum would wrap round to 1 and seem to fit in 20, so overflow
    // must be caught separately.
    const Case cases[] = {
        {4, 4, 3, 20, std::vector<uint8_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},  // stride = row bytes: a prefix
        {8, 3, 3, 20, std::vector<uint8_t>{0, 1, 2, 8, 9, 10, 16, 17, 18}},         // gaps between rows dropped
        {8, 3, 3, 19, std::vector<uint8_t>{0, 1, 2, 8, 9, 10, 16, 17, 18}},         // last row ends at 19: fits
        {8, 3, 3, 18, std::nullopt},                                                // last row ends past 18
        {8, 8, 3, 20, std::nullopt},                                                // full last row would need 24 bytes
        {5, 5, 4, 20, iota_bytes(20)},
        {5, 5, 5, 20, std::nullopt},
        {0, 2, 3, 20, std::vector<uint8_t>{0, 1, 0, 1, 0, 1}},
        {4, 4, 0, 0, std::vector<uint8_t>{}},    // no rows: nothing read
        {SIZE_MAX / 2, 1, 3, 20, std::nullopt},  // (rows − 1) × stride does not fit in 64 bits
        {SIZE_MAX, 2, 2, 20, std::nullopt},
    };
    for (const auto& c : cases) {
        auto got = pack_plane(std::span(src).first(c.source_len), c.stride, c.row_bytes, c.rows);
        EXPECT_EQ(got, c.expected) << c.stride << " " << c.row_bytes << " " << c.rows << " " << c.source_len;
    }
}

TEST(PictureToFrame, PlaneSizesFollowTheRoundedUpChromaSize) {
    struct Case {
        int32_t width, height;
        size_t y, c;
    };
    for (const Case& c : {Case{160, 120, 19200, 4800}, Case{5, 3, 15, 6}, Case{1, 1, 1, 1}, Case{2, 2, 4, 1}}) {
        // Strides are wider than the rows, by 3 for luma and at least 1 for chroma, so copied
        // padding would show in the plane sizes. For 5x3 they are 8 and 4.
        const int32_t ys = c.width + 3, cs = (c.width + 1) / 2 + 1;
        const auto y = iota_bytes(static_cast<size_t>(ys) * c.height);
        const auto u = iota_bytes(static_cast<size_t>(cs) * ((c.height + 1) / 2));
        auto f = picture_to_frame(y, u, u, ys, cs, c.width, c.height);
        ASSERT_TRUE(f) << c.width << "x" << c.height;
        EXPECT_EQ(f->width, static_cast<uint32_t>(c.width));
        EXPECT_EQ(f->height, static_cast<uint32_t>(c.height));
        EXPECT_EQ(f->y.size(), c.y);
        EXPECT_EQ(f->u.size(), c.c);
        EXPECT_EQ(f->v.size(), c.c);
        // A picture of one row has no sample at index width. For 5x3, sample 5 of the packed plane
        // must be source byte 8.
        if (c.height > 1) {
            EXPECT_EQ(f->y[static_cast<size_t>(c.width)], ys % 256);  // second row starts one stride on
        }
    }
}

TEST(PictureToFrame, NoPictureFromBadSizesStridesOrShortPlanes) {
    const auto big = iota_bytes(1000);
    const std::span<const uint8_t> all(big);
    struct Case {
        const char* what;
        int32_t ys, cs, w, h;
        size_t y_len, c_len;
    };
    // The cases vary a valid 5x3 picture with strides 8 and 4, each breaking one condition, so a
    // check that goes missing shows up by name.
    const Case cases[] = {
        {"zero width", 8, 4, 0, 3, 1000, 1000},
        {"zero height", 8, 4, 5, 0, 1000, 1000},
        {"negative height", 8, 4, 5, -3, 1000, 1000},
        {"negative width", 8, 4, -5, 3, 1000, 1000},
        {"luma stride shorter than a row", 4, 4, 5, 3, 1000, 1000},
        {"chroma stride shorter than a row", 8, 2, 5, 3, 1000, 1000},
        {"negative chroma stride", 8, -4, 5, 3, 1000, 1000},
        {"luma plane one byte short", 8, 4, 5, 3, 20, 1000},  // needs 2 × 8 + 5 = 21
        {"chroma plane one byte short", 8, 4, 5, 3, 21, 6},   // needs 1 × 4 + 3 = 7
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(picture_to_frame(all.first(c.y_len), all.first(c.c_len), all.first(c.c_len), c.ys, c.cs, c.w, c.h))
            << c.what;
    }
    // The exact minimum lengths are accepted, which proves that the two short cases above fail
    // because of their one missing byte.
    EXPECT_TRUE(picture_to_frame(all.first(21), all.first(7), all.first(7), 8, 4, 5, 3));
}

TEST(CreateDecoder, OpenH264KindsReportTheirLoadFailures) {
    struct Case {
        DecoderKind kind;
        std::string prefix;
    };
    // The text after the first two prefixes comes from the failed load and may vary, so only the
    // start is compared. An empty path leaves the message starting with a space.
    const Case cases[] = {
        {DecoderKind::system_openh264(""), " yüklenemedi: "},  // refused before the loader sees it
        {DecoderKind::system_openh264("/nonexistent/libopenh264.so"), "/nonexistent/libopenh264.so yüklenemedi: "},
        {DecoderKind::downloaded_openh264("/any"), "görüntü çözücü henüz indirilmedi"},
    };
    for (const auto& c : cases) {
        auto d = create_decoder(c.kind, true);
        ASSERT_FALSE(d) << c.prefix;
        EXPECT_TRUE(d.error().chain().starts_with(c.prefix)) << d.error().chain();
    }
}

}  // namespace
}  // namespace vorlana
