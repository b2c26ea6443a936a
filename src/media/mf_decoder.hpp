#pragma once
// The system H.264 decoder: libavcodec's native h264 decoder, on the processor or, with a
// VA-API device and hardware frames, on the graphics hardware. Every picture is brought to
// system memory and packed as I420.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "media/gpu_crash_counter.hpp"
#include "media/video_decoder.hpp"

struct AVBufferRef;
struct AVCodecContext;
struct AVFrame;

namespace vorlana {

// Pictures with more samples than this are refused by the decoder itself.
inline constexpr int64_t kMaxPictureArea = int64_t{4096} * 2304;

// Sample time stamps step by one thirtieth of a second in 100-nanosecond units.
inline constexpr int64_t kSampleDuration = 333333;

class MfDecoder final : public VideoDecoder {
public:
    // use_gpu: decode with VA-API hardware frames and never fall back to software.
    // crash_guard (GPU only): hold the GPU crash counter raised while the decoder exists.
    static Result<std::unique_ptr<MfDecoder>> create(bool use_gpu, bool crash_guard);

    ~MfDecoder() override;
    MfDecoder(const MfDecoder&) = delete;
    MfDecoder& operator=(const MfDecoder&) = delete;

    Result<FrameList> decode(std::span<const uint8_t> chunk) override;
    Result<FrameList> flush() override;

private:
    MfDecoder() = default;
    Result<void> decode_unit(std::span<const uint8_t> unit, bool has_slice, FrameList& out);
    Result<void> collect_outputs(FrameList& out);
    Result<void> append_picture(const AVFrame& frame, FrameList& out);
    static void picture_rows_done(AVCodecContext* context, const AVFrame* picture, int offset[], int y, int type,
                                  int height);

    // Pictures taken as soon as their last rows were decoded (processor mode), before
    // libavcodec would hand them out in display order; their time stamps, so that the later
    // hand-out is not taken twice.
    FrameList decoded_early_;
    std::vector<int64_t> taken_early_;
    std::optional<Error> early_error_;

    std::unique_ptr<GpuCrashGuard> crash_guard_;  // released last, after the GPU is let go
    AVBufferRef* gpu_device_ = nullptr;
    AVBufferRef* packet_buffer_ = nullptr;  // the padded copy of the unit being decoded
    AVCodecContext* context_ = nullptr;
    AVFrame* frame_ = nullptr;
    AVFrame* transfer_frame_ = nullptr;
    int64_t next_sample_time_ = 0;
    bool use_gpu_ = false;
};

// A decoded picture in system memory as packed I420: planar 4:2:0 and NV12 are taken, any
// other format is "uygun çıkış biçimi yok"; every plane must lie inside the frame's buffers.
// The picture has the display size (the frame's size less its crop) and is taken from the
// frame's top-left corner. None for a picture without a size.
Result<std::optional<DecodedFrame>> av_frame_to_picture(const AVFrame& frame);

// As av_frame_to_picture, without a copy for planar 4:2:0: the picture keeps references to
// the frame's buffers (the decoder never writes a picture it has handed out). Interleaved
// chroma is copied by av_frame_to_picture.
Result<std::optional<DecodedFrame>> hold_picture(const AVFrame& frame);

// "Media Foundation: {}": libavcodec's text for the code, a blank and the code as "0x" and
// eight upper-case hexadecimal digits in parentheses; the code alone when there is no text.
std::string media_error_text(int code);

}  // namespace vorlana
