/*
 * Turns a kind and payload into one AES-256-GCM frame and back through OpenSSL's EVP interface.
 * Sending goes from send_encrypted to encrypt_frame and a single write; receiving goes through
 * read_encrypted_reusing to decrypt_in_place, with read_encrypted and decrypt_frame as owning
 * wrappers. Each nonce comes from the cipher's counter, so both ends must process the same frames
 * in the same order. A FrameCipher has no lock, so its users must take turns.
 */
#include "connection/frame_cipher.hpp"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include <cerrno>
#include <cstdlib>

#include "common/log.hpp"
#include "common/thread.hpp"

namespace vorlana {
namespace {

constexpr std::string_view kLog = "vorlana::secure";

struct CipherCtxFree {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};

// A bad length and a failed tag share EBADMSG; only the text tells them apart.
SysError invalid_data(std::string_view text) {
    return SysError{EBADMSG, std::string(text)};
}

// The counter fills bytes 4 to 11, lowest byte first: 258 gives iv[4] = 2, iv[5] = 1 and zeros
// elsewhere. GCM must not see a nonce twice under one key, and a counter that only grows ensures
// that.
std::array<uint8_t, 12> nonce_for(uint64_t counter) {
    std::array<uint8_t, 12> iv{};
    for (int i = 0; i < 8; ++i) iv[4 + static_cast<size_t>(i)] = static_cast<uint8_t>(counter >> (8 * i));
    return iv;
}

}  // namespace

struct FrameCipher::Impl {
    // Keyed once; each frame only sets the nonce (and the direction), which keeps the expanded
    // AES key and the GHASH key.
    std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> ctx;
    // The number the next frame's nonce is made from, which equals the count of frames so far.
    uint64_t counter = 0;
};

FrameCipher::FrameCipher(const std::array<uint8_t, 32>& key) : impl_(std::make_unique<Impl>()) {
    impl_->ctx.reset(EVP_CIPHER_CTX_new());
    // Only the key is set here. Direction 1 means encrypt, but each frame sets its own direction,
    // so one constructor serves both uses; 12 bytes is GCM's default nonce length and needs no
    // call.
    if (!impl_->ctx || EVP_CipherInit_ex(impl_->ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), nullptr, 1) != 1)
        stop_thread(kLog, "şifreleme");
}

// The moves and the destructor are defined here because unique_ptr needs the complete Impl to
// delete it.
FrameCipher::FrameCipher(FrameCipher&&) noexcept = default;
FrameCipher& FrameCipher::operator=(FrameCipher&&) noexcept = default;
FrameCipher::~FrameCipher() = default;

uint64_t FrameCipher::counter() const {
    // A moved-from cipher has no Impl and reports 0; it must not be used for frames, which reach
    // through impl_ directly.
    return impl_ ? impl_->counter : 0;
}

FrameCipher receive_cipher(const SessionKeys& keys) {
    return FrameCipher(keys.receive_key);
}
FrameCipher send_cipher(const SessionKeys& keys) {
    return FrameCipher(keys.send_key);
}

SysResult<std::vector<uint8_t>> encrypt_frame(FrameCipher& cipher, uint8_t kind, std::span<const uint8_t> payload) {
    // The peer's reader would refuse a larger frame; refusing before the counter moves keeps
    // the link usable.
    if (payload.size() > kMaxEncryptedPayload) return std::unexpected(SysError{EMSGSIZE});
    auto& impl = *cipher.impl_;
    // For a 3-byte payload plain_len is 4, the frame takes 4 + 4 + 16 = 24 bytes and the length
    // field says 20, as it does not count itself.
    const size_t plain_len = 1 + payload.size();
    std::vector<uint8_t> frame(4 + plain_len + kGcmTagSize);
    frame[4] = kind;

    const auto iv = nonce_for(impl.counter);
    // Advanced before anything can fail, so this nonce is not used again even if the frame is
    // never sent.
    impl.counter += 1;
    EVP_CIPHER_CTX* ctx = impl.ctx.get();
    int kind_len = 0;
    int len = 0;
    int fin = 0;
    // The payload is encrypted straight from the caller's bytes into the frame: no copy first.
    static const uint8_t empty = 0;
    // The order is fixed: nonce, kind, payload, final, and only then can the tag be read. An empty
    // span may have a null pointer, so the address of a dummy byte stands in for it with length 0.
    if (EVP_CipherInit_ex(ctx, nullptr, nullptr, nullptr, iv.data(), 1) != 1 ||
        EVP_CipherUpdate(ctx, frame.data() + 4, &kind_len, frame.data() + 4, 1) != 1 ||
        EVP_CipherUpdate(ctx, frame.data() + 4 + kind_len, &len, payload.empty() ? &empty : payload.data(),
                         static_cast<int>(payload.size())) != 1 ||
        EVP_CipherFinal_ex(ctx, frame.data() + 4 + kind_len + len, &fin) != 1 ||
        static_cast<size_t>(kind_len + len + fin) != plain_len ||
        EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, static_cast<int>(kGcmTagSize), frame.data() + 4 + plain_len) !=
            1)
        stop_thread(kLog, "şifreleme");
    store_u32_le(frame.data(), static_cast<uint32_t>(plain_len + kGcmTagSize));
    return frame;
}

