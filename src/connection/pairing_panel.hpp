#pragma once
// The pairing values the board's screen shows, kept by the application object and handed to
// the painter at each repaint.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "connection/hotspot.hpp"
#include "connection/pairing_store.hpp"
#include "media/decoder_status.hpp"

namespace vorlana {

struct PairingPanelInfo {
    std::string board_name;
    std::vector<std::string> addresses;  // own IPv4 addresses
    std::vector<uint8_t> qr_modules;     // row-major, one byte per module, non-zero = dark
    uint64_t qr_width = 0;               // modules per side; 0 when there is no code
    std::optional<ShortCodeRequest> short_code;
    HotspotState hotspot_state;
    DecoderStatus decoder_status;
    std::optional<std::chrono::steady_clock::time_point> shutdown_deadline;
    std::optional<std::chrono::steady_clock::time_point> wifi_busy_until;
    uint64_t paired_count = 0;
    bool pin_set = false;
};

}  // namespace vorlana
