#pragma once
// One picture in planar 4:2:0 form: either packed planes of its own, or the planes of a picture
// that stays in the reference-counted buffers of the decoder that made it (no copy on the way to
// the screen). Either way the samples never change once the picture has left its decoder.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace vorlana {

// One plane as it is read: `rows` rows of `row_bytes` samples, `stride` bytes apart.
struct PlaneView {
    const uint8_t* data = nullptr;
    size_t stride = 0;
    size_t row_bytes = 0;
    size_t rows = 0;
    uint8_t at(size_t x, size_t y) const { return data[y * stride + x]; }
};

// The planes of a picture kept in its decoder's buffers; whoever holds the last reference lets
// the buffers go back to the decoder (on any thread).
struct HeldPlanes {
    virtual ~HeldPlanes() = default;
    std::array<const uint8_t*, 3> data{};
    std::array<size_t, 3> stride{};
};

struct DecodedFrame {
    std::vector<uint8_t> y;  // width × height, packed (empty while `held` has the picture)
    std::vector<uint8_t> u;  // (width+1)/2 × (height+1)/2
    std::vector<uint8_t> v;  // (width+1)/2 × (height+1)/2
    uint32_t width = 0;
    uint32_t height = 0;
    // The decoder's own picture; a copy of the frame shares it.
    std::shared_ptr<const HeldPlanes> held;

    // Plane 0 (Y), 1 (U) or 2 (V) at the picture's size, wherever it lies.
    PlaneView plane(size_t i) const {
        const size_t w = i == 0 ? width : (size_t{width} + 1) / 2;
        const size_t h = i == 0 ? height : (size_t{height} + 1) / 2;
        if (held) return {held->data[i], held->stride[i], w, h};
        const std::vector<uint8_t>& packed = i == 0 ? y : i == 1 ? u : v;
        // A packed plane too short for the size reads as no plane.
        if (packed.size() < w * h) return {nullptr, w, w, h};
        return {packed.data(), w, w, h};
    }

    // Every plane has samples for the whole picture.
    bool has_planes() const {
        if (width == 0 || height == 0) return false;
        for (size_t i = 0; i < 3; ++i)
            if (!plane(i).data) return false;
        return true;
    }
};

}  // namespace vorlana
