#pragma once
// One picture in planar 4:2:0 form, rows packed without gaps.

#include <cstdint>
#include <vector>

namespace vorlana {

struct DecodedFrame {
    std::vector<uint8_t> y;  // width × height
    std::vector<uint8_t> u;  // (width+1)/2 × (height+1)/2
    std::vector<uint8_t> v;  // (width+1)/2 × (height+1)/2
    uint32_t width = 0;
    uint32_t height = 0;
};

}  // namespace vorlana
