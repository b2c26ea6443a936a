#include "media/sha256.hpp"

#include <openssl/evp.h>

#include <array>

#include "common/text.hpp"

namespace vorlana {

std::string sha256_hex(std::span<const uint8_t> bytes) {
    std::array<uint8_t, 32> digest{};
    unsigned int len = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest.data(), &len, EVP_sha256(), nullptr);
    return to_hex(digest);
}

}  // namespace vorlana
