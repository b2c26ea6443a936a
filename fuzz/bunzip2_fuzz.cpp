// The downloaded codec's body arrives over plain HTTP: any bytes go through the bzip2 reader,
// which must neither crash nor hand back more than its ceiling.

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "media/bzip2.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    constexpr size_t kCeiling = 1 << 20;
    auto out = vorlana::bunzip2({data, size}, kCeiling);
    if (out && out->size() > kCeiling) std::abort();
    return 0;
}
