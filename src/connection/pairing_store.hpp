#pragma once
// Placeholder: the pairing store's issue replaces this with the full store.

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/socket.hpp"

namespace vorlana {

struct PairedDevice {
    std::string name;
    std::array<uint8_t, 16> device_id{};
    std::array<uint8_t, 32> device_key{};
};

struct PairingStore {
    std::string wifi_passphrase;
    std::vector<PairedDevice> devices;
    std::array<uint8_t, 16> board_id{};
};

struct ShortCodeRequest {
    std::string device_name;
    std::chrono::steady_clock::time_point expires_at;
    uint64_t connection_number = 0;
    std::shared_ptr<Socket> socket;
    std::array<char, 6> code{};
};

}  // namespace vorlana
