#pragma once
// The one interface every H.264 decoder of the board implements, the factory that turns a
// kind into a decoder, and the copy of strided planes into packed ones.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "common/error.hpp"
#include "media/decoded_frame.hpp"
#include "media/decoder_kind.hpp"

namespace vorlana {

using FrameList = std::vector<DecodedFrame>;

// A decoder is created, fed and destroyed on one thread.
class VideoDecoder {
public:
    virtual ~VideoDecoder() = default;

    // One chunk of Annex-B data (normally one access unit); the pictures it completed, in
    // output order. After an error the decoder stays usable.
    virtual Result<FrameList> decode(std::span<const uint8_t> chunk) = 0;

    // The pictures still held inside the decoder.
    virtual Result<FrameList> flush() = 0;
};

// crash_guard: raise the GPU crash counter while a GPU decoder exists (sessions set it; the
// self-test does not). It has no effect on the other kinds.
Result<std::unique_ptr<VideoDecoder>> create_decoder(const DecoderKind& kind, bool crash_guard);

// rows rows of row_bytes bytes each, row i taken from offset i × stride of source. None when
// a row would end outside the source.
std::optional<std::vector<uint8_t>> pack_plane(std::span<const uint8_t> source, size_t stride, size_t row_bytes,
                                               size_t rows);

// Bytes a plane of rows rows of row_bytes bytes spans at the given stride: (rows − 1) × stride
// + row_bytes, or 0 for no rows. None when it does not fit in 64 bits.
std::optional<uint64_t> plane_extent(uint64_t stride, uint64_t row_bytes, uint64_t rows);

// A picture from three strided 4:2:0 planes (U and V share the chroma stride). None when the
// size is not positive, a stride is shorter than its rows, or a plane is too short.
std::optional<DecodedFrame> picture_to_frame(std::span<const uint8_t> y, std::span<const uint8_t> u,
                                             std::span<const uint8_t> v, int32_t luma_stride, int32_t chroma_stride,
                                             int32_t width, int32_t height);

}  // namespace vorlana
