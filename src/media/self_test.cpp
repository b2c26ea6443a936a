/*
 * Runs a chosen decoder over a short clip and reports whether the pictures are usable. The entry
 * point parses the decoder kind, decodes the clip with a fresh decoder and checks that pictures
 * came out at the expected size. For a GPU kind it decodes the clip again on the processor and
 * compares the two lists plane by plane. The first failed check ends the run with its error.
 */
#include "media/self_test.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <limits>

namespace vorlana {
namespace {

// The formats below go through fmt::runtime, so a placeholder that does not suit its argument
// throws at run time instead of failing the build.
constexpr std::string_view kBrokenSample = "örnek bozuk";
constexpr std::string_view kNoPictures = "hiç kare çözülemedi";
constexpr std::string_view kUnexpectedSize = "beklenmeyen boyut {}x{}";
constexpr std::string_view kCountMismatch = "kare sayısı tutmuyor ({} / {})";
constexpr std::string_view kDiffersFromCpu = "görüntü işlemcinin çözdüğünden farklı (ortalama fark {:.1f})";
constexpr std::string_view kDecoded = "{}: {} kare çözüldü\n";

}  // namespace

extern const uint8_t kSelfTestClip[];
extern const size_t kSelfTestClipSize;

std::span<const uint8_t> self_test_clip() {
    return {kSelfTestClip, kSelfTestClipSize};
}

// The clip is a row of records, each a 4-byte little-endian length and that many bytes: 05 01 00
// 00 announces 261 bytes. Fewer than 4 bytes left at the end are ignored.
Result<FrameList> decode_test_clip(VideoDecoder& decoder, std::span<const uint8_t> clip) {
    FrameList pictures;
    size_t pos = 0;
    while (clip.size() - pos >= 4) {
        const uint32_t n = uint32_t{clip[pos]} | uint32_t{clip[pos + 1]} << 8 | uint32_t{clip[pos + 2]} << 16 |
                           uint32_t{clip[pos + 3]} << 24;
        // Compared by subtraction, so a huge length cannot wrap the sum.
        if (clip.size() - pos - 4 < n) return fail(std::string(kBrokenSample));
        auto frames = decoder.decode(clip.subspan(pos + 4, n));
        if (!frames) return std::unexpected(frames.error());
        for (auto& f : *frames) pictures.push_back(std::move(f));
        pos += size_t{n} + 4;
    }
    // Pictures the decoder still holds come out only here.
    auto rest = decoder.flush();
    if (!rest) return std::unexpected(rest.error());
    for (auto& f : *rest) pictures.push_back(std::move(f));
    return pictures;
}

// The worst plane decides, so a chroma error is not diluted by the larger luma plane. Pictures
// beyond the shorter list are not compared, and two empty lists give 0.
double max_mean_abs_diff(const FrameList& a, const FrameList& b) {
    double result = 0.0;
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        if (!a[i].has_planes() || a[i].width != b[i].width || a[i].height != b[i].height || !b[i].has_planes())
            return std::numeric_limits<double>::max();
        for (size_t p = 0; p < 3; ++p) {
            const PlaneView pa = a[i].plane(p);
            const PlaneView pb = b[i].plane(p);
            uint64_t sum = 0;
            for (size_t r = 0; r < pa.rows; ++r) {
                for (size_t k = 0; k < pa.row_bytes; ++k)
                    sum += static_cast<uint64_t>(std::abs(int{pa.at(k, r)} - int{pb.at(k, r)}));
            }
            // A plane of 2 rows by 4 bytes whose differences sum to 12 gives 1.5.
            result = std::max(result, static_cast<double>(sum) / static_cast<double>(pa.rows * pa.row_bytes));
        }
    }
    return result;
}

namespace {

Result<FrameList> decode_with(const DecoderKind& kind) {
    auto decoder = create_decoder(kind, false);
    if (!decoder) return std::unexpected(decoder.error());
    return decode_test_clip(**decoder);
}

}  // namespace

Result<void> decoder_self_test_main(std::string_view argument) {
    auto kind = parse_decoder_kind_argument(argument);
    if (!kind) return std::unexpected(kind.error());
    auto pictures = decode_with(*kind);
    if (!pictures) return std::unexpected(pictures.error());
    if (pictures->empty()) return fail(std::string(kNoPictures));
    for (const auto& p : *pictures) {
        if (p.width != kTestClipWidth || p.height != kTestClipHeight) {
            return fail(fmt::format(fmt::runtime(kUnexpectedSize), p.width, p.height));
        }
    }
    if (kind->is_gpu()) {
        auto cpu = decode_with(DecoderKind::media_foundation_cpu());
        if (!cpu) return std::unexpected(cpu.error());
        // Has to precede the comparison, which would pass over surplus pictures.
        if (cpu->size() != pictures->size()) {
            return fail(fmt::format(fmt::runtime(kCountMismatch), pictures->size(), cpu->size()));
        }
        const double d = max_mean_abs_diff(*pictures, *cpu);
        if (d > kMaxMeanDifference) {
            return fail(fmt::format(fmt::runtime(kDiffersFromCpu), d));
        }
    }
    std::fputs(fmt::format(fmt::runtime(kDecoded), decoder_kind_label(*kind), pictures->size()).c_str(), stdout);
    std::fflush(stdout);
    return {};
}

}  // namespace vorlana