SysResult<uint8_t> decrypt_in_place(FrameCipher& cipher, uint8_t encrypted_kind, std::span<uint8_t> payload_and_tag) {
    const size_t n = payload_and_tag.size() + 1;
    // Checked before the counter moves and before the subtraction below, which would wrap for n
    // under 17. Exactly 17 is a valid frame with an empty payload.
    if (n < kMinEncryptedLength || n > kMaxEncryptedLength) return std::unexpected(invalid_data(kBadEncryptedLength));
    auto& impl = *cipher.impl_;
    const size_t payload_len = n - 1 - kGcmTagSize;
    const auto iv = nonce_for(impl.counter);
    // Taken from the stream whatever the tag says: the next frame uses the next nonce.
    impl.counter += 1;
    EVP_CIPHER_CTX* ctx = impl.ctx.get();
    uint8_t kind = encrypted_kind;
    uint8_t* payload = payload_and_tag.data();
    int kind_len = 0;
    int len = 0;
    int fin = 0;
    // The kind apart, the payload is decrypted where it lies, already at the front of its buffer.
    if (EVP_CipherInit_ex(ctx, nullptr, nullptr, nullptr, iv.data(), 0) != 1 ||
        EVP_CipherUpdate(ctx, &kind, &kind_len, &kind, 1) != 1 ||
        EVP_CipherUpdate(ctx, payload, &len, payload, static_cast<int>(payload_len)) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, static_cast<int>(kGcmTagSize), payload + payload_len) != 1)
        stop_thread(kLog, "şifreleme");
    // Final compares the tag set above. A mismatch is an expected outcome, so its entry is removed
    // from OpenSSL's per-thread error queue, where a later call could mistake it for its own.
    if (EVP_CipherFinal_ex(ctx, payload + len, &fin) != 1) {
        ERR_clear_error();
        // Unauthenticated plaintext is never handed out.
        OPENSSL_cleanse(&kind, 1);
        OPENSSL_cleanse(payload, payload_len);
        return std::unexpected(invalid_data(kFrameNotAuthentic));
    }
    return kind;
}

SysResult<EncryptedMessage> decrypt_frame(FrameCipher& cipher, uint8_t encrypted_kind,
                                          std::vector<uint8_t> payload_and_tag) {
    auto kind = decrypt_in_place(cipher, encrypted_kind, payload_and_tag);
    if (!kind) return std::unexpected(kind.error());
    // Decryption leaves the tag behind the payload; shrinking cuts it off without a new
    // allocation.
    payload_and_tag.resize(payload_and_tag.size() - kGcmTagSize);
    return EncryptedMessage{*kind, std::move(payload_and_tag)};
}

SysResult<void> send_encrypted(FrameCipher& cipher, Socket& socket, uint8_t kind, std::span<const uint8_t> payload) {
    // Encrypting and writing must not interleave with another call on the same cipher, or frames
    // would reach the peer out of counter order.
    auto frame = encrypt_frame(cipher, kind, payload);
    if (!frame) return std::unexpected(frame.error());
    return socket.write_all(*frame);
}

SysResult<EncryptedMessage> read_encrypted(FrameCipher& cipher, BufferedReader& reader) {
    std::vector<uint8_t> buffer;
    auto view = read_encrypted_reusing(cipher, reader, buffer);
    if (!view) return std::unexpected(view.error());
    // The payload is decrypted in place at the front of the buffer.
    const uint8_t kind = view->kind;
    // The view points into this buffer, so its kind is copied first; shrinking to the payload's
    // size then drops the tag.
    buffer.resize(view->payload.size());
    return EncryptedMessage{kind, std::move(buffer)};
}

SysResult<EncryptedView> read_encrypted_reusing(FrameCipher& cipher, BufferedReader& reader,
                                                std::vector<uint8_t>& buffer) {
    FrameRead frame_read(reader);
    std::array<uint8_t, 4> len_bytes{};
    if (auto r = reader.read_exact(len_bytes); !r) return std::unexpected(r.error());
    const uint32_t n = load_u32_le(len_bytes.data());
    // Checked before the buffer is sized, so a wild length cannot request up to 4 GiB.
    if (n < kMinEncryptedLength || n > kMaxEncryptedLength) return std::unexpected(invalid_data(kBadEncryptedLength));
    uint8_t encrypted_kind = 0;
    // Read apart from the rest so that the payload starts at the front of the buffer and needs no
    // shifting after decryption.
    if (auto r = reader.read_exact({&encrypted_kind, 1}); !r) return std::unexpected(r.error());
    if (auto r = reader.read_reusing(buffer, n - 1); !r) return std::unexpected(r.error());
    // Limited to this frame's n - 1 bytes, however large the reused buffer is.
    const std::span<uint8_t> body(buffer.data(), n - 1);
    auto kind = decrypt_in_place(cipher, encrypted_kind, body);
    if (!kind) return std::unexpected(kind.error());
    return EncryptedView{*kind, body.first(body.size() - kGcmTagSize)};
}

}  // namespace vorlana
