#include "media/mf_decoder.hpp"

#include "media/self_test.hpp"
#include "media_test_util.hpp"

extern "C" {
#include <libavutil/error.h>
}

#include <gtest/gtest.h>

namespace vorlana {
namespace {

using media_test::ScratchDir;

std::unique_ptr<MfDecoder> cpu_decoder() {
    auto d = MfDecoder::create(false, false);
    EXPECT_TRUE(d) << d.error().chain();
    return d ? std::move(*d) : nullptr;
}

TEST(MediaErrorText, LibavcodecTextAndCodeOrTheCodeAlone) {
    EXPECT_EQ(media_error_text(AVERROR(EINVAL)), "Media Foundation: Invalid argument (0xFFFFFFEA)");
    EXPECT_EQ(media_error_text(AVERROR_INVALIDDATA),
              "Media Foundation: Invalid data found when processing input (0xBEBBB1B7)");
    EXPECT_EQ(media_error_text(-0x7777777), "Media Foundation: 0xF8888889");
}

TEST(MfDecoderCpu, EachPictureOfTheClipLeavesInTheCallThatBroughtIt) {
    auto d = cpu_decoder();
    ASSERT_TRUE(d);
    for (const auto& rec : media_test::read_records(self_test_clip())) {
        auto r = d->decode(rec);
        ASSERT_TRUE(r) << r.error().chain();
        ASSERT_EQ(r->size(), 1u);
        EXPECT_EQ((*r)[0].width, 160u);
        EXPECT_EQ((*r)[0].height, 120u);  // the stream's cropping applied
        EXPECT_EQ((*r)[0].y.size(), 19200u);
        EXPECT_EQ((*r)[0].v.size(), 4800u);
    }
    auto rest = d->flush();
    ASSERT_TRUE(rest) << rest.error().chain();
    EXPECT_TRUE(rest->empty());
}

TEST(MfDecoderCpu, EmptyChunksAreNotAnEndOfStreamAndFlushLeavesTheDecoderUsable) {
    auto d = cpu_decoder();
    ASSERT_TRUE(d);
    const auto records = media_test::read_records(self_test_clip());
    ASSERT_TRUE(d->decode(records[0]));
    auto none = d->decode({});
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
    auto next = d->decode(records[1]);
    ASSERT_TRUE(next) << next.error().chain();
    EXPECT_EQ(next->size(), 1u);

    ASSERT_TRUE(d->flush());
    // A new stream after the drain.
    auto clip = decode_test_clip(*d);
    ASSERT_TRUE(clip) << clip.error().chain();
    EXPECT_EQ(clip->size(), 5u);
}

TEST(MfDecoderCpu, PicturesLargerThanTheBoundAreRefused) {
    ScratchDir dir;
    struct Case {
        uint32_t width, height;
        bool accepted;
    };
    for (const Case& c : {Case{4096, 2304, true}, Case{4112, 2304, false}, Case{2304, 4112, false}}) {
        const auto stream = media_test::make_stream(dir, c.width, c.height, 1, 30, 0, "level=5.2");
        ASSERT_EQ(stream.units.size(), 1u) << c.width << "x" << c.height;
        auto d = cpu_decoder();
        ASSERT_TRUE(d);
        const auto out = media_test::decode_all(*d, stream.units);
        if (c.accepted) {
            ASSERT_EQ(out.frames.size(), 1u) << (out.errors.empty() ? "" : out.errors[0]);
            EXPECT_EQ(out.frames[0].width, c.width);
            EXPECT_EQ(out.frames[0].y.size(), size_t{c.width} * c.height);
        } else {
            EXPECT_TRUE(out.frames.empty()) << c.width << "x" << c.height;
            ASSERT_FALSE(out.errors.empty());
            EXPECT_TRUE(out.errors[0].starts_with("Media Foundation: ")) << out.errors[0];
        }
    }
}

}  // namespace
}  // namespace vorlana
