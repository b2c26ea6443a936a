/*
 * Checks the processor decoder on real H.264 streams and the conversion of libavcodec frames into
 * pictures. The stream tests feed access units, either from the built-in clip or made by ffmpeg,
 * and look at the pictures or error texts that come back. The conversion tests need no stream:
 * AvFrame fills a frame with a known pattern, and pattern() computes the same samples without row
 * padding for comparison. Two conversions are covered, av_frame_to_picture and hold_picture, which
 * differ in whether a planar picture keeps the frame's own buffers.
 */
#include "media/mf_decoder.hpp"

#include "media/self_test.hpp"
#include "media_test_util.hpp"

extern "C" {
#include <libavutil/error.h>
#include <libavutil/frame.h>
}

#include <gtest/gtest.h>

namespace vorlana {
namespace {

using media_test::ScratchDir;

// A failure is recorded with EXPECT because ASSERT cannot be used in a function that returns a
// value. The caller gets null and has to stop by itself, hence the ASSERT_TRUE(d) after each call.
std::unique_ptr<MfDecoder> cpu_decoder() {
    auto d = MfDecoder::create(false, false);
    EXPECT_TRUE(d) << d.error().chain();
    return d ? std::move(*d) : nullptr;
}

TEST(MediaErrorText, LibavcodecTextAndCodeOrTheCodeAlone) {
    // The code is printed as the 32-bit two's complement of the negative error: EINVAL is 22, and
    // -22 is 0xFFFFFFEA.
    EXPECT_EQ(media_error_text(AVERROR(EINVAL)), "Media Foundation: Invalid argument (0xFFFFFFEA)");
    EXPECT_EQ(media_error_text(AVERROR_INVALIDDATA),
              "Media Foundation: Invalid data found when processing input (0xBEBBB1B7)");
    // This number has no text in libavutil, so the message holds the code alone.
    EXPECT_EQ(media_error_text(-0x7777777), "Media Foundation: 0xF8888889");
}

TEST(MfDecoderCpu, EachPictureOfTheClipLeavesInTheCallThatBroughtIt) {
    auto d = cpu_decoder();
    ASSERT_TRUE(d);
    for (const auto& rec : media_test::read_records(self_test_clip())) {
        auto r = d->decode(rec);
        ASSERT_TRUE(r) << r.error().chain();
        // Exactly one picture per unit means the decoder holds nothing back for reordering or
        // threading.
        ASSERT_EQ(r->size(), 1u);
        EXPECT_EQ((*r)[0].width, 160u);
        // H.264 codes whole 16-line macroblocks, so 120 lines are stored as 128 and the last 8
        // must be cropped away.
        EXPECT_EQ((*r)[0].height, 120u);  // the stream's cropping applied
        const DecodedFrame packed = media_test::packed((*r)[0]);
        EXPECT_EQ(packed.y.size(), 19200u);
        // Each chroma plane has half the width and height: 80 x 60 = 4800.
        EXPECT_EQ(packed.v.size(), 4800u);
    }
    auto rest = d->flush();
    ASSERT_TRUE(rest) << rest.error().chain();
    // Each picture already left with its own unit, so the drain finds none.
    EXPECT_TRUE(rest->empty());
}

TEST(MfDecoderCpu, EmptyChunksAreNotAnEndOfStreamAndFlushLeavesTheDecoderUsable) {
    auto d = cpu_decoder();
    ASSERT_TRUE(d);
    const auto records = media_test::read_records(self_test_clip());
    ASSERT_TRUE(d->decode(records[0]));
    // For libavcodec an empty packet starts the drain, after which further input is refused. The
    // decoder must therefore not pass an empty chunk on, and the next unit must still decode.
    auto none = d->decode({});
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
    auto next = d->decode(records[1]);
    ASSERT_TRUE(next) << next.error().chain();
    EXPECT_EQ(next->size(), 1u);

    // Draining puts libavcodec into its end-of-stream state. The whole clip decodes afterwards
    // only if flush also resets the decoder.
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
    // The refused sizes go 16 samples, one macroblock, past 4096: once in width and once in
    // height.
    for (const Case& c : {Case{4096, 2304, true}, Case{4112, 2304, false}, Case{2304, 4112, false}}) {
        const auto stream = media_test::make_stream(dir, c.width, c.height, 1, 30, 0, "level=5.2");
        ASSERT_EQ(stream.units.size(), 1u) << c.width << "x" << c.height;
        auto d = cpu_decoder();
        ASSERT_TRUE(d);
        const auto out = media_test::decode_all(*d, stream.units);
        if (c.accepted) {
            ASSERT_EQ(out.frames.size(), 1u) << (out.errors.empty() ? "" : out.errors[0]);
            EXPECT_EQ(out.frames[0].width, c.width);
            EXPECT_EQ(media_test::packed(out.frames[0]).y.size(), size_t{c.width} * c.height);
        } else {
            EXPECT_TRUE(out.frames.empty()) << c.width << "x" << c.height;
            ASSERT_FALSE(out.errors.empty());
            // The refusal has to arrive as a media error with the prefix checked in
            // MediaErrorText, not as a silent lack of pictures.
            EXPECT_TRUE(out.errors[0].starts_with("Media Foundation: ")) << out.errors[0];
        }
    }
}

// A frame of libavutil's own allocation, filled with a pattern: luma r·16 + c, chroma
// 0x80 + r·16 + c (U) and 0xC0 + r·16 + c (V).
struct AvFrame {
    AVFrame* f = av_frame_alloc();
    AvFrame(AVPixelFormat format, int w, int h) {
        f->format = format;
        f->width = w;
        f->height = h;
        // Alignment 0 lets libavutil choose the row padding, so rows may be longer than the width.
        // That is why the loops below step by linesize.
        EXPECT_EQ(av_frame_get_buffer(f, 0), 0);
        // Chroma sizes round up, so a 5 x 3 picture has 3 x 2 chroma samples.
        const int cw = (w + 1) / 2, ch = (h + 1) / 2;
        for (int r = 0; r < h; ++r)
            for (int c = 0; c < w; ++c) f->data[0][r * f->linesize[0] + c] = static_cast<uint8_t>(r * 16 + c);
        for (int r = 0; r < ch; ++r) {
            for (int c = 0; c < cw; ++c) {
                const auto u = static_cast<uint8_t>(0x80 + r * 16 + c), v = static_cast<uint8_t>(0xC0 + r * 16 + c);
                // NV12 keeps both chroma planes in data[1] as U, V pairs. Formats other than the
                // two handled here get luma only, which is enough for tests that expect a refusal.
                if (format == AV_PIX_FMT_NV12) {
                    f->data[1][r * f->linesize[1] + 2 * c] = u;
                    f->data[1][r * f->linesize[1] + 2 * c + 1] = v;
                } else if (format == AV_PIX_FMT_YUV420P) {
                    f->data[1][r * f->linesize[1] + c] = u;
                    f->data[2][r * f->linesize[2] + c] = v;
                }
            }
        }
    }
    // Drops this frame's references to its buffers; memory that a held picture still refers to
    // stays alive.
    ~AvFrame() { av_frame_free(&f); }
};

std::vector<uint8_t> pattern(int w, int h, int base) {
    std::vector<uint8_t> out;
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c) out.push_back(static_cast<uint8_t>(base + r * 16 + c));
    return out;
}

TEST(AvFrameToPicture, PlanarAndInterleavedChromaBecomePackedI420) {
    for (AVPixelFormat format : {AV_PIX_FMT_YUV420P, AV_PIX_FMT_NV12}) {
        // The odd size catches chroma that is rounded down: 5 x 3 would then give 2 x 1 instead of
        // 3 x 2.
        for (auto [w, h] : {std::pair{6, 4}, std::pair{5, 3}}) {
            AvFrame frame(format, w, h);
            auto p = av_frame_to_picture(*frame.f);
            ASSERT_TRUE(p) << p.error().chain();
            ASSERT_TRUE(*p);
            const DecodedFrame& f = **p;
            EXPECT_EQ(f.width, static_cast<uint32_t>(w));
            EXPECT_EQ(f.height, static_cast<uint32_t>(h));
            EXPECT_EQ(f.y, pattern(w, h, 0));
            EXPECT_EQ(f.u, pattern((w + 1) / 2, (h + 1) / 2, 0x80)) << format << " " << w;
            EXPECT_EQ(f.v, pattern((w + 1) / 2, (h + 1) / 2, 0xC0)) << format << " " << w;
        }
    }
}

TEST(AvFrameToPicture, OtherFormatsAndPlanesOutsideTheBuffersAreRefused) {
    for (AVPixelFormat format : {AV_PIX_FMT_YUV422P, AV_PIX_FMT_YUV444P, AV_PIX_FMT_YUV420P10LE, AV_PIX_FMT_GRAY8}) {
        AvFrame frame(format, 8, 8);
        auto p = av_frame_to_picture(*frame.f);
        ASSERT_FALSE(p) << format;
        EXPECT_EQ(p.error().chain(), "uygun çıkış biçimi yok");
    }

    AvFrame frame(AV_PIX_FMT_YUV420P, 64, 32);
    // A luma row is at least 64 bytes, so the 32 rows now seem to span at least 31 * 256 + 64 =
    // 8000 bytes, while the whole picture needs 3072.
    frame.f->linesize[0] *= 4;  // rows now said to run far past the buffer
    auto p = av_frame_to_picture(*frame.f);
    ASSERT_FALSE(p);
    EXPECT_EQ(p.error().chain(), "beklenmeyen kare düzeni (" + std::to_string(frame.f->buf[0]->size) + " bayt, 64x32)");

    AvFrame empty(AV_PIX_FMT_YUV420P, 4, 4);
    // A frame without rows counts as no picture, not as an error: the result succeeds but holds an
    // empty optional.
    empty.f->height = 0;
    auto none = av_frame_to_picture(*empty.f);
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);
}

