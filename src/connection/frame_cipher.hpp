#pragma once
// AES-256-GCM state of one direction of a teacher connection.
// (Interface fixed here; the implementation lives in frame_cipher.cpp.)

#include "common/error.hpp"
#include "platform/socket.hpp"

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace vorlana {

class FrameCipher {
public:
    explicit FrameCipher(const std::array<uint8_t, 32>& key);
    FrameCipher(FrameCipher&&) noexcept;
    FrameCipher& operator=(FrameCipher&&) noexcept;
    FrameCipher(const FrameCipher&) = delete;  // a copy would reuse nonces
    FrameCipher& operator=(const FrameCipher&) = delete;
    ~FrameCipher();

    uint64_t counter() const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
    friend SysResult<void> send_encrypted(FrameCipher&, Socket&, uint8_t, std::span<const uint8_t>);
};

// Writes one encrypted frame (kind and payload) with one write-all call.
SysResult<void> send_encrypted(FrameCipher& cipher, Socket& socket, uint8_t kind, std::span<const uint8_t> payload);

}  // namespace vorlana
