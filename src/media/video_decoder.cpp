/*
 * Chooses a decoder for a kind and turns the strided planes of a picture into a tightly packed
 * DecodedFrame. Each plane passes through pack_plane, which asks plane_extent how many bytes the
 * rows span before it reads one. Bad sizes and overflows come back as nullopt and decoder start-up
 * failures as errors, so callers get either a complete result or none.
 */
#include "media/video_decoder.hpp"

#include "media/codec.hpp"
#include "media/mf_decoder.hpp"
#include "media/openh264.hpp"

namespace vorlana {

// The last row counts without its padding, as a buffer may end right after its pixels: stride 192,
// 160 bytes and 120 rows give 119 × 192 + 160 = 23008.
std::optional<uint64_t> plane_extent(uint64_t stride, uint64_t row_bytes, uint64_t rows) {
    if (rows == 0) return 0;
    uint64_t span = 0;
    if (__builtin_mul_overflow(rows - 1, stride, &span)) return std::nullopt;
    if (__builtin_add_overflow(span, row_bytes, &span)) return std::nullopt;
    return span;
}

std::optional<std::vector<uint8_t>> pack_plane(std::span<const uint8_t> source, size_t stride, size_t row_bytes,
                                               size_t rows) {
    const auto extent = plane_extent(stride, row_bytes, rows);
    size_t total = 0;
    // The product needs its own overflow check: with a stride below row_bytes, such as 0, the
    // extent can fit the source while rows × row_bytes does not fit in size_t.
    if (!extent || *extent > source.size() || __builtin_mul_overflow(rows, row_bytes, &total)) return std::nullopt;
    std::vector<uint8_t> out;
    out.reserve(total);
    for (size_t i = 0; i < rows; ++i) {
        const uint8_t* row = source.data() + i * stride;
        out.insert(out.end(), row, row + row_bytes);
    }
    return out;
}

std::optional<DecodedFrame> picture_to_frame(std::span<const uint8_t> y, std::span<const uint8_t> u,
                                             std::span<const uint8_t> v, int32_t luma_stride, int32_t chroma_stride,
                                             int32_t width, int32_t height) {
    if (width <= 0 || height <= 0) return std::nullopt;
    const auto w = static_cast<size_t>(width), h = static_cast<size_t>(height);
    // Chroma halves round up, so an odd edge keeps its sample: a 5 × 3 picture has 3 × 2 chroma
    // planes.
    const size_t cw = (w + 1) / 2, ch = (h + 1) / 2;
    // The sign of chroma_stride is tested before the cast, since a negative value would become a
    // huge size_t and pass the comparison with cw.
    if (luma_stride < width || chroma_stride < 0 || static_cast<size_t>(chroma_stride) < cw) return std::nullopt;
    auto yp = pack_plane(y, static_cast<size_t>(luma_stride), w, h);
    auto up = pack_plane(u, static_cast<size_t>(chroma_stride), cw, ch);
    auto vp = pack_plane(v, static_cast<size_t>(chroma_stride), cw, ch);
    if (!yp || !up || !vp) return std::nullopt;
    return DecodedFrame{
        std::move(*yp), std::move(*up), std::move(*vp), static_cast<uint32_t>(width), static_cast<uint32_t>(height),
        nullptr};
}

Result<std::unique_ptr<VideoDecoder>> create_decoder(const DecoderKind& kind, bool crash_guard) {
    using Out = Result<std::unique_ptr<VideoDecoder>>;
    if (std::holds_alternative<DecoderKind::MediaFoundationGpu>(kind.value)) {
        auto d = MfDecoder::create(true, crash_guard);
        if (!d) return std::unexpected(d.error());
        return Out(std::move(*d));
    }
    if (std::holds_alternative<DecoderKind::MediaFoundationCpu>(kind.value)) {
        // The crash counter concerns the GPU only.
        auto d = MfDecoder::create(false, false);
        if (!d) return std::unexpected(d.error());
        return Out(std::move(*d));
    }
    if (const auto* sys = std::get_if<DecoderKind::SystemOpenH264>(&kind.value)) {
        auto lib = load_openh264(sys->path);
        if (!lib) return std::unexpected(lib.error().context(sys->path + " yüklenemedi"));
        return wrap_openh264_decoder(std::move(*lib));
    }
    // Reached by whatever kind the three tests above did not take, so a new alternative in
    // DecoderKind would land here silently unless it gets its own branch.
    auto lib = load_downloaded_decoder();
    if (!lib) return std::unexpected(lib.error());
    return wrap_openh264_decoder(std::move(*lib));
}

}  // namespace vorlana
