/*
 * Pins the text form of a decoder kind in both directions. One table feeds texts to the parser and
 * compares the resulting kinds, a list of near misses must give an error, and a last table turns
 * kinds into labels and arguments and parses each argument back. The last step keeps writer and
 * parser in agreement.
 */
#include "media/decoder_kind.hpp"

#include <gtest/gtest.h>

namespace vorlana {
namespace {

TEST(DecoderKind, ArgumentsParseToTheirKinds) {
    struct Case {
        std::string text;
        DecoderKind kind;
    };
    // Everything after the first colon is the path, taken as it is: "sistem::x" gives ":x", spaces
    // stay, and an empty path still parses.
    const Case cases[] = {
        {"mf", DecoderKind::media_foundation_cpu()},
        {"mf-gpu", DecoderKind::media_foundation_gpu()},
        {"sistem:/usr/lib/libopenh264.so.7", DecoderKind::system_openh264("/usr/lib/libopenh264.so.7")},
        {"sistem:", DecoderKind::system_openh264("")},
        {"sistem::x", DecoderKind::system_openh264(":x")},
        {"cisco:", DecoderKind::downloaded_openh264("")},
        {"cisco:/a b/c.so", DecoderKind::downloaded_openh264("/a b/c.so")},
    };
    for (const auto& c : cases) {
        auto k = parse_decoder_kind_argument(c.text);
        ASSERT_TRUE(k) << c.text;
        EXPECT_EQ(*k, c.kind) << c.text;
    }
}

TEST(DecoderKind, OtherTextsAreUnknownCandidates) {
    // Matching is exact: case counts, surrounding spaces are not trimmed, and the two kinds with a
    // path need their colon.
    for (std::string text : {"", "MF", "Mf", "mf-gpu ", " mf", "mf-GPU", "mf-cpu", "sistem", "sistem/x", "Sistem:x",
                             "cisco", "cisco/x", "CISCO:", "cisc:"}) {
        auto k = parse_decoder_kind_argument(text);
        ASSERT_FALSE(k) << text;
        EXPECT_EQ(k.error().chain(), "bilinmeyen aday") << text;
    }
}

TEST(DecoderKind, LabelsAndArgumentsRoundTrip) {
    struct Case {
        DecoderKind kind;
        std::string label;
        std::string argument;
    };
    // The system library's label shows its path while the downloaded one's does not; the argument
    // carries the path for both.
    const Case cases[] = {
        {DecoderKind::media_foundation_gpu(), "Windows Media Foundation (ekran kartı)", "mf-gpu"},
        {DecoderKind::media_foundation_cpu(), "Windows Media Foundation (işlemci)", "mf"},
        {DecoderKind::system_openh264("/x/libopenh264.so.7"), "sistemdeki OpenH264 (/x/libopenh264.so.7)",
         "sistem:/x/libopenh264.so.7"},
        {DecoderKind::downloaded_openh264("/y/lib.so"), "Cisco OpenH264", "cisco:/y/lib.so"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decoder_kind_label(c.kind), c.label);
        EXPECT_EQ(decoder_kind_argument(c.kind), c.argument);
        auto back = parse_decoder_kind_argument(decoder_kind_argument(c.kind));
        ASSERT_TRUE(back) << c.argument;
        EXPECT_EQ(*back, c.kind) << c.argument;
    }
}

}  // namespace
}  // namespace vorlana
