/*
 * Computes SHA-256 digests as hexadecimal text through OpenSSL's EVP interface, either in one call
 * over bytes in memory or piece by piece over a file.
 */
#include "media/sha256.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <memory>

#include "common/text.hpp"

namespace vorlana {

std::string sha256_hex(std::span<const uint8_t> bytes) {
    std::array<uint8_t, 32> digest{};
    unsigned int len = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest.data(), &len, EVP_sha256(), nullptr);
    return to_hex(digest);
}

std::optional<std::string> sha256_hex_of_file(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    // Closes the descriptor on every way out of the function, including the early returns below.
    struct Close {
        int fd;
        ~Close() { ::close(fd); }
    } close_fd{fd};
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) return std::nullopt;
    std::array<uint8_t, 65536> buf{};
    for (;;) {
        const ssize_t n = ::read(fd, buf.data(), buf.size());
        if (n < 0) {
            // A read interrupted by a signal is repeated; other errors give no digest, so a partly
            // read file never yields one.
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        // End of file. An empty file gets here at once and yields the digest of zero bytes, not an
        // empty result.
        if (n == 0) break;
        EVP_DigestUpdate(ctx.get(), buf.data(), static_cast<size_t>(n));
    }
    std::array<uint8_t, 32> digest{};
    unsigned int len = 0;
    if (EVP_DigestFinal_ex(ctx.get(), digest.data(), &len) != 1) return std::nullopt;
    return to_hex(digest);
}

}  // namespace vorlana
