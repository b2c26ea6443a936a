#pragma once
// AES-256-GCM state of one direction of a teacher connection, and the encrypted frame:
// [u32 n][kind + payload, encrypted][16-byte tag], n = payload length + 17. The nonce is four
// zero bytes and the direction's frame counter (u64 little-endian); there is no associated data.

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "connection/frames.hpp"
#include "connection/spake2.hpp"
#include "platform/socket.hpp"

namespace vorlana {

inline constexpr size_t kGcmTagSize = 16;
inline constexpr uint32_t kMinEncryptedLength = 17;          // kind and tag
inline constexpr uint32_t kMaxEncryptedLength = 67'108'881;  // 0x4000011
inline constexpr size_t kMaxEncryptedPayload = 67'108'864;   // 64 MiB

inline constexpr std::string_view kBadEncryptedLength = "geçersiz şifreli mesaj boyu";
inline constexpr std::string_view kFrameNotAuthentic = "mesaj doğrulanamadı (şifre uyuşmuyor)";

struct EncryptedMessage {
    uint8_t kind = 0;
    std::vector<uint8_t> payload;
};

// The key is expanded once at construction; each frame only sets a new nonce. Move-only: a copy
// would reuse nonces.
class FrameCipher {
public:
    explicit FrameCipher(const std::array<uint8_t, 32>& key);
    FrameCipher(FrameCipher&&) noexcept;
    FrameCipher& operator=(FrameCipher&&) noexcept;
    FrameCipher(const FrameCipher&) = delete;  // a copy would reuse nonces
    FrameCipher& operator=(const FrameCipher&) = delete;
    ~FrameCipher();

    // Frames already encrypted (sending side) or already taken from the stream (receiving side).
    uint64_t counter() const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
    friend SysResult<std::vector<uint8_t>> encrypt_frame(FrameCipher&, uint8_t, std::span<const uint8_t>);
    friend SysResult<uint8_t> decrypt_in_place(FrameCipher&, uint8_t, std::span<uint8_t>);
};

// The cipher of receive_key / send_key, counter 0.
FrameCipher receive_cipher(const SessionKeys& keys);
FrameCipher send_cipher(const SessionKeys& keys);

// Writes one encrypted frame (kind and payload) with one write-all call. A payload above
// 67,108,864 bytes, which the peer's reader would refuse, is refused here with EMSGSIZE before
// the counter moves and nothing is written. After a write error the counter stays advanced and
// the connection is not usable for further frames.
SysResult<void> send_encrypted(FrameCipher& cipher, Socket& socket, uint8_t kind, std::span<const uint8_t> payload);

// Reads one frame: 4 length bytes (n below 17 or above 67,108,881 is an invalid-data error,
// EBADMSG "geçersiz şifreli mesaj boyu", with nothing more read), then n bytes; the counter then
// advances whether or not the tag matches (a mismatch is EBADMSG "mesaj doğrulanamadı (şifre
// uyuşmuyor)"). Socket errors, time-outs and an early end of stream are returned unchanged.
SysResult<EncryptedMessage> read_encrypted(FrameCipher& cipher, BufferedReader& reader);

// A decrypted frame whose payload lies in a buffer its reader keeps (valid until that buffer
// is read into or changed).
struct EncryptedView {
    uint8_t kind = 0;
    std::span<const uint8_t> payload;
};

// As read_encrypted, into a buffer the caller keeps from frame to frame (see
// BufferedReader::read_reusing), so that a stream of large frames costs no allocation per frame.
SysResult<EncryptedView> read_encrypted_reusing(FrameCipher& cipher, BufferedReader& reader,
                                                std::vector<uint8_t>& buffer);

// The two halves of the above without the socket (benchmarks, golden values, fuzzing).
// encrypt_frame: the whole wire frame (4 + n bytes); EMSGSIZE above the payload bound.
SysResult<std::vector<uint8_t>> encrypt_frame(FrameCipher& cipher, uint8_t kind, std::span<const uint8_t> payload);
// decrypt_frame: the n bytes behind the length field as read_encrypted takes them, the first
// (the encrypted kind) apart from the rest (payload and tag), so that the payload is decrypted
// where it lies; n must be within the bounds. Advances the counter.
SysResult<EncryptedMessage> decrypt_frame(FrameCipher& cipher, uint8_t encrypted_kind,
                                          std::vector<uint8_t> payload_and_tag);
// decrypt_frame where the bytes lie: the payload is decrypted over the front of
// payload_and_tag. Returns the kind.
SysResult<uint8_t> decrypt_in_place(FrameCipher& cipher, uint8_t encrypted_kind, std::span<uint8_t> payload_and_tag);

}  // namespace vorlana
