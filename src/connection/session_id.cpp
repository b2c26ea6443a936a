/*
 * Makes a session id by hashing the current time and the process id with SipHash under a key drawn
 * afresh for each call. new_session_id draws the key and builds the message, and siphash_1_3 runs
 * the hash through OpenSSL. An OpenSSL failure goes to stop_thread, so no partly computed id is
 * returned.
 */
#include "connection/session_id.hpp"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>

#include "common/log.hpp"
#include "common/thread.hpp"
#include "connection/spake2.hpp"

namespace vorlana {
namespace {

constexpr std::string_view kLog = "vorlana::net";

struct MacFree {
    void operator()(EVP_MAC* m) const { EVP_MAC_free(m); }
};
struct MacCtxFree {
    void operator()(EVP_MAC_CTX* c) const { EVP_MAC_CTX_free(c); }
};

}  // namespace

namespace session_id_internal {

std::array<uint8_t, 20> session_id_message(std::chrono::system_clock::time_point now, uint32_t pid) {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
    // The 16-byte field is wider than any clock value: the upper 8 bytes stay zero.
    const uint64_t v = ns > 0 ? static_cast<uint64_t>(ns) : 0;
    std::array<uint8_t, 20> msg{};
    // Lowest byte first: a clock value of 0x0102 puts 02 at index 0 and 01 at index 1. The process
    // id starts at index 16, after the eight zero bytes.
    for (int i = 0; i < 8; ++i) msg[static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
    for (int i = 0; i < 4; ++i) msg[16 + static_cast<size_t>(i)] = static_cast<uint8_t>(pid >> (8 * i));
    return msg;
}

uint64_t siphash_1_3(uint64_t k0, uint64_t k1, std::span<const uint8_t> message) {
    std::array<uint8_t, 16> key{};
    for (int i = 0; i < 8; ++i) {
        key[static_cast<size_t>(i)] = static_cast<uint8_t>(k0 >> (8 * i));
        key[8 + static_cast<size_t>(i)] = static_cast<uint8_t>(k1 >> (8 * i));
    }
    std::unique_ptr<EVP_MAC, MacFree> mac(EVP_MAC_fetch(nullptr, "SIPHASH", nullptr));
    if (!mac) stop_thread(kLog, "SipHash");
    std::unique_ptr<EVP_MAC_CTX, MacCtxFree> ctx(EVP_MAC_CTX_new(mac.get()));
    if (!ctx) stop_thread(kLog, "SipHash");
    // OpenSSL defaults to SipHash-2-4 with a 16-byte result, so both round counts and the size
    // must be given. The parameters point at these locals, which have to live until EVP_MAC_init
    // has read them.
    unsigned int c_rounds = 1;
    unsigned int d_rounds = 3;
    size_t size = 8;
    const OSSL_PARAM params[] = {
        OSSL_PARAM_construct_size_t(OSSL_MAC_PARAM_SIZE, &size),
        OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_C_ROUNDS, &c_rounds),
        OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_D_ROUNDS, &d_rounds),
        OSSL_PARAM_construct_end(),
    };
    std::array<uint8_t, 8> out{};
    size_t out_len = 0;
    // Gives OpenSSL a valid pointer to go with a length of zero.
    static const uint8_t empty = 0;
    if (EVP_MAC_init(ctx.get(), key.data(), key.size(), params) != 1 ||
        EVP_MAC_update(ctx.get(), message.empty() ? &empty : message.data(), message.size()) != 1 ||
        EVP_MAC_final(ctx.get(), out.data(), &out_len, out.size()) != 1 || out_len != out.size())
        stop_thread(kLog, "SipHash");
    OPENSSL_cleanse(key.data(), key.size());
    uint64_t h = 0;
    // Starts at the most significant byte, out[7], so out[0] ends up lowest: 01 followed by seven
    // zero bytes gives 1.
    for (int i = 7; i >= 0; --i) h = h << 8 | out[static_cast<size_t>(i)];
    return h;
}

}  // namespace session_id_internal

uint64_t new_session_id() {
    std::array<uint8_t, 16> keys{};
    os_random_bytes(keys);
    uint64_t k0 = 0;
    uint64_t k1 = 0;
    // The first eight random bytes become k0 and the rest k1. siphash_1_3 writes them out in the
    // same order, so the MAC key equals the bytes drawn.
    for (int i = 7; i >= 0; --i) {
        k0 = k0 << 8 | keys[static_cast<size_t>(i)];
        k1 = k1 << 8 | keys[8 + static_cast<size_t>(i)];
    }
    OPENSSL_cleanse(keys.data(), keys.size());
    const auto msg =
        session_id_internal::session_id_message(std::chrono::system_clock::now(), static_cast<uint32_t>(::getpid()));
    return session_id_internal::siphash_1_3(k0, k1, msg);
}

}  // namespace vorlana
