// Whatever a device sends as video, into both decoders the board uses: the system decoder on
// the processor and OpenH264 (Debian's library, loaded as the downloaded one would be). The
// input is a sequence of chunks, each a u32 little-endian length and that many bytes (a length
// past the end takes what is left), as the self-test clip is stored; each chunk is one decode
// call, and the decoders are flushed at the end.

#include <cstdlib>
#include <memory>

#include "common/log.hpp"
#include "media/video_decoder.hpp"

using namespace vorlana;

namespace {

constexpr const char* kOpenH264 = "/usr/lib/x86_64-linux-gnu/libopenh264.so.7";

void feed(VideoDecoder& decoder, const uint8_t* data, size_t size) {
    for (size_t pos = 0; pos < size;) {
        size_t n = 0;
        for (size_t i = 0; i < 4 && pos + i < size; ++i) n |= size_t{data[pos + i]} << (8 * i);
        pos = std::min(pos + 4, size);
        n = std::min(n, size - pos);
        (void)decoder.decode(std::span(data + pos, n));
        pos += n;
    }
    (void)decoder.flush();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool quiet = [] {
        log::configure("off", "never");
        return true;
    }();
    (void)quiet;
    // Fresh decoders for every input, so that a finding does not depend on the inputs before it.
    for (const DecoderKind& kind : {DecoderKind::media_foundation_cpu(), DecoderKind::system_openh264(kOpenH264)}) {
        auto decoder = create_decoder(kind, false);
        if (!decoder) std::abort();
        feed(**decoder, data, size);
    }
    return 0;
}
