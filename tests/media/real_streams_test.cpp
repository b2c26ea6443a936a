// Streams made here by ffmpeg decode through both decoders to the pictures ffmpeg's own
// decode gives.

#include <gtest/gtest.h>

#include "media/self_test.hpp"
#include "media/video_decoder.hpp"
#include "media_test_util.hpp"

namespace vorlana {
namespace {

using media_test::Decoded;
using media_test::kDebianOpenH264;
using media_test::ScratchDir;
using media_test::Stream;

// The order matters to the tests below: the crop test pairs index 0 with a left edge of 0 and
// index 1 with 8, and the B picture test compares the results of the two entries by position.
const DecoderKind kKinds[] = {DecoderKind::media_foundation_cpu(), DecoderKind::system_openh264(kDebianOpenH264)};

// Each call builds a new decoder, so nothing learnt from an earlier stream carries over. If
// creation fails, the failure is recorded and an empty result comes back, which the callers'
// picture counts then reject.
Decoded decode_with(const DecoderKind& kind, const std::vector<std::vector<uint8_t>>& units) {
    auto d = create_decoder(kind, false);
    EXPECT_TRUE(d) << d.error().chain();
    if (!d) return {};
    return media_test::decode_all(**d, units);
}

// Copies count pictures starting at from, so slice(f, 4, 4) gives pictures 4 to 7. The range is
// not checked here: callers must first assert that the list is long enough.
FrameList slice(const FrameList& f, size_t from, size_t count) {
    return FrameList(f.begin() + static_cast<ptrdiff_t>(from), f.begin() + static_cast<ptrdiff_t>(from + count));
}

// ASSERT_EQ leaves only this helper, at the first wrong picture; the calling test is marked as
// failed but carries on with its next statement.
void expect_sizes(const FrameList& frames, uint32_t w, uint32_t h, const std::string& where) {
    for (const auto& f : frames) {
        ASSERT_EQ(f.width, w) << where;
        ASSERT_EQ(f.height, h) << where;
    }
}

TEST(RealStreams, SeveralSizesMatchFfmpegsDecode) {
    ScratchDir dir;
    struct Size {
        uint32_t w, h;
    };
    // Sizes away from whole macroblocks (cropped on the right and at the bottom), an odd number
    // of macroblocks each way, the smallest sizes, and 1080p (1088 coded lines).
    const Size sizes[] = {{160, 120}, {176, 144}, {202, 134}, {34, 18}, {16, 16}, {2, 2}, {1920, 1080}};
    // Coded pictures are whole 16 x 16 macroblocks. 202x134, for example, is coded as 13 x 9
    // macroblocks, or 208x144, and the decoder has to drop 6 columns and 10 rows.
    for (const auto& s : sizes) {
        const std::string where = std::to_string(s.w) + "x" + std::to_string(s.h);
        // With a key picture every 4, six pictures reach a second key picture at index 4. The
        // three pictures of the 1080p stream stay within the first group, which keeps the largest
        // case short.
        const Stream stream = media_test::make_stream(dir, s.w, s.h, s.w >= 1920 ? 3 : 6, 4);
        ASSERT_FALSE(stream.units.empty()) << where;
        const FrameList reference = media_test::ffmpeg_decode(dir, media_test::join(stream.units), s.w, s.h);
        // Each unit must hold one picture; the tests rely on this when they set picture counts
        // against unit counts.
        ASSERT_EQ(reference.size(), stream.units.size()) << where;
        for (const auto& kind : kKinds) {
            const Decoded out = decode_with(kind, stream.units);
            const std::string who = where + " " + decoder_kind_label(kind);
            // The message after << is evaluated only when the expectation fails, so errors[0] is
            // not touched while the list is empty.
            EXPECT_TRUE(out.errors.empty()) << who << ": " << out.errors[0];
            // max_mean_abs_diff looks only at the pictures both lists have, so a missing picture
            // would go unnoticed without this count.
            ASSERT_EQ(out.frames.size(), reference.size()) << who;
            expect_sizes(out.frames, s.w, s.h, who);
            // The limit applies to the worst single plane of any picture, not to an average over
            // the stream, so one bad picture cannot hide among good ones.
            EXPECT_LE(max_mean_abs_diff(out.frames, reference), 1.0) << who;
        }
    }
}

TEST(RealStreams, ASizeChangeMidStreamFollowsTheNewSequence) {
    ScratchDir dir;
    const Stream first = media_test::make_stream(dir, 320, 240, 4, 30, 1);
    const Stream second = media_test::make_stream(dir, 178, 100, 4, 30, 2);
    ASSERT_EQ(first.units.size(), 4u);
    ASSERT_EQ(second.units.size(), 4u);
    // Both streams go through one decoder as a single run of units. It has to take up the new size
    // from the stream itself, since nothing resets it or announces the change between units 3 and
    // 4.
    auto units = first.units;
    units.insert(units.end(), second.units.begin(), second.units.end());

    // ffmpeg would scale the second part to the first size: each part is its own reference.
    const FrameList ref1 = media_test::ffmpeg_decode(dir, media_test::join(first.units), 320, 240, "a");
    const FrameList ref2 = media_test::ffmpeg_decode(dir, media_test::join(second.units), 178, 100, "b");
    ASSERT_EQ(ref1.size(), 4u);
    ASSERT_EQ(ref2.size(), 4u);
    for (const auto& kind : kKinds) {
        const std::string who = decoder_kind_label(kind);
        const Decoded out = decode_with(kind, units);
        EXPECT_TRUE(out.errors.empty()) << who << ": " << out.errors[0];
        // The count comes before the slices, which would read past the end of a shorter list.
        ASSERT_EQ(out.frames.size(), 8u) << who;
        const FrameList a = slice(out.frames, 0, 4), b = slice(out.frames, 4, 4);
        expect_sizes(a, 320, 240, who);
        expect_sizes(b, 178, 100, who);
        EXPECT_LE(max_mean_abs_diff(a, ref1), 1.0) << who;
        EXPECT_LE(max_mean_abs_diff(b, ref2), 1.0) << who;
    }
}

TEST(RealStreams, CorruptedBytesDoNotDerailDecoding) {
    ScratchDir dir;
    // Key pictures at 0 and 6; the P pictures 2 and 3 get damaged past their slice headers.
    const Stream clean = media_test::make_stream(dir, 320, 240, 12, 6, 3);
    ASSERT_EQ(clean.units.size(), 12u);
    auto units = clean.units;
    for (size_t k : {2u, 3u}) {
        auto& u = units[k];
        // At 41 bytes or more, the damage starting at a third of the unit begins no earlier than
        // byte 13, behind the start code and the slice header.
        ASSERT_GT(u.size(), 40u);
        // Every seventh byte is changed from there on; a 90-byte unit is hit at 30, 37, 44 and so
        // on. A byte equal to 0x5A would turn into 0 under the XOR, so it becomes 0xA5 instead:
        // every touched byte changes, and none becomes a zero that could help form a start code.
        for (size_t i = u.size() / 3; i < u.size(); i += 7)
            u[i] = static_cast<uint8_t>(u[i] ^ 0x5A ? u[i] ^ 0x5A : 0xA5);
    }
    const FrameList reference = media_test::ffmpeg_decode(dir, media_test::join(units), 320, 240);
    // ffmpeg may leave out pictures it cannot recover, so only the six needed for the slices below
    // are required here.
    ASSERT_GE(reference.size(), 6u);
    const FrameList undamaged = media_test::ffmpeg_decode(dir, media_test::join(clean.units), 320, 240, "clean");
    ASSERT_EQ(undamaged.size(), 12u);
    // Without this check the test could pass on damage that changes nothing visible. The first six
    // pictures are enough, as they include the damaged ones and those predicted from them.
    ASSERT_GT(max_mean_abs_diff(slice(reference, 0, 6), slice(undamaged, 0, 6)), 1.0) << "the damage shows";

    // The system decoder is the library ffmpeg decodes with, so even the concealed pictures
    // agree with it.
    const Decoded system = decode_with(DecoderKind::media_foundation_cpu(), units);
    ASSERT_EQ(system.frames.size(), reference.size());
    expect_sizes(system.frames, 320, 240, "system");
    EXPECT_LE(max_mean_abs_diff(system.frames, reference), 1.0);

    // OpenH264 conceals nothing; it may refuse damaged pictures but is back at the next key
    // picture, and what it shows there on agrees.
    const Decoded openh264 = decode_with(DecoderKind::system_openh264(kDebianOpenH264), units);
    // The errors are not checked, because refusing a damaged unit is allowed. Six pictures are the
    // least that the comparison of the tail needs.
    ASSERT_GE(openh264.frames.size(), 6u);
    expect_sizes(openh264.frames, 320, 240, "openh264");
    // Counting from the end lines up pictures 6 to 11 even when some before them are missing: with
    // 8 pictures out of 12, the tail starts at index 2 in one list and at 6 in the other.
    const auto tail = [](const FrameList& f) { return slice(f, f.size() - 6, 6); };
    EXPECT_LE(max_mean_abs_diff(tail(openh264.frames), tail(reference)), 1.0);
    // Pictures 0 and 1 come before the damage, so they have to agree whatever happens later.
    EXPECT_LE(max_mean_abs_diff(slice(openh264.frames, 0, 2), slice(reference, 0, 2)), 1.0);
}

// ---- What phones send -----------------------------------------------------------------

// The unit cut in two before its first slice: the parameter sets, then the picture.
std::pair<std::vector<uint8_t>, std::vector<uint8_t>> split_before_slice(const std::vector<uint8_t>& unit) {
    // Only four-byte start codes are matched. The bound i + 4 keeps the header byte that follows
    // the start code inside the unit.
    for (size_t i = 0; i + 4 < unit.size(); ++i) {
        if (unit[i] == 0 && unit[i + 1] == 0 && unit[i + 2] == 0 && unit[i + 3] == 1) {
            // The low five bits give the NAL unit type: 0x67 gives 7, a parameter set, and the
            // search goes on; 0x65 gives 5, a key picture's slice, and the cut is made before its
            // start code. Type 1 is a slice of any other picture.
            const uint8_t type = unit[i + 4] & 0x1F;
            if (type == 1 || type == 5)
                return {{unit.begin(), unit.begin() + static_cast<ptrdiff_t>(i)},
                        {unit.begin() + static_cast<ptrdiff_t>(i), unit.end()}};
        }
    }
    // No slice was found: both halves are empty, which the caller catches by asserting that the
    // sets are not.
    return {};
}

TEST(RealStreams, ParameterSetsInAMessageOfTheirOwnGiveNoPictureAndNoError) {
    ScratchDir dir;
    const Stream stream = media_test::make_stream(dir, 320, 240, 5, 30, 4);
    ASSERT_EQ(stream.units.size(), 5u);
    const FrameList reference = media_test::ffmpeg_decode(dir, media_test::join(stream.units), 320, 240);
    ASSERT_EQ(reference.size(), 5u);
    auto [sets, picture] = split_before_slice(stream.units[0]);
    ASSERT_FALSE(sets.empty());
    // SPS, PPS and an SEI (kind 6, kept here) with no slice.
    const std::vector<uint8_t> sei = {0, 0, 0, 1, 0x06, 0x05, 0x01, 0x00, 0x80};
    sets.insert(sets.end(), sei.begin(), sei.end());
    for (const auto& kind : kKinds) {
        const std::string who = decoder_kind_label(kind);
        // One decoder takes both the sets and the pictures, because the sets from the first call
        // are what the later calls depend on.
        auto d = create_decoder(kind, false);
        ASSERT_TRUE(d) << d.error().chain();
        auto first = (*d)->decode(sets);
        ASSERT_TRUE(first) << who << ": " << first.error().chain();
        // An empty list inside a successful result means that there is no picture yet, which is
        // different from an error.
        EXPECT_TRUE(first->empty()) << who;
        // The first picture now arrives without its parameter sets, so it can decode only if the
        // decoder kept them from the call before.
        std::vector<std::vector<uint8_t>> rest{picture};
        rest.insert(rest.end(), stream.units.begin() + 1, stream.units.end());
        const Decoded out = media_test::decode_all(**d, rest);
        EXPECT_TRUE(out.errors.empty()) << who << ": " << out.errors[0];
        ASSERT_EQ(out.frames.size(), 5u) << who;
        EXPECT_LE(max_mean_abs_diff(out.frames, reference), 1.0) << who;
    }
}

// With B pictures, decode order differs from display order: a picture is sent after the later one
// it refers to. A decoder that sorts for display must hold pictures back, and this test requires
// that neither does.
TEST(RealStreams, PicturesWithBFramesComeOutAsSoonAsTheyAreDecoded) {
    ScratchDir dir;
    const Stream stream =
        media_test::make_stream_as(dir, "b", 320, 240, 13, "main", "keyint=30:threads=1:bframes=3:b-adapt=0");
    ASSERT_EQ(stream.units.size(), 13u);
    const FrameList reference = media_test::ffmpeg_decode(dir, media_test::join(stream.units), 320, 240);
    ASSERT_EQ(reference.size(), 13u);  // in display order
    std::vector<FrameList> in_decode_order;
    for (const auto& kind : kKinds) {
        const std::string who = decoder_kind_label(kind);
        auto d = create_decoder(kind, false);
        ASSERT_TRUE(d) << d.error().chain();
        FrameList frames;
        for (size_t i = 0; i < stream.units.size(); ++i) {
            auto r = (*d)->decode(stream.units[i]);
            ASSERT_TRUE(r) << who << " " << i << ": " << r.error().chain();
            // Exactly one picture per call rules out both a delay and a late burst that would
            // still add up to 13.
            ASSERT_EQ(r->size(), 1u) << who << ": unit " << i << " gave no picture of its own";
            frames.push_back(std::move(r->front()));
        }
        auto rest = (*d)->flush();
        ASSERT_TRUE(rest);
        EXPECT_TRUE(rest->empty()) << who << ": nothing was held back";
        // Each picture is one of ffmpeg's, each of ffmpeg's comes once.
        std::vector<bool> used(reference.size());
        // Decode order is not known here, so each picture takes the first unused reference within
        // the tolerance. match stays at reference.size() while none is found. With 13 pictures on
        // both sides and no reference used twice, success means the output is a reordering of the
        // reference.
        for (size_t i = 0; i < frames.size(); ++i) {
            size_t match = reference.size();
            for (size_t j = 0; j < reference.size() && match == reference.size(); ++j) {
                if (!used[j] && max_mean_abs_diff({frames[i]}, {reference[j]}) <= 1.0) match = j;
            }
            ASSERT_LT(match, reference.size()) << who << ": picture " << i;
            used[match] = true;
        }
        in_decode_order.push_back(std::move(frames));
    }
    // Both decoders give the same pictures in the same (decode) order, which is not ffmpeg's.
    EXPECT_LE(max_mean_abs_diff(in_decode_order[0], in_decode_order[1]), 1.0);
    // A decoder that had sorted its output would match the reference position by position and fail
    // here.
    EXPECT_GT(max_mean_abs_diff(in_decode_order[0], reference), 1.0);
}

// Some phones pack more than one access unit into a message (a burst after a stall, a
// picture with its parameter sets and the next one). Every unit is a picture on the screen.
TEST(RealStreams, EveryAccessUnitOfAMessageGivesItsPicture) {
    ScratchDir dir;
    struct Case {
        std::string what;
        Stream stream;
    };
    const Case cases[] = {
        {"baseline", media_test::make_stream(dir, 320, 240, 12, 5, 5)},
        {"high, B-frames",
         media_test::make_stream_as(dir, "hb", 320, 240, 12, "high", "keyint=6:threads=1:bframes=2:b-adapt=0")},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(c.stream.units.size(), 12u) << c.what;
        // Two units in each message, then three, then one, ... so that a message also starts with
        // a picture that depends on the one before it.
        std::vector<std::vector<uint8_t>> messages;
        const size_t groups[] = {2, 3, 1, 2, 4};
        size_t next = 0;
        for (size_t g : groups) {
            std::vector<std::vector<uint8_t>> part(c.stream.units.begin() + static_cast<ptrdiff_t>(next),
                                                   c.stream.units.begin() + static_cast<ptrdiff_t>(next + g));
            messages.push_back(media_test::join(part));
            next += g;
        }
        ASSERT_EQ(next, c.stream.units.size());
        for (const auto& kind : kKinds) {
            const std::string who = c.what + " " + decoder_kind_label(kind);
            const Decoded one_each = decode_with(kind, c.stream.units);
            ASSERT_TRUE(one_each.errors.empty()) << who << ": " << one_each.errors[0];
            ASSERT_EQ(one_each.frames.size(), 12u) << who;
            auto d = create_decoder(kind, false);
            ASSERT_TRUE(d) << d.error().chain();
            FrameList packed;
            for (size_t i = 0; i < messages.size(); ++i) {
                auto r = (*d)->decode(messages[i]);
                ASSERT_TRUE(r) << who << " message " << i << ": " << r.error().chain();
                // Each picture leaves in the call that brought its data.
                EXPECT_EQ(r->size(), groups[i]) << who << " message " << i;
                for (auto& f : *r) packed.push_back(std::move(f));
            }
            auto rest = (*d)->flush();
            ASSERT_TRUE(rest) << who;
            for (auto& f : *rest) packed.push_back(std::move(f));
            ASSERT_EQ(packed.size(), 12u) << who;
            expect_sizes(packed, 320, 240, who);
            EXPECT_LE(max_mean_abs_diff(packed, one_each.frames), 1.0) << who;
        }
    }
}

TEST(RealStreams, ALeftCropGivesTheDisplayWidthTakenFromTheTopLeft) {
    ScratchDir dir;
    const std::string params = "keyint=30:threads=1:bframes=0";
    // Both streams use the same encoder settings; the second only has its stream data rewritten
    // afterwards, so the plain one can serve as the source of the expected pictures.
    const Stream plain = media_test::make_stream_as(dir, "plain", 320, 240, 3, "baseline", params);
    const Stream cropped = media_test::make_stream_as(dir, "crop", 320, 240, 3, "baseline", params,
                                                      "filter_units=remove_types=6,h264_metadata=crop_left=8");
    ASSERT_EQ(cropped.units.size(), 3u);
    const FrameList uncropped = media_test::ffmpeg_decode(dir, media_test::join(plain.units), 320, 240);
    ASSERT_EQ(uncropped.size(), 3u);
    // The uncropped pictures cut to the display size, 8 columns in or at the left edge.
    auto cut_at = [&](uint32_t left) {
        FrameList out;
        for (const auto& f : uncropped) {
            DecodedFrame cut;
            cut.width = 312;
            cut.height = 240;
            for (uint32_t r = 0; r < 240; ++r) {
                // The planes are packed, so row r starts at r * 320. With left = 8 columns 8 to
                // 319 are copied, with left = 0 columns 0 to 311: 312 either way.
                const auto row = f.y.begin() + r * 320 + left;
                cut.y.insert(cut.y.end(), row, row + 312);
            }
            for (uint32_t r = 0; r < 120; ++r) {
                // Chroma has half the width and height, so a luma offset of 8 is 4 here and each
                // row gives 156 of its 160 samples. left must be even for the planes to stay
                // aligned.
                const auto at = r * 160 + left / 2;
                cut.u.insert(cut.u.end(), f.u.begin() + at, f.u.begin() + at + 156);
                cut.v.insert(cut.v.end(), f.v.begin() + at, f.v.begin() + at + 156);
            }
            out.push_back(std::move(cut));
        }
        return out;
    };
    // Both give the display size the stream announces. The system decoder takes it from the
    // top-left corner; OpenH264 applies the crop itself.
    const std::pair<DecoderKind, uint32_t> kinds[] = {{kKinds[0], 0}, {kKinds[1], 8}};
    for (const auto& [kind, left] : kinds) {
        const std::string who = decoder_kind_label(kind);
        const Decoded out = decode_with(kind, cropped.units);
        EXPECT_TRUE(out.errors.empty()) << who << ": " << out.errors[0];
        ASSERT_EQ(out.frames.size(), 3u) << who;
        expect_sizes(out.frames, 312, 240, who);
        EXPECT_LE(max_mean_abs_diff(out.frames, cut_at(left)), 1.0) << who;
    }
}

}  // namespace
}  // namespace vorlana