TEST(HoldPicture, PlanarPicturesKeepTheFramesBuffersPastTheFrameAndInterleavedOnesAreCopied) {
    for (AVPixelFormat format : {AV_PIX_FMT_YUV420P, AV_PIX_FMT_NV12}) {
        for (auto [w, h] : {std::pair{6, 4}, std::pair{5, 3}}) {
            // Declared outside the inner block so that the picture outlives the frame it came
            // from.
            std::optional<DecodedFrame> kept;
            {
                AvFrame frame(format, w, h);
                auto p = hold_picture(*frame.f);
                ASSERT_TRUE(p) << p.error().chain();
                ASSERT_TRUE(*p);
                kept = std::move(**p);
                // Planar: the frame's own samples, not a copy. Interleaved: packed planes.
                EXPECT_EQ(kept->plane(0).data == frame.f->data[0], format == AV_PIX_FMT_YUV420P) << format;
            }  // the frame is gone; the picture still holds its buffers
            ASSERT_TRUE(kept->has_planes());
            const DecodedFrame f = media_test::packed(*kept);
            EXPECT_EQ(f.width, static_cast<uint32_t>(w));
            EXPECT_EQ(f.height, static_cast<uint32_t>(h));
            // Reading the samples after the frame is freed shows that the picture holds its own
            // reference or its own copy.
            EXPECT_EQ(f.y, pattern(w, h, 0));
            EXPECT_EQ(f.u, pattern((w + 1) / 2, (h + 1) / 2, 0x80)) << format << " " << w;
            EXPECT_EQ(f.v, pattern((w + 1) / 2, (h + 1) / 2, 0xC0)) << format << " " << w;
        }
    }

    // The crop is taken from the top-left, as for a copy; planes outside the buffers are refused.
    AvFrame cropped(AV_PIX_FMT_YUV420P, 8, 6);
    // Two columns and two rows are cut, so 8 x 6 becomes 6 x 4. The left crop only narrows the
    // picture: the expected rows start at column 0, with sample 0 rather than 2.
    cropped.f->crop_left = 2;
    cropped.f->crop_bottom = 2;
    auto c = hold_picture(*cropped.f);
    ASSERT_TRUE(c && *c);
    const DecodedFrame cut = media_test::packed(**c);
    EXPECT_EQ(cut.width, 6u);
    EXPECT_EQ(cut.height, 4u);
    std::vector<uint8_t> top_left;
    for (int r = 0; r < 4; ++r)
        for (int col = 0; col < 6; ++col) top_left.push_back(static_cast<uint8_t>(r * 16 + col));
    EXPECT_EQ(cut.y, top_left);

    AvFrame frame(AV_PIX_FMT_YUV420P, 64, 32);
    // This time the third plane is the one that overruns, so checking luma alone would not be
    // enough.
    frame.f->linesize[2] *= 8;
    auto p = hold_picture(*frame.f);
    ASSERT_FALSE(p);
    EXPECT_EQ(p.error().chain(), "beklenmeyen kare düzeni (" + std::to_string(frame.f->buf[0]->size) + " bayt, 64x32)");
}

