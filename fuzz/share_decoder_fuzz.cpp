// The SPAKE2 share decoder and the board's finish on a peer's share.
#include <cstdlib>

#include "connection/spake2.hpp"

using namespace vorlana;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const uint8_t> share(data, size);
    auto decoded = spake2_internal::decode_share(share);
    if (decoded) {
        // Only the protocol's own encodings pass, and what passes is a point that decodes again.
        const bool form_ok =
            ((data[0] == 2 || data[0] == 3 || data[0] == 5) && size == 33) || (data[0] == 4 && size == 65);
        if (!form_ok || (*decoded)[0] != 4) std::abort();
        auto again = spake2_internal::decode_share(*decoded);
        if (!again || *again != *decoded) std::abort();
    }
    static const Bytes32 w = spake2_internal::password_scalar(std::span<const uint8_t>{});
    static const Bytes32 x = [] {
        Bytes32 v{};
        v[31] = 7;
        return v;
    }();
    auto keys = spake2_finish(spake2_internal::start_with(Spake2Role::Board, x, w), share);
    // A share that does not decode never gives keys.
    if (keys && !decoded) std::abort();
    return 0;
}
