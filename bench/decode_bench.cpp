// Decoding speed of each decoder over one clip in the self-test's record form (a 32-bit
// little-endian length and one access unit each). bench/decode_vs_ffmpeg.sh makes a 1080p30
// clip and prints these figures beside ffmpeg's.
//
//   VORLANA_BENCH_CLIP      the clip (default: the embedded five-frame self-test clip)
//   VORLANA_BENCH_OPENH264  the OpenH264 library (default: Debian's libopenh264.so.7)

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "media/self_test.hpp"
#include "media/video_decoder.hpp"

namespace vorlana {
namespace {

const std::vector<uint8_t>& clip() {
    static const std::vector<uint8_t> bytes = [] {
        const char* path = std::getenv("VORLANA_BENCH_CLIP");
        if (!path || !*path) return std::vector<uint8_t>(self_test_clip().begin(), self_test_clip().end());
        std::ifstream in(path, std::ios::binary);
        return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }();
    return bytes;
}

std::string openh264_path() {
    const char* p = std::getenv("VORLANA_BENCH_OPENH264");
    return p && *p ? p : "/usr/lib/x86_64-linux-gnu/libopenh264.so.7";
}

std::vector<std::span<const uint8_t>> records() {
    std::vector<std::span<const uint8_t>> out;
    std::span<const uint8_t> rest(clip());
    while (rest.size() >= 4) {
        const size_t n = size_t{rest[0]} | size_t{rest[1]} << 8 | size_t{rest[2]} << 16 | size_t{rest[3]} << 24;
        if (rest.size() - 4 < n) break;
        out.push_back(rest.subspan(4, n));
        rest = rest.subspan(4 + n);
    }
    return out;
}

// One iteration decodes the whole clip with a fresh decoder, as a mirroring session does:
// one call per access unit, each picture dropped once it is out (the playout queue holds one).
void decode_clip(benchmark::State& state, const DecoderKind& kind) {
    const auto units = records();
    int64_t frames = 0;
    for (auto _ : state) {
        auto decoder = create_decoder(kind, false);
        if (!decoder) {
            state.SkipWithError(decoder.error().chain().c_str());
            return;
        }
        for (const auto& unit : units) {
            auto pictures = (*decoder)->decode(unit);
            if (!pictures) {
                state.SkipWithError(pictures.error().chain().c_str());
                return;
            }
            frames += static_cast<int64_t>(pictures->size());
            benchmark::DoNotOptimize(pictures->data());
        }
        auto rest = (*decoder)->flush();
        if (rest) frames += static_cast<int64_t>(rest->size());
    }
    state.counters["fps"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
}

void BM_SystemDecoderCpu(benchmark::State& state) {
    decode_clip(state, DecoderKind::media_foundation_cpu());
}
void BM_OpenH264(benchmark::State& state) {
    decode_clip(state, DecoderKind::system_openh264(openh264_path()));
}

// A chunk of 16 MiB of back-to-back units, the worst case for cutting units: the figure of
// interest is the peak resident size (max_rss_mb), which grows with the chunk only when every
// unit is cut out before the first one is decoded. The units are access unit delimiters, which
// the library takes without a picture, and the chunk ends with the clip's first
// access unit: its picture shows that every unit before it was fed, and any error fails the
// benchmark.
void BM_OpenH264RepeatedStartCodes(benchmark::State& state) {
    const auto units = records();
    if (units.empty()) return state.SkipWithError("no clip");
    constexpr uint8_t kDelimiter[] = {0, 0, 1, 0x09, 0xF0};
    std::vector<uint8_t> chunk;
    chunk.reserve((16u << 20) + units[0].size());
    while (chunk.size() + sizeof kDelimiter <= (16u << 20)) chunk.insert(chunk.end(), kDelimiter, std::end(kDelimiter));
    chunk.insert(chunk.end(), units[0].begin(), units[0].end());
    for (auto _ : state) {
        auto d = create_decoder(DecoderKind::system_openh264(openh264_path()), false);
        if (!d) return state.SkipWithError(d.error().chain().c_str());
        auto pictures = (*d)->decode(chunk);
        if (!pictures) return state.SkipWithError(pictures.error().chain().c_str());
        if (pictures->size() != 1) return state.SkipWithError("the unit behind the delimiters gave no picture");
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    state.counters["max_rss_mb"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}
BENCHMARK(BM_OpenH264RepeatedStartCodes)->Unit(benchmark::kMillisecond)->Iterations(1);

BENCHMARK(BM_SystemDecoderCpu)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OpenH264)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace vorlana

BENCHMARK_MAIN();