TEST(MfDecoderCpu, StreamsOutsidePlanar420AreRefused) {
    ScratchDir dir;
    const auto h264 = dir / "444.h264";
    // ffmpeg is run directly because make_stream_as fixes the pixel format to yuv420p.
    auto r = media_test::run({"ffmpeg",       "-v",        "error",    "-y",
                              "-f",           "lavfi",     "-i",       "testsrc2=size=64x48:rate=30",
                              "-frames:v",    "2",         "-pix_fmt", "yuv444p",
                              "-c:v",         "libx264",   "-preset",  "veryfast",
                              "-x264-params", "bframes=0", "-f",       "h264",
                              h264.string()});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const auto rec = dir / "444.rec";
    r = media_test::run(
        {"bash", std::string(VORLANA_SOURCE_DIR) + "/tools/make_test_clip.sh", "--split", h264.string(), rec.string()});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    auto d = cpu_decoder();
    ASSERT_TRUE(d);
    // decode_all goes on after a failed call, so no later picture may slip through either.
    const auto out = media_test::decode_all(*d, media_test::read_records(media_test::slurp_bytes(rec)));
    EXPECT_TRUE(out.frames.empty());
    ASSERT_FALSE(out.errors.empty());
    // The stream itself decodes; the refusal carries the same text that av_frame_to_picture gives
    // for an unsupported pixel format.
    EXPECT_EQ(out.errors[0], "uygun çıkış biçimi yok");
}

}  // namespace
}  // namespace vorlana
