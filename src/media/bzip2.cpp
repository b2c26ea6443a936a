#include "media/bzip2.hpp"

#include <bzlib.h>

#include <algorithm>
#include <climits>

namespace vorlana {

std::optional<std::vector<uint8_t>> bunzip2(std::span<const uint8_t> data, size_t max_output) {
    bz_stream s{};
    if (BZ2_bzDecompressInit(&s, 0, 0) != BZ_OK) return std::nullopt;
    struct End {
        bz_stream* s;
        ~End() { BZ2_bzDecompressEnd(s); }
    } end{&s};

    std::vector<uint8_t> out;
    size_t in_pos = 0;
    // The ceiling plus one byte of room: a stream that fills it is known to be too large.
    const size_t limit = max_output == SIZE_MAX ? max_output : max_output + 1;
    for (;;) {
        const size_t in_chunk = std::min<size_t>(data.size() - in_pos, UINT_MAX);
        s.next_in = const_cast<char*>(reinterpret_cast<const char*>(data.data() + in_pos));
        s.avail_in = static_cast<unsigned>(in_chunk);
        if (out.size() == limit) return std::nullopt;
        const size_t grow = std::min<size_t>({limit - out.size(), size_t{1} << 20, UINT_MAX});
        const size_t at = out.size();
        out.resize(at + grow);
        s.next_out = reinterpret_cast<char*>(out.data() + at);
        s.avail_out = static_cast<unsigned>(grow);
        const int rc = BZ2_bzDecompress(&s);
        in_pos += in_chunk - s.avail_in;
        out.resize(at + grow - s.avail_out);
        if (rc == BZ_STREAM_END) {
            if (out.size() > max_output) return std::nullopt;
            return out;
        }
        if (rc != BZ_OK) return std::nullopt;
        // Input used up with room left over and no end of stream: the stream is cut short.
        if (in_pos == data.size() && s.avail_out > 0) return std::nullopt;
    }
}

}  // namespace vorlana
