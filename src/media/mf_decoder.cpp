#include "media/mf_decoder.hpp"

#include "common/log.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/buffer.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/hwcontext.h>
#include <libavutil/log.h>
#include <libavutil/pixdesc.h>
}

#include <fmt/format.h>

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <mutex>

namespace vorlana {
namespace {

constexpr std::string_view kLog = "vorlana::decoder";

constexpr std::string_view kNotHardwareAware = "çözücü Direct3D 11 ile çalışmıyor";
constexpr std::string_view kDeviceFailed = "Direct3D 11 aygıtı açılamadı: {}";
constexpr std::string_view kNoDevice = "Direct3D 11 aygıtı yok";
constexpr std::string_view kNoOutputFormat = "uygun çıkış biçimi yok";
constexpr std::string_view kUnexpectedLayout = "beklenmeyen kare düzeni ({} bayt, {}x{})";

// libavcodec's own messages become debug records of the decoder's target.
void forward_av_log(void* avcl, int level, const char* fmt, va_list args) {
    if (level > AV_LOG_VERBOSE) return;
    char line[1024];
    int prefix = 1;
    va_list copy;
    va_copy(copy, args);
    av_log_format_line2(avcl, level, fmt, copy, line, sizeof line, &prefix);
    va_end(copy);
    std::string_view text(line);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
    if (!text.empty()) log::debug(kLog, "libavcodec: {}", text);
}

std::string error_description(int code) {
    char buf[AV_ERROR_MAX_STRING_SIZE * 2] = {};
    const auto hex = fmt::format("0x{:08X}", static_cast<uint32_t>(code));
    if (av_strerror(code, buf, sizeof buf) < 0) return hex;
    return fmt::format("{} ({})", buf, hex);
}

std::unexpected<Error> av_fail(int code) {
    return fail(media_error_text(code));
}

// The hardware path only: a stream the hardware cannot take fails to decode rather than
// silently continuing in software, so the self-test's comparison with the processor means
// something.
AVPixelFormat pick_vaapi(AVCodecContext*, const AVPixelFormat* formats) {
    for (const AVPixelFormat* f = formats; *f != AV_PIX_FMT_NONE; ++f) {
        if (*f == AV_PIX_FMT_VAAPI) return *f;
    }
    return AV_PIX_FMT_NONE;
}

bool decoder_supports_vaapi(const AVCodec* codec) {
    for (int i = 0;; ++i) {
        const AVCodecHWConfig* config = avcodec_get_hw_config(codec, i);
        if (!config) return false;
        if ((config->methods & AV_CODEC_HW_CONFIG_METHOD_HW_DEVICE_CTX) &&
            config->device_type == AV_HWDEVICE_TYPE_VAAPI)
            return true;
    }
}

// The bytes of one plane, checked to lie inside one of the frame's buffers.
std::optional<std::span<const uint8_t>> plane_bytes(const AVFrame& frame, int plane, size_t row_bytes, size_t rows) {
    const uint8_t* p = frame.data[plane];
    if (!p || frame.linesize[plane] <= 0 || static_cast<size_t>(frame.linesize[plane]) < row_bytes) return std::nullopt;
    const auto extent = plane_extent(static_cast<uint64_t>(frame.linesize[plane]), row_bytes, rows);
    if (!extent) return std::nullopt;
    auto inside = [&](const AVBufferRef* b) {
        if (!b || !b->data || p < b->data) return false;
        const auto offset = static_cast<uint64_t>(p - b->data);
        return offset <= b->size && *extent <= b->size - offset;
    };
    bool found = false;
    for (const AVBufferRef* b : frame.buf) found = found || inside(b);
    for (int i = 0; i < frame.nb_extended_buf; ++i) found = found || inside(frame.extended_buf[i]);
    if (!found) return std::nullopt;
    return std::span<const uint8_t>(p, static_cast<size_t>(*extent));
}

// The access units of an Annex-B chunk, each with whether it holds a coded slice (NAL unit
// types 1 to 5; parameter sets and SEI alone give no picture). libavcodec decodes one picture
// per packet, so a chunk that carries several is cut where a new one begins: at an access unit
// delimiter, parameter set, SEI or prefix unit (types 6 to 9, 14 to 18) after a slice, or at a
// slice whose first macroblock is 0 after a slice. Bytes before the first start code stay with
// the first unit.
struct AccessUnit {
    std::span<const uint8_t> bytes;
    bool has_slice = false;
};

std::vector<AccessUnit> access_units(std::span<const uint8_t> chunk) {
    std::vector<AccessUnit> units;
    size_t begin = 0;
    bool slice_seen = false;
    // Start codes are found by their byte 1 (memchr runs far ahead of a loop over every byte).
    for (size_t i = 0; i + 3 < chunk.size(); ++i) {
        const void* one = std::memchr(chunk.data() + i + 2, 1, chunk.size() - 3 - i);
        if (!one) break;
        i = static_cast<size_t>(static_cast<const uint8_t*>(one) - chunk.data()) - 2;
        if (chunk[i] != 0 || chunk[i + 1] != 0) continue;
        const uint8_t type = chunk[i + 3] & 0x1F;
        const bool slice = type >= 1 && type <= 5;
        // first_mb_in_slice is ue(v): its first bit is 1 exactly when it is 0.
        const bool first_slice = slice && i + 4 < chunk.size() && (chunk[i + 4] & 0x80) != 0;
        const bool opens_unit = (type >= 6 && type <= 9) || (type >= 14 && type <= 18);
        if (slice_seen && (opens_unit || first_slice)) {
            // A four-byte start code's leading zero belongs to the unit it opens.
            const size_t at = i > begin && chunk[i - 1] == 0 ? i - 1 : i;
            units.push_back({chunk.subspan(begin, at - begin), true});
            begin = at;
            slice_seen = false;
        }
        slice_seen = slice_seen || slice;
        i += 2;
    }
    if (begin < chunk.size()) units.push_back({chunk.subspan(begin), slice_seen});
    return units;
}

}  // namespace

std::string media_error_text(int code) {
    return "Media Foundation: " + error_description(code);
}

Result<std::unique_ptr<MfDecoder>> MfDecoder::create(bool use_gpu, bool crash_guard) {
    static std::once_flag log_once;
    std::call_once(log_once, [] { av_log_set_callback(forward_av_log); });

    const AVCodec* codec = avcodec_find_decoder_by_name("h264");
    if (!codec) return av_fail(AVERROR_DECODER_NOT_FOUND);

    std::unique_ptr<MfDecoder> d(new MfDecoder());
    d->use_gpu_ = use_gpu;
    d->context_ = avcodec_alloc_context3(codec);
    d->frame_ = av_frame_alloc();
    d->transfer_frame_ = av_frame_alloc();
    if (!d->context_ || !d->frame_ || !d->transfer_frame_) return av_fail(AVERROR(ENOMEM));

    // Low latency: every picture leaves in the call that delivered its data, so no frame
    // threads and no reorder delay.
    AVCodecContext* c = d->context_;
    c->flags |= AV_CODEC_FLAG_LOW_DELAY;
    c->thread_count = 1;
    c->thread_type = 0;
    c->max_pixels = kMaxPictureArea;
    // The display size is taken from the top-left corner whatever the crop offsets say, so the
    // frames come uncropped and append_picture cuts them.
    c->apply_cropping = 0;
    if (!use_gpu) {
        // libavcodec holds pictures back to hand them out in display order; its row callback
        // gives each one as soon as it is decoded.
        c->opaque = d.get();
        c->draw_horiz_band = &MfDecoder::picture_rows_done;
        c->slice_flags = SLICE_FLAG_CODED_ORDER;
    }

    if (use_gpu && crash_guard) d->crash_guard_ = std::make_unique<GpuCrashGuard>();  // before any GPU work

    if (use_gpu) {
        if (!decoder_supports_vaapi(codec)) return fail(std::string(kNotHardwareAware));
        const int r = av_hwdevice_ctx_create(&d->gpu_device_, AV_HWDEVICE_TYPE_VAAPI, nullptr, nullptr, 0);
        if (r < 0) return fail(fmt::format(fmt::runtime(kDeviceFailed), error_description(r)));
        if (!d->gpu_device_) return fail(std::string(kNoDevice));
        c->hw_device_ctx = av_buffer_ref(d->gpu_device_);
        if (!c->hw_device_ctx) return av_fail(AVERROR(ENOMEM));
        c->get_format = pick_vaapi;
    }

    if (int r = avcodec_open2(c, codec, nullptr); r < 0) return av_fail(r);
    return d;
}

MfDecoder::~MfDecoder() {
    avcodec_free_context(&context_);
    av_buffer_unref(&packet_buffer_);
    av_frame_free(&frame_);
    av_frame_free(&transfer_frame_);
    av_buffer_unref(&gpu_device_);
    // crash_guard_ goes last: the GPU is let go of before the counter falls back.
}

Result<FrameList> MfDecoder::decode(std::span<const uint8_t> chunk) {
    FrameList out;
    if (chunk.empty()) return out;  // an empty packet would mean end of stream
    if (chunk.size() > static_cast<size_t>(INT32_MAX - AV_INPUT_BUFFER_PADDING_SIZE)) return av_fail(AVERROR(EINVAL));
    for (const AccessUnit& unit : access_units(chunk)) {
        if (auto r = decode_unit(unit.bytes, unit.has_slice, out); !r) return std::unexpected(r.error());
    }
    return out;
}

Result<void> MfDecoder::decode_unit(std::span<const uint8_t> unit, bool has_slice, FrameList& out) {
    AVPacket* packet = av_packet_alloc();
    if (!packet) return av_fail(AVERROR(ENOMEM));
    struct PacketFree {
        AVPacket*& p;
        ~PacketFree() { av_packet_free(&p); }
    } packet_free{packet};
    // libavcodec reads up to its input padding past the data, which the caller's bytes do not
    // have: one copy into a padded buffer, reused from unit to unit once libavcodec let go of it.
    const size_t padded = unit.size() + AV_INPUT_BUFFER_PADDING_SIZE;
    if (!packet_buffer_ || !av_buffer_is_writable(packet_buffer_) || packet_buffer_->size < padded) {
        av_buffer_unref(&packet_buffer_);
        packet_buffer_ = av_buffer_alloc(std::max(padded, 2 * unit.size()));
        if (!packet_buffer_) return av_fail(AVERROR(ENOMEM));
    }
    std::memcpy(packet_buffer_->data, unit.data(), unit.size());
    std::memset(packet_buffer_->data + unit.size(), 0, AV_INPUT_BUFFER_PADDING_SIZE);
    packet->buf = av_buffer_ref(packet_buffer_);
    if (!packet->buf) return av_fail(AVERROR(ENOMEM));
    packet->data = packet_buffer_->data;
    packet->size = static_cast<int>(unit.size());
    // Each unit its own time stamp: a picture taken early is told apart from the others by it.
    packet->pts = next_sample_time_;
    packet->duration = kSampleDuration;
    next_sample_time_ += kSampleDuration;

    int r = avcodec_send_packet(context_, packet);
    if (r == AVERROR(EAGAIN)) {
        if (auto c = collect_outputs(out); !c) return c;
        r = avcodec_send_packet(context_, packet);
    }
    // Parameter sets sent on their own are kept by libavcodec even though it reports the chunk
    // as invalid: a unit without a picture is no error.
    if (r < 0 && has_slice) return av_fail(r);
    return collect_outputs(out);
}

Result<FrameList> MfDecoder::flush() {
    FrameList out;
    const int r = avcodec_send_packet(context_, nullptr);
    if (r < 0 && r != AVERROR_EOF) return av_fail(r);
    auto c = collect_outputs(out);
    // Drained: ready for a new stream.
    avcodec_flush_buffers(context_);
    if (!c) return std::unexpected(c.error());
    return out;
}

void MfDecoder::picture_rows_done(AVCodecContext* context, const AVFrame* picture, int[], int y, int type, int height) {
    auto* self = static_cast<MfDecoder*>(context->opaque);
    // Only whole frames, once their last rows are done; fields go the usual way.
    if (!self || !picture || type != 3 || y + height < context->height) return;
    auto taken = hold_picture(*picture);
    if (!taken) {
        if (!self->early_error_) self->early_error_ = taken.error();
        return;
    }
    if (!*taken) return;
    self->decoded_early_.push_back(std::move(**taken));
    self->taken_early_.push_back(picture->pts);
    // Pictures libavcodec never hands out (dropped as damaged) would otherwise pile up here.
    constexpr size_t kRemembered = 64;
    if (self->taken_early_.size() > kRemembered) self->taken_early_.erase(self->taken_early_.begin());
}

Result<void> MfDecoder::collect_outputs(FrameList& out) {
    auto take_early = [&]() -> Result<void> {
        if (early_error_) return std::unexpected(*std::exchange(early_error_, std::nullopt));
        for (auto& f : decoded_early_) out.push_back(std::move(f));
        decoded_early_.clear();
        return {};
    };
    for (;;) {
        if (auto e = take_early(); !e) return e;
        const int r = avcodec_receive_frame(context_, frame_);
        if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return take_early();
        if (r < 0) return av_fail(r);
        struct Unref {
            AVFrame* f;
            ~Unref() { av_frame_unref(f); }
        } unref{frame_};
        if (auto t = std::find(taken_early_.begin(), taken_early_.end(), frame_->pts); t != taken_early_.end()) {
            taken_early_.erase(t);  // already given when it was decoded
            continue;
        }

        if (!use_gpu_) {
            if (auto a = append_picture(*frame_, out); !a) return a;
            continue;
        }
        if (frame_->format != AV_PIX_FMT_VAAPI) return fail(std::string(kNoOutputFormat));
        struct UnrefTransfer {
            AVFrame* f;
            ~UnrefTransfer() { av_frame_unref(f); }
        } unref_transfer{transfer_frame_};
        if (int t = av_hwframe_transfer_data(transfer_frame_, frame_, 0); t < 0) return av_fail(t);
        transfer_frame_->crop_left = frame_->crop_left;
        transfer_frame_->crop_right = frame_->crop_right;
        transfer_frame_->crop_top = frame_->crop_top;
        transfer_frame_->crop_bottom = frame_->crop_bottom;
        if (auto a = append_picture(*transfer_frame_, out); !a) return a;
    }
}

namespace {

// The display size; the crop offsets are not used, the picture starts at the top-left. None for
// a picture with nothing left to show.
std::optional<std::pair<size_t, size_t>> display_size(const AVFrame& f) {
    auto shown = [](int size, size_t a, size_t b) -> int64_t {
        return a + b < static_cast<size_t>(std::max(size, 0)) ? size - static_cast<int64_t>(a + b) : size;
    };
    const int64_t shown_w = shown(f.width, f.crop_left, f.crop_right);
    const int64_t shown_h = shown(f.height, f.crop_top, f.crop_bottom);
    if (shown_w <= 0 || shown_h <= 0) return std::nullopt;
    return std::pair{static_cast<size_t>(shown_w), static_cast<size_t>(shown_h)};
}

bool is_planar_420(const AVFrame& f) {
    return f.format == AV_PIX_FMT_YUV420P || f.format == AV_PIX_FMT_YUVJ420P;
}

// Names the bytes of the picture's first buffer and the picture's size.
std::unexpected<Error> layout_error(const AVFrame& f) {
    const size_t bytes = f.buf[0] ? f.buf[0]->size : 0;
    return fail(fmt::format(fmt::runtime(kUnexpectedLayout), bytes, f.width, f.height));
}

}  // namespace

Result<std::optional<DecodedFrame>> av_frame_to_picture(const AVFrame& f) {
    const bool planar = is_planar_420(f);
    const bool nv12 = f.format == AV_PIX_FMT_NV12;
    if (!planar && !nv12) return fail(std::string(kNoOutputFormat));
    const auto size = display_size(f);
    if (!size) return std::nullopt;  // no picture
    const auto [w, h] = *size;
    const size_t cw = (w + 1) / 2, ch = (h + 1) / 2;

    const auto y_bytes = plane_bytes(f, 0, w, h);
    if (!y_bytes) return layout_error(f);
    DecodedFrame frame;
    frame.width = static_cast<uint32_t>(w);
    frame.height = static_cast<uint32_t>(h);
    frame.y = *pack_plane(*y_bytes, static_cast<size_t>(f.linesize[0]), w, h);

    if (planar) {
        const auto u_bytes = plane_bytes(f, 1, cw, ch);
        const auto v_bytes = plane_bytes(f, 2, cw, ch);
        if (!u_bytes || !v_bytes) return layout_error(f);
        frame.u = *pack_plane(*u_bytes, static_cast<size_t>(f.linesize[1]), cw, ch);
        frame.v = *pack_plane(*v_bytes, static_cast<size_t>(f.linesize[2]), cw, ch);
    } else {
        const auto uv_bytes = plane_bytes(f, 1, 2 * cw, ch);
        if (!uv_bytes) return layout_error(f);
        const auto stride = static_cast<size_t>(f.linesize[1]);
        frame.u.resize(cw * ch);
        frame.v.resize(cw * ch);
        for (size_t i = 0; i < ch; ++i) {
            const uint8_t* row = uv_bytes->data() + i * stride;
            for (size_t j = 0; j < cw; ++j) {
                frame.u[i * cw + j] = row[2 * j];
                frame.v[i * cw + j] = row[2 * j + 1];
            }
        }
    }
    return frame;
}

namespace {

// References to every buffer of a decoded frame: the pool the decoder took them from gets
// them back only when the last DecodedFrame that holds them goes.
struct AvHeldPlanes final : HeldPlanes {
    std::vector<AVBufferRef*> refs;
    ~AvHeldPlanes() override {
        for (AVBufferRef*& r : refs) av_buffer_unref(&r);
    }
};

}  // namespace

Result<std::optional<DecodedFrame>> hold_picture(const AVFrame& f) {
    // Interleaved chroma has to be taken apart: a copy.
    if (!is_planar_420(f)) return av_frame_to_picture(f);
    const auto size = display_size(f);
    if (!size) return std::nullopt;  // no picture
    const auto [w, h] = *size;
    const size_t cw = (w + 1) / 2, ch = (h + 1) / 2;
    auto held = std::make_shared<AvHeldPlanes>();
    for (int i = 0; i < 3; ++i) {
        // Checked as for a copy: every row of the plane lies inside one of the frame's buffers.
        if (!plane_bytes(f, i, i == 0 ? w : cw, i == 0 ? h : ch)) return layout_error(f);
        held->data[static_cast<size_t>(i)] = f.data[i];
        held->stride[static_cast<size_t>(i)] = static_cast<size_t>(f.linesize[i]);
    }
    auto keep = [&](AVBufferRef* b) {
        if (!b) return true;
        AVBufferRef* r = av_buffer_ref(b);
        if (!r) return false;
        held->refs.push_back(r);
        return true;
    };
    for (AVBufferRef* b : f.buf)
        if (!keep(b)) return av_fail(AVERROR(ENOMEM));
    for (int i = 0; i < f.nb_extended_buf; ++i)
        if (!keep(f.extended_buf[i])) return av_fail(AVERROR(ENOMEM));
    DecodedFrame frame;
    frame.width = static_cast<uint32_t>(w);
    frame.height = static_cast<uint32_t>(h);
    frame.held = std::move(held);
    return frame;
}

Result<void> MfDecoder::append_picture(const AVFrame& frame, FrameList& out) {
    auto picture = hold_picture(frame);
    if (!picture) return std::unexpected(picture.error());
    if (*picture) out.push_back(std::move(**picture));
    return {};
}

}  // namespace vorlana
